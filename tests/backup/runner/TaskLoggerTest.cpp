/*
 * Drives a task's logger and compares its outputs: the log file, the entries in memory, balloons,
 * sounds and e-mails. One fixture supplies a fixed clock, a temporary folder and recording sound
 * and mail back ends, so expected text can be written out exactly. Mail is sent by a worker, so
 * tests read it through a helper that waits first. A program start is played by making a new task
 * on the same log file and calling TrimAtProgramStart, after which the next logged line shows what
 * was kept. The logger factory, the silent flag, the back ends and the program folder are
 * process-wide, so the fixture puts them back after each test.
 */
#include "backup/runner/log/TaskLogger.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include "backup/model/TaskTypes.h"
#include "platform/core/ProgramFolder.h"
#include "platform/net/FakeMailSender.h"
#include "platform/sound/FakeSoundPlayer.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using runnertest::RecordingMainWindow;

namespace {

// The fixture's clock, 5 March 2024 14:07:09, as the logger prints it: day first, then month.
constexpr const char* kLogStamp = "05/03/2024 14:07:09";

// Holds one task and everything its logger reaches. Tests that need a fresh logger assign a new
// makeTask() to task_; the log path stays the same, so the new logger meets whatever the old one
// left in the file.
class TaskLoggerTest : public testing::Test {
protected:
    // The back ends are in place before the task is made, and the ones they replace are kept so
    // that the destructor can put them back.
    TaskLoggerTest()
    {
        fs::create_directories(programFolder());
        platform::setProgramFolderOverride(programFolder());
        previousSound_ = platform::sound::installSoundPlayer(sound_);
        previousMail_ = platform::net::installMailSender(mail_);
        task_ = makeTask();
    }

    // Runs while the members still exist, so the process-wide settings are reset before the task,
    // the window and the folder go away.
    ~TaskLoggerTest() override
    {
        SetTaskLogSinkFactory({});
        SetSilentRun(false);
        platform::sound::installSoundPlayer(previousSound_);
        platform::net::installMailSender(previousMail_);
        platform::setProgramFolderOverride({});
    }

    // A task with its own log and alert settings: every switch of the log
    // on, every alert off, the log in the test's folder.
    std::unique_ptr<TTask> makeTask(TaskLoggerOptions options = {})
    {
        // Replaces any clock the caller passed, while its other options, such as busyWait, are
        // kept. Installing must come before the TTask below, which takes its logger from the
        // factory. Tasks made earlier keep the logger they have, which lets a test run two at
        // once.
        options.clock = [] { return platform::encodeDateTime(2024, 3, 5, 14, 7, 9); };
        InstallTaskLogger(std::move(options));
        auto task = std::make_unique<TTask>();
        task->Name = "Daily";
        task->LogUseDefault = false;
        task->LogFileName = logPath().string();
        task->EventAlertsUseDefault = false;
        task->ScheduledAlerts = task->ManualAlerts = task->SilentAlerts = TEventAlertsRec{};
        task->EmailSettingsUseDefault = false;
        task->SmtpServer = "smtp.example.org";
        task->SmtpServerPort = 2525;
        task->SmtpServerAuthUse = true;
        task->SmtpServerAuthUser = "alerts";
        task->SmtpServerAuthPassword = "pw";
        task->EmailFrom = "backup@example.org";
        task->EmailSubject = "Report";
        return task;
    }

    // Looks the logger up at each call, because many tests replace task_; a reference held across
    // makeTask() would point to a logger that is gone.
    TTaskLogger& logger() { return *TaskLoggerOf(*task_); }
    // The messages sent so far, once the mail worker is done with them.
    const std::vector<platform::net::FakeMailSender::Sent>& sentMail()
    {
        // Without this wait a test could read the list while the worker is still adding to it. The
        // result refers to the live list, so it grows with later mails and a clear() empties it.
        logger().WaitForMail();
        return mail_->sent;
    }
    fs::path programFolder() const { return dir_ / "program"; }
    fs::path logPath() const { return dir_ / "task.log"; }
    std::string logFile() const { return fwtest::readFile(logPath()); }
    // One record as the file has it: "Daily - 05/03/2024 14:07:09: text" and CR LF. The view's
    // form, from GetLogItemText, has neither the task name nor the colon after the stamp.
    static std::string line(const std::string& text) { return std::string("Daily - ") + kLogStamp + ": " + text + "\r\n"; }

    TEventAlert& alert(TRunMode mode, TAlertEvent event) { return task_->Alerts(mode)[event]; }

    // Members are destroyed in reverse order, so task_ and its logger go before the window, the
    // back ends and the folder declared above it. Keep that order when adding members.
    fwtest::TempDir dir_;
    std::shared_ptr<platform::sound::FakeSoundPlayer> sound_ = std::make_shared<platform::sound::FakeSoundPlayer>();
    std::shared_ptr<platform::net::FakeMailSender> mail_ = std::make_shared<platform::net::FakeMailSender>();
    RecordingMainWindow window_;
    std::unique_ptr<TTask> task_;

private:
    std::shared_ptr<platform::sound::SoundPlayer> previousSound_;
    std::shared_ptr<platform::net::MailSender> previousMail_;
};

struct TypeCase {
    TLogType type;
    const char* logged;  // for the caller's text "text"
};

// Started, finished and aborted have fixed texts and ignore the caller's; warning, error and
// console put a prefix before it; the other six pass it on unchanged. Several tests loop over this
// table, so a new type needs a row here.
constexpr TypeCase kTypeCases[] = {
    {ltStarted, "Task started."},   {ltFinished, "Task finished."},   {ltAborted, "Task ABORTED!"},
    {ltSummary, "text"},            {ltFile, "text"},                 {ltSkipping, "text"},
    {ltWarning, "WARNING: text"},   {ltError, "ERROR: text"},         {ltFtp, "text"},
    {ltConsole, "Console: text"},   {ltFolder, "text"},               {ltDiskSpan, "text"},
};

TEST_F(TaskLoggerTest, EveryTypeWritesItsLineAndEntry)
{
    std::string expected;
    for (const TypeCase& c : kTypeCases) {
        // The first three rows start and end a run, so the later lines are logged outside one and
        // reach the file at once instead of being gathered.
        logger().Log(c.type, "text");
        expected += line(c.logged);
    }
    // A value with no row in the table must add neither a file line nor an entry, which is why the
    // count below equals the table's size.
    logger().Log(static_cast<TLogType>(12), "text");
    EXPECT_EQ(logFile(), expected);

    const auto& items = logger().Items();
    ASSERT_EQ(items.size(), std::size(kTypeCases));
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].LogType, kTypeCases[i].type);
        EXPECT_EQ(items[i].Text, kTypeCases[i].logged);
        EXPECT_EQ(items[i].DateTime, platform::encodeDateTime(2024, 3, 5, 14, 7, 9));
    }
    // Index 6 is the seventh row, the warning. The view's text keeps the prefix that the logger
    // put on.
    EXPECT_EQ(logger().GetLogItemText(6), std::string(kLogStamp) + " WARNING: text");
}

