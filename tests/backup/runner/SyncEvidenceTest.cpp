// What a synchronise run takes a file for when it is not what its side's
// index recorded, and no edit can explain it from the times alone: an edit
// that set its time back is carried as any edit is; a file that holds what
// the last carry to its side replaced (a lost rename, an older copy of the
// side put back) is stale, and is mended from the other side. Whatever is
// replaced on that account is kept.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/files/ThrottledCopy.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/FaultyMount.h"
#include "tests/support/Requirements.h"

using namespace runnertest;

namespace {

constexpr int kEvidenceWorkers[] = {1, 4};

class SyncEvidence : public RunFixture {
protected:
    std::unique_ptr<TTask> makeSyncTask()
    {
        auto task = makeTask();
        task->TaskAction = taSynchronize;
        return task;
    }
    void runWith(TTask& task, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        log.lines.clear();
        run(task, parts);
    }
    std::string warnings(const TTask& task) const
    {
        std::string all;
        for (const std::string& line : log.texts(task, ltWarning)) all += line + "\n";
        return all;
    }
    // Both sides afresh, with the file synchronised.
    std::unique_ptr<TTask> synchronised(const std::string& name, const std::string& content, int workers)
    {
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        putFile(src / name, content);
        auto task = makeSyncTask();
        runWith(*task, workers);
        EXPECT_EQ(fwtest::readFile(dst / name), content) << log.dump(*task);
        return task;
    }
};

// The contents of the conflict copies of the file's stem in the folder.
std::vector<std::string> conflictCopyContents(const fs::path& folder, const std::string& stem)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(stem + " (Conflict "))
            found.push_back(fwtest::readFile(entry.path()));
    std::sort(found.begin(), found.end());
    return found;
}

std::int64_t modifiedNanos(const fs::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

bool holdsCopyTemporary(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (platform::files::isCopyTemporaryName(entry.path().filename().string())) return true;
    return false;
}

}  // namespace

// A tagger that keeps file times (or `touch -r` after an edit) changes the
// size under the time the file had: an edit, carried as any edit is, on
// either side; with both sides edited so, both edits are kept.
TEST_F(SyncEvidence, AnEditThatKeptTheFileTimeIsCarried)
{
    const std::string original = "ID3 tags, then the music";
    const std::string srcEdit = "ID3 tags with the album's cover, then the music";
    const std::string dstEdit = "ID3 tags with a rating, then the music, longer";
    const struct {
        const char* name;
        bool onSource, onDestination;
    } cases[] = {
        {"edited at the source", true, false},
        {"edited at the destination", false, true},
        {"edited on both sides", true, true},
    };
    for (const int workers : kEvidenceWorkers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + c.name);
            auto task = synchronised("song.mp3", original, workers);
            // Written, then given back the time it had.
            if (c.onSource) putFile(src / "song.mp3", srcEdit, kBaseTime);
            if (c.onDestination) putFile(dst / "song.mp3", dstEdit, kBaseTime);
            runWith(*task, workers);
            EXPECT_EQ(warnings(*task).find("damaged"), std::string::npos) << log.dump(*task);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
            const std::string inPlace = fwtest::readFile(src / "song.mp3");
            EXPECT_EQ(fwtest::readFile(dst / "song.mp3"), inPlace);
            if (c.onSource != c.onDestination) {
                EXPECT_EQ(inPlace, c.onSource ? srcEdit : dstEdit);
                continue;
            }
            // Whichever takes the place, the other edit stays beside it.
            std::vector<std::string> all = conflictCopyContents(src, "song");
            for (const std::string& kept : conflictCopyContents(dst, "song")) all.push_back(kept);
            all.push_back(inPlace);
            std::sort(all.begin(), all.end());
            std::vector<std::string> both{srcEdit, dstEdit};
            std::sort(both.begin(), both.end());
            EXPECT_EQ(all, both) << log.dump(*task);
        }
    }
}

