/*
 * Runs whole backup tasks against real folders and checks what they leave behind: stored files,
 * index, log lines and the task's own state. A typical test fills src, gets a task from
 * makeTask(), changes its fields and calls run(), then compares dst and log. Tests that step in
 * halfway call startRun() and waitForEnd() instead, or hook ScriptedParts::afterFile, which is
 * called as files are handled. The log keeps growing over the runs of a test, so it is cleared
 * wherever a check must speak of the latest run alone. Dialogs, the copy clock, the program folder
 * and the installed log-on outlive a run, so what a test replaces is put back afterwards.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/SafeRegistry.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/SettingsKeys.h"
#include "backup/runner/run/RASManager.h"
#include "platform/core/ProgramFolder.h"
#include "platform/dialup/FakeDialUp.h"
#include "platform/files/ThrottledCopy.h"
#include "platform/logon/FakeUserLogon.h"
#include "platform/logon/PamUserLogon.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

// Gives paths relative to root, with a slash after folders, so "sub/" cannot pass for a file named
// "sub". A set makes the comparison independent of the order in which the file system lists
// entries. Links to folders are not entered, as the iterator does not follow them by default.
std::set<std::string> filesUnder(const fs::path& root)
{
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        found.insert(entry.is_directory() ? relative + "/" : relative);
    }
    return found;
}

// A command line that runs a shell snippet, as a user would type it.
std::string shell(const std::string& script)
{
    // The script goes between the double quotes as it stands, so it must not hold a double quote
    // itself. Paths put into it are not quoted either: a blank in one would split it into two
    // words for the shell.
    return "/bin/sh -c \"" + script + "\"";
}

// Adds nothing to the fixture but the suite's name, and serves as the base of TaskThreadLogon.
class TaskThreadRun : public RunFixture {};

}  // namespace

// ---- Backup ----

TEST_F(TaskThreadRun, BackupCopiesTheTreeSavesTheIndexAndSkipsUnchangedFilesNextTime)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "sub/b.txt", "bravo!");
    putFile(src / "sub/deeper/c.txt", "c");
    auto task = makeTask();

    run(*task);

    // The index is stored among the copies, so it belongs in the expected listing.
    EXPECT_EQ(filesUnder(dst), (std::set<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt",
                                                      task->GetIndexFileName()}));
    EXPECT_EQ(fwtest::readFile(dst / "sub/b.txt"), "bravo!");
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file not found or can't be loaded."));
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file saved (3 records)."));
    // The three folders are the source root itself, sub and sub/deeper; the bytes are 5 + 6 + 1 =
    // 12.
    EXPECT_EQ(summary(*task), "Log summary: 3 folders; 3 files, 12 bytes, 0 errors, 0 warnings.");
    EXPECT_TRUE(log.has(*task, ltFinished));
    EXPECT_FALSE(log.has(*task, ltAborted));
    EXPECT_FALSE(task->Running);
    EXPECT_EQ(RunningThreadCount(), 0);

    // Without this, the "Copying" lines of the first run would still be there and fail the last
    // check.
    log.lines.clear();
    run(*task);
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file loaded (3 records)."));
    EXPECT_EQ(log.texts(*task, ltSkipping).size(), 3u) << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltFile, "Copying"));
}

// Thousands of lines go to the main thread in batches whose memory the run
// fills again: none is lost, doubled, cut or mixed with another.
TEST_F(TaskThreadRun, ThousandsOfLinesArriveWholeAndInScanOrder)
{
    constexpr int kFiles = 2600;
    // Spreads the files over dir0 to dir6: files 0 and 7 share dir0, file 8 goes to dir1. The
    // running number in the name keeps each path unique, which the check for doubled lines relies
    // on.
    for (int i = 0; i < kFiles; ++i)
        putFile(src / ("dir" + std::to_string(i % 7)) / ("file-" + std::to_string(i) + ".txt"), std::to_string(i));
    auto task = makeTask();
    task->LogIncludeSkipping = true;
    // Cuts out the text between the first two quotes of each line, so that lines with different
    // wording can be compared by path alone. A line without a quote comes back whole, because npos
    // + 1 wraps round to 0.
    const auto quoted = [](const std::vector<std::string>& lines) {
        std::vector<std::string> paths;
        for (const std::string& line : lines) {
            const std::size_t open = line.find('"');
            paths.push_back(line.substr(open + 1, line.find('"', open + 1) - open - 1));
        }
        return paths;
    };

    run(*task);
    std::vector<std::string> copies = log.texts(*task, ltFile);
    // Other messages may carry the same log type, so only the lines that name a copied file are
    // kept.
    std::erase_if(copies, [](const std::string& line) { return !line.starts_with("Copying \""); });
    const std::vector<std::string> copied = quoted(copies);
    log.lines.clear();
    run(*task);
    const std::vector<std::string> skipLines = log.texts(*task, ltSkipping);
    const std::vector<std::string> skipped = quoted(skipLines);

    // Checked first, since two equally short lists would pass the comparison that follows.
    ASSERT_EQ(skipped.size(), static_cast<std::size_t>(kFiles));
    // Compared as sequences, not as sets: a line that is missing or out of place in one run shows
    // up here.
    EXPECT_EQ(skipped, copied);
    // A path doubled in both runs would go unnoticed above; the set drops doubles and so comes out
    // smaller.
    EXPECT_EQ(std::set<std::string>(skipped.begin(), skipped.end()).size(), skipped.size());
    // Rebuilds the whole line from its own path, which exposes text cut off or added around the
    // quotes. ASSERT ends the test at the first bad line instead of reporting thousands.
    for (const std::string& line : skipLines) ASSERT_EQ(line, "Skipping unchanged \"" + quoted({line})[0] + "\".");
}

// An unchanged run leaves the stored index alone, yet still looks at every
// stored copy: one deleted by hand is copied again. A changed file's new
// date has the index written again.
TEST_F(TaskThreadRun, AnUnchangedRunLeavesTheIndexAloneAndACopyDeletedByHandComesBack)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "sub/b.txt", "bravo!");
    auto task = makeTask();
    run(*task);
    const fs::path index = dst / task->GetIndexFileName();
    const std::string saved = fwtest::readFile(index);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // Dated two days back so that even a rewrite with the same bytes would show as a newer date.
    fs::last_write_time(index, old);

    fs::remove(dst / "sub/b.txt");
    log.lines.clear();
    run(*task);
    EXPECT_EQ(fwtest::readFile(dst / "sub/b.txt"), "bravo!");
    // Only a.txt is skipped; sub/b.txt has the same source as before, but its copy is missing.
    EXPECT_EQ(log.texts(*task, ltSkipping).size(), 1u) << log.dump(*task);
    // This line is logged although the file is left untouched, so it does not prove a write. The
    // date and the bytes checked next do that.
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file saved (2 records)."));
    EXPECT_EQ(fs::last_write_time(index), old);
    EXPECT_EQ(fwtest::readFile(index), saved);

    // The text grows from 5 to 7 bytes, so the change shows in the size as well as in the date.
    putFile(src / "a.txt", "alpha 2", kBaseTime + 60);
    run(*task);
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "alpha 2");
    EXPECT_NE(fs::last_write_time(index), old);
    EXPECT_NE(fwtest::readFile(index), saved);
}

TEST_F(TaskThreadRun, TheWorkFolderIsRemovedWhenEmpty)
{
    putFile(src / "a.txt", "a");
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    setSettings([&](TGlobalSettings& s) {
        // Both fields are needed: the custom folder counts only once the default is switched off.
        s.TempDirDefault = false;
        s.TempDirCustom = str(temp);
    });
    auto task = makeTask();
    task->Before = true;
    task->RunProgramsUseDefault = false;
    // The program is started with the work folder as its current directory, so pwd records a path
    // that no longer exists by the time the run is over.
    task->BeforeProgramName = shell("pwd > " + str(dir / "pwd.txt"));

    run(*task);

    const std::string workFolder = fwtest::readFile(dir / "pwd.txt");
    EXPECT_TRUE(workFolder.starts_with(str(temp) + "/~Vellumkeep-")) << workFolder;
    // An empty parent shows that the work folder itself went, not just what was in it.
    EXPECT_TRUE(fs::is_empty(temp));
}

TEST_F(TaskThreadRun, FiltersThatAcceptNothingStillHandleObsoleteFilesAndTheIndex)
{
    putFile(src / "a.txt", "a");
    putFile(dst / "gone.txt", "old");
    auto task = makeTask();
    // With no filter left, no file is accepted, although a.txt is there to be found.
    task->Filters.Clear();
    task->DeleteKind = adkDelete;

    run(*task);

    EXPECT_TRUE(log.has(*task, ltWarning, "Source files list is empty (check \"Task Properties -> File Filters\" "
                                          "settings). Nothing to do!"));
    EXPECT_FALSE(fs::exists(dst / "a.txt"));
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file saved (0 records)."));
    // The single warning is the empty-list message checked above.
    EXPECT_EQ(summary(*task), "Log summary: 0 folders; 0 files, 0 bytes, 0 errors, 1 warnings.");
    // An empty list is only a warning, so the run counts as finished; the malformed mask in the
    // next test aborts it.
    EXPECT_TRUE(log.has(*task, ltFinished));
}

TEST_F(TaskThreadRun, AMalformedMaskEndsTheRunBeforeObsoleteFilesAndTheIndex)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    run(*task);
    // The later checks ask whether this copy survived, which would mean nothing if it had never
    // been stored.
    ASSERT_TRUE(fs::exists(dst / "a.txt"));
    const std::string index = fwtest::readFile(dst / task->GetIndexFileName());

    // With a bad mask nothing matches, and every stored file would look gone.
    log.lines.clear();
    // The bracket is opened and never closed, which makes the mask malformed rather than one that
    // merely matches nothing.
    task->Filters[0].fnWildcard = "[a";
    // Raises the stakes: a run that went on to obsolete files could now delete the stored a.txt.
    task->DeleteKind = adkDelete;
    run(*task);

    EXPECT_EQ(log.texts(*task, ltError).size(), 1u) << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltAborted));
    EXPECT_TRUE(fs::exists(dst / "a.txt"));
    EXPECT_EQ(fwtest::readFile(dst / task->GetIndexFileName()), index);
    EXPECT_EQ(summary(*task), "Log summary: 0 folders; 0 files, 0 bytes, 1 errors, 0 warnings.");
}

// ---- Synchronise ----

TEST_F(TaskThreadRun, SynchroniseCopiesBothWaysAndKeepsDeletionsSinceTheLastRun)
{
    putFile(src / "both.txt", "1");
    putFile(src / "src-only.txt", "2");
    putFile(dst / "dst-only.txt", "3");
    auto task = makeTask();
    task->TaskAction = taSynchronize;

    run(*task);
    // Each of the three names must exist on both sides after the first run, whichever side it
    // started on.
    const std::set<std::string> together{"both.txt", "src-only.txt", "dst-only.txt"};
    for (const std::string& name : together) {
        EXPECT_TRUE(fs::exists(src / name)) << name;
        EXPECT_TRUE(fs::exists(dst / name)) << name;
    }
    // Each side gets an index of its own, and the second run loads both of them again.
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file saved to source (3 records)."));
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file saved to destination (3 records)."));
    EXPECT_TRUE(log.has(*task, ltFinished));

    // Since then: one file deleted on each side, one new on the destination side.
    fs::remove(src / "src-only.txt");
    // Together with the line above, this leaves one file on the destination only and one on the
    // source only, just as if each were new there. Only a record of the last run can tell a
    // deletion from a new file.
    fs::remove(dst / "dst-only.txt");
    putFile(dst / "new.txt", "4");
    log.lines.clear();
    run(*task);

    EXPECT_TRUE(log.has(*task, ltSummary, "Index file loaded from source (3 records)."));
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file loaded from destination (3 records)."));
    // A plain two-way copy would have brought both files back from the side that still had them,
    // so each is looked for where it was deleted.
    EXPECT_FALSE(fs::exists(src / "src-only.txt"));
    EXPECT_FALSE(fs::exists(dst / "dst-only.txt"));
    EXPECT_EQ(fwtest::readFile(src / "new.txt"), "4");
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    // Both passes count: both.txt the same on both sides, new.txt carried
    // back; the file left alone for its deletion does not.
    EXPECT_EQ(summary(*task), "Log summary: 1 folders; 2 files, 2 bytes, 0 errors, 0 warnings.");
}

// ---- Move ----

TEST_F(TaskThreadRun, MoveLeavesOnlyWhatTheFiltersKept)
{
    putFile(src / "a.txt", "a");
    putFile(src / "sub/b.txt", "b");
    putFile(src / "sub/keep.log", "stays");
    auto task = makeTask();
    task->TaskAction = taMove;
    task->Filters.Clear();
    auto& exclude = task->Filters.Add();
    // The "*.*" mask added below matches keep.log as well, so the file stays behind only if the
    // exclusion outweighs it.
    exclude.FilterType = fitExclude;
    exclude.fnWildcard = "*.log";
    task->Filters.Add().fnWildcard = "*.*";

    run(*task);

    // The folder sub stays because it still holds keep.log; a.txt and b.txt are gone from the
    // source.
    EXPECT_EQ(filesUnder(src), (std::set<std::string>{"sub/", "sub/keep.log"}));
    EXPECT_EQ(fwtest::readFile(dst / "sub/b.txt"), "b");
    EXPECT_FALSE(fs::exists(dst / "sub/keep.log"));
    EXPECT_TRUE(log.has(*task, ltFinished));
}

// ---- What the scan takes ----

TEST_F(TaskThreadRun, ScanTakesRegularFilesAndLinksToThemOnly)
{
    putFile(src / "real.txt", "real");
    putFile(dir / "outside/secret.txt", "outside");
    fs::create_symlink(src / "real.txt", src / "link.txt");
    // Points back at the folder that contains it, so a scan that followed it would go round in
    // circles.
    fs::create_symlink(src, src / "loop");
    fs::create_directory_symlink(dir / "outside", src / "elsewhere");
    // Its target does not exist, so there is nothing to read behind the link.
    fs::create_symlink(dir / "nowhere", src / "dangling.txt");
    // Opening a pipe for reading normally blocks until somebody writes to it, so a scan that took
    // it for a file could hang here.
    ASSERT_EQ(::mkfifo((src / "pipe.txt").c_str(), 0600), 0);
    auto task = makeTask();

    run(*task);

    EXPECT_EQ(filesUnder(dst), (std::set<std::string>{"real.txt", "link.txt", task->GetIndexFileName()}));
    // What gets stored is the content behind the link, as a regular file, not the link.
    EXPECT_FALSE(fs::is_symlink(dst / "link.txt"));
    EXPECT_EQ(fwtest::readFile(dst / "link.txt"), "real");
    // The 8 bytes are "real" stored twice. One folder means that neither folder link was counted,
    // and the entries passed over cause no error or warning.
    EXPECT_EQ(summary(*task), "Log summary: 1 folders; 2 files, 8 bytes, 0 errors, 0 warnings.");
}

TEST_F(TaskThreadRun, AMoveNeverEmptiesAFolderBehindALink)
{
    putFile(dir / "outside/precious.txt", "keep me");
    putFile(src / "a.txt", "a");
    // A move deletes from the source what it has stored. If the scan went through this link,
    // precious.txt would be deleted from a folder that is no part of the source.
    fs::create_directory_symlink(dir / "outside", src / "linked");
    auto task = makeTask();
    task->TaskAction = taMove;

    run(*task);

    EXPECT_EQ(fwtest::readFile(dir / "outside/precious.txt"), "keep me");
    EXPECT_FALSE(fs::exists(src / "a.txt"));
}

TEST_F(TaskThreadRun, AFileThatVanishesDuringTheRunIsAnErrorAndTheRunGoesOn)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) putFile(src / name, name);
    auto task = makeTask();
    ScriptedParts scripted;
    // Directory order decides which file comes first, so the hook notes its path instead of the
    // test assuming a.txt.
    std::string first;
    // After the first file, the others vanish: they were listed, but are gone.
    scripted.afterFile = [&](TRunContext&, const std::string& file) {
        // The hook is called again for later files; only the first call may remove anything.
        if (!first.empty()) return;
        first = file;
        for (const auto& entry : fs::directory_iterator(src))
            if (entry.path() != file) fs::remove(entry.path());
    };
    // Timed against the scan's own copies: helpers copying ahead may have
    // copied the others whole before they vanish.
    TRunParts parts = scripted.parts();
    parts.workers = 1;

    run(*task, parts);

    EXPECT_EQ(filesUnder(dst).count(fs::path(first).filename().string()), 1u);
    // Three files were listed and one was stored, which leaves one error for each of the two that
    // vanished.
    EXPECT_EQ(log.texts(*task, ltError).size(), 2u) << log.dump(*task);
    // A file that cannot be read costs an error but not the run, which still ends as finished.
    EXPECT_TRUE(log.has(*task, ltFinished));
    EXPECT_TRUE(summary(*task).find("2 errors") != std::string::npos) << summary(*task);
}

TEST_F(TaskThreadRun, AlertsComeAfterTheLinesBeforeThemAndAStopAnswerEndsTheRun)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) putFile(src / name, name);
    auto task = makeTask();
    task->EventAlertsUseDefault = false;
    // The task's own alert settings count only because the default ones were switched off in the
    // line above.
    task->ScheduledAlerts[TAlertEvent::Error].Dialog = true;
    ScriptedParts scripted;
    bool vanished = false;
    scripted.afterFile = [&](TRunContext&, const std::string& file) {
        // exchange returns the old value and sets the flag in one step: the first call sees false
        // and goes on, later calls see true and leave.
        if (std::exchange(vanished, true)) return;
        for (const auto& entry : fs::directory_iterator(src))
            if (entry.path() != file) fs::remove(entry.path());
    };
    // Holds one dialog call. linesBefore is the length of the log at that moment, so the order of
    // alert and log line can be checked after the run.
    struct Shown {
        TAlertKind kind;
        std::string message;
        std::size_t linesBefore;
    };
    std::vector<Shown> shown;
    Alerter().SetDialog([&](const std::string&, TAlertKind kind, const std::string&, const std::string& message) {
        shown.push_back({kind, message, log.lines.size()});
        // The answer that stops the run.
        return mrAbort;
    });
    // As above: the scan's own copies, none made ahead.
    TRunParts parts = scripted.parts();
    parts.workers = 1;

    run(*task, parts);
    // The callback refers to local variables of this test, so it must be gone before they are. It
    // is taken out ahead of the ASSERT below, which would otherwise leave the test with the
    // callback still installed.
    Alerter().SetDialog(nullptr);

    // Two files vanished, yet there is one dialog: the answer to the first error ends the run
    // before the second is reached.
    ASSERT_EQ(shown.size(), 1u) << log.dump(*task);
    EXPECT_EQ(shown[0].kind, akError);
    // The error line of the alert is in the log before the dialog shows.
    ASSERT_GE(shown[0].linesBefore, 1u);
    // With linesBefore lines logged when the dialog came up, the last of them has the index
    // linesBefore - 1.
    EXPECT_EQ(log.lines[shown[0].linesBefore - 1].text, shown[0].message);
    EXPECT_TRUE(log.has(*task, ltAborted));
    // The first file was stored before the stop; the one that vanished was not.
    EXPECT_EQ(summary(*task).rfind("Log summary: 1 folders; 1 files, 5 bytes, 1 errors", 0), 0u) << summary(*task);
}

TEST_F(TaskThreadRun, AFinishedRunRaisesTheFinishAlert)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->EventAlertsUseDefault = false;
    task->ScheduledAlerts[TAlertEvent::Finish].Dialog = true;
    std::vector<std::string> shown;
    Alerter().SetDialog([&](const std::string&, TAlertKind kind, const std::string& buttons, const std::string& text) {
        // Joins kind, buttons and text into one string, so a single comparison checks all three
        // and also that exactly one alert was raised.
        shown.push_back(std::to_string(kind) + " " + buttons + " " + text);
        return mrYes;
    });

    run(*task);
    // Takes out the callback before the vector it refers to goes out of scope.
    Alerter().SetDialog(nullptr);

    EXPECT_EQ(shown, (std::vector<std::string>{"4 O Task finished."}));
}

// ---- Stop and pause ----

TEST_F(TaskThreadRun, AStopDuringTheScanRecordsAndSumsUpWhatWasStored)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) putFile(src / name, name);
    auto task = makeTask();
    task->RunProgramsUseDefault = false;
    task->After = true;
    // Leaves a file as a trace; its absence at the end shows that a stopped run does not start the
    // program.
    task->AfterProgramName = shell("touch " + str(dir / "after-ran"));
    ScriptedParts scripted;
    // Atomic because the hook counts on the run's thread while the test polls the value from its
    // own.
    std::atomic<int> handled{0};
    // The user pauses after the first file and then stops the paused run. The
    // count follows the pause, so the test sees the pause once it sees the count.
    scripted.afterFile = [&](TRunContext& run, const std::string&) {
        // The context handed to the hook is the task thread itself; if it were not, the cast to a
        // reference would throw. The test for 0 comes before the increment, so only the first file
        // causes a pause.
        if (handled == 0) dynamic_cast<TTaskThread&>(run).SetSuspended(true);
        ++handled;
    };

    // The pause is seen between the scan's own files: helpers copying ahead
    // could have stored the others already.
    TRunParts parts = scripted.parts();
    parts.workers = 1;

    TTaskThread& thread = startRun(*task, parts);
    while (handled == 0) pumpEvents(std::chrono::milliseconds(1));
    EXPECT_TRUE(thread.IsSuspended());
    EXPECT_TRUE(task->Thread->IsSuspended());
    // No resume comes first: the stop must release the paused run by itself, or the wait below
    // would fail.
    thread.Terminate();
    ASSERT_TRUE(waitForEnd(*task));

    // Still one, so the run did not slip in another file between its release and its end.
    EXPECT_EQ(handled, 1);
    // What was stored stays, and the index records it (and nothing else).
    const auto indexed = indexEntries(dst / task->GetIndexFileName());
    ASSERT_EQ(indexed.size(), 1u);
    // Which file came first depends on directory order, so its name is taken from the index and
    // then compared with what lies in the destination.
    const std::string stored = fs::path(indexed.begin()->first).filename().string();
    EXPECT_EQ(filesUnder(dst), (std::set<std::string>{stored, task->GetIndexFileName()}));
    EXPECT_TRUE(log.has(*task, ltAborted));
    EXPECT_FALSE(log.has(*task, ltFinished));
    // Each file contains its own name, so the one stored is 5 bytes long whichever it was. A stop
    // asked for by the user adds no error.
    EXPECT_EQ(summary(*task), "Log summary: 1 folders; 1 files, 5 bytes, 0 errors, 0 warnings.");
    // Said before the run's end.
    EXPECT_EQ(log.lines[log.lines.size() - 2].text, summary(*task)) << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltSummary, "Index file saved (1 records)."));
    EXPECT_FALSE(fs::exists(dir / "after-ran"));
}

TEST_F(TaskThreadRun, PauseHoldsTheRunUntilResumed)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) putFile(src / name, name);
    auto task = makeTask();
    ScriptedParts scripted;
    std::atomic<int> handled{0};
    scripted.afterFile = [&](TRunContext& run, const std::string&) {
        // Here the count comes before the pause, unlike in the stop test. That does no harm, as
        // the test lets more time pass before it looks at the state.
        if (++handled == 1) dynamic_cast<TTaskThread&>(run).SetSuspended(true);
    };

    TRunParts parts = scripted.parts();
    // Helpers copying ahead could put more files into the destination than the single one expected
    // during the pause.
    parts.workers = 1;

    TTaskThread& thread = startRun(*task, parts);
    // Wait for the first file however busy the machine, then give a run that
    // would ignore the pause the time to go on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (handled == 0 && std::chrono::steady_clock::now() < deadline) pumpEvents(std::chrono::milliseconds(1));
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(handled, 1);
    // Just the first copy: the index is not there yet while the run is held.
    EXPECT_EQ(filesUnder(dst).size(), 1u);
    EXPECT_TRUE(task->Thread);
    EXPECT_EQ(task->GetStateImageIndex(), 4);

    thread.SetSuspended(false);
    ASSERT_TRUE(waitForEnd(*task));
    // Three in all, so the run went on from where it was held and did not handle the first file
    // again.
    EXPECT_EQ(handled, 3);
    EXPECT_TRUE(log.has(*task, ltFinished));
}

TEST_F(TaskThreadRun, UnderGlobalSuspendTheRunStartsHeld)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->RunProgramsUseDefault = false;
    task->Before = true;
    task->BeforeProgramName = shell("touch " + str(dir / "before-ran"));

    // The last argument has the run start suspended, before its first step.
    TTaskThread& thread = startRun(*task, TRunParts::Default(), true);
    // Gives a run that ignored the hold enough time to leave a trace in the log or on disk.
    pumpEvents(std::chrono::milliseconds(200));
    EXPECT_TRUE(thread.IsSuspended());
    EXPECT_FALSE(fs::exists(dir / "before-ran"));
    // Not even an opening line is logged while the run is held.
    EXPECT_TRUE(log.lines.empty()) << log.dump(*task);

    thread.SetSuspended(false);
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(fs::exists(dir / "before-ran"));
    EXPECT_TRUE(fs::exists(dst / "a.txt"));
}

TEST_F(TaskThreadRun, AStopOpensTheGateOfAHeldRun)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    TTaskThread& thread = startRun(*task, TRunParts::Default(), true);
    // Nothing resumes this run, so the stop alone must end its wait.
    thread.Terminate();
    ASSERT_TRUE(waitForEnd(*task));
    EXPECT_TRUE(log.has(*task, ltAborted));
    EXPECT_FALSE(fs::exists(dst / "a.txt"));
}

// ---- A reload while the task runs ----

TEST_F(TaskThreadRun, AReloadOfARunningTaskWaitsForTheRunsEnd)
{
    fwtest::ScopedRegistry registry;
    putFile(src / "a.txt", "a");
    const std::string key = std::string(kSectionTasks.view()) + "\\Reloaded";
    const fs::path otherDst = dir / "other";

    struct Case {
        const char* name;
        bool keyRemovedBeforeTheEnd;
    };
    for (const Case& c : {Case{"key kept", false}, Case{"key removed", true}}) {
        SCOPED_TRACE(c.name);
        // Clears away the copy of the previous case, so that a.txt can only come from this one's
        // run.
        fs::remove_all(dst);
        auto task = makeTask();
        // The other destination is written to the registry and then taken back in memory. Key and
        // task now differ, so a load shows at once as a change of DestLocal.
        task->DestLocal = str(otherDst);
        task->SaveToRegistry(key);
        task->DestLocal = str(dst);

        TTaskThread& thread = startRun(*task, TRunParts::Default(), /*suspended=*/true);
        // Kept from before the reload, to show that the folder the run uses stays the same.
        const std::string destinationOfTheRun = task->GetDestinationFolder(-1);
        task->LoadFromRegistry(key);
        // Dropping the expanded paths must not make the running task pick up the new destination
        // either.
        task->ResetExpandedPaths();
        EXPECT_EQ(task->DestLocal, str(dst));
        EXPECT_EQ(task->GetDestinationFolder(-1), destinationOfTheRun);
        // The load is only noted for now, which is why DestLocal still holds the old folder.
        EXPECT_TRUE(task->HasPendingLoad());
        // Done while the run is still held, so the postponed load finds no key and the task keeps
        // the destination it has.
        if (c.keyRemovedBeforeTheEnd) TSafeRegistry().deleteKey(key);

        thread.SetSuspended(false);
        ASSERT_TRUE(waitForEnd(*task)) << log.dump(*task);
        EXPECT_TRUE(fs::exists(dst / "a.txt"));
        EXPECT_FALSE(fs::exists(otherDst / "a.txt"));
        EXPECT_FALSE(task->HasPendingLoad());
        // The load is carried out once the run is over, from the key as it is then.
        EXPECT_EQ(task->DestLocal, c.keyRemovedBeforeTheEnd ? str(dst) : str(otherDst));
    }
}