TEST_F(TaskLoggerTest, AnEntryAtMidnightStillShowsItsTime)
{
    TaskLoggerOptions options;
    options.clock = [] { return platform::encodeDateTime(2024, 3, 5, 0, 0, 0); };
    // Built directly, not by the factory, to give it a clock of its own. At midnight the time part
    // is zero, and it must still be printed as 00:00:00 and not be dropped.
    TTaskLogger midnight(*task_, options);
    midnight.Log(ltSummary, "text");
    EXPECT_EQ(midnight.GetLogItemText(0), "05/03/2024 00:00:00 text");
}

TEST_F(TaskLoggerTest, EachSwitchHoldsBackItsTypesOnly)
{
    struct SwitchCase {
        bool TTask::*flag;
        std::vector<TLogType> held;
    };
    // Each of the twelve types is held by exactly one switch: 4 + 3 + 1 + 1 + 1 + 1 + 1. The
    // start, finish and abort lines go with the summary switch, and folder and disk lines with the
    // files switch.
    const SwitchCase cases[] = {
        {&TTask::LogIncludeSummary, {ltStarted, ltFinished, ltAborted, ltSummary}},
        {&TTask::LogIncludeFiles, {ltFile, ltFolder, ltDiskSpan}},
        {&TTask::LogIncludeSkipping, {ltSkipping}},
        {&TTask::LogIncludeWarnings, {ltWarning}},
        {&TTask::LogIncludeErrors, {ltError}},
        {&TTask::LogIncludeFtp, {ltFtp}},
        {&TTask::LogIncludeConsole, {ltConsole}},
    };
    for (const SwitchCase& c : cases) {
        task_ = makeTask();
        // The path is shared by all cases, so the last case's lines must go or they would be
        // counted here. The old task is already destroyed at this point, since the assignment
        // above replaced it.
        fs::remove(logPath());
        (*task_).*c.flag = false;
        std::string expected;
        std::size_t entries = 0;
        for (const TypeCase& t : kTypeCases) {
            logger().Log(t.type, "text");
            if (std::find(c.held.begin(), c.held.end(), t.type) == c.held.end()) {
                expected += line(t.logged);
                ++entries;
            }
        }
        EXPECT_EQ(logFile(), expected);
        EXPECT_EQ(logger().Items().size(), entries);
    }
}

// A run's lines arrive in batches; a batch must leave the file, the entries
// and the notifications as one call per line does, whatever the switches.
TEST_F(TaskLoggerTest, LinesHandedOverTogetherGiveWhatOneCallEachGives)
{
    // What one way of logging leaves behind, in a form that can be compared field by field with
    // the other way's.
    struct Outcome {
        std::string file;
        std::vector<std::pair<TLogType, std::string>> entries;
        std::size_t balloons = 0;
        std::size_t sounds = 0;
    };
    // Balloon and sound are on but e-mail is off, so a result is complete as soon as the lines are
    // logged and doesn't depend on the mail worker.
    const TEventAlert noisy{false, true, true, "Media/beep.wav", false, "", false};
    // Plays the same 36 lines, three rounds of twelve, on a fresh task, either as one batch or one
    // call at a time. The file and both recorders are emptied first, so nothing carries over
    // between the two ways. A null flag leaves all switches on.
    const auto run = [&](bool TTask::*flag, bool together) {
        task_ = makeTask();
        fs::remove(logPath());
        if (flag) (*task_).*flag = false;
        // Makes the manual alert set the one that counts. In it the warning type and both types
        // that map to the file event, ltFile and ltFolder, are noisy: three lines a round, nine in
        // all.
        task_->ManualRun = true;
        task_->Alerts(rmManual)[TAlertEvent::Warning] = noisy;
        task_->Alerts(rmManual)[TAlertEvent::File] = noisy;
        window_.balloons.clear();
        sound_->calls.clear();
        TLogBatch lines;
        for (int round = 0; round < 3; ++round)
            for (const TypeCase& c : kTypeCases) lines.Add(c.type, "text " + std::to_string(round));
        if (together) {
            logger().LogLines(lines);
        } else {
            for (const auto [type, text] : lines) logger().Log(type, std::string(text));
        }
        // With the log disabled no file is made, so a missing file counts as empty text instead of
        // being read.
        Outcome outcome{fs::exists(logPath()) ? logFile() : "", {}, window_.balloons.size(), sound_->calls.size()};
        for (const TLogItem& item : logger().Items()) outcome.entries.emplace_back(item.LogType, item.Text);
        return outcome;
    };

    MainFormRegistration registered(window_);
    // The cast gives the null the same type as the other elements; a bare nullptr would leave the
    // list without one common type. The last flag turns the whole log off, where notifications
    // must still match.
    for (bool TTask::*flag : {static_cast<bool TTask::*>(nullptr), &TTask::LogIncludeSkipping,
                              &TTask::LogIncludeWarnings, &TTask::LogIncludeSummary, &TTask::LogEnabled}) {
        const Outcome single = run(flag, false);
        const Outcome batch = run(flag, true);
        EXPECT_EQ(batch.file, single.file);
        EXPECT_EQ(batch.entries, single.entries);
        EXPECT_EQ(batch.balloons, single.balloons);
        EXPECT_EQ(batch.sounds, single.sounds);
        // Keeps the comparison from passing on nothing, as it would if neither way raised a
        // balloon.
        EXPECT_GT(single.balloons, 0u);
    }
}

