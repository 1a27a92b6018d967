// Real processes: a first instance on the program's own entry code with a
// recording window, and the real Vellumkeep started a second time.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QLocalSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/Utils.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/SingleInstance.h"
#include "backup/ui/main/WindowLayout.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryKey.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"
#include "tests/support/Waits.h"
#include "tests/support/XServer.h"
namespace fs = std::filesystem;

namespace {

class ProgramInstances : public testing::Test {
protected:
    ProgramInstances()
    {
        ::chmod(runtime_.path().c_str(), 0700);
        fs::create_directories(home_.path() / ".config");
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
        environment_.insert("HOME", QString::fromStdString(home_.path().string()));
        environment_.insert("XDG_CONFIG_HOME", QString::fromStdString((home_.path() / ".config").string()));
        environment_.insert("XDG_DATA_HOME", QString::fromStdString((home_.path() / ".local").string()));
        environment_.insert("FW_REGISTRY_DB", QString::fromStdString(registry_.databasePath().string()));
        environment_.insert("FW_HANDOVER_LOG", QString::fromStdString(handoverLog().string()));
        environment_.insert("QT_QPA_PLATFORM", "offscreen");
        // An abort (an uncaught exception) shows where it came from.
        environment_.insert("ASAN_OPTIONS", "detect_leaks=0:handle_abort=1");
        environment_.remove("DISPLAY");
        environment_.remove("WAYLAND_DISPLAY");
    }
    ~ProgramInstances() override
    {
        if (first_.state() != QProcess::NotRunning) {
            first_.kill();
            first_.waitForFinished(10000);
        }
    }

    fs::path handoverLog() const { return home_.path() / "handover.log"; }
    fs::path socketPath() const { return runtime_.path() / single_instance::kInstanceName; }

    bool startFirst(const char* program = FW_FIRST_INSTANCE_PROGRAM, const QProcessEnvironment* environment = nullptr)
    {
        first_.setProcessEnvironment(environment ? *environment : environment_);
        first_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first_.start(program, {});
        // Listening once its window exists (a socket left by a killed
        // instance is there before that, but nobody answers on it).
        const auto listening = [&] {
            QLocalSocket probe;
            probe.connectToServer(QString::fromStdString(socketPath().string()));
            return probe.waitForConnected(100);
        };
        return first_.waitForStarted() && fwtest::waitFor([&] {
                   return first_.state() == QProcess::Running && listening();
               }, 30000);
    }

    int runVellumkeep(const QStringList& arguments, const QProcessEnvironment* environment = nullptr)
    {
        QProcess second;
        second.setProcessEnvironment(environment ? *environment : environment_);
        second.start(FW_VELLUMKEEP_PROGRAM, arguments);
        if (!second.waitForFinished(fwtest::kLostEventMs)) return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
    }

    fwtest::TempDir runtime_;
    fwtest::TempDir home_;
    fwtest::ScopedRegistry registry_;
    QProcessEnvironment environment_;
    QProcess first_;
};

// "Slow": a copy throttled to 128 bytes a second, which only a stop ends
// soon, from home/source to home/target, logged to home/slow.log.
std::string saveSlowTask(const fs::path& home)
{
    const fs::path source = home / "source";
    fs::create_directories(source);
    fs::create_directories(home / "target");
    fwtest::writeFile(source / "big.bin", std::string(64 * 1024, 'x'));
    TMainData data;
    auto task = std::make_unique<TTask>();
    task->Name = "Slow";
    task->SourceFolders.Add(source.string());
    task->DestLocal = (home / "target").string();
    task->Filters.Add();
    task->BandwidthUseDefault = false;
    task->BandwidthUse = true;
    task->BandwidthValue = 1;
    task->BandwidthMeasureKind = bmkKBits;
    task->LogUseDefault = false;
    task->LogFileName = (home / "slow.log").string();
    const std::string id = data.Tasks.Add(std::move(task)).ID;
    data.SaveTasks();
    return id;
}

}  // namespace

TEST_F(ProgramInstances, ASecondStartHandsItsCommandLineOverAndEndsAfterItWasHandled)
{
    ASSERT_TRUE(startFirst());
    EXPECT_EQ(runVellumkeep({"/RUNTASK=Daily"}), 0);
    const std::string path = fs::canonical(FW_VELLUMKEEP_PROGRAM).string();
    // The splash shows first, as StartupShowSplash is on by default.
    EXPECT_EQ(fwtest::readFile(handoverLog()), "splash\ntext: " + path + " /RUNTASK=Daily\nhandled\n");

    // A killed first instance leaves its socket behind; the next start is
    // first, and without StartupShowSplash no splash shows.
    ::kill(static_cast<pid_t>(first_.processId()), SIGKILL);
    ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));
    fs::remove(handoverLog());
    ASSERT_TRUE(platform::registry::importRegText(
                    *platform::registry::Database::openDefault(),
                    "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Startup and "
                    "Shutdown]\r\n\"StartupShowSplash\"=dword:00000000\r\n")
                    .ok);
    ASSERT_TRUE(startFirst());
    EXPECT_EQ(runVellumkeep({"/RUNTASK=Daily"}), 0);
    EXPECT_EQ(fwtest::readFile(handoverLog()), "text: " + path + " /RUNTASK=Daily\nhandled\n");

    // The end of the session by signal: the program saves and ends.
    first_.terminate();
    ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
}