// ---- Runs in a queue ----

TEST_F(TaskThreadRun, WithoutSimultaneousRunsTheSecondWaitsForTheFirstToEnd)
{
    setSettings([](TGlobalSettings& s) { s.DisallowSimultaneousBackup = true; });
    putFile(src / "a.txt", "a");
    auto first = makeTask("First");
    auto second = makeTask("Second");
    second->DestLocal = str(dir / "dst2");

    // Held from the start, so the first run is certain to be under way when the second one asks
    // for its turn.
    TTaskThread& running = startRun(*first, TRunParts::Default(), true);
    EXPECT_EQ(RunningThreadCount(), 1);
    // The held first run goes on only once the second has started waiting.
    QTimer::singleShot(50, [&] { running.SetSuspended(false); });
    // Returns only after the first run has ended, as the next check shows. Events must be handled
    // during the wait: otherwise the timer would not fire and the held run would never be
    // released.
    startRun(*second);
    EXPECT_FALSE(first->Thread);
    ASSERT_TRUE(waitForEnd(*second));

    const long waiting = log.find(*second, ltSummary, "Waiting for the queue.");
    const long finished = log.find(*first, ltFinished);
    const long queueOk = log.find(*second, ltSummary, "Queue OK.");
    // Rules out a missing line: a negative position would pass the next comparison unnoticed.
    ASSERT_GE(waiting, 0);
    EXPECT_LT(waiting, finished);
    EXPECT_LT(finished, queueOk);
    EXPECT_TRUE(fs::exists(dir / "dst2/a.txt"));
    EXPECT_EQ(RunningThreadCount(), 0);
}