TEST_F(TaskLoggerTest, AReportThatIsHeldBackRaisesNothingAndKeepsStartIndex)
{
    MainFormRegistration registered(window_);
    // Everything is on in all three modes, so the silence checked at the end can come only from
    // the switch and not from an alert setting.
    for (TRunMode mode : {rmScheduled, rmManual, rmSilent})
        for (TEventAlert& a : task_->Alerts(mode).Events) a = {true, true, true, "beep.wav", true, "a@example.org", true};
    logger().Log(ltSummary, "one");
    logger().Log(ltStarted, "");
    // "one" is at position 0, so the start line is at 1.
    ASSERT_EQ(logger().StartIndex(), 1);
    logger().Log(ltSummary, "two");

    task_->LogIncludeSummary = false;
    window_.balloons.clear();
    sound_->calls.clear();
    // Mails from the lines above may still be on their way. Clearing before they are done would
    // let a late one land in the emptied list and be counted against the next line.
    sentMail();  // every earlier message out first
    mail_->sent.clear();
    // This start line is held back before it is stored. Had it counted as a new start, the index
    // would have moved on from 1; the entries stay at three: "one", the start line and "two".
    logger().Log(ltStarted, "");
    EXPECT_EQ(logger().StartIndex(), 1);
    EXPECT_EQ(logger().Items().size(), 3u);
    EXPECT_TRUE(window_.balloons.empty());
    EXPECT_TRUE(sound_->calls.empty());
    EXPECT_TRUE(sentMail().empty());
}

// A text is data and not a format string: "%%" must not shrink to "%", and "% d" must not be taken
// for a placeholder, in the file, the entry, the balloon or the mail.
TEST_F(TaskLoggerTest, PercentSignsStayAsTheMessageHasThem)
{
    MainFormRegistration registered(window_);
    alert(rmScheduled, TAlertEvent::File) = {false, true, false, "", false, "", false};
    alert(rmScheduled, TAlertEvent::Warning) = {false, true, false, "", true, "a@example.org", false};
    logger().Log(ltFile, "Copied 100% of a%%b.txt");
    logger().Log(ltWarning, "50% done");

    EXPECT_EQ(logFile(), line("Copied 100% of a%%b.txt") + line("WARNING: 50% done"));
    EXPECT_EQ(logger().Items()[0].Text, "Copied 100% of a%%b.txt");
    ASSERT_EQ(window_.balloons.size(), 2u);
    EXPECT_EQ(window_.balloons[0].text, "Copied 100% of a%%b.txt");
    ASSERT_EQ(sentMail().size(), 1u);
    EXPECT_NE(sentMail()[0].message.body.find(": WARNING: 50% done"), std::string::npos);
}

TEST_F(TaskLoggerTest, DisabledLogStillNotifiesAndMovesStartIndex)
{
    MainFormRegistration registered(window_);
    alert(rmScheduled, TAlertEvent::Start).Balloon = true;
    logger().Log(ltSummary, "kept");
    task_->LogEnabled = false;
    // LogEnabled differs from the single switches: those hold a line back with its alerts, while
    // this one drops the file line and the entry but still raises the balloon.
    logger().Log(ltStarted, "");
    logger().Log(ltFile, "a.txt");

    EXPECT_EQ(logFile(), line("kept"));
    ASSERT_EQ(logger().Items().size(), 1u);
    // The start line itself was not stored, so the index is that of the last entry kept, "kept" at
    // 0.
    EXPECT_EQ(logger().StartIndex(), 0);
    ASSERT_EQ(window_.balloons.size(), 1u);
    EXPECT_EQ(window_.balloons[0].text, "Task started.");
}

TEST_F(TaskLoggerTest, FinishEmailListsTheRunFromItsStart)
{
    alert(rmScheduled, TAlertEvent::Finish) = {false, false, false, "", true, "ops@example.org", true};
    logger().Log(ltSummary, "an earlier run");
    logger().Log(ltStarted, "");
    logger().Log(ltFile, "a.txt");
    logger().Log(ltWarning, "b.txt skipped");
    logger().Log(ltFinished, "");

    ASSERT_EQ(sentMail().size(), 1u);
    // Refers into the recorder's list, so it is read out in full before the next mail is caused; a
    // growing vector may move its elements.
    const auto& sent = sentMail()[0];
    EXPECT_EQ(sent.message.to, "ops@example.org");
    EXPECT_EQ(sent.message.from, "backup@example.org");
    EXPECT_EQ(sent.message.subject, "Report (Task Finished)");
    const std::string stamp = kLogStamp;
    // The list starts at the run's own start line, position 1, so "an earlier run" is left out.
    // The finish line is shown as the event at the top and not among the entries.
    EXPECT_EQ(sent.message.body, "Task name: Daily\n" + stamp + ": Task finished.\n\nDetailed backup log: \n" + stamp
                                     + " Task started.\n" + stamp + " a.txt\n" + stamp + " WARNING: b.txt skipped");
    EXPECT_EQ(sent.server.host, "smtp.example.org");
    EXPECT_EQ(sent.server.port, 2525);
    EXPECT_TRUE(sent.server.useAuthentication);
    EXPECT_EQ(sent.server.user, "alerts");
    EXPECT_EQ(sent.server.password, "pw");

    // Without SendLog the body ends after the event line.
    alert(rmScheduled, TAlertEvent::Finish).EmailSendLog = false;
    // An abort uses the Finish alert too, so the settings just changed apply to it; only the
    // subject and the event line tell the two apart.
    logger().Log(ltAborted, "");
    ASSERT_EQ(sentMail().size(), 2u);
    EXPECT_EQ(sentMail()[1].message.subject, "Report (Task Aborted)");
    EXPECT_EQ(sentMail()[1].message.body, "Task name: Daily\n" + stamp + ": Task ABORTED!");
}

