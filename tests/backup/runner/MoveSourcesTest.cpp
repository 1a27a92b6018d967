// A move deletes a source only once what holds it is on the disk, and only
// while it is still the file that was read for its store.

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "backup/runner/archive/ZipCompressor.h"
#include "platform/files/FileAttributes.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

// A local storage that says what it does around its stores and flushes:
// `stored` runs on the worker after each file's (or the run archive's)
// store, `flushing` as the stored copies are made durable, and `lose`
// makes every flush fail as a disk that lost the writes would.
class WatchedStorage : public TLocalStorage {
public:
    struct Watch {
        std::function<void(const std::string& file)> stored = [](const std::string&) {};
        std::function<void()> flushing = [] {};
        bool lose = false;
    };

    WatchedStorage(TTask& task, TRunContext& run, Watch watch) : TLocalStorage(task, run), watch_(std::move(watch)) {}

    static TRunParts Parts(const Watch& watch, const ScriptedParts& scripted = {})
    {
        TRunParts parts = scripted.parts();
        parts.workers = 1;
        parts.storage = [watch](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<WatchedStorage>(task, run, watch);
        };
        return parts;
    }

    TStoreOutcome ProcessScannedFileForward(const std::string& file, const TFileFacts& source,
                                            const TFileFacts* target) override
    {
        const TStoreOutcome outcome = TLocalStorage::ProcessScannedFileForward(file, source, target);
        after(file, outcome.result == TStoreResult::Stored);
        return outcome;
    }
    bool ProcessFileForward(const std::string& file) override
    {
        return after(file, TLocalStorage::ProcessFileForward(file));
    }
    bool StoreFileArchive(const std::string& file, std::string& temporary) override
    {
        return after(file, TLocalStorage::StoreFileArchive(file, temporary));
    }
    bool StoreFileEncrypted(const std::string& file, std::string& temporary) override
    {
        return after(file, TLocalStorage::StoreFileEncrypted(file, temporary));
    }
    bool StoreSingleArchive(std::string& temporary) override
    {
        return after({}, TLocalStorage::StoreSingleArchive(temporary));
    }
    TStoredFlush FlushStored(TIndexSide side) override
    {
        watch_.flushing();
        const TStoredFlush flushed = TLocalStorage::FlushStored(side);
        return watch_.lose ? TStoredFlush::Lost : flushed;
    }

private:
    bool after(const std::string& file, bool result)
    {
        watch_.stored(file);
        return result;
    }

    Watch watch_;
};

// The ways a move stores its files.
enum class Road { PlainCopy, ArchivePerFile, EncryptedPerFile, RunArchive };

const char* nameOf(Road road)
{
    switch (road) {
    case Road::PlainCopy: return "plain copy to another file system";
    case Road::ArchivePerFile: return "archive per file";
    case Road::EncryptedPerFile: return "encrypted per file";
    case Road::RunArchive: return "one archive for the run";
    }
    return "";
}

class MoveSources : public RunFixture {
protected:
    // A move along the road; false when the machine has no second file
    // system for the plain copy.
    bool prepare(TTask& task, Road road)
    {
        task.TaskAction = taMove;
        switch (road) {
        case Road::PlainCopy: {
            // A rename leaves nothing to delete: only a copy onto another file system does.
            if (other_.empty()) other_ = otherFileSystemFolder();
            if (other_.empty()) return false;
            fs::remove_all(other_);
            fs::create_directories(other_);
            task.DestLocal = str(other_);
            task.ResetExpandedPaths();
            break;
        }
        case Road::ArchivePerFile:
        case Road::RunArchive:
            task.CompressUse = true;
            task.CompressSeparate = road == Road::ArchivePerFile;
            task.CompressFilename = "run.zip";
            break;
        case Road::EncryptedPerFile: task.CryptUse = true; break;
        }
        return true;
    }

    ~MoveSources() override
    {
        std::error_code ec;
        if (!other_.empty()) fs::remove_all(other_, ec);
    }

private:
    // A fresh folder on a file system other than the test folder's, when there is one.
    fs::path otherFileSystemFolder() const
    {
        struct stat here {}, there {};
        if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
            return {};
        std::string pattern = "/dev/shm/move-sources-XXXXXX";
        if (!::mkdtemp(pattern.data())) return {};
        return pattern;
    }