TEST_F(TaskThreadRun, SimultaneousRunsNeedNoQueue)
{
    putFile(src / "a.txt", "a");
    auto first = makeTask("First");
    auto second = makeTask("Second");
    second->DestLocal = str(dir / "dst2");

    TTaskThread& held = startRun(*first, TRunParts::Default(), true);
    // The first run stays held throughout, so the second can only end if it does not wait for it.
    startRun(*second);
    EXPECT_EQ(RunningThreadCount(), 2);
    ASSERT_TRUE(waitForEnd(*second));
    EXPECT_FALSE(log.has(*second, ltSummary, "Waiting for the queue."));
    // The held run is let go and waited for, so that it does not outlast the task and the folders
    // it works on.
    held.SetSuspended(false);
    ASSERT_TRUE(waitForEnd(*first));
}

// ---- Before and after ----

TEST_F(TaskThreadRun, BeforeAndAfterProgramsRunAroundTheCopy)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->RunProgramsUseDefault = false;
    task->Before = true;
    const std::string copied = str(dst / "a.txt");
    // Writes the exit status of test to a file: 1 while the copy is missing, 0 once it exists. The
    // two programs thus record the state before and after copying.
    task->BeforeProgramName = shell("test -e " + copied + "; echo $? > " + str(dir / "before.txt"));
    task->After = true;
    task->AfterProgramName = shell("test -e " + copied + "; echo $? > " + str(dir / "after.txt"));

    run(*task);

    EXPECT_EQ(fwtest::readFile(dir / "before.txt"), "1\n");
    EXPECT_EQ(fwtest::readFile(dir / "after.txt"), "0\n");
    EXPECT_TRUE(log.has(*task, ltFinished));
}