TEST_F(TaskLoggerTest, ClearedLogKeepsStartIndexAndRefreshesTheView)
{
    MainFormRegistration registered(window_);
    alert(rmScheduled, TAlertEvent::Finish) = {false, false, false, "", true, "ops@example.org", true};
    logger().Log(ltSummary, "one");
    logger().Log(ltSummary, "two");
    logger().Log(ltStarted, "");
    logger().ClearLog();
    // The clear tells the window once; the three lines logged before it are not counted as
    // refreshes.
    EXPECT_EQ(window_.logRefreshes, 1);
    EXPECT_TRUE(logger().Items().empty());
    // Clearing empties the entries but leaves the index at 2, where the start line was. The index
    // is now a bare position, which decides what the finish mail lists below.
    EXPECT_EQ(logger().StartIndex(), 2);

    logger().Log(ltFile, "a.txt");
    logger().Log(ltFile, "b.txt");
    logger().Log(ltFile, "c.txt");
    logger().Log(ltFinished, "");
    ASSERT_EQ(sentMail().size(), 1u);
    // Positions 2 on: only the third entry after the clear.
    const std::string& body = sentMail()[0].message.body;
    EXPECT_EQ(body.substr(body.find("Detailed backup log: ")), std::string("Detailed backup log: \n") + kLogStamp + " c.txt");
}

TEST_F(TaskLoggerTest, StartEmailSaysHowTheRunStarted)
{
    struct Case {
        bool manual;
        bool silent;
        TRunMode mode;
        const char* line;
    };
    // The last row sets both flags: a silent run counts as silent even when it is also manual.
    const Case cases[] = {
        {false, false, rmScheduled, "The Task started by Schedule."},
        {true, false, rmManual, "The Task started Manually."},
        {true, true, rmSilent, "The Task started in Silent mode."},
    };
    for (const Case& c : cases) {
        sentMail();  // every earlier message out first
        mail_->sent.clear();
        task_->ManualRun = c.manual;
        SetSilentRun(c.silent);
        // The sets switched on by earlier cases stay on, so getting exactly one mail also shows
        // that only the current mode's set is used.
        alert(c.mode, TAlertEvent::Start) = {false, false, false, "", true, "ops@example.org", false};
        logger().Log(ltStarted, "");
        ASSERT_EQ(sentMail().size(), 1u) << c.line;
        EXPECT_EQ(sentMail()[0].message.subject, "Report (Task Startup)");
        EXPECT_EQ(sentMail()[0].message.body,
                  std::string("Task name: Daily\n") + kLogStamp + ": Task started.\n" + c.line);
    }
}

// Only the set of the run mode counts, and in it only the event the type maps to.
TEST_F(TaskLoggerTest, NotificationsFollowRunModeAndEvent)
{
    // What a log type leads to. Without an event nothing is raised, so the icon and subject of
    // such a row are not looked at.
    struct TypeEvent {
        TLogType type;
        std::optional<TAlertEvent> event;
        TBalloonIcon icon;
        const char* subject;
    };
    // Several types may share an event: finished and aborted both map to Finish, but with
    // different icons and subjects, while files and folders share File. The empty subject of those
    // two belongs to an event that sends no mail.
    const TypeEvent types[] = {
        {ltStarted, TAlertEvent::Start, TBalloonIcon::Info, "Report (Task Startup)"},
        {ltFinished, TAlertEvent::Finish, TBalloonIcon::Info, "Report (Task Finished)"},
        {ltAborted, TAlertEvent::Finish, TBalloonIcon::Error, "Report (Task Aborted)"},
        {ltSummary, std::nullopt, TBalloonIcon::None, ""},
        {ltFile, TAlertEvent::File, TBalloonIcon::None, ""},
        {ltSkipping, std::nullopt, TBalloonIcon::None, ""},
        {ltWarning, TAlertEvent::Warning, TBalloonIcon::Warning, "Report (Warning)"},
        {ltError, TAlertEvent::Error, TBalloonIcon::Error, "Report (Error)"},
        {ltFtp, std::nullopt, TBalloonIcon::None, ""},
        {ltConsole, std::nullopt, TBalloonIcon::None, ""},
        {ltFolder, TAlertEvent::File, TBalloonIcon::None, ""},
        {ltDiskSpan, TAlertEvent::DiskSpan, TBalloonIcon::Info,
         "Report (Destination media is full. Please, insert new disk!)"},
    };
    struct Mode {
        TRunMode mode;
        bool manual;
        bool silent;
    };
    // Here silent is set without manual, the other half of what the start mail test covers: the
    // silent flag decides whatever ManualRun says.
    const Mode modes[] = {{rmScheduled, false, false}, {rmManual, true, false}, {rmSilent, false, true}};
    const TEventAlert allOn{true, true, true, "Media/beep.wav", true, "ops@example.org", true};

    MainFormRegistration registered(window_);
    for (const Mode& m : modes) {
        for (const TypeEvent& t : types) {
            SCOPED_TRACE(testing::Message() << "mode " << int(m.mode) << " type " << int(t.type));
            task_->ManualRun = m.manual;
            SetSilentRun(m.silent);
            // Sets the alerts so that a wrong choice makes noise. For a type with an event, only
            // that event in the current mode is on, and the two other modes are fully on, so a
            // lookup in the wrong set or event gives a different count. For a type without an
            // event all sets are fully on, so only the missing event can keep it quiet.
            for (TRunMode other : {rmScheduled, rmManual, rmSilent}) {
                for (TEventAlert& a : task_->Alerts(other).Events)
                    a = other == m.mode && t.event ? TEventAlert{} : allOn;
                if (other == m.mode && t.event) task_->Alerts(other)[*t.event] = allOn;
            }
            window_.balloons.clear();
            sound_->calls.clear();
            sentMail();  // every earlier message out first
            mail_->sent.clear();

            logger().Log(t.type, "x");

            const bool raised = t.event.has_value();
            // File events show a balloon and play a sound, but send no mail even with the alert's
            // e-mail switch on.
            const bool mailed = raised && t.event != TAlertEvent::File;
            ASSERT_EQ(window_.balloons.size(), raised ? 1u : 0u);
            EXPECT_EQ(sound_->calls.size(), raised ? 1u : 0u);
            ASSERT_EQ(sentMail().size(), mailed ? 1u : 0u);
            if (raised) {
                EXPECT_EQ(window_.balloons[0].icon, t.icon);
                EXPECT_EQ(window_.balloons[0].title, "Daily");
                EXPECT_EQ(window_.balloons[0].timeoutMs, 10000);
                EXPECT_EQ(sound_->calls[0], "play " + (programFolder() / "Media/beep.wav").string());
            }
            if (mailed) {
                EXPECT_EQ(sentMail()[0].message.subject, t.subject);
            }
        }
    }
}

