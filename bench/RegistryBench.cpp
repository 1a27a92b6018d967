// Saving a task list writes thousands of small values, each committed on its
// own; this keeps an eye on what one such write costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/registry/RegistryKey.h"

using namespace platform::registry;

namespace {

// Each call makes a new folder, so no benchmark sees another's values; the caller must remove the
// parent folder, not just the file.
std::filesystem::path scratchDatabase()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "regbench-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the string must be mutable and afterwards holds the
    // real folder name.
    if (!mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern) / "registry.db";
}

void WriteInteger(benchmark::State& state)
{
    const auto file = scratchDatabase();
    RegistryKey key(std::make_shared<Database>(file));
    key.openKey("\\Software\\Bench", true);
    int i = 0;
    for (auto _ : state) {
        // Names cycle through v0 to v99: at i = 250 this overwrites v50, so after 100 iterations
        // no new names are added.
        key.writeInteger("v" + std::to_string(i % 100), i);
        ++i;
    }
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(WriteInteger);

void ReadInteger(benchmark::State& state)
{
    const auto file = scratchDatabase();
    RegistryKey key(std::make_shared<Database>(file));
    key.openKey("\\Software\\Bench", true);
    // Written before the timed loop, so every name read below already exists and the writes are
    // not timed.
    for (int i = 0; i < 100; ++i) key.writeInteger("v" + std::to_string(i), i);
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(key.readInteger("v" + std::to_string(i++ % 100)));
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(ReadInteger);

}  // namespace
