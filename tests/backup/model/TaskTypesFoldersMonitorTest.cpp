/*
 * Checks which folders and which kinds of change a task's folder trigger watches, how a reported
 * change reaches the task, and how a run's own changes are told from other people's. Except for
 * the last two tests, each works through a fake watch: it sets the task or its monitor up, lets
 * that build the watch, and compares the resulting notifiers or the fake's shared log with what
 * was expected. The folders are real throughout, since a folder that does not exist is left out of
 * the watch. The last test uses the real watch and therefore has to let the event loop run before
 * a change can arrive.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "backup/model/TaskTypes.h"
#include "platform/files/FakeFolderWatch.h"
#include "platform/files/ThrottledCopy.h"
#include "tests/backup/model/TaskTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace {

using tasktest::RecordingLog;

namespace fs = std::filesystem;
using namespace platform::files;
using Notifier = TTaskFoldersMonitor::TNotifier;

class FoldersMonitorTest : public tasktest::TaskFixture {
protected:
    FoldersMonitorTest()
    {
        // Making "sub" also makes "src" above it. No folder called "missing" is made, and the
        // tests rely on that.
        fs::create_directories(dir_ / "src" / "sub");
        fs::create_directories(dir_ / "more");
        fs::create_directories(dir_ / "dest");
    }

    // Only joins the names and checks nothing, so it serves for paths that do not exist as well.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A task with the trigger on for file names.
    void monitorFileNames(TTask& task)
    {
        // Both switches are needed: with Use alone no kind of change is selected and no watch is
        // made.
        task.FoldersMonitor->Use = true;
        task.FoldersMonitor->MonitorFileName = true;
    }

    // A base class member is destroyed after those of the derived fixture, so the folders outlast
    // the fake watches.
    fwtest::TempDir dir_;
};

class FakeWatchMonitorTest : public FoldersMonitorTest {
protected:
    // In place before the test body starts and until after its local tasks are gone, so each watch
    // those tasks build is a fake one.
    ScopedFakeFolderWatches fakes_;
};

TEST_F(FakeWatchMonitorTest, SourceFoldersThatExistAreWatched)
{
    TTask task;
    monitorFileNames(task);
    task.SourceFolders.Add(path("src"), true);
    // The trailing slash has to go: the notifier expected below names the folder without it.
    task.SourceFolders.Add(path("more") + "/", false);
    task.SourceFolders.Add(path("missing"), true);
    task.SourceFolders.Add("   ", true);
    task.SourceFolders.Add("", true);
    task.SourceFolders.Add("C:\\Data", true);  // kept from Windows data: names nothing here
    task.DestLocal = path("dest");
    task.UpdateFoldersMonitor();

    // The comparison covers the order too: notifiers follow the order of the source list. The
    // destination is absent, as the task was not set to synchronise.
    const std::vector<Notifier> expected = {{path("src"), true, kChangeFileName},
                                            {path("more"), false, kChangeFileName}};
    EXPECT_EQ(task.FoldersMonitor->Notifiers(), expected);
    ASSERT_EQ(fakes_.log().made, 1) << "one watch serves every folder";
    EXPECT_EQ(fakes_.log().folders.size(), 2u);

    // Rebuilding replaces the watch; clearing the trigger leaves none.
    task.UpdateFoldersMonitor();
    // The count of watches made keeps growing while "alive" counts those that still exist, so 2
    // and 1 together show that the first watch was dropped.
    EXPECT_EQ(fakes_.log().made, 2);
    EXPECT_EQ(fakes_.log().alive, 1);
    task.FoldersMonitor->Use = false;
    task.UpdateFoldersMonitor();
    EXPECT_EQ(fakes_.log().alive, 0);
    EXPECT_TRUE(task.FoldersMonitor->Notifiers().empty());
}

TEST_F(FakeWatchMonitorTest, NoKindOfChangeMeansNoWatch)
{
    TTask task;
    task.FoldersMonitor->Use = true;
    task.SourceFolders.Add(path("src"));
    task.UpdateFoldersMonitor();
    // The trigger is on and the folder exists, so the lack of a selected kind is the one reason
    // for the empty list.
    EXPECT_TRUE(task.FoldersMonitor->Notifiers().empty());
    EXPECT_EQ(fakes_.log().made, 0);
}

TEST_F(FakeWatchMonitorTest, EachSwitchSelectsItsKind)
{
    struct Case {
        // A pointer to member lets one loop body turn on a different switch for each row.
        bool TTaskFoldersMonitor::*flag;
        std::uint32_t kind;
    };
    // Each kind is a bit of its own, so kinds combine without loss: all six together give 0x11F.
    const Case cases[] = {
        {&TTaskFoldersMonitor::MonitorFileName, 0x1},   {&TTaskFoldersMonitor::MonitorFolderName, 0x2},
        {&TTaskFoldersMonitor::MonitorAttributes, 0x4}, {&TTaskFoldersMonitor::MonitorSize, 0x8},
        {&TTaskFoldersMonitor::MonitorLastWrite, 0x10}, {&TTaskFoldersMonitor::MonitorSecurity, 0x100},
    };
    TTask task;
    TTaskFoldersMonitor& monitor = *task.FoldersMonitor;
    std::uint32_t all = 0;
    for (const Case& c : cases) {
        // All six are cleared first, otherwise the switch of the previous row would still show in
        // the filter.
        monitor.MonitorFileName = monitor.MonitorFolderName = monitor.MonitorAttributes = false;
        monitor.MonitorSize = monitor.MonitorLastWrite = monitor.MonitorSecurity = false;
        monitor.*c.flag = true;
        EXPECT_EQ(monitor.GetFilter(), c.kind);
        // Drops the folder of the previous round. AddFolder is then called directly, so the filter
        // reaches the watch without UpdateFoldersMonitor or the Use switch taking part.
        monitor.Clear();
        monitor.AddFolder(path("src") + "/", false);
        ASSERT_EQ(fakes_.log().folders.size(), 1u);
        EXPECT_EQ(fakes_.log().folders.back(), (FakeFolderWatchLog::Folder{path("src"), false, c.kind}));
        // The log gathers entries over the rounds; without this the check for exactly one folder
        // would fail in the second.
        fakes_.log().folders.clear();
        all |= c.kind;
    }
    // The loop leaves only the last switch on, so the others are turned on again before the
    // combined filter is compared.
    for (const Case& c : cases) monitor.*c.flag = true;
    EXPECT_EQ(monitor.GetFilter(), all);
}

TEST_F(FakeWatchMonitorTest, ASynchronisingTaskAlsoWatchesItsDestination)
{
    struct Case {
        TTaskAction action;
        std::vector<std::pair<std::string, bool>> sources;
        std::string destination;
        std::vector<Notifier> expected;
    };
    const auto watched = [](std::string folder, bool subtree) { return Notifier{folder, subtree, kChangeFileName}; };
    // The destination comes last and has a subtree flag of its own: false in the first row
    // although the second source is recursive, true where the sole source is recursive, false
    // without sources. A missing or empty destination adds nothing, nor does one under backup or
    // move.
    const Case cases[] = {
        {taSynchronize, {{path("src"), false}, {path("more"), true}}, path("dest"),
         {watched(path("src"), false), watched(path("more"), true), watched(path("dest"), false)}},
        {taSynchronize, {{path("src"), true}}, path("dest") + "/",
         {watched(path("src"), true), watched(path("dest"), true)}},
        {taSynchronize, {}, path("dest"), {watched(path("dest"), false)}},
        {taSynchronize, {{path("src"), true}}, path("missing"), {watched(path("src"), true)}},
        {taSynchronize, {{path("src"), true}}, "", {watched(path("src"), true)}},
        {taBackup, {{path("src"), true}}, path("dest"), {watched(path("src"), true)}},
        {taMove, {}, path("dest"), {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // A new task for each row, so that no source folder is carried over from the row before.
        TTask task;
        monitorFileNames(task);
        task.TaskAction = c.action;
        for (const auto& [folder, subtree] : c.sources) task.SourceFolders.Add(folder, subtree);
        task.DestLocal = c.destination;
        task.UpdateFoldersMonitor();
        EXPECT_EQ(task.FoldersMonitor->Notifiers(), c.expected) << i;
    }
}

TEST_F(FakeWatchMonitorTest, ChangesReachTheTaskAndTheLimitIsLoggedOnce)
{
    TTask task;
    auto log = std::make_unique<RecordingLog>();
    // Taken before the log moves into the task; it stays valid as long as the task keeps that
    // logger.
    RecordingLog& lines = *log;
    task.Logger = std::move(log);
    monitorFileNames(task);
    task.SourceFolders.Add(path("src"));
    task.SourceFolders.Add(path("more"));

    int changes = 0;
    task.FoldersMonitor->OnChange = [&] { ++changes; };
    task.UpdateFoldersMonitor();
    ASSERT_TRUE(fakes_.log().onChange);
    // Calling the callback that the fake was given plays the part of a watch reporting a change.
    fakes_.log().onChange({{path("src") + "/a", kChangeFileName}});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(lines.lines.empty());

    // From here on the fake refuses to watch. Two folders are configured, yet one warning is
    // expected, and it names the first.
    fakes_.log().atLimit = true;
    task.UpdateFoldersMonitor();
    EXPECT_TRUE(task.FoldersMonitor->Notifiers().empty());
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0].first, ltWarning);
    EXPECT_NE(lines.lines[0].second.find(path("src")), std::string::npos) << lines.lines[0].second;

    // A task without a logger just goes without the line.
    TTask quiet;
    // The limit is still set, so this update takes the same failing path; the check is that it
    // returns normally.
    monitorFileNames(quiet);
    quiet.SourceFolders.Add(path("src"));
    quiet.UpdateFoldersMonitor();
}

TEST_F(FoldersMonitorTest, OwnChangesAreThePathsAsTheRunLeftThem)
{
    TOwnChanges own;
    own.SetWatched({path("src") + "/"});
    const std::string file = path("src") + "/sub/a.txt";
    const std::string gone = path("src") + "/gone.txt";
    const std::string folder = path("src") + "/sub";
    const std::string outside = path("dest") + "/a.txt";
    fwtest::writeFile(file, "run");
    fwtest::writeFile(gone, "x");
    fwtest::writeFile(outside, "run");
    fs::remove(gone);
    // Noting comes after the writes and the removal, because what counts is the state a path had
    // when noted: "gone.txt" is remembered as absent.
    for (const std::string& noted : {file, gone, folder, outside}) own.Note(noted);
    own.Note(path("src") + "//sub/a.txt/");  // another spelling of the same path

    EXPECT_TRUE(own.IsOwn(file));
    EXPECT_TRUE(own.IsOwn(gone));
    EXPECT_TRUE(own.IsOwn(folder));
    EXPECT_TRUE(own.IsOwn(path("src") + "/sub/./../sub/a.txt")) << "one more spelling";
    EXPECT_FALSE(own.IsOwn(outside)) << "not in a watched folder, so not kept";
    EXPECT_FALSE(own.IsOwn(path("src") + "/sub/other.txt")) << "never noted";
    EXPECT_FALSE(own.IsOwn("")) << "lost changes are nobody's";
    // A temporary copy name that is gone again, beside a noted file.
    const std::string temporary = platform::files::makeCopyTemporaryName("a.txt");
    // The temporary file was never noted itself. It counts as own because its name has the
    // generated form and "a.txt" was noted in the same folder.
    EXPECT_TRUE(own.IsOwn(path("src") + "/sub/" + temporary));
    EXPECT_FALSE(own.IsOwn(path("src") + "/more/" + temporary)) << "nothing noted in that folder";
    EXPECT_FALSE(own.IsOwn(path("src") + "/sub/.a.txt.~AbCd1234")) << "a user's file named alike";
    EXPECT_TRUE(own.IsOwn(path("src") + "/sub/#4711")) << "an unnamed file while it was written";
    // After the "#" only digits are accepted, so the "x" makes this an ordinary name.
    EXPECT_FALSE(own.IsOwn(path("src") + "/sub/#47x"));

    // Entries made in a noted folder leave the folder the run's own; anybody
    // else's change to a noted path is a change.
    fwtest::writeFile(folder + "/new.txt", "y");
    EXPECT_TRUE(own.IsOwn(folder));
    fwtest::writeFile(file, "another program");
    EXPECT_FALSE(own.IsOwn(file));
    // The path was noted as absent, so its mere existence is now somebody else's change.
    fwtest::writeFile(gone, "made again");
    EXPECT_FALSE(own.IsOwn(gone));
    // Noting a path again replaces the remembered state with the present one.
    own.Note(file);
    EXPECT_TRUE(own.IsOwn(file));

    own.Clear();
    EXPECT_FALSE(own.IsOwn(file));
    own.SetWatched({});
    own.Note(file);
    EXPECT_FALSE(own.IsOwn(file)) << "nothing is watched";
}

// The real watch, end to end.
TEST_F(FoldersMonitorTest, RealChangesStartTheTask)
{
    TTask task;
    monitorFileNames(task);
    task.TaskAction = taSynchronize;
    task.SourceFolders.Add(path("src"), true);
    task.DestLocal = path("dest");
    int changes = 0;
    task.FoldersMonitor->OnChange = [&] { ++changes; };
    task.UpdateFoldersMonitor();
    ASSERT_EQ(task.FoldersMonitor->Notifiers().size(), 2u);

    fwtest::writeFile(dir_ / "src" / "sub" / "new.txt", "x");
    // Waits for more than zero, not for exactly one, since a single write may be reported several
    // times.
    ASSERT_TRUE(fwtest::waitFor([&] { return changes > 0; })) << "change in a subfolder of the source";

    // A handler that rebuilds the watches while they deliver.
    task.FoldersMonitor->OnChange = [&] {
        ++changes;
        task.UpdateFoldersMonitor();
    };
    // Reports of the earlier write may already have raised the count, so each wait compares with a
    // fresh value.
    const int before = changes;
    fwtest::writeFile(dir_ / "dest" / "new.txt", "x");
    ASSERT_TRUE(fwtest::waitFor([&] { return changes > before; })) << "change in the destination root";
    const int rebuilt = changes;
    // Shows that the watch built inside the handler delivers as well.
    fwtest::writeFile(dir_ / "src" / "again.txt", "x");
    ASSERT_TRUE(fwtest::waitFor([&] { return changes > rebuilt; }));
}

}  // namespace