TEST_F(TaskLoggerTest, SoundFilesLieInTheProgramFolderUnlessAbsolute)
{
    alert(rmScheduled, TAlertEvent::Error).Sound = true;
    // Backslashes in a stored name act as folder separators, so this becomes Media/Voice/Error.wav
    // under the program folder. The absolute name further down is used as it stands.
    alert(rmScheduled, TAlertEvent::Error).SoundFile = "Media\\Voice\\Error.wav";
    logger().Log(ltError, "x");
    alert(rmScheduled, TAlertEvent::Error).SoundFile = "/usr/share/sounds/error.wav";
    logger().Log(ltError, "x");
    EXPECT_EQ(sound_->calls, (std::vector<std::string>{"play " + (programFolder() / "Media/Voice/Error.wav").string(),
                                                       "play /usr/share/sounds/error.wav"}));
}

TEST_F(TaskLoggerTest, FailedEmailIsLoggedOnceWithoutAnotherEmail)
{
    MainFormRegistration registered(window_);
    mail_->result = false;
    // Errors show a balloon and send mail. The failure notice is itself an error line, so it must
    // raise the balloon without the mail; otherwise each failed notice would cause another.
    alert(rmScheduled, TAlertEvent::Error) = {false, true, false, "", true, "ops@example.org", false};
    alert(rmScheduled, TAlertEvent::Warning) = {false, false, false, "", true, "ops@example.org", false};

    logger().Log(ltError, "disk gone");
    // The failure comes back from the mail worker after the line that sent it.
    EXPECT_EQ(sentMail().size(), 1u);
    EXPECT_EQ(logFile(), line("ERROR: disk gone") + line("ERROR: Can't send email notification."));
    ASSERT_EQ(window_.balloons.size(), 2u);
    EXPECT_EQ(window_.balloons[0].text, "ERROR: disk gone");
    EXPECT_EQ(window_.balloons[1].text, "ERROR: Can't send email notification.");

    // The same from an alert of another event: the warning's mail fails, the notice follows it as
    // the last entry, and the count goes from 1 to 2 and not to 3, though errors have mail
    // switched on.
    logger().Log(ltWarning, "slow");
    EXPECT_EQ(sentMail().size(), 2u);
    EXPECT_EQ(logger().Items().back().Text, "ERROR: Can't send email notification.");
    EXPECT_EQ(logger().Items()[logger().Items().size() - 2].Text, "WARNING: slow");
}

// No main window is registered here, unlike in the other balloon tests. The balloon is dropped
// quietly and the line is still written.
TEST_F(TaskLoggerTest, NoBalloonWithoutMainWindow)
{
    alert(rmScheduled, TAlertEvent::Error).Balloon = true;
    logger().Log(ltError, "x");
    EXPECT_EQ(logFile(), line("ERROR: x"));
}

TEST_F(TaskLoggerTest, SizeLimitIsTestedAfterEvery101stLine)
{
    // The limit is in units of 1024 bytes. A line "f" takes 32 bytes, so the hundred lines make
    // 3200 bytes, three times the limit, and stay because the size has not been tested yet.
    task_->LogMaxSize = 1;
    for (int i = 0; i < 100; ++i) logger().Log(ltFile, "f");
    const std::string hundred = logFile();
    EXPECT_EQ(hundred.size(), 100 * line("f").size());  // well over 1 KB, still whole

    logger().Log(ltFile, "f");
    // The 101st line goes together with the rest: the file is emptied after that line is written.
    EXPECT_EQ(logFile(), "");
    logger().Log(ltFile, "g");
    EXPECT_EQ(logFile(), line("g"));
}

// Without a limit the log does not grow for ever: a program start recycles
// it at the first line that program writes, keeping the lines before as one
// earlier generation. Starts that write nothing leave the record of the last
// run where it was.
TEST_F(TaskLoggerTest, WithoutLimitTheLogIsRecycledAtTheFirstLineAfterAProgramStart)
{
    // The earlier generation has the log's name with ".1" added.
    const fs::path earlier = dir_ / "task.log.1";
    const std::string failed = line("Task started.") + line("ERROR: disk gone") + line("Task ABORTED!");
    fwtest::writeFile(logPath(), failed);
    fwtest::writeFile(earlier, "an older generation\r\n");
    task_ = makeTask();  // making a logger does not touch the file
    EXPECT_EQ(logFile(), failed);

    // Starts that run nothing: the failed run's lines stay.
    std::unique_ptr<TTask> other;  // another task with the same log file
    // TrimAtProgramStart by itself changes nothing on disk here; it only prepares the recycling
    // for the first line. Two tasks on one file and three starts in a row must not push out either
    // generation.
    for (int start = 0; start < 3; ++start) {
        task_ = makeTask();
        other = makeTask();
        logger().TrimAtProgramStart();
        TaskLoggerOf(*other)->TrimAtProgramStart();
        EXPECT_EQ(logFile(), failed) << "start " << start;
        EXPECT_EQ(fwtest::readFile(earlier), "an older generation\r\n");
    }

    // The first line of this start sets the old lines aside, once: the
    // file then grows without limit while the program runs, the other
    // task's lines included.
    // The failed run, the task's last, goes on at the top of the new file.
    for (int i = 0; i < 250; ++i) logger().Log(ltFile, "f");
    EXPECT_EQ(logFile().size(), failed.size() + 250 * line("f").size());
    EXPECT_EQ(fwtest::readFile(earlier), failed);
    // This logger was prepared at the same start, but the file has been recycled already. Its
    // first line is appended; a second recycling would overwrite the earlier generation with this
    // start's own lines.
    TaskLoggerOf(*other)->Log(ltFile, "g");
    EXPECT_EQ(logFile().size(), failed.size() + 250 * line("f").size() + line("g").size());
    EXPECT_EQ(fwtest::readFile(earlier), failed);

    // The next start's first line recycles again, the failed run still
    // the task's last; a newer run of the task then takes its place.
    const std::string previous = logFile();
    task_ = makeTask();
    logger().TrimAtProgramStart();
    // The carried run goes in before the line that set off the recycling, so the file reads in
    // time order. The whole former file becomes the earlier generation and replaces the one
    // before.
    logger().Log(ltStarted, {});
    EXPECT_EQ(logFile(), failed + line("Task started."));
    EXPECT_EQ(fwtest::readFile(earlier), previous);
    logger().Log(ltFinished, {});
    task_ = makeTask();
    logger().TrimAtProgramStart();
    // The run begun above ended well, so it is now the last one and nothing is carried: the new
    // file has this line only.
    logger().Log(ltFile, "x");
    EXPECT_EQ(logFile(), line("x"));

    // An empty or missing log keeps the earlier generation it has.
    for (const bool missing : {false, true}) {
        if (missing)
            fs::remove(logPath());
        else
            fwtest::writeFile(logPath(), "");
        task_ = makeTask();
        logger().TrimAtProgramStart();
        logger().Log(ltFile, "h");
        EXPECT_EQ(logFile(), line("h"));
    }
}

