/*
 * Replays saved fuzz inputs through the same bodies the fuzzer runs, one folder of files per body.
 * Each file is read whole and passed on as raw bytes; the checks on the input sit in the body,
 * while the tests here only make sure that each folder gave at least one file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/recovery/engine/fuzz/FatFuzzBody.h"
#include "tests/recovery/engine/fuzz/FileTypeRecordFuzzBody.h"
#include "tests/recovery/engine/fuzz/FuzzComputer.h"
#include "tests/recovery/engine/fuzz/NtfsFuzzBody.h"
#include "tests/recovery/engine/fuzz/PartitionTableFuzzBody.h"
#include "tests/recovery/engine/fuzz/RecoveryPathFuzzBody.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// The environment variable wins over the path built in, so the same binary can run against a
// source tree that lies elsewhere.
fs::path corpusFolder(const char* name = "corpus")
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    return fs::path(source ? source : FW_TEST_SOURCE_DIR) / "tests" / "recovery" / "engine" / "fuzz" / name;
}

// The saved fuzz corpus goes through the same checks as under the fuzzer, so
// a normal build keeps every input that once found a fault.
TEST(FileTypeRecordFuzzCorpus, ReplaysEverySavedInput)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(corpusFolder())) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        // Adds the file name to a failure reported inside the body, which itself sees only bytes.
        SCOPED_TRACE(entry.path().filename().string());
        FuzzFileTypeRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    // Without this an empty folder would pass, having checked nothing.
    EXPECT_GT(count, 0u);
}

TEST(PartitionTableFuzzCorpus, ReplaysEverySavedInput)
{
    fwtest::ScopedRegistry registry;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(corpusFolder("partition-corpus"))) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        FuzzPartitionTable(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    // Runs while the scoped registry still exists, as that goes only at the end of the test.
    DropFuzzComputer();
    EXPECT_GT(count, 0u);
}

// Covers the NTFS and recovery path folders as well as the FAT ones; another corpus needs just a
// row in the table.
TEST(FatFuzzCorpus, ReplaysEverySavedInput)
{
    fwtest::ScopedRegistry registry;
    struct Corpus {
        const char* folder;
        void (*body)(const std::uint8_t*, std::size_t);
    } corpora[] = {
        {"fat-boot-corpus", FuzzFatBootAndTable},
        {"fat-entries-corpus", FuzzFatFolderEntries},
        {"fat-image-corpus", FuzzFatImage},
        {"ntfs-boot-corpus", FuzzNtfsBootSector},
        {"ntfs-record-corpus", FuzzNtfsRecord},
        {"ntfs-list-corpus", FuzzNtfsAttributeList},
        {"ntfs-index-corpus", FuzzNtfsIndexNode},
        {"ntfs-image-corpus", FuzzNtfsImage},
        {"recovery-path-corpus", FuzzRecoveryPath},
    };
    for (const auto& corpus : corpora) {
        // Counted per folder, so a full folder cannot hide an empty one.
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(corpusFolder(corpus.folder))) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = fwtest::readFile(entry.path());
            SCOPED_TRACE(entry.path().filename().string());
            corpus.body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
        EXPECT_GT(count, 0u) << corpus.folder;
    }
    DropFuzzComputer();
}

}  // namespace