// A side that holds exactly what the last run's carry replaced there: the
// disk lost the rename that put the copy in place (the old file is back,
// the copy beside it under its temporary name), or a copy of the side
// taken before the carry was put back with the index saved after it. The
// old file is no edit: it is mended from the other side, told and kept
// beside; the temporary goes.
TEST_F(SyncEvidence, AFileHoldingWhatTheLastCarryReplacedIsMended)
{
    const struct {
        const char* name;
        bool lostRename;  // else a copy of the side put back
        bool staleAtSource;
    } cases[] = {
        {"a lost rename at the destination", true, false},
        {"a lost rename at the source", true, true},
        {"an older copy of the destination put back", false, false},
        {"an older copy of the source put back", false, true},
    };
    for (const int workers : kEvidenceWorkers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + c.name);
            auto task = synchronised("x.txt", "first", workers);
            const fs::path edited = (c.staleAtSource ? dst : src) / "x.txt";
            const fs::path stale = (c.staleAtSource ? src : dst) / "x.txt";
            putFile(edited, "the user's edit", kBaseTime + 100);
            // What the disk or the copy of the side keeps of the old file.
            const fs::path old = dir / "old";
            fs::remove(old);
            fs::create_hard_link(stale, old);
            runWith(*task, workers);
            ASSERT_EQ(fwtest::readFile(stale), "the user's edit") << log.dump(*task);
            if (c.lostRename) {
                fs::rename(stale, stale.parent_path() / platform::files::makeCopyTemporaryName("x.txt"));
                fs::create_hard_link(old, stale);
            } else {
                fs::remove(stale);
                fs::copy_file(old, stale);
                setFileTime(stale, kBaseTime);
            }

            runWith(*task, workers);
            EXPECT_EQ(fwtest::readFile(edited), "the user's edit") << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(stale), "the user's edit") << log.dump(*task);
            EXPECT_NE(warnings(*task).find("\"" + str(stale) + "\" holds what the last run's copy replaced"),
                      std::string::npos)
                << log.dump(*task);
            EXPECT_EQ(conflictCopyContents(stale.parent_path(), "x"), std::vector<std::string>{"first"});
            EXPECT_FALSE(holdsCopyTemporary(stale.parent_path()));
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

            // Settled: nothing more to do.
            runWith(*task, workers);
            EXPECT_TRUE(warnings(*task).empty()) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(src / "x.txt"), "the user's edit");
            EXPECT_EQ(fwtest::readFile(dst / "x.txt"), "the user's edit");
        }
    }
}

// The destination side on a FUSE file system of the test's own, whose
// faults the test sets.
class SyncEvidenceOnFuse : public SyncEvidence {
protected:
    SyncEvidenceOnFuse()
    {
        fs::create_directories(dir / "backing" / "dst");
        mount_ = std::make_unique<fwtest::FaultyMount>(dir / "backing", dir / "mnt");
        dst = dir / "mnt" / "dst";
    }
    std::unique_ptr<TTask> makeSyncTask()
    {
        auto task = SyncEvidence::makeSyncTask();
        task->DestLocal = str(dst);
        return task;
    }
    std::unique_ptr<fwtest::FaultyMount> mount_;
};

// A file system that keeps times in steps of two seconds (FAT, many FUSE
// and network mounts): a second save under the time the file had, within
// one step, leaves every time it reports as it was. Only the size shows
// it, and it is carried as the edit it is.
TEST_F(SyncEvidenceOnFuse, ASecondSaveWithinATimeStepIsCarried)
{
    if (!mount_->mounted()) FW_SKIP_OR_FAIL() << mount_->why();
    mount_->setRules("time-granularity 2\n");
    putFile(src / "notes.txt", "first save");
    auto task = makeSyncTask();
    runWith(*task, 1);
    ASSERT_EQ(fwtest::readFile(dst / "notes.txt"), "first save") << log.dump(*task);

    fwtest::writeFile(dst / "notes.txt", "second save, a little longer");
    setFileTime(dst / "notes.txt", kBaseTime);
    runWith(*task, 1);
    EXPECT_EQ(fwtest::readFile(src / "notes.txt"), "second save, a little longer") << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(dst / "notes.txt"), "second save, a little longer");
    EXPECT_EQ(warnings(*task).find("damaged"), std::string::npos) << log.dump(*task);
}