TEST_F(ProgramInstances, ASecondStartWithoutAServerEndsAtOnceAndTouchesNothing)
{
    const fs::path log = home_.path() / "task.log";
    fwtest::writeFile(log, "an old line\n");
    std::string text = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Tasks\\T1]\r\n"
                       "\"Name\"=\"Docs\"\r\n\"ID\"=\"T1\"\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Tasks\\T1\\Log]\r\n"
                       "\"UseDefault\"=dword:00000000\r\n\"FileName\"=\""
                       + log.string() + "\"\r\n\"MaxSize\"=dword:00000000\r\n";
    auto db = platform::registry::Database::openDefault();
    ASSERT_TRUE(platform::registry::importRegText(*db, text).ok);
    const auto dump = [&] {
        return platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                 platform::registry::Hive::CurrentUser, "Software")
            .value_or("");
    };
    const std::string before = dump();

    single_instance::InstanceLock held;  // the first instance is still starting: no server yet
    std::string error;
    ASSERT_TRUE(held.Acquire(runtime_.path(), error)) << error;
    EXPECT_EQ(runVellumkeep({"/RUNTASK=Docs"}), 0);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(fwtest::readFile(log), "an old line\n");
    EXPECT_FALSE(fs::exists(handoverLog()));
}

TEST_F(ProgramInstances, AClosedWindowStopsTheRunStillGoingAndWaitsForItsEnd)
{
    saveSlowTask(home_.path());
    const fs::path target = home_.path() / "target";
    const fs::path log = home_.path() / "slow.log";
    ASSERT_TRUE(startFirst());
    EXPECT_EQ(runVellumkeep({"/RUN:Slow"}), 0);
    // Started, and copying (a new copy gets its name only once complete).
    ASSERT_TRUE(fwtest::waitFor(
        [&] {
            return fs::exists(log) && fwtest::readFile(log).find("Task started.") != std::string::npos &&
                   fwtest::readFile(log).find("Copying") != std::string::npos;
        }))
        << (fs::exists(log) ? fwtest::readFile(log) : std::string("no log"));

    EXPECT_EQ(runVellumkeep({"/CLOSE"}), 0);
    ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
    EXPECT_NE(fwtest::readFile(log).find("Task ABORTED!"), std::string::npos) << fwtest::readFile(log);
    EXPECT_FALSE(fs::exists(target / "big.bin") && fs::file_size(target / "big.bin") == 64 * 1024);
}

TEST_F(ProgramInstances, TheRecoveryProgramLiesWhereTheToolsMenuStartsIt)
{
    // Built beside Vellumkeep, in its own folder.
    const fs::path program = fs::path(FW_VELLUMKEEP_PROGRAM).parent_path() / "Fernwright Pro" / "FernwrightPro";
    EXPECT_TRUE(fs::is_regular_file(program)) << program;
    EXPECT_EQ(GetRecoveryProgramPath(), GetProgramFolder() + "Fernwright Pro/FernwrightPro");
}

TEST_F(ProgramInstances, AFirstStartWithoutADisplayComesUpOffscreen)
{
    // No display and no platform chosen: the real program picks the offscreen one.
    QProcessEnvironment bare = environment_;
    bare.remove("QT_QPA_PLATFORM");
    ASSERT_TRUE(startFirst(FW_VELLUMKEEP_PROGRAM, &bare));
    first_.terminate();
    ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first_.exitCode(), 0);
}

namespace {

// A task copying two small files from home/<name>-source to
// home/<name>-target, logged to home/<name>.log; saved beside the tasks
// saved before it.
std::string saveTask(const fs::path& home, const std::string& name)
{
    const fs::path source = home / (name + "-source");
    fs::create_directories(source);
    fs::create_directories(home / (name + "-target"));
    fwtest::writeFile(source / "a.txt", "alpha");
    fwtest::writeFile(source / "b.txt", "beta");
    TTask task;
    task.Name = name;
    task.SourceFolders.Add(source.string());
    task.DestLocal = (home / (name + "-target")).string();
    task.Filters.Add();
    task.LogUseDefault = false;
    task.LogFileName = (home / (name + ".log")).string();
    task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);
    return task.ID;
}

// The same, as the only task.
std::string saveCopyTask(const fs::path& home, const std::string& name)
{
    const fs::path source = home / (name + "-source");
    fs::create_directories(source);
    fs::create_directories(home / (name + "-target"));
    fwtest::writeFile(source / "a.txt", "alpha");
    fwtest::writeFile(source / "b.txt", "beta");
    TMainData data;
    auto task = std::make_unique<TTask>();
    task->Name = name;
    task->SourceFolders.Add(source.string());
    task->DestLocal = (home / (name + "-target")).string();
    task->Filters.Add();
    task->LogUseDefault = false;
    task->LogFileName = (home / (name + ".log")).string();
    const std::string id = data.Tasks.Add(std::move(task)).ID;
    data.SaveTasks();
    return id;
}

}  // namespace

TEST_F(ProgramInstances, ASecondStartRunsATaskInTheFirst)
{
    saveCopyTask(home_.path(), "Daily Job");
    ASSERT_TRUE(startFirst(FW_VELLUMKEEP_PROGRAM));
    EXPECT_EQ(runVellumkeep({"/RUNTASK=Daily Job"}), 0);
    const fs::path target = home_.path() / "Daily Job-target";
    EXPECT_TRUE(fwtest::waitFor(
        [&] { return fs::exists(target / "a.txt") && fwtest::readFile(target / "b.txt") == "beta"; }, 30000));
}

