#include <gtest/gtest.h>

#include <filesystem>

#include "tests/backup/zip/ZipDirectoryFuzzBody.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

// The saved corpus of the archive reader's fuzz target goes through the same
// body as under the fuzzer, so every input that once found a fault stays a test.
TEST(ZipDirectoryFuzzCorpus, ReplaysEverySavedInput)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(FW_TEST_SOURCE_DIR) / "tests/fuzz/corpus/zip_directory")) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        FuzzZipDirectory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}