// A side that answers a time set with success and keeps its own: each
// copy there is recorded with the time it has, told once for the side,
// and never carried back as an edit (which would stamp the user's files
// with the run's time). With writes past 256 KiB lost besides, no short
// copy takes a name, and the intact files stay as they are.
TEST_F(SyncEvidenceOnFuse, ASideThatDropsTimesIsToldOnceAndNothingComesBack)
{
    if (!mount_->mounted()) FW_SKIP_OR_FAIL() << mount_->why();
    const struct {
        const char* name;
        const char* rules;
        std::size_t size;
    } cases[] = {
        {"times dropped", "drop-times\n", 1000},
        {"times dropped and writes past 256 KiB lost", "drop-times\nlose-writes-beyond * 262144\n", 1'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        mount_->setRules(c.rules);
        std::vector<std::string> contents;
        for (int i = 0; i < 6; ++i) {
            contents.push_back(std::string(c.size, static_cast<char>('a' + i)));
            putFile(src / ("f" + std::to_string(i) + ".bin"), contents.back());
        }
        auto task = makeSyncTask();
        runWith(*task, 4);
        const bool short_ = c.size > 262144;
        if (short_) {
            EXPECT_EQ(count(log.dump(*task), "bytes once written: the disk did not keep what was written"), 6u)
                << log.dump(*task);
        } else {
            EXPECT_EQ(count(warnings(*task), "did not keep the time set on it"), 1u) << log.dump(*task);
            EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        }
        runWith(*task, 4);
        for (int i = 0; i < 6; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            SCOPED_TRACE(name);
            EXPECT_TRUE(fwtest::readFile(src / name) == contents[i]) << "the user's file replaced";
            EXPECT_EQ(modifiedNanos(src / name), std::int64_t{kBaseTime} * 1'000'000'000) << "restamped";
            if (short_) {
                EXPECT_FALSE(fs::exists(dst / name)) << "a short copy took the name";
            } else {
                EXPECT_TRUE(fwtest::readFile(dst / name) == contents[i]);
            }
        }
        if (!short_) {
            EXPECT_EQ(log.texts(*task, ltFile).size(), 0u) << log.dump(*task);
        }
    }
}

// A side that loses the rename that puts a carried edit in place: the old
// file is still there once the copy should be, which is told, and nothing
// is recorded as carried. The next run carries the edit, never the old
// file back over it, and leaves no temporary behind.
TEST_F(SyncEvidenceOnFuse, ALostRenameIsToldAndTheEditCarriedLater)
{
    if (!mount_->mounted()) FW_SKIP_OR_FAIL() << mount_->why();
    putFile(src / "x.txt", "first");
    auto task = makeSyncTask();
    runWith(*task, 1);
    putFile(src / "x.txt", "the user's edit", kBaseTime + 100);
    mount_->setRules("drop-renames\n");
    runWith(*task, 1);
    EXPECT_NE(log.dump(*task).find("did not take the place of \"" + str(dst / "x.txt") + "\""), std::string::npos)
        << log.dump(*task);
    ASSERT_EQ(fwtest::readFile(dst / "x.txt"), "first");

    mount_->setRules("");
    runWith(*task, 1);
    runWith(*task, 1);
    EXPECT_EQ(fwtest::readFile(src / "x.txt"), "the user's edit") << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(dst / "x.txt"), "the user's edit") << log.dump(*task);
    EXPECT_FALSE(holdsCopyTemporary(dst));
}