TEST_F(TaskThreadRun, ProgramFailuresAreReportedAndTheRunGoesOn)
{
    struct Case {
        std::string commandLine;
        TLogType type;
        std::string text;
    };
    // The first program starts and exits with 3, which is a warning. The second cannot be started
    // at all, which is an error carrying the system's code 2, no such file.
    const std::vector<Case> cases{
        {shell("exit 3"), ltWarning, "Command executed, but abnormal exit code returned: 3."},
        {"/no/such/program --x", ltError,
         "Unable to execute external program \"/no/such/program --x\". (Description: No such file or directory; "
         "System error code: 2)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        putFile(src / "a.txt", "a");
        auto task = makeTask();
        task->RunProgramsUseDefault = false;
        task->After = true;
        task->AfterProgramName = c.commandLine;
        log.lines.clear();

        run(*task);

        EXPECT_TRUE(log.has(*task, c.type, c.text)) << log.dump(*task);
        EXPECT_FALSE(summary(*task).empty());
        // Even the error of a program that cannot be started leaves the run finished, not aborted.
        EXPECT_TRUE(log.has(*task, ltFinished));
    }
}

TEST_F(TaskThreadRun, TheCpuSettingLowersTheWorkersPriority)
{
    setSettings([](TGlobalSettings& s) { s.CpuPerformance = 0; });
    const int own = ::getpriority(PRIO_PROCESS, 0);
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->RunProgramsUseDefault = false;
    task->Before = true;
    // Without arguments nice prints its own niceness, which it inherits from the thread that
    // started it, so the file shows the worker's priority.
    task->BeforeProgramName = shell("nice > " + str(dir / "nice.txt"));

    run(*task);

    // 19 is the highest niceness on Linux and so the lowest priority.
    EXPECT_EQ(fwtest::readFile(dir / "nice.txt"), "19\n");
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), own);  // the program's own stays
}

