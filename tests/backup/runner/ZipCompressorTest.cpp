// Whole runs through the built-in ZIP compressor: one archive of two source
// folders, per-file archives, passwords, the comment, stop and pause inside a
// large file, and a move that deletes only what went into the archive.

#include <gtest/gtest.h>

#include <atomic>

#include "backup/runner/archive/ZipCompressor.h"
#include "backup/zip/VCLUnZip.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/backup/zip/ZipPeers.h"

using namespace runnertest;

namespace {

// Adds to RunFixture what a ZIP run needs: a task for the built-in compressor, a sorted listing as
// Python reads the archive, and a second source folder that a test must add to the task itself.
class ZipRun : public RunFixture {
protected:
    std::unique_ptr<TTask> makeZipTask(bool separate)
    {
        auto task = RunFixture::makeTask();
        task->CompressUse = true;
        task->CompressType = "BUILTIN";
        task->CompressSeparate = separate;
        task->CompressFilename = "backup.zip";
        task->CompressLevel = 6;
        return task;
    }

    std::vector<std::string> names(const fs::path& archive, const std::string& password = {})
    {
        std::vector<std::string> result;
        for (const auto& e : ziptest::ListWithPython(archive, password).entries) result.push_back(e.name);
        std::sort(result.begin(), result.end());
        return result;
    }

    // The default parts, with a hook on the writer's per-block progress.
    TRunParts partsWithHook(std::function<void(TRunContext&)> hook)
    {
        TRunParts parts = TRunParts::Default();
        parts.compressor = [hook](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomCompressor> {
            auto compressor = std::make_unique<TZipCompressor>(task, run);
            TVCLZip& zip = compressor->ZipWriter();
            // The right side is evaluated before the assignment, so inner takes the handler
            // already in place and the new one calls it after the hook. Otherwise the compressor
            // would lose its own progress handling.
            zip.OnFilePercentDone = [&run, hook, inner = zip.OnFilePercentDone](int percent) {
                hook(run);
                if (inner) inner(percent);
            };
            return compressor;
        };
        return parts;
    }

    fs::path src2 = dir / "src2";
};

}  // namespace

TEST_F(ZipRun, OneArchiveOfTwoSourceFoldersWithAPassword)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "sub/b.txt", "beta");
    putFile(src2 / "c.txt", "gamma");
    auto task = makeZipTask(false);
    task->SourceFolders.Add(str(src2));
    task->CompressPassword = "zip pw";

    run(*task);

    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    const fs::path archive = dst / "backup.zip";
    ziptest::ExpectPeersAccept(archive, "zip pw");
    // Each name is relative to its own source folder, so c.txt from src2 stands beside a.txt,
    // while b.txt keeps its sub folder.
    EXPECT_EQ(names(archive, "zip pw"), (std::vector<std::string>{"a.txt", "c.txt", "sub/b.txt"}));
    // Bit 0 of the ZIP flags marks an encrypted entry; it is checked entry by entry, as one alone
    // could be left plain.
    for (const auto& e : ziptest::ListWithPython(archive, "zip pw").entries) EXPECT_EQ(e.flags & 1, 1u) << e.name;
    // No password is given here: ZIP encryption covers the entry data, not the archive comment.
    TVCLUnZip read;
    read.SetZipName(str(archive));
    EXPECT_EQ(read.GetArchiveComment(), kZipArchiveComment);
    EXPECT_TRUE(log.has(*task, ltFile, "Creating archive file \""));
    EXPECT_TRUE(log.has(*task, ltFile, "Compressing \"" + str(src2 / "c.txt") + "\". (" + str(src2) + "/)"));
    EXPECT_TRUE(log.has(*task, ltFile, "Compression done "));
    EXPECT_TRUE(log.has(*task, ltFile, ": 3 file(s) added/updated."));
}

// One name that is not UTF-8 in the run's archive: every reader takes the
// whole archive, and each name comes back as the bytes it was.
TEST_F(ZipRun, OneArchiveWithANameThatIsNotUtf8ReadsEverywhere)
{
    // The byte E9 followed by a dot is not valid UTF-8; the plain second name shows that its
    // neighbour is still readable.
    putFile(src / "caf\xE9.txt", "acute");
    putFile(src / "plain.txt", "plain");
    auto task = makeZipTask(false);

    run(*task);

    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    const fs::path archive = dst / "backup.zip";
    ziptest::ExpectPeersAccept(archive);
    std::string listed;
    EXPECT_EQ(ziptest::Run({"bsdtar", "-tf", str(archive)}, &listed), 0) << listed;
    std::string raw;
    // Python decodes a name without the UTF-8 flag as cp437, which has a character for every byte,
    // so encoding it back gives the stored bytes.
    EXPECT_EQ(ziptest::Run({"/usr/bin/python3", "-c",
                            "import sys, zipfile\n"
                            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                            "    sys.stdout.buffer.write(i.filename.encode('cp437') + b'\\n')",
                            str(archive)},
                           &raw),
              0);
    EXPECT_EQ(raw, "caf\xE9.txt\nplain.txt\n");
}