// What a timer unit runs: the program ends by itself, and its exit code
// says whether a run aborted or logged errors; the aborted run still sums up
// what it stored. Waits out the 31 idle ticks of the schedule timer (about
// 2.5 minutes), both programs side by side, each its own instance with its
// own settings.
TEST_F(ProgramInstances, RunTaskByIdWithExitWhenIdleEndsByItselfWithTheRunsOutcome)
{
    const std::string good = saveCopyTask(home_.path(), "Nightly");
    fwtest::TempDir otherRuntime;
    fwtest::TempDir otherSettings;
    ::chmod(otherRuntime.path().c_str(), 0700);
    const std::string otherDatabase = (otherSettings.path() / "registry.db").string();
    std::string bad;
    {
        const fwtest::ScopedEnvironmentVariable database("FW_REGISTRY_DB", otherDatabase);
        bad = saveTask(home_.path(), "Broken");
    }
    fs::remove_all(home_.path() / "Broken-source");  // cannot be read: the run stops
    fs::remove_all(home_.path() / "Broken-target");  // and the destination was never made
    QProcessEnvironment other = environment_;
    other.insert("XDG_RUNTIME_DIR", QString::fromStdString(otherRuntime.path().string()));
    other.insert("FW_REGISTRY_DB", QString::fromStdString(otherDatabase));

    // Short schedule ticks: the 31 idle ticks that end the program pass in
    // seconds instead of minutes.
    QProcessEnvironment nightlyEnvironment = environment_;
    for (QProcessEnvironment* e : {&nightlyEnvironment, &other}) e->insert("FW_SCHEDULE_TICK_MS", "200");
    QProcess nightly;
    QProcess broken;
    nightly.setProcessEnvironment(nightlyEnvironment);
    broken.setProcessEnvironment(other);
    for (QProcess* program : {&nightly, &broken}) program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nightly.start(FW_VELLUMKEEP_PROGRAM, {QString::fromStdString("/RunTaskById=" + good), "/ExitWhenIdle"});
    broken.start(FW_VELLUMKEEP_PROGRAM, {QString::fromStdString("/RunTaskById=" + bad), "/ExitWhenIdle"});
    ASSERT_TRUE(nightly.waitForStarted() && broken.waitForStarted());
    ASSERT_TRUE(nightly.waitForFinished(fwtest::kLostEventMs));
    ASSERT_TRUE(broken.waitForFinished(fwtest::kLostEventMs));

    EXPECT_EQ(nightly.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nightly.exitCode(), 0);
    EXPECT_EQ(fwtest::readFile(home_.path() / "Nightly-target" / "a.txt"), "alpha");
    EXPECT_EQ(broken.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(broken.exitCode(), 1);
    const std::string log = fwtest::readFile(home_.path() / "Broken.log");
    const std::size_t summary = log.find("Log summary: 0 folders; 0 files, 0 bytes, 1 errors, 0 warnings.");
    EXPECT_NE(summary, std::string::npos) << log;
    // One error, naming the missing source, and nothing about an index for a
    // destination the run never got to.
    const std::size_t error = log.find("ERROR: ");
    EXPECT_NE(log.find((home_.path() / "Broken-source").string(), error), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: ", error + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("Index file"), log.find("Index file not found")) << log;
    EXPECT_LT(summary, log.find("Task ABORTED!")) << log;
}

// A timer unit's start while the program already runs (the user's
// session): the start hands its run over, waits for it and ends with its
// outcome, as it would had it run the task itself.
TEST_F(ProgramInstances, AHandedOverRunEndsTheSecondStartWithItsOutcome)
{
    const std::string good = saveTask(home_.path(), "Nightly");
    const std::string bad = saveTask(home_.path(), "Broken");
    fs::remove_all(home_.path() / "Broken-source");  // cannot be read: the run stops
    ASSERT_TRUE(startFirst(FW_VELLUMKEEP_PROGRAM));

    EXPECT_EQ(runVellumkeep({QString::fromStdString("/RunTaskById=" + good), "/ExitWhenIdle"}), 0);
    // Ended once the run had: its end is in the log already.
    EXPECT_NE(fwtest::readFile(home_.path() / "Nightly.log").find("Task finished."), std::string::npos);
    EXPECT_EQ(fwtest::readFile(home_.path() / "Nightly-target" / "a.txt"), "alpha");

    EXPECT_EQ(runVellumkeep({QString::fromStdString("/RunTaskById=" + bad), "/ExitWhenIdle"}), 1);
    EXPECT_NE(fwtest::readFile(home_.path() / "Broken.log").find("Task ABORTED!"), std::string::npos);
    EXPECT_EQ(first_.state(), QProcess::Running);
}

// Two timer units firing together: the second start finds the first one
// still starting (locked, not listening yet) and keeps trying until it can
// hand its run over, instead of losing it.
TEST_F(ProgramInstances, AWaitingStartReachesAProgramThatListensLater)
{
    single_instance::InstanceLock held;
    std::string error;
    ASSERT_TRUE(held.Acquire(runtime_.path(), error)) << error;
    QProcess second;
    second.setProcessEnvironment(environment_);
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(FW_VELLUMKEEP_PROGRAM, {"/RunTaskById=T1", "/ExitWhenIdle"});
    ASSERT_TRUE(second.waitForStarted());

    std::string handed;
    single_instance::InstanceServer server([&handed](std::uint32_t, const std::string& text, single_instance::InstanceServer::Answer answer) {
        handed = text;
        answer(1);  // the run failed
    });
    ASSERT_TRUE(server.Listen(runtime_.path()));
    ASSERT_TRUE(fwtest::waitFor([&] { return second.state() == QProcess::NotRunning; }));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(handed.find(" /RunTaskById=T1 /ExitWhenIdle"), std::string::npos) << handed;
}

// The real program started only to run a task: the run goes before the
// window is loaded and built, and ends once; the window then takes the end
// of the session as ever.
TEST_F(ProgramInstances, ARunOnlyStartRunsItsTaskOnceBeforeItsWindow)
{
    const fs::path source = home_.path() / "source";
    const fs::path destination = home_.path() / "destination";
    const fs::path log = home_.path() / "run.log";
    fs::create_directories(source / "inner");
    fwtest::writeFile(source / "a.txt", "alpha");
    fwtest::writeFile(source / "inner" / "b.txt", "beta");
    LoadSettings();
    GlobalSettings().FirstStart = false;
    SaveSettings();
    TTask task;
    task.Name = "Docs";
    task.SourceFolders.Add(source.string());
    task.DestLocal = destination.string();
    task.Filters.Add().fnWildcard = "*.*";
    task.LogUseDefault = false;
    task.LogFileName = log.string();
    task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);

    QProcess program;
    program.setProcessEnvironment(environment_);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(FW_VELLUMKEEP_PROGRAM, {QString::fromStdString("/RUNTASKBYID=" + task.ID)});
    ASSERT_TRUE(program.waitForStarted());
    EXPECT_TRUE(fwtest::waitFor([&] { return fs::exists(log) && fwtest::readFile(log).find("Task finished.") != std::string::npos; }));
    // Listening for a second start once its window exists.
    EXPECT_TRUE(fwtest::waitFor([&] {
        QLocalSocket probe;
        probe.connectToServer(QString::fromStdString(socketPath().string()));
        return probe.waitForConnected(100);
    }, 30000));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    std::vector<std::string> stored;
    for (const auto& entry : fs::recursive_directory_iterator(destination))
        if (entry.is_regular_file() && entry.path().extension() == ".txt") stored.push_back(entry.path().filename());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"a.txt", "b.txt"}));
    const std::string text = fwtest::readFile(log);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Task started."), 1u) << text;
    EXPECT_EQ(count("Task finished."), 1u) << text;
    EXPECT_LT(text.find("Task started."), text.find("Task finished.")) << text;
}