// The task's last run, when it failed, is in the log view after a start
// (its lines as the file has them); a run that went well, or one of
// another task sharing the file, is not.
TEST_F(TaskLoggerTest, AFailedLastRunIsInTheLogViewAgainAfterAStart)
{
    const std::string other = std::string("Other - ") + kLogStamp + ": ";
    // Three traps in one file: an older run that went well, another task's lines in between, and a
    // line of the task's own after its run had ended. Only the stretch from the last start line to
    // the abort, without the other task's lines, is the record.
    fwtest::writeFile(logPath(), line("Task started.") + line("Task finished.") + other + "Task started.\r\n" +
                                     line("Task started.") + line("Copying \"a\".") + other + "ERROR: not me\r\n" +
                                     line("ERROR: disk gone") + line("Task ABORTED!") + line("a line after the run"));
    task_ = makeTask();
    logger().TrimAtProgramStart();
    std::vector<std::pair<TLogType, std::string>> items;
    for (const TLogItem& item : logger().Items()) {
        items.emplace_back(item.LogType, item.Text);
        EXPECT_EQ(item.DateTime, platform::encodeDateTime(2024, 3, 5, 14, 7, 9)) << item.Text;
    }
    // The file has no type column, so types are read back from the text: the fixed texts and the
    // ERROR prefix give theirs. The copying line has no such mark and comes back as ltSummary,
    // whatever type it was logged with.
    EXPECT_EQ(items, (std::vector<std::pair<TLogType, std::string>>{{ltStarted, "Task started."},
                                                                     {ltSummary, "Copying \"a\"."},
                                                                     {ltError, "ERROR: disk gone"},
                                                                     {ltAborted, "Task ABORTED!"}}));

    fwtest::writeFile(logPath(), line("Task started.") + line("Task finished."));
    task_ = makeTask();
    logger().TrimAtProgramStart();
    EXPECT_TRUE(logger().Items().empty());
}