TEST_F(ZipRun, KeepStructureFromRootKeepsEveryFolderBelowTheMountPoint)
{
    putFile(src / "sub/b.txt", "beta");
    auto task = makeZipTask(false);
    task->KeepStructureFromRoot = true;
    run(*task);
    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    const auto mounts = platform::files::MountTable::current();
    const auto* mount = mounts.find(src);
    ASSERT_TRUE(mount);
    // The expected name depends on where the test folder is mounted. For /tmp/t/src on a mount at
    // /tmp, four characters are cut, leaving /t/src/sub/b.txt, and the loop then drops the leading
    // slash.
    std::string expected = str(src / "sub/b.txt").substr(mount->mountPoint.string().size());
    while (!expected.empty() && expected.front() == '/') expected.erase(0, 1);
    EXPECT_EQ(names(dst / "backup.zip"), std::vector<std::string>{expected});
}

TEST_F(ZipRun, PerFileArchivesHoldBareNames)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "sub/b.txt", "beta");
    auto task = makeZipTask(true);
    run(*task);
    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_EQ(names(dst / "a.txt.zip"), std::vector<std::string>{"a.txt"});
    // The sub folder is kept in the destination path, not in the stored name.
    EXPECT_EQ(names(dst / "sub/b.txt.zip"), std::vector<std::string>{"b.txt"});
    ziptest::ExpectPeersAccept(dst / "sub/b.txt.zip");
}

TEST_F(ZipRun, AStopInsideALargeFileLeavesNoArchive)
{
    putFile(src / "big.bin", std::string(8 << 20, 'x'));
    auto task = makeZipTask(false);
    // The stop is asked for inside the writer, at its first progress report, so the run must end
    // as aborted with nothing under the archive's name.
    run(*task, partsWithHook([](TRunContext& run) { run.Terminate(); }));
    EXPECT_TRUE(log.has(*task, ltAborted)) << log.dump(*task);
    EXPECT_FALSE(fs::exists(dst / "backup.zip"));
}

TEST_F(ZipRun, APauseHoldsInsideALargeFile)
{
    putFile(src / "big.bin", std::string(8 << 20, 'x'));
    auto task = makeZipTask(false);
    std::atomic<int> blocks{0};
    TTaskThread& thread = startRun(*task, partsWithHook([&](TRunContext& run) {
        // Only the first block suspends, so the run can reach its end once resumed. The counter is
        // atomic because the run's thread raises it while the test polls.
        if (++blocks == 1) dynamic_cast<TTaskThread&>(run).SetSuspended(true);
    }));
    while (blocks == 0) pumpEvents(std::chrono::milliseconds(1));
    // Gives a run that ignored the pause time to reach further blocks; without this wait the count
    // of 1 would prove little.
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(blocks, 1);  // held at the next block
    EXPECT_TRUE(thread.IsSuspended());
    // Must come before waitForEnd, which would otherwise wait for a run that is held.
    thread.SetSuspended(false);
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_GT(blocks, 1);
    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    ziptest::ExpectPeersAccept(dst / "backup.zip");
}

TEST_F(ZipRun, AMoveDeletesOnlyTheSourcesInTheArchive)
{
    putFile(src / "a.txt", "first a");
    // Both a.txt files map to the same stored name. The one from src takes it and this one stays
    // out of the archive, so deleting it would lose its content.
    putFile(src2 / "a.txt", "second a, the same stored name");
    putFile(src2 / "b.txt", "b");
    auto task = makeZipTask(false);
    task->SourceFolders.Add(str(src2));
    task->TaskAction = taMove;
    run(*task);
    EXPECT_EQ(names(dst / "backup.zip"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_FALSE(fs::exists(src / "a.txt"));
    EXPECT_TRUE(fs::exists(src2 / "a.txt"));  // left out as a duplicate name: kept
    EXPECT_FALSE(fs::exists(src2 / "b.txt"));
}