// ---- Log-on and dial-up ----

class TaskThreadLogon : public TaskThreadRun {
protected:
    // The manager takes ownership of the fake dial-up, and the plain pointer is kept only to
    // inspect its calls. The log-on that was installed before is remembered for the destructor.
    TaskThreadLogon()
    {
        dialUp = new platform::dialup::FakeDialUp;
        dialUp->addEntry("Office");
        CreateGlobalRASManager(std::unique_ptr<platform::dialup::DialUpService>(dialUp));
        previous = platform::logon::installUserLogon(logon);
    }
    // Freeing the manager ends the life of the fake as well, so dialUp must not be used after
    // this.
    ~TaskThreadLogon() override
    {
        platform::logon::installUserLogon(previous);
        FreeGlobalRASManager();
    }

    // Accepts one user with one password; the third text is the reason given for a refusal and
    // turns up in the task's error line.
    std::shared_ptr<platform::logon::FakeUserLogon> logon =
        std::make_shared<platform::logon::FakeUserLogon>("alice", "right", "Authentication failure");
    std::shared_ptr<platform::logon::UserLogon> previous;
    platform::dialup::FakeDialUp* dialUp = nullptr;  // owned by the dial-up manager's holder
};

TEST_F(TaskThreadLogon, AFailedLogOnStopsBeforeDiallingAndThePrograms)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->AuthUser = "alice";
    task->AuthPassword = "wrong";
    // Dialling and a program are set up on purpose: their absence proves something only if the
    // task would otherwise have used them.
    task->DialUseDefault = false;
    task->DialEntry = "Office";
    task->RunProgramsUseDefault = false;
    task->Before = true;
    task->BeforeProgramName = shell("touch " + str(dir / "before-ran"));

    run(*task);

    // Comparing the whole list also shows that the failed log-on is the only error.
    EXPECT_EQ(log.texts(*task, ltError), (std::vector<std::string>{"Login failed! Authentication failure."}));
    EXPECT_TRUE(log.has(*task, ltAborted));
    EXPECT_FALSE(fs::exists(dir / "before-ran"));
    EXPECT_TRUE(dialUp->calls().empty());
    EXPECT_FALSE(fs::exists(dst / "a.txt"));
}