// The end of the session (SIGTERM) that comes while a run-only start still
// serves its run, before its window is in, waits in the pipe for the window:
// the program ends in order, with its run done, not cut off where it stands.
TEST_F(ProgramInstances, AnEndSignalBeforeTheWindowEndsTheProgramInOrder)
{
    const std::string id = saveCopyTask(home_.path(), "Nightly");
    const fs::path log = home_.path() / "Nightly.log";
    QProcess program;
    program.setProcessEnvironment(environment_);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(FW_VELLUMKEEP_PROGRAM, {QString::fromStdString("/RUNTASKBYID=" + id)});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(fwtest::waitFor(
        [&] { return fs::exists(log) && fwtest::readFile(log).find("Task started.") != std::string::npos; }, 60000));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_NE(fwtest::readFile(log).find("Task finished."), std::string::npos) << fwtest::readFile(log);
    EXPECT_EQ(fwtest::readFile(home_.path() / "Nightly-target" / "a.txt"), "alpha");
}

// ---- A desktop without a tray ----

// The first-start wizard's default ("Yes, run Vellumkeep at system startup":
// in the background, reached by the tray icon) on a bare window manager,
// which has no tray: the start shows the main window minimized, the user
// restores it, and its close asks whether to exit, over the window and above
// it, as a program without a tray does; Yes ends the program.
TEST_F(ProgramInstances, WithoutATrayTheBackgroundStartShowsTheWindowAndItsCloseAsksToExit)
{
    LoadSettings();
    GlobalSettings().FirstStart = false;
    GlobalSettings().StartupShowSplash = false;
    GlobalSettings().StartupRunMinimized = true;
    GlobalSettings().StartupShutDownAtClose = false;
    GlobalSettings().StartupConfirmShutdown = true;
    SaveSettings();

    fwtest::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb is not available";
    const std::string display = server.display();
    fwtest::WindowManager manager(display);
    if (!manager.running()) FW_SKIP_OR_FAIL() << "openbox is not available";
    QProcessEnvironment onDisplay = environment_;
    onDisplay.remove("QT_QPA_PLATFORM");
    onDisplay.remove("DBUS_SESSION_BUS_ADDRESS");  // no tray host on a bus either
    onDisplay.insert("DISPLAY", QString::fromStdString(display));
    QProcess program;
    program.setProcessEnvironment(onDisplay);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(FW_VELLUMKEEP_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());

    std::vector<fwtest::ManagedWindow> windows;
    const auto managed = [&](const char* title) {
        windows = fwtest::managedWindows(display);
        return fwtest::findManaged(windows, title);
    };
    ASSERT_TRUE(fwtest::waitFor([&] {
        const fwtest::ManagedWindow* main = managed("Vellumkeep Ultimate");
        return main && main->minimized;
    }, 60000)) << "no minimized main window; managed: " << windows.size();
    const std::uint32_t mainId = managed("Vellumkeep Ultimate")->id;

    fwtest::activateManaged(display, mainId);
    ASSERT_TRUE(fwtest::waitFor([&] {
        const fwtest::ManagedWindow* main = managed("Vellumkeep Ultimate");
        return main && !main->minimized;
    }, 60000));
    fwtest::closeManaged(display, mainId);
    ASSERT_TRUE(fwtest::waitFor([&] {
        const fwtest::ManagedWindow* question = managed("Vellumkeep Shutdown");
        return question && question->width > 0;
    }, 60000)) << "the close asked nothing";
    const fwtest::ManagedWindow* question = fwtest::findManaged(windows, "Vellumkeep Shutdown");
    const fwtest::ManagedWindow* main = fwtest::findManaged(windows, "Vellumkeep Ultimate");
    ASSERT_TRUE(question && main);
    EXPECT_EQ(question->transientFor, main->id);
    EXPECT_GT(question - windows.data(), main - windows.data()) << "the question is below its window";
    EXPECT_LE(fwtest::centreOffset(*question, *main), 2) << fwtest::describe(*question) << " over " << fwtest::describe(*main);

    fwtest::XTestKeyboard keyboard(display);
    ASSERT_TRUE(keyboard.connected());
    ASSERT_TRUE(fwtest::waitFor([&] {
        if (program.state() == QProcess::NotRunning) return true;
        fwtest::activateManaged(display, question->id);
        keyboard.tap(0xff0d);  // Return: "&Yes", the default button
        return program.waitForFinished(200);
    }, 60000)) << keyboard.describe();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// ---- The end signal, whatever is open ----

// Without a display nobody can answer the exit question "/EXIT" opens; the
// end signal still ends the program, in order.
TEST_F(ProgramInstances, AnEndSignalEndsTheProgramWhileTheExitQuestionIsOpen)
{
    LoadSettings();
    GlobalSettings().FirstStart = false;
    GlobalSettings().StartupShowSplash = false;
    GlobalSettings().StartupShutDownAtClose = true;
    GlobalSettings().StartupConfirmShutdown = true;
    SaveSettings();
    QProcess program;
    program.setProcessEnvironment(environment_);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(FW_VELLUMKEEP_PROGRAM, {"/EXIT"});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(fwtest::waitFor([&] {
        QLocalSocket probe;
        probe.connectToServer(QString::fromStdString(socketPath().string()));
        return probe.waitForConnected(100);
    }, 30000));
    // The question is open, and waits.
    EXPECT_FALSE(program.waitForFinished(2000));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The question was cancelled, not answered: it is asked again next time.
    LoadSettings();
    EXPECT_TRUE(GlobalSettings().StartupConfirmShutdown);
}

// A run under way is stopped as Stop does: the copy it was making leaves
// nothing behind, the old copy stays, and the run says what it stored (its
// index too, which it writes when stopped). Under "/ExitWhenIdle" the stopped
// run makes the exit code 1.
TEST_F(ProgramInstances, AnEndSignalStopsARunUnderWayAndLeavesNothingHalfWritten)
{
    const std::string id = saveSlowTask(home_.path());
    const fs::path target = home_.path() / "target";
    const fs::path log = home_.path() / "slow.log";
    // An older copy: the new one is written beside it under a temporary name.
    fwtest::writeFile(target / "big.bin", "old copy");
    const fs::path source = home_.path() / "source" / "big.bin";
    fs::last_write_time(target / "big.bin", fs::last_write_time(source) - std::chrono::hours(1));
    QProcess program;
    program.setProcessEnvironment(environment_);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(FW_VELLUMKEEP_PROGRAM, {QString::fromStdString("/RunTaskById=" + id), "/ExitWhenIdle"});
    ASSERT_TRUE(program.waitForStarted());
    const auto temporaries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(target))
            if (entry.path().filename() != "big.bin" && entry.path().filename() != id + ".idx")
                names.push_back(entry.path().filename());
        return names;
    };
    ASSERT_TRUE(fwtest::waitFor(
        [&] {
            return fs::exists(log) && fwtest::readFile(log).find("Copying") != std::string::npos &&
                   !temporaries().empty();
        }))
        << (fs::exists(log) ? fwtest::readFile(log) : std::string("no log"));

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(fwtest::readFile(target / "big.bin"), "old copy");
    const std::string text = fwtest::readFile(log);
    EXPECT_NE(text.find("Log summary: 0 folders; 0 files, 0 bytes, "), std::string::npos) << text;
    EXPECT_NE(text.find("Task ABORTED!"), std::string::npos) << text;
    // Stopped, and said so: no error of the file's.
    EXPECT_NE(text.find("The Task was stopped before \"" + (target / "big.bin").string() + "\" was stored."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ERROR:"), std::string::npos) << text;
}

// ---- Other writers of the settings ----

// fwreg imports tasks and exports the settings without pause while the
// program starts, saves and ends, twice: ended by "/EXITNOW" handed over,
// then by the end signal. In each round a task is imported after the program
// loaded its tasks and before it saves. Every task imported is there
// afterwards, beside the program's own, each end is normal, and the file is
// whole.
TEST_F(ProgramInstances, TasksOtherWritersStoreWhileTheProgramRunsStayAndTheFileStaysWhole)
{
    saveCopyTask(home_.path(), "Own");
    const std::string database = registry_.databasePath().string();
    std::atomic<bool> stop{false};
    std::atomic<bool> writerEnded{false};
    std::atomic<int> begun{0};
    std::atomic<int> imported{0};
    std::string failure;  // the writer's, read once it is joined
    std::thread writer([&] {
        const fwtest::TestProcess::Options options{{{"FW_REGISTRY_DB", database}}, false};
        for (int i = 0; !stop; ++i) {
            const std::string id = "IMP" + std::to_string(i);
            const fs::path file = home_.path() / (id + ".reg");
            fwtest::writeFile(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Tasks\\" +
                                        id + "]\r\n\"Name\"=\"Imported " + std::to_string(i) + "\"\r\n\"ID\"=\"" + id +
                                        "\"\r\n");
            begun = i + 1;
            fwtest::TestProcess import({FWREG_PATH, "import", file.string()}, options);
            const std::optional<int> importCode = import.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs));
            fwtest::TestProcess exporter({FWREG_PATH, "export", "HKCU\\Software", (home_.path() / "out.reg").string()},
                                         options);
            const std::optional<int> exportCode = exporter.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs));
            if (importCode != 0 || exportCode != 0) {
                failure = "import " + std::to_string(i) + ": " + import.takeErrors() + exporter.takeErrors();
                break;
            }
            imported = i + 1;
        }
        writerEnded = true;
    });
    // The writer is joined however the rounds end.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& writer;
        ~Join()
        {
            stop = true;
            if (writer.joinable()) writer.join();
        }
    } join{stop, writer};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The start (its load among them) meets the imports going on.
        ASSERT_TRUE(startFirst(FW_VELLUMKEEP_PROGRAM));
        // An import begun once the program listens (its tasks loaded) has
        // landed: one the program does not hold when it saves.
        const int unknown = begun + 1;
        ASSERT_TRUE(fwtest::pollUntil([&] { return imported >= unknown || writerEnded; }));
        ASSERT_FALSE(writerEnded);
        if (round == 0)
            EXPECT_EQ(runVellumkeep({"/EXITNOW"}), 0);
        else
            first_.terminate();
        ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));
        EXPECT_EQ(first_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first_.exitCode(), 0);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(failure, "");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    // Read as the program's load lists them: each key under Tasks, by name.
    const auto stored = std::make_shared<platform::registry::Database>(database, platform::registry::Access::ReadOnly);
    platform::registry::RegistryKey tasks(stored);
    ASSERT_TRUE(tasks.openKeyReadOnly(kSectionTasks));
    std::vector<std::string> names;
    for (const std::string& id : tasks.getKeyNames()) {
        platform::registry::RegistryKey task(stored);
        ASSERT_TRUE(task.openKeyReadOnly(std::string(kSectionTasks) + "\\" + id));
        names.push_back(task.readString("Name").value_or("(no name) " + id));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"Own"};
    for (int i = 0; i < imported; ++i) expected.push_back("Imported " + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// ---- Settings that cannot be read ----

// A damaged settings database ends every start with a word: on standard
// error, and in a window where there is a display (closed here by its
// keyboard), with exit status 1; nothing is written over the file.
TEST_F(ProgramInstances, ADamagedSettingsDatabaseIsToldAndTheStartEndsWithoutWritingIt)
{
    const fs::path database = registry_.databasePath();
    const auto damage = [&](fwtest::Damage kind) {
        platform::registry::Database::resetDefault();
        fs::remove_all(database);
        fwtest::makeDamagedDatabase(database, kind);
        return fwtest::folderContents(database.parent_path());
    };
    QProcessEnvironment headless = environment_;
    headless.remove("QT_QPA_PLATFORM");
    for (const auto& c : fwtest::kDamageCases) {
        SCOPED_TRACE(std::string(c.name));
        const auto before = damage(c.kind);
        QProcess program;
        program.setProcessEnvironment(headless);
        program.start(FW_VELLUMKEEP_PROGRAM, {});
        ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs));
        const std::string errors = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors;
        EXPECT_EQ(program.exitCode(), 1) << errors;
        EXPECT_NE(errors.find(c.cause), std::string::npos) << errors;
        EXPECT_NE(errors.find("leaves the file as it is"), std::string::npos) << errors;
        EXPECT_EQ(fwtest::folderContents(database.parent_path()), before);
    }

    // On a display the message is a window, which holds the end until closed.
    fwtest::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb is not available";
    fwtest::XTestKeyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.connected());
    QProcessEnvironment onDisplay = headless;
    onDisplay.insert("DISPLAY", QString::fromStdString(server.display()));
    const auto before = damage(fwtest::Damage::ZeroedPages);
    QProcess program;
    program.setProcessEnvironment(onDisplay);
    program.start(FW_VELLUMKEEP_PROGRAM, {});
    std::string errors;
    ASSERT_TRUE(fwtest::waitFor([&] {
        errors += program.readAllStandardError().toStdString();
        return errors.find("malformed") != std::string::npos;
    }, fwtest::kLostEventMs)) << errors;
    EXPECT_FALSE(program.waitForFinished(500)) << "ended without showing the message";
    // Enter on the box's OK, until it took it. The wait's own event loop may
    // see the end first, after which waitForFinished answers false.
    ASSERT_TRUE(fwtest::waitFor([&] {
        if (program.state() == QProcess::NotRunning) return true;
        keyboard.focusTopWindow();
        keyboard.tap(0xff0d);  // Return
        return program.waitForFinished(200);
    }, 60000)) << keyboard.describe() << "\n" << errors << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(fwtest::folderContents(database.parent_path()), before);
}

