// A first synchronise of 1,500 small files, killed with kill -9 at
// seeded random moments in a child process: every file the killed run
// carried is on record, so when the user deletes those copies the next run
// leaves them deleted.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "platform/files/ThrottledCopy.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/TestProcess.h"

using namespace runnertest;

namespace {

// Where a child run finds its task: "source\ndestination\nworkers".
constexpr const char* kKillChildTask = "FW_SYNC_KILL_CHILD_TASK";
constexpr const char* kKilledTaskId = "{5F1C0A44-0000-4000-8000-000000000144}";
constexpr int kKilledRunFiles = 1500;
constexpr int kKilledRunFolders = 30;
constexpr int kKills = 8;

std::unique_ptr<TTask> killedSyncTask(const fs::path& source, const fs::path& destination)
{
    auto task = std::make_unique<TTask>();
    task->Name = "Killed";
    task->ID = kKilledTaskId;
    task->TaskAction = taSynchronize;
    task->SourceFolders.Add(str(source));
    task->DestLocal = str(destination);
    task->Filters.Add().fnWildcard = "*.*";
    return task;
}

bool isProgramsOwnFile(const std::string& name, const TTask& task)
{
    return name == task.GetIndexFileName() || IsIndexJournalName(name, task.GetIndexFileName())
           || IsIndexLockName(name, task.GetIndexFileName())
           || platform::files::isCopyTemporaryName(name);
}

// The user's files below the root, relative to it; read as the folders
// change under a run.
std::set<std::string> userFilesBelow(const fs::path& root, const TTask& task)
{
    std::set<std::string> files;
    std::vector<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        DIR* listing = ::opendir((root / folder).c_str());
        if (!listing) continue;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || isProgramsOwnFile(name, task)) continue;
            const std::string relative = folder.empty() ? name : folder + "/" + name;
            if (entry->d_type == DT_DIR)
                folders.push_back(relative);
            else
                files.insert(relative);
        }
        ::closedir(listing);
    }
    return files;
}

class SyncKilled : public RunFixture {
protected:
    // A run of the task in a child process.
    std::unique_ptr<fwtest::TestProcess> startChild(int workers)
    {
        std::ostringstream spec;
        spec << str(src) << '\n' << str(dst) << '\n' << workers;
        fwtest::TestProcess::Options options;
        options.environment = {{kKillChildTask, spec.str()}};
        return std::make_unique<fwtest::TestProcess>(
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=SyncKilled.DISABLED_ChildRun",
                                     "--gtest_also_run_disabled_tests"},
            options);
    }
    void runWhole(int workers)
    {
        const auto child = startChild(workers);
        ASSERT_TRUE(child->started());
        const std::optional<int> code = child->waitForExit(std::chrono::minutes(2));
        ASSERT_EQ(code, 0) << child->takeOutput() << child->takeErrors();
    }
};

}  // namespace

// The child's side: one run of the task its parent names.
TEST_F(SyncKilled, DISABLED_ChildRun)
{
    const char* spec = std::getenv(kKillChildTask);
    if (!spec) GTEST_SKIP() << "run by SyncKilled.EveryCarriedFileIsOnRecordAtAnyKill";
    std::istringstream in(spec);
    std::string source, destination, workers;
    std::getline(in, source);
    std::getline(in, destination);
    std::getline(in, workers);
    auto task = killedSyncTask(source, destination);
    TRunParts parts = TRunParts::Default();
    parts.workers = std::stoi(workers);
    run(*task, parts);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
}

// The kills go through one first synchronise, each run taking it up where
// the one before was killed, at 1 and 4 workers in turn; after each kill the
// user deletes every copy at the destination. A file the killed run carried
// and left off the record comes back with the next run.
TEST_F(SyncKilled, EveryCarriedFileIsOnRecordAtAnyKill)
{
    std::mt19937_64 random(144);
    // Small files, a tenth of them empty, in folders.
    for (int i = 0; i < kKilledRunFiles; ++i) {
        const std::size_t size = i % 10 == 0 ? 0 : std::uniform_int_distribution<std::size_t>(100, 6000)(random);
        putFile(src / ("folder " + std::to_string(i % kKilledRunFolders)) / ("f" + std::to_string(i) + ".txt"),
                std::string(size, static_cast<char>('a' + i % 26)), kBaseTime + i);
    }
    const auto task = killedSyncTask(src, dst);
    std::set<std::string> deleted;
    const auto cameBack = [&](const std::set<std::string>& there) {
        std::size_t back = 0;
        for (const std::string& file : there) {
            if (!deleted.contains(file)) continue;
            if (++back <= 5) ADD_FAILURE() << "carried by a killed run, deleted, and back: " << file;
        }
        return back;
    };
    int killed = 0;
    for (int run = 0; killed < kKills && run < 3 * kKills; ++run) {
        const int workers = run % 2 == 0 ? 1 : 4;
        SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(workers) + " workers");
        // Killed once a random number of new copies lies at the destination:
        // at whatever step the run then is.
        const std::size_t after =
            std::uniform_int_distribution<std::size_t>(1, 2 * kKilledRunFiles / kKills)(random);
        const auto child = startChild(workers);
        ASSERT_TRUE(child->started());
        while (!child->waitForExit(std::chrono::milliseconds(1)) && userFilesBelow(dst, *task).size() < after) {
        }
        child->kill();
        if (child->waitForExit(std::chrono::minutes(1)) != -1) break;  // it ended first: the rest is carried
        ++killed;
        const std::set<std::string> carried = userFilesBelow(dst, *task);
        EXPECT_EQ(cameBack(carried), 0u) << "of " << carried.size() << " carried";
        // The user deletes every copy the killed run made.
        for (const std::string& file : carried) {
            fs::remove(dst / file);
            deleted.insert(file);
        }
    }
    EXPECT_GE(killed, kKills / 2);
    EXPECT_GT(deleted.size(), 0u);
    runWhole(4);
    EXPECT_EQ(cameBack(userFilesBelow(dst, *task)), 0u) << "of " << deleted.size() << " deleted";
    ASSERT_EQ(userFilesBelow(src, *task).size(), std::size_t{kKilledRunFiles});
}
