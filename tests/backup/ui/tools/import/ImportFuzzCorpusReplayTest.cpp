#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/registry/RegistryDatabase.h"
#include "tests/backup/ui/tools/import/ImportRegistryFuzzBody.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

// The saved corpus of the import fuzz target goes through the same body as
// under the fuzzer, so every input that once found a fault stays a test.
TEST(ImportRegistryFuzzCorpus, ReplaysEverySavedInput)
{
    fwtest::TempDir dir;
    const auto db = std::make_shared<platform::registry::Database>(dir / "registry.db");
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(FW_SOURCE_TREE) / "tests/fuzz/corpus/import_registry")) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        FuzzImportRegistry(db, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}