// The end of the session closes the box of the start, which nobody can
// answer offscreen: the program ends with its failure status on SIGTERM,
// and on SIGHUP.
TEST_F(ProgramInstances, AnEndSignalClosesTheFailureBoxAndEndsWithStatusOne)
{
    const fs::path database = registry_.databasePath();
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
        platform::registry::Database::resetDefault();
        fs::remove_all(database);
        fwtest::makeDamagedDatabase(database, fwtest::Damage::ZeroedPages);
        const auto before = fwtest::folderContents(database.parent_path());
        QProcess program;
        program.setProcessEnvironment(environment_);  // offscreen: the box is real
        program.start(FW_VELLUMKEEP_PROGRAM, {});
        std::string errors;
        ASSERT_TRUE(fwtest::waitFor([&] {
            errors += program.readAllStandardError().toStdString();
            return errors.find("malformed") != std::string::npos;
        }, fwtest::kLostEventMs)) << errors;
        ASSERT_EQ(program.state(), QProcess::Running) << errors;
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), number), 0);
        ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs)) << "the box held the end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1) << errors;
        EXPECT_EQ(fwtest::folderContents(database.parent_path()), before);
    }
}

// ---- Settings changed under the running program ----

namespace {

// The file the program's message says the settings are kept in.
fs::path keptFileNamed(const std::string& text)
{
    const std::string marker = "are kept in ";
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t from = at + marker.size();
    return text.substr(from, text.find(" (\"fwreg import", from) - from);
}

}  // namespace

