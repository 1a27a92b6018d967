/*
 * Feeds each input, together with a registry database on disk, to the shared import body. One
 * database in a fresh temporary folder serves the whole process.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry/RegistryDatabase.h"
#include "tests/backup/ui/tools/import/ImportRegistryFuzzBody.h"

namespace {

std::shared_ptr<platform::registry::Database> database()
{
    static const std::shared_ptr<platform::registry::Database> db = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "fuzz-import-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so folder holds the real path
        // afterwards.
        if (!mkdtemp(folder.data())) std::abort();
        return std::make_shared<platform::registry::Database>(std::filesystem::path(folder) / "registry.db");
    }();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzImportRegistry(database(), data, size);
    return 0;
}