    fs::path other_;
};

const Road kRoads[] = {Road::PlainCopy, Road::ArchivePerFile, Road::EncryptedPerFile, Road::RunArchive};

}  // namespace

TEST_F(MoveSources, ASourceChangedAfterItWasReadStaysAndTheOthersGo)
{
    // Written to while the run holds it, or replaced by another file of the
    // same size and date: either way what was stored is not that file.
    const struct Change {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string left;
    } changes[] = {
        {"appended to", [](const fs::path& file) { std::ofstream(file, std::ios::app) << " and more"; },
         "changing and more"},
        {"replaced by a file of the same size and date",
         [](const fs::path& file) {
             const fs::path other = file.string() + ".new";
             putFile(other, "CHANGING");
             fs::rename(other, file);
         },
         "CHANGING"},
    };
    for (const Road road : kRoads) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(nameOf(road)) + ", " + change.what);
            fs::remove_all(src);
            fs::remove_all(dst);
            fs::create_directories(dst);
            putFile(src / "changing.txt", "changing");
            putFile(src / "steady.txt", "steady");
            auto task = makeTask();
            if (!prepare(*task, road)) {
                std::printf("no second file system: %s not tried\n", nameOf(road));
                break;
            }
            WatchedStorage::Watch watch;
            watch.stored = [&](const std::string& file) {
                // The run's archive has read every file once it is stored.
                if (file.empty() || fs::path(file).filename() == "changing.txt") change.make(src / "changing.txt");
            };

            run(*task, WatchedStorage::Parts(watch));

            EXPECT_EQ(fwtest::readFile(src / "changing.txt"), change.left) << log.dump(*task);
            EXPECT_FALSE(fs::exists(src / "steady.txt"));
            EXPECT_TRUE(log.has(*task, ltWarning,
                                "Source file \"" + str(src / "changing.txt")
                                    + "\" changed after it was read to be stored: it is not deleted."))
                << log.dump(*task);
            EXPECT_TRUE(log.has(*task, ltFile, "Source file deleted: " + str(src / "steady.txt") + "."));
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        }
    }
}

TEST_F(MoveSources, SourcesGoOnlyAfterTheStoredCopiesAreFlushed)
{
    for (const Road road : kRoads) {
        SCOPED_TRACE(nameOf(road));
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        const std::vector<std::string> names = {"a.txt", "b.txt", "sub/c.txt"};
        for (const std::string& name : names) putFile(src / name, name);
        auto task = makeTask();
        if (!prepare(*task, road)) {
            std::printf("no second file system: %s not tried\n", nameOf(road));
            continue;
        }
        // What was left of the sources at each flush, and what the destination held then.
        std::vector<std::size_t> sourcesAtFlush;
        std::vector<std::size_t> storedAtFlush;
        WatchedStorage::Watch watch;
        watch.flushing = [&] {
            std::size_t left = 0;
            for (const std::string& name : names) left += fs::exists(src / name);
            sourcesAtFlush.push_back(left);
            std::size_t stored = 0;
            for (const auto& entry : fs::recursive_directory_iterator(task->GetDestinationFolder(-1)))
                stored += entry.is_regular_file();
            storedAtFlush.push_back(stored);
        };

        run(*task, WatchedStorage::Parts(watch));

        ASSERT_FALSE(sourcesAtFlush.empty()) << log.dump(*task);
        EXPECT_EQ(sourcesAtFlush.front(), names.size());
        // Every file's copy (or the one archive) was there to be flushed.
        EXPECT_EQ(storedAtFlush.front(), road == Road::RunArchive ? 1u : names.size());
        for (const std::string& name : names) EXPECT_FALSE(fs::exists(src / name)) << name << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    }
}

