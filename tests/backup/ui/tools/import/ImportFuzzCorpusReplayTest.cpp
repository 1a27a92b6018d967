/*
 * Replays saved fuzz inputs, with one corpus folder and one fuzz body for each test. A test walks
 * its folder, reads each regular file whole and passes the bytes to the body; nothing is expected
 * of the result, so an input fails by crashing or throwing. The 1.x test can first write its seed
 * files, which the loop after it then replays in the same run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <memory>

#include "platform/registry/RegistryDatabase.h"
#include "tests/backup/ui/tools/import/Import1xFuzzBody.h"
#include "tests/backup/ui/tools/import/ImportRegistryFuzzBody.h"
#include "tests/backup/ui/tools/import/Tidewatcher1xFile.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

// The saved corpus of the import fuzz target goes through the same body as
// under the fuzzer, so every input that once found a fault stays a test.
TEST(ImportRegistryFuzzCorpus, ReplaysEverySavedInput)
{
    fwtest::TempDir dir;
    // One database serves all inputs; the body empties the old root before each import, so an
    // input does not see the tasks of the one before.
    const auto db = std::make_shared<platform::registry::Database>(dir / "registry.db");
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(FW_SOURCE_TREE) / "tests/fuzz/corpus/import_registry")) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        // Names the corpus file in any failure reported while it is replayed.
        SCOPED_TRACE(entry.path().filename().string());
        FuzzImportRegistry(db, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    // A folder without files would otherwise pass with nothing tested; a missing folder already
    // throws in directory_iterator.
    EXPECT_GT(count, 0u);
}

TEST(Import1xFuzzCorpus, ReplaysEverySavedInput)
{
    const fs::path corpus = fs::path(FW_SOURCE_TREE) / "tests/fuzz/corpus/import_1x";
    // The seeds are files of the tests' builder; FW_WRITE_FUZZ_SEEDS writes them again.
    if (std::getenv("FW_WRITE_FUZZ_SEEDS")) {
        using importtest::Project1x;
        using importtest::Tidewatcher1xFile;
        fs::create_directories(corpus);
        fwtest::writeFile(corpus / "sample.dat", Tidewatcher1xFile::of(importtest::sampleProjects1x()));
        Project1x odd;
        // Takes the fallback paths: unknown names for kind and start mode, a source list, 30
        // February as a date and a number that needs all 32 bits.
        odd.kind = "btOther";
        odd.startMode = "shOther";
        odd.source = "!>a,|b,c";
        odd.filters = {{"[Filter]", "dtDateBetweenStart=2/30/24", "szValue=$FFFFFFFF"}};
        fwtest::writeFile(corpus / "odd.dat", Tidewatcher1xFile::of({odd}) + "trailing\r\n");
        Project1x tooMany;
        // The reader refuses a project with 1001 schedule entries. The good project in front of it
        // makes the refusal come after one project has been read.
        tooMany.scheduleCount = 1001;
        fwtest::writeFile(corpus / "too-many.dat", Tidewatcher1xFile::of({Project1x{}, tooMany}));
    }
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        FuzzImport1x(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}