// Only the task's own lines make its record: a task whose name begins with
// this one's, or whose name has this one's after it, is another task.
TEST_F(TaskLoggerTest, TheRecordAtAStartIsMadeOfLinesOfExactlyTheTasksName)
{
    const auto of = [](const std::string& name, const std::string& text) {
        return name + " - " + kLogStamp + ": " + text + "\r\n";
    };
    // "Daily 2" begins with the task's name and "My Daily" ends with it, so a match on a mere
    // prefix or on any part of the line would take these failures for the task's own.
    const std::string otherFails = of("Daily 2", "Task started.") + of("Daily 2", "ERROR: not me") +
                                   of("Daily 2", "Task ABORTED!") + of("My Daily", "ERROR: not me either");
    const std::string ownFailed = line("Task started.") + line("ERROR: disk gone") + line("Task ABORTED!");
    // The first log also has two broken lines that stop after the name or its dash; they must be
    // passed over without hiding the finish line after them. In the third, the failures after the
    // run must not displace it.
    const struct {
        const char* name;
        std::string log;
        std::string kept;
    } cases[] = {
        {"its run went well", line("Task started.") + otherFails + "Daily\r\nDaily -\r\n" + line("Task finished."), ""},
        {"its run failed", line("Task started.") + otherFails + line("ERROR: disk gone") + line("Task ABORTED!"),
         ownFailed},
        {"others failed after it", ownFailed + otherFails, ownFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::writeFile(logPath(), c.log);
        task_ = makeTask();
        logger().TrimAtProgramStart();
        std::string shown;
        // Puts each entry back into the file's form, so that text and order can be compared with
        // the log in one step.
        for (const TLogItem& item : logger().Items()) shown += line(item.Text);
        EXPECT_EQ(shown, c.kept);
    }
}

// The log's last part is looked through a piece at a time: wherever the
// task's start line falls against the pieces, the record is the last run's,
// whether it went well or failed; a line longer than a piece and a run
// longer than several are read whole.
TEST_F(TaskLoggerTest, TheLastRunIsFoundWhereverItsStartLineFalls)
{
    const std::string olderFailed = line("Task started.") + line("ERROR: disk gone") + line("Task ABORTED!");
    const std::string other = std::string("Other - ") + kLogStamp + ": ";
    // 65536 bytes, taken here as the size of one piece. If the logger's piece changes, this must
    // change with it, or the positions tried below no longer meet a border.
    const std::size_t piece = 64 << 10;
    for (const bool fails : {false, true}) {
        const std::string start = line("Task started.");
        const std::string end = fails ? line("Task ABORTED!") : line("Task finished.");
        // The task's start line begins `at` bytes into the file.
        for (std::size_t at = piece - 40; at <= piece + 4; ++at) {
            SCOPED_TRACE(testing::Message() << at << (fails ? " failed" : " went well"));
            // Makes everything before the start line add up to `at`: the older run, the other
            // task's prefix, the filler and 2 bytes for CR LF. For at = 65496 that is 135 + 29 +
            // 65330 + 2.
            const std::size_t filler = at - olderFailed.size() - other.size() - 2;
            fwtest::writeFile(logPath(),
                              olderFailed + other + std::string(filler, 'x') + "\r\n" + start + other + "y\r\n" + end);
            task_ = makeTask();
            logger().TrimAtProgramStart();
            std::string shown;
            for (const TLogItem& item : logger().Items()) shown += line(item.Text);
            // After a run that went well the view must be empty: missing its start line must not
            // bring back the older failed run at the top of the file.
            EXPECT_EQ(shown, fails ? start + end : "");
        }
    }
    // A single record longer than a piece, so no piece holds both of its ends. It is used near the
    // start and near the end of the run, with three pieces of ordinary lines between.
    const std::string longLine = line("Copying \"" + std::string(piece + 100, 'z') + "\".");
    std::string own;
    while (own.size() < 3 * piece) own += line("Copying \"" + std::string(200, 'y') + "\".");
    const std::string longFailed =
        line("Task started.") + longLine + own + line("ERROR: disk gone") + longLine + line("Task ABORTED!");
    fwtest::writeFile(logPath(), olderFailed + longFailed);
    task_ = makeTask();
    logger().TrimAtProgramStart();
    std::string shown;
    for (const TLogItem& item : logger().Items()) shown += line(item.Text);
    EXPECT_EQ(shown, longFailed);

    // The same long run with a good end: the search must reach past all of it and still not fall
    // back to the older failure.
    fwtest::writeFile(logPath(), olderFailed + line("Task started.") + longLine + own + line("Task finished."));
    task_ = makeTask();
    logger().TrimAtProgramStart();
    EXPECT_TRUE(logger().Items().empty());
}

// A big log (a start that logged many files) is read only at its head, where
// the records carried at the last start are, and at its end: a failed run
// at the head is still the task's record, unless the task's lines at the end
// belong to a newer run begun in between.
TEST_F(TaskLoggerTest, AFailedRunAtTheHeadOfABigLogIsKeptUntilANewerRun)
{
    const std::string failed = line("Task started.") + line("ERROR: disk gone") + line("Task ABORTED!");
    const std::string other = std::string("Other - ") + kLogStamp + ": Copying \"" + std::string(100, 'x') + "\".\r\n";
    std::string others;  // more than is read of the end
    while (others.size() < (5u << 20)) others += other;
    // In the second log the newer run's start line has more than 5 MiB after it, so only its
    // finish line is near the end. That line alone must be enough to drop the failed run at the
    // head.
    const struct {
        const char* name;
        std::string log;
        std::string kept;
    } cases[] = {
        {"other tasks' lines after it", failed + others, failed},
        {"a newer run in the middle", failed + others + line("Task started.") + others + line("Task finished."), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::writeFile(logPath(), c.log);
        task_ = makeTask();
        logger().TrimAtProgramStart();
        std::string shown;
        for (const TLogItem& item : logger().Items()) shown += line(item.Text);
        EXPECT_EQ(shown, c.kept);
        logger().Log(ltFile, "f");
        // The first line recycles the file, so the other tasks' megabytes are set aside and only
        // the carried record stays before it.
        EXPECT_EQ(logFile(), c.kept + line("f"));
    }
}

TEST_F(TaskLoggerTest, TrimAtProgramStartUsesTheTasksOwnLimit)
{
    task_->LogMaxSize = 1;
    // With a limit of 1 the border is exact: 1023 bytes stay and 1024 are emptied. Unlike the
    // recycling without a limit, this happens during the call and doesn't wait for a line.
    fwtest::writeFile(logPath(), std::string(1023, 'x'));
    logger().TrimAtProgramStart();
    EXPECT_EQ(logFile().size(), 1023u);
    fwtest::writeFile(logPath(), std::string(1024, 'x'));
    logger().TrimAtProgramStart();
    EXPECT_EQ(logFile().size(), 0u);

    // A log that does not exist is not created.
    fs::remove(logPath());
    logger().TrimAtProgramStart();
    EXPECT_FALSE(fs::exists(logPath()));
}

// The log name is someone else's ground when the program runs as root: a
// link there must not turn log lines or a trim into writes elsewhere.
TEST_F(TaskLoggerTest, ALogNameThatIsALinkIsRefusedAndItsTargetStaysUnchanged)
{
    const fs::path target = dir_ / "passwd";
    const std::string accounts = "root:x:0:0:root:/root:/bin/bash\n";
    fwtest::writeFile(target, accounts);
    fs::create_symlink(target, logPath());
    task_->LogMaxSize = 0;

    logger().Log(ltFile, "a.txt\nevil::0:0::/:/bin/sh");
    logger().TrimAtProgramStart();

    EXPECT_EQ(fwtest::readFile(target), accounts);
    const auto& items = logger().Items();
    // Searched for by its text, since the refused line has an entry of its own as well. The notice
    // is an error entry, so the user learns why the file gets nothing.
    const auto refused = std::find_if(items.begin(), items.end(), [](const TLogItem& item) {
        return item.LogType == ltError && item.Text.find("is not written: it is a link") != std::string::npos;
    });
    EXPECT_NE(refused, items.end()) << "the refusal shows in the log view";

    // A second name of the file (a hard link) is refused the same way.
    fs::remove(logPath());
    // A hard link is an ordinary file to the file system, so a test for symbolic links doesn't
    // find it; it has to be noticed in another way, such as by the number of names the file has.
    fs::create_hard_link(target, logPath());
    logger().Log(ltFile, "again");
    EXPECT_EQ(fwtest::readFile(target), accounts);
}

TEST_F(TaskLoggerTest, ALineBreakInsideATextStaysOnItsLineAndTheFileIsPrivate)
{
    logger().Log(ltFile, "a.txt\nevil::0:0::/:/bin/sh\rmore");
    // In the file the breaks become a backslash and a letter, so one record stays one line.
    // Reading the last run back at a start goes by lines and relies on this.
    EXPECT_EQ(logFile(), line("a.txt\\nevil::0:0::/:/bin/sh\\rmore"));
    // Masked to the permission bits, the mode must be exactly 0600: read and write for the owner
    // and nothing for others.
    EXPECT_EQ(fs::status(logPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(logger().Items().back().Text, "a.txt\nevil::0:0::/:/bin/sh\rmore") << "the view keeps the text";
}

TEST_F(TaskLoggerTest, LineWaitsWhileAnotherWriteHoldsTheLogFiles)
{
    // Tells the main thread that the lock is held. Without it the line could be logged before the
    // writer has the lock, and the test would pass without any waiting.
    std::promise<void> held;
    std::thread writer([&held] {
        LogFileBusyLock busy(0ms);
        held.set_value();
        std::this_thread::sleep_for(50ms);
    });
    held.get_future().wait();
    logger().Log(ltFile, "after the wait");
    writer.join();
    EXPECT_EQ(logFile(), line("after the wait"));
}

TEST_F(TaskLoggerTest, LineIsDroppedWhenTheLogFilesStayBusy)
{
    // A short wait keeps the test quick. In the test before, the lock is let go after 50 ms and
    // the default wait outlasts it; here the lock is held until Log has given up and returned.
    task_ = makeTask({.busyWait = 20ms});
    std::promise<void> held;
    std::promise<void> release;
    std::thread writer([&] {
        LogFileBusyLock busy(0ms);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    logger().Log(ltFile, "lost");
    release.set_value();
    writer.join();

    // The dropped line did not even create the file, yet it is in the view.
    EXPECT_FALSE(fs::exists(logPath()));
    ASSERT_EQ(logger().Items().size(), 1u);
    // The next line is written alone: a dropped line is not kept for another try.
    logger().Log(ltFile, "kept");
    EXPECT_EQ(logFile(), line("kept"));
}

TEST_F(TaskLoggerTest, RelativeLogNamesLieInTheUsersPrivateStateFolder)
{
    const fwtest::TempDir state;
    // Neither of these two folders exists yet, so resolving a name has to make the whole chain.
    const fs::path home = state / "missing" / "state";
    const fwtest::ScopedEnvironmentVariable xdg("XDG_STATE_HOME", home.string());
    const fs::path folder = home / "vellumkeep";
    EXPECT_EQ(ResolveLogFileName("Vellumkeep.log"), folder / "Vellumkeep.log");
    // Resolving a name also makes its folder: "logs" is checked below before anything has been
    // written to it.
    EXPECT_EQ(ResolveLogFileName("logs/run.log"), folder / "logs/run.log");
    EXPECT_EQ(ResolveLogFileName("/var/tmp/run.log"), fs::path("/var/tmp/run.log"));
    // Every folder made on the way is the user's alone.
    for (const fs::path& made : {home.parent_path(), home, folder, folder / "logs"})
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;

    // Never beside the program, even when its folder can be written.
    task_->LogFileName = "Vellumkeep.log";
    logger().Log(ltSummary, "here");
    EXPECT_EQ(fwtest::readFile(folder / "Vellumkeep.log"), line("here"));
    EXPECT_FALSE(fs::exists(programFolder() / "Vellumkeep.log"));

    // Without XDG_STATE_HOME the folder is ~/.local/state/vellumkeep.
    const fwtest::ScopedEnvironmentVariable unset("XDG_STATE_HOME", "");
    const fwtest::ScopedEnvironmentVariable user("HOME", state.path().string());
    EXPECT_EQ(ResolveLogFileName("a.log"), state / ".local/state/vellumkeep/a.log");
}

TEST_F(TaskLoggerTest, FileErrorsLoseOnlyTheFileLine)
{
    MainFormRegistration registered(window_);
    alert(rmScheduled, TAlertEvent::Warning).Balloon = true;
    // An absolute name gets no folder made for it, so the open fails. The entry and the balloon
    // don't depend on the file, and the failure adds no second entry.
    task_->LogFileName = (dir_ / "no such folder" / "task.log").string();
    logger().Log(ltWarning, "w");
    EXPECT_EQ(logger().Items().size(), 1u);
    EXPECT_EQ(window_.balloons.size(), 1u);
}

TEST_F(TaskLoggerTest, EveryTaskGetsALoggerOnceInstalled)
{
    EXPECT_NE(TaskLoggerOf(*task_), nullptr);
    SetTaskLogSinkFactory({});
    // A task made while no factory is set has no logger, so callers of TaskLoggerOf must be ready
    // for null.
    TTask bare;
    EXPECT_EQ(TaskLoggerOf(bare), nullptr);
}

}  // namespace

// Within a run lines are written in batches; nothing is lost or reordered,
// and an error, the run's end or another logger's line writes what waited.
TEST_F(TaskLoggerTest, ARunsLinesAreWrittenTogetherInOrder)
{
    // Keeps Qt's events running for the given time, since a plain sleep would not let the delayed
    // write happen. The short sleep in the loop keeps it from taking a whole processor.
    const auto pump = [](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
    };
    logger().Log(ltStarted, {});
    // The start line is on disk at once, so a run that dies early still leaves its mark in the
    // file.
    EXPECT_EQ(logFile(), line("Task started."));

    logger().Log(ltFile, "one");
    logger().Log(ltSkipping, "two");
    EXPECT_EQ(logFile(), line("Task started.")) << "gathered, not yet written";
    // An error writes out what was gathered before it and then itself, in order, so the file is
    // complete up to the trouble.
    logger().Log(ltError, "bad");
    std::string expected = line("Task started.") + line("one") + line("two") + line("ERROR: bad");
    EXPECT_EQ(logFile(), expected);

    logger().Log(ltFile, "three");
    pump(400ms);
    expected += line("three");
    EXPECT_EQ(logFile(), expected) << "written within the batch delay";

    // A second task writing the same file comes after what the first one gathered.
    auto other = makeTask();
    // Renamed after its logger was made; the line below begins with "Other", so the name is read
    // when a line is logged and not when the logger is made.
    other->Name = "Other";
    logger().Log(ltFile, "four");
    // This logger has no run going, so its line is written at once. "four" still waits in the
    // first logger and must be written first, or the shared file would be out of order.
    TaskLoggerOf(*other)->Log(ltSummary, "outside a run");
    expected += line("four") + "Other - " + kLogStamp + ": outside a run\r\n";
    EXPECT_EQ(logFile(), expected);

    logger().Log(ltFile, "five");
    logger().Log(ltFinished, {});
    expected += line("five") + line("Task finished.");
    EXPECT_EQ(logFile(), expected);
    // Start, one, two, bad, three, four, five and finish. The other task's line is in its own
    // logger's entries and not in these.
    EXPECT_EQ(logger().Items().size(), 8u) << "the in-memory log has every line at once";
}