// The settings file damaged, given away, replaced by a folder or deleted
// while the program runs, then the program closed (an end now, which saves
// everything): it says so, writes nothing to the file, keeps the settings
// beside it, where its message says, and ends with status 1. fwreg's import
// takes the kept settings back into a sound file, the task among them.
TEST_F(ProgramInstances, ASettingsFileChangedUnderTheProgramIsToldAndItsSettingsKeptBesideIt)
{
    const fs::path database = registry_.databasePath();
    const fs::path folder = database.parent_path();
    QProcessEnvironment headless = environment_;
    headless.remove("QT_QPA_PLATFORM");
    bool needsRoot = false;
    for (const auto& c : fwtest::kChangeCases) {
        SCOPED_TRACE(std::string(c.name));
        platform::registry::Database::resetDefault();
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        fwtest::fillDatabase(database);
        const std::string id = saveCopyTask(home_.path(), "Kept");
        platform::registry::Database::resetDefault();  // the program alone has the file open

        QProcess program;
        program.setProcessEnvironment(headless);
        program.start(FW_VELLUMKEEP_PROGRAM, {});
        ASSERT_TRUE(fwtest::waitFor([&] {
            QLocalSocket probe;
            probe.connectToServer(QString::fromStdString(socketPath().string()));
            return program.state() == QProcess::Running && probe.waitForConnected(100);
        }, 30000));
        if (!fwtest::changeDatabase(database, c.kind)) {
            needsRoot = true;
            program.terminate();
            program.waitForFinished(fwtest::kLostEventMs);
            continue;
        }
        const auto before = fwtest::settingsFiles(folder);
        EXPECT_EQ(runVellumkeep({"/EXITNOW"}, &headless), 0);
        ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs));
        const std::string errors = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1) << errors;
        EXPECT_NE(errors.find("registry database " + database.string()), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.cause), std::string::npos) << errors;
        EXPECT_EQ(fwtest::settingsFiles(folder), before);

        const fs::path kept = keptFileNamed(errors);
        ASSERT_EQ(kept.parent_path(), folder) << errors;
        fwtest::TempDir fresh;
        const fs::path restored = fresh / "registry.db";
        fwtest::TestProcess import({FWREG_PATH, "import", kept.string()},
                                   {.environment = {{"FW_REGISTRY_DB", restored.string()}}});
        EXPECT_EQ(import.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs)), 0) << import.takeErrors();
        const auto stored = std::make_shared<platform::registry::Database>(restored, platform::registry::Access::ReadOnly);
        platform::registry::RegistryKey task(stored);
        ASSERT_TRUE(task.openKeyReadOnly(std::string(kSectionTasks) + "\\" + id));
        EXPECT_EQ(task.readString("Name"), "Kept");
    }
    platform::registry::Database::resetDefault();
    if (needsRoot) FW_SKIP_OR_FAIL() << "giving the file to another user needs root";
}