TEST_F(MoveSources, AFlushThatFailsKeepsEverySource)
{
    for (const Road road : kRoads) {
        SCOPED_TRACE(nameOf(road));
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        putFile(src / "a.txt", "a");
        putFile(src / "b.txt", "b");
        auto task = makeTask();
        if (!prepare(*task, road)) continue;
        WatchedStorage::Watch watch;
        watch.lose = true;

        run(*task, WatchedStorage::Parts(watch));

        EXPECT_EQ(fwtest::readFile(src / "a.txt"), "a") << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(src / "b.txt"), "b");
        EXPECT_TRUE(log.has(*task, ltWarning,
                            "Source file \"" + str(src / "a.txt")
                                + "\" is not deleted: its stored copy may not be on the disk."))
            << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltFile, "Source file deleted: " + str(src / "a.txt") + "."));
    }
}

TEST_F(MoveSources, AManyFileMoveDeletesInGrowingBatchesEachAfterItsFlush)
{
    // Three batches that double, then the rest at the end; files spread
    // over folders, so that each batch deletes from several.
    constexpr std::size_t first = TMovedSources::kFirstBatchFiles;
    const std::size_t count = first + 2 * first + 4 * first + 5;
    for (std::size_t i = 0; i < count; ++i)
        putFile(src / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".txt"), "x");
    auto task = makeTask();
    ASSERT_TRUE(prepare(*task, Road::ArchivePerFile));
    const auto sourcesLeft = [&] {
        std::size_t left = 0;
        for (const auto& entry : fs::recursive_directory_iterator(src)) left += entry.is_regular_file();
        return left;
    };
    std::vector<std::size_t> sourcesAtFlush;
    WatchedStorage::Watch watch;
    watch.flushing = [&] { sourcesAtFlush.push_back(sourcesLeft()); };

    run(*task, WatchedStorage::Parts(watch));

    // Each flush found every source of its batch (and of the batches to
    // come) still there, and each batch was gone by the next flush.
    const std::vector<std::size_t> expected = {count, count - first, count - 3 * first, count - 7 * first};
    ASSERT_GE(sourcesAtFlush.size(), expected.size()) << log.dump(*task);
    EXPECT_EQ(std::vector<std::size_t>(sourcesAtFlush.begin(), sourcesAtFlush.begin() + 4), expected);
    EXPECT_EQ(sourcesLeft(), 0u);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
}

// Onto another file system a move copies each file, which the run's helpers
// do ahead of the scan: a source still goes only after the flush that
// follows its copy, and one changed after it was looked at stays.
TEST_F(MoveSources, AMoveOntoAnotherFileSystemByHelpersDeletesEachSourceAfterItsFlush)
{
    const std::size_t count = TMovedSources::kFirstBatchFiles + 40;
    const auto name = [](std::size_t i) { return "d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt"; };
    for (std::size_t i = 0; i < count; ++i) putFile(src / name(i), "content " + std::to_string(i));
    auto task = makeTask();
    if (!prepare(*task, Road::PlainCopy)) GTEST_SKIP() << "/dev/shm is on the test folder's file system";
    const fs::path other = task->DestLocal;
    const auto sourcesLeft = [&] {
        std::size_t left = 0;
        for (const auto& entry : fs::recursive_directory_iterator(src)) left += entry.is_regular_file();
        return left;
    };
    // Changed once it is stored, before the flush its deletion waits for.
    const std::string changed = name(count - 1);
    std::vector<std::size_t> sourcesAtFlush;
    WatchedStorage::Watch watch;
    watch.stored = [&](const std::string& file) {
        if (fs::path(file).filename() == fs::path(changed).filename())
            std::ofstream(src / changed, std::ios::app) << " and more";
    };
    watch.flushing = [&] { sourcesAtFlush.push_back(sourcesLeft()); };
    TRunParts parts = WatchedStorage::Parts(watch);
    parts.workers = 4;

    run(*task, parts);

    ASSERT_FALSE(sourcesAtFlush.empty()) << log.dump(*task);
    EXPECT_EQ(sourcesAtFlush.front(), count) << "a source went before the first flush";
    EXPECT_TRUE(std::is_sorted(sourcesAtFlush.rbegin(), sourcesAtFlush.rend()));
    EXPECT_EQ(sourcesLeft(), 1u) << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(src / changed), "content " + std::to_string(count - 1) + " and more");
    EXPECT_TRUE(log.has(*task, ltWarning,
                        "Source file \"" + str(src / changed)
                            + "\" changed after it was read to be stored: it is not deleted."));
    for (std::size_t i = 0; i + 1 < count; ++i)
        EXPECT_EQ(fwtest::readFile(other / name(i)), "content " + std::to_string(i)) << name(i);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
}