TEST_F(TaskThreadLogon, ALogOnThenDialsAndRuns)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    task->AuthUser = "alice";
    task->AuthPassword = "right";
    task->DialUseDefault = false;
    task->DialEntry = "Office";

    run(*task);

    EXPECT_TRUE(log.has(*task, ltSummary, "Task thread is now running as \"alice\"."));
    EXPECT_TRUE(log.has(*task, ltSummary, "Connecting to Office."));
    EXPECT_TRUE(log.has(*task, ltSummary, "Connection established (Office)."));
    EXPECT_TRUE(fs::exists(dst / "a.txt"));

    // Connected still: the run does not hang up, and the next one does not dial.
    log.lines.clear();
    run(*task);
    EXPECT_TRUE(log.has(*task, ltWarning, "Already connected to RAS (Office). Skipping."));
}

// The system's log-on through a PAM service of the test's own that takes
// the password "secret": the worker then works as "nobody".
TEST_F(TaskThreadRun, ARunAsAnotherUserStoresFilesAsThatUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "switching a thread's user needs root";
    std::string shared = "/tmp/fw-runas-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer and
    // not a constant.
    ASSERT_NE(::mkdtemp(shared.data()), nullptr);
    const fs::path root = shared;
    // mkdtemp creates the folder for its owner alone; the other user has to get through it to
    // reach the source and the destination.
    fs::permissions(root, fs::perms::all);
    const fs::path pam = root / "pam";
    fs::create_directories(pam);
    // pam_exec hands the password to the script on standard input with a zero byte at its end. tr
    // removes that byte, and the exit status of the comparison decides the log-on.
    fwtest::writeFile(pam / "check", "#!/bin/sh\n[ \"$(tr -d '\\000')\" = secret ]\n");
    fs::permissions(pam / "check", fs::perms::owner_all);
    // The file is named after the service passed to PamUserLogon below. The script decides on the
    // password, and the account step lets everyone through.
    fwtest::writeFile(pam / "fwtest", "auth required pam_exec.so quiet expose_authtok " + str(pam / "check")
                                          + "\naccount required pam_permit.so\n");
    putFile(root / "src/a.txt", "a");
    fs::permissions(root / "src", fs::perms::all);
    fs::create_directories(root / "dst");
    // The copy is written under the other user's rights, so that user must be able to create files
    // here.
    fs::permissions(root / "dst", fs::perms::all);
    setSettings([&](TGlobalSettings& s) {
        s.TempDirDefault = false;
        // The work folder must also lie where the other user may write.
        s.TempDirCustom = str(root);
    });
    auto previous = platform::logon::installUserLogon(
        std::make_shared<platform::logon::PamUserLogon>("fwtest", str(pam)));

    auto task = makeTask();
    task->SourceFolders[0].Folder = str(root / "src");
    task->DestLocal = str(root / "dst");
    task->AuthUser = "nobody";
    task->AuthPassword = "secret";
    run(*task);
    // Put back before the checks, so that their outcome does not matter for later tests.
    platform::logon::installUserLogon(previous);

    struct stat st {};
    EXPECT_EQ(::stat((root / "dst/a.txt").c_str(), &st), 0) << log.dump(*task);
    // 65534 is the usual user number of nobody on Linux; a file made without the switch would
    // belong to root, number 0.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_TRUE(log.has(*task, ltFinished)) << log.dump(*task);
    // Only the worker changed its user; the thread of the test is still root.
    EXPECT_EQ(::geteuid(), 0u);
    fs::remove_all(root);
}