// ---- Hand-overs of timer units' starts ----

namespace {

// "Gate": copies home/gate-source to home/gate-target once its program to
// run before has seen the file home/open; when that file says "fail", the
// source is gone by then and the run fails.
std::string saveGateTask(const fs::path& home)
{
    const fs::path source = home / "gate-source";
    fs::create_directories(source);
    fs::create_directories(home / "gate-target");
    fwtest::writeFile(source / "a.txt", "alpha");
    const fs::path script = home / "gate.sh";
    fwtest::writeFile(script, "#!/bin/sh\nwhile [ ! -e '" + (home / "open").string() + "' ]; do sleep 0.02; done\n"
                              "if grep -q fail '" + (home / "open").string() + "'; then rm -rf '" + source.string() +
                              "'; fi\n");
    fs::permissions(script, fs::perms::owner_all);
    TMainData data;
    auto task = std::make_unique<TTask>();
    task->Name = "Gate";
    task->SourceFolders.Add(source.string());
    task->DestLocal = (home / "gate-target").string();
    task->Filters.Add();
    task->RunProgramsUseDefault = false;
    task->Before = true;
    task->BeforeWaitProgram = true;
    task->BeforeProgramName = script.string();
    task->LogUseDefault = false;
    task->LogFileName = (home / "gate.log").string();
    const std::string id = data.Tasks.Add(std::move(task)).ID;
    data.SaveTasks();
    return id;
}

}  // namespace

// A timer unit's start ("/RunTaskById=... /ExitWhenIdle") handed to the
// program the user has open: the start waits for its run and ends with its
// outcome, and the user's program stays (it does not take the exit when
// idle on): it still runs after an own start of the same ticks, begun after
// the hand-over, has ended by being idle.
TEST_F(ProgramInstances, AHandedOverExitWhenIdleIsTheStartsOwnAndTheUsersProgramStays)
{
    const std::string id = saveTask(home_.path(), "Nightly");
    QProcessEnvironment ticking = environment_;
    ticking.insert("FW_SCHEDULE_TICK_MS", "50");
    ASSERT_TRUE(startFirst(FW_VELLUMKEEP_PROGRAM, &ticking));
    EXPECT_EQ(runVellumkeep({QString::fromStdString("/RunTaskById=" + id), "/ExitWhenIdle"}), 0);
    EXPECT_EQ(fwtest::readFile(home_.path() / "Nightly-target" / "a.txt"), "alpha");
    EXPECT_EQ(runVellumkeep({"/ExitWhenIdle"}), 0);

    // An own start, in a runtime folder and settings of its own, that ends
    // after its idle ticks.
    fwtest::TempDir otherRuntime;
    fwtest::TempDir otherSettings;
    ::chmod(otherRuntime.path().c_str(), 0700);
    QProcessEnvironment other = ticking;
    other.insert("XDG_RUNTIME_DIR", QString::fromStdString(otherRuntime.path().string()));
    other.insert("FW_REGISTRY_DB", QString::fromStdString((otherSettings.path() / "registry.db").string()));
    EXPECT_EQ(runVellumkeep({"/ExitWhenIdle"}, &other), 0);
    EXPECT_EQ(first_.state(), QProcess::Running);
    first_.terminate();
    ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(first_.exitCode(), 0);
}