TEST_F(MoveSources, ACopyWithoutAnIndexIsFlushedAtItsEnd)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    auto task = makeTask();
    task->DisableIndexFiles = true;
    std::vector<std::size_t> storedAtFlush;
    WatchedStorage::Watch watch;
    watch.flushing = [&] { storedAtFlush.push_back(fs::exists(dst / "a.txt") + fs::exists(dst / "b.txt")); };

    run(*task, WatchedStorage::Parts(watch));

    EXPECT_EQ(storedAtFlush, std::vector<std::size_t>{2}) << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
}

// The archive writer clears the archive attribute of each source it zips,
// which changes the source's change time: that change is the run's own and
// does not keep the source, while a change by anybody else still does. One
// that grew while the writer read it is stored as it was opened, kept, and
// keeps its attribute: what it gained is not stored yet.
TEST_F(MoveSources, ClearingTheArchiveBitKeepsOnlySourcesChangedByOthers)
{
    for (const Road road : kRoads) {
        SCOPED_TRACE(nameOf(road));
        const bool zipped = road == Road::ArchivePerFile || road == Road::RunArchive;
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        // `opened` changes once the writer has opened it, `later` once it is stored.
        std::vector<std::string> names = {"steady.txt", "sub/also steady.txt", "later.txt"};
        if (zipped) names.push_back("opened.txt");
        for (const std::string& name : names) {
            putFile(src / name, name);
            ASSERT_FALSE(platform::files::writeAttributes(src / name, platform::files::kAttrArchive));
        }
        auto task = makeTask();
        if (!prepare(*task, road)) continue;
        task->ClearSourceArchiveBit = true;
        log.lines.clear();
        const auto append = [](const fs::path& file) { std::ofstream(file, std::ios::app) << " and more"; };
        WatchedStorage::Watch watch;
        watch.stored = [&](const std::string& file) {
            if (file.empty() || fs::path(file).filename() == "later.txt") append(src / "later.txt");
        };
        TRunParts parts = WatchedStorage::Parts(watch);
        parts.compressor = [&](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomCompressor> {
            auto zip = std::make_unique<TZipCompressor>(t, r);
            TVCLZip& writer = zip->ZipWriter();
            writer.OnStartZip = [&, start = writer.OnStartZip](const std::string& name, TZipHeaderInfo& header,
                                                                bool& skip) {
                if (fs::path(name).filename() == "opened.txt") append(name);
                start(name, header, skip);
            };
            return zip;
        };

        run(*task, parts);

        for (const std::string& name : names) {
            const bool later = name == "later.txt";
            const bool opened = name == "opened.txt";
            EXPECT_EQ(fs::exists(src / name), later || opened) << name << log.dump(*task);
            EXPECT_EQ(log.has(*task, ltWarning,
                              "Source file \"" + str(src / name)
                                  + "\" changed after it was read to be stored: it is not deleted."),
                      later || (opened && zipped))
                << name;
            EXPECT_FALSE(log.has(*task, ltWarning, "\"" + str(src / name) + "\" changed while it was read")) << name;
            if (opened) {
                EXPECT_TRUE(log.has(*task, ltFile, "\"" + str(src / name) + "\" grew while it was read")) << name;
            }
            // Only the archive writer clears the attribute, of what it stored.
            if (fs::exists(src / name)) {
                EXPECT_EQ(platform::files::readAttributes(src / name).value_or(0) & platform::files::kAttrArchive,
                          zipped && !opened ? 0u : std::uint32_t(platform::files::kAttrArchive))
                    << name;
            }
        }
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    }
}