// ---- Destinations without a storage ----

TEST_F(TaskThreadRun, DestinationsWithoutAStorageEndAsAborted)
{
    putFile(src / "a.txt", "a");
    // The first entry spells out std::pair to fix the type of the list, and the bare braces after
    // it are converted to that type.
    for (const auto& [type, name] : {std::pair{dstCdDvd, "CD/DVD"}, {dstEmail, "E-mail"}}) {
        SCOPED_TRACE(name);
        auto task = makeTask();
        task->DestType = type;
        task->RunProgramsUseDefault = false;
        task->Before = true;
        task->BeforeProgramName = shell("touch " + str(dir / "before-ran"));
        log.lines.clear();

        run(*task);

        EXPECT_EQ(log.texts(*task, ltError),
                  (std::vector<std::string>{std::string("No storage for the destination type \"") + name + "\"."}));
        EXPECT_TRUE(log.has(*task, ltAborted));
        // The missing storage is noticed before the programs' turn comes, so the marker file is
        // never made.
        EXPECT_FALSE(fs::exists(dir / "before-ran"));
    }
}

// ---- Rate limit ----

// Every kind of local copy keeps the task's rate: plain copies, encrypted
// copies (made in this process, or by helpers), archives of a file and the
// run's one archive. A clock of the test's own paces the copies, so the
// time the limit asks for is summed without being waited.
TEST_F(TaskThreadRun, EveryKindOfLocalCopyKeepsTheRateLimit)
{
    platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
    // Both count nanoseconds and are atomic because several workers may copy at the same time.
    // clock runs on through all cases, while slept starts at 0 for each.
    std::atomic<std::int64_t> clock{0};
    std::atomic<std::int64_t> slept{0};
    platform::files::setCopyClockForTesting(platform::files::CopyClock{
        [&] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock.load())); },
        [&](std::chrono::nanoseconds span) {
            // Sleeping just moves the clock forward by the span asked for, so time passes for the
            // copies without any real waiting.
            clock += span.count();
            slept += span.count();
        }});
    const auto encrypt = [](TTask& t) {
        t.CryptUse = true;
        t.CryptType = DefaultExternalEncryptors()[0].Name;
        t.CryptPassword = "pass word";
    };
    const std::vector<std::pair<const char*, std::function<void(TTask&)>>> kinds = {
        {"plain", [](TTask&) {}},
        {"encrypted", encrypt},
        {"archive per file",
         [](TTask& t) {
             t.CompressUse = true;
             t.CompressSeparate = true;
         }},
        {"one archive",
         [](TTask& t) {
             t.CompressUse = true;
             t.CompressFilename = "all.zip";
         }},
    };
    // Six files of 40,000 bytes each, shared between d0 and d1, make 240,000 bytes. Each repeats a
    // single letter, so the archives come out far smaller than the plain copies.
    for (int i = 0; i < 6; ++i)
        putFile(src / ("d" + std::to_string(i % 2)) / ("f" + std::to_string(i)), std::string(40'000, char('a' + i)));
    for (const auto& [name, apply] : kinds) {
        // The rate belongs to the task, not to each worker, so four workers must meet the same
        // bound as one.
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(std::string(name) + ", workers " + std::to_string(workers));
            fs::remove_all(dst);
            auto task = makeTask();
            task->BandwidthUseDefault = false;
            task->BandwidthUse = true;
            task->BandwidthValue = 1;
            // One megabit is 1024 * 1024 / 8 = 131072 bytes, the figure that the expected time is
            // divided by.
            task->BandwidthMeasureKind = bmkMBits;  // 131072 bytes a second
            apply(*task);
            TRunParts parts = TRunParts::Default();
            parts.workers = workers;
            slept = 0;
            run(*task, parts);
            ASSERT_TRUE(log.has(*task, ltFinished)) << log.dump(*task);
            // Measured from what was really stored, since encryption and compression change the
            // sizes. The index is left out because it is not one of the copies.
            std::uintmax_t stored = 0;
            for (const auto& entry : fs::recursive_directory_iterator(dst))
                if (entry.is_regular_file() && entry.path().filename() != task->GetIndexFileName())
                    stored += entry.file_size();
            // Each copy's first block goes at once; what follows waits its turn.
            const double asked = static_cast<double>(stored) / 131072.0;
            // For the plain kind, 240,000 / 131072 is about 1.83 seconds, so at least 0.92 must
            // have been slept. Asking for half leaves room for the first blocks, which go without
            // waiting.
            EXPECT_GE(static_cast<double>(slept.load()) / 1e9, asked / 2) << stored << " bytes";
        }
    }
    // The clock's functions refer to local variables of this test, so they must be taken out
    // before it returns.
    platform::files::setCopyClockForTesting(std::nullopt);
    platform::setProgramFolderOverride({});
}