// A timer unit's start for a task that is running already waits for that
// run and ends with its outcome; one for a task identifier no task has is an
// error, in the program's log and in its exit code, handed over or not.
TEST_F(ProgramInstances, AHandedOverStartWaitsForTheRunGoingOnAndAnUnknownTaskFails)
{
    const std::string id = saveGateTask(home_.path());
    environment_.insert("XDG_STATE_HOME", QString::fromStdString((home_.path() / "state").string()));
    ASSERT_TRUE(startFirst(FW_VELLUMKEEP_PROGRAM));
    for (const char* outcome : {"pass", "fail"}) {
        SCOPED_TRACE(outcome);
        fs::remove(home_.path() / "open");
        EXPECT_EQ(runVellumkeep({"/RUNTASK=Gate"}), 0);  // starts it, waiting for nothing
        QProcess timer;
        timer.setProcessEnvironment(environment_);
        timer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        timer.start(FW_VELLUMKEEP_PROGRAM, {QString::fromStdString("/RunTaskById=" + id), "/ExitWhenIdle"});
        ASSERT_TRUE(timer.waitForStarted());
        // Its end can only say how the run ended once the run did: the gate
        // decides that only now.
        fwtest::writeFile(home_.path() / "open", outcome);
        ASSERT_TRUE(timer.waitForFinished(fwtest::kLostEventMs));
        EXPECT_EQ(timer.exitCode(), std::string(outcome) == "pass" ? 0 : 1);
        fs::create_directories(home_.path() / "gate-source");
        fwtest::writeFile(home_.path() / "gate-source" / "a.txt", "alpha");
    }
    const std::string log = fwtest::readFile(home_.path() / "gate.log");
    EXPECT_NE(log.find("Task ABORTED!"), std::string::npos) << log;

    const fs::path programLog = home_.path() / "state" / "vellumkeep" / "Vellumkeep.log";
    EXPECT_EQ(runVellumkeep({"/RunTaskById=NOSUCHTASK", "/ExitWhenIdle"}), 1);
    EXPECT_NE(fwtest::readFile(programLog).find("ERROR: There is no task with the ID \"NOSUCHTASK\"."),
              std::string::npos);
    first_.terminate();
    ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));

    // A start of its own.
    fs::remove(programLog);
    QProcessEnvironment ticking = environment_;
    ticking.insert("FW_SCHEDULE_TICK_MS", "50");
    EXPECT_EQ(runVellumkeep({"/RunTaskById=NOSUCHTASK", "/ExitWhenIdle"}, &ticking), 1);
    EXPECT_NE(fwtest::readFile(programLog).find("ERROR: There is no task with the ID \"NOSUCHTASK\"."),
              std::string::npos);
}

// "--help" from a shell without a display: the switches, and the end.
TEST_F(ProgramInstances, HelpPrintsTheSwitchesAndEndsWithoutADisplay)
{
    QProcessEnvironment bare = environment_;
    bare.remove("QT_QPA_PLATFORM");
    QProcess program;
    program.setProcessEnvironment(bare);
    program.start(FW_VELLUMKEEP_PROGRAM, {"--help"});
    ASSERT_TRUE(program.waitForFinished(fwtest::kLostEventMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString text = QString::fromUtf8(program.readAllStandardOutput());
    for (const char* line : {"/RUNTASKBYID=id", "/EXITWHENIDLE", "/EXITNOW", "/SILENT=ON|OFF"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    EXPECT_FALSE(fs::exists(socketPath()));
}

// The window's stored place survives an end that comes before the window
// took it: a start that only says /EXITNOW never shows the user's window,
// and one handed over to the running program ends it where the user left it.
TEST_F(ProgramInstances, AnEndNowKeepsTheWindowWhereTheUserLeftIt)
{
    TMainLayout stored;
    stored.Placement.Left = 120;
    stored.Placement.Top = 90;
    stored.Placement.Right = 120 + 560;
    stored.Placement.Bottom = 90 + 420;
    stored.GroupsPanelWidth = 150;
    stored.LogPanelHeight = 120;
    const auto placement = [] {
        platform::registry::Database::resetDefault();
        TMainLayout layout;
        return LoadMainLayout(layout) ? std::optional(layout.Placement) : std::nullopt;
    };

    for (const bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver ? "handed over" : "its own start");
        SaveMainLayout(stored);
        if (handedOver) {
            ASSERT_TRUE(startFirst(FW_VELLUMKEEP_PROGRAM));
            EXPECT_EQ(runVellumkeep({"/EXITNOW"}), 0);
            ASSERT_TRUE(first_.waitForFinished(fwtest::kLostEventMs));
            EXPECT_EQ(first_.exitCode(), 0);
        } else {
            EXPECT_EQ(runVellumkeep({"/EXITNOW"}), 0);
        }
        EXPECT_EQ(placement(), std::optional(stored.Placement));
    }
}
