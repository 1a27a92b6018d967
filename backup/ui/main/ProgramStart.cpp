#include "backup/ui/main/ProgramStart.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "backup/model/MSScheduler.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskVariables.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/TaskStart.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "backup/ui/main/CommandLineRuns.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/SingleInstance.h"
#include "platform/core/EndSignals.h"
#include "platform/core/MainThread.h"
#include "platform/core/WindowStart.h"
#include "platform/registry/RegistryDatabase.h"

namespace {

// How long a start that only runs tasks lets them have the main thread
// before it builds its window.
constexpr std::chrono::milliseconds kRunsFirstTime{250};

bool hasDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;  // the caller chose
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

std::string executablePath(const char* argv0)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(argv0) : self.string();
}

// How long a start that waits for its runs tries to reach a running
// program that does not listen yet (it is still starting).
constexpr std::chrono::seconds kHandOverPatience{60};
constexpr std::chrono::milliseconds kHandOverRetry{100};

// Hands the command line over and returns this start's exit code; none when
// the running program ended before it listened, so this start is the first
// now (it holds the lock).
std::optional<int> secondInstance(int argc, char** argv, const std::filesystem::path& folder, single_instance::InstanceLock& lock)
{
    std::vector<std::string> parts = {executablePath(argv[0])};
    for (int i = 1; i < argc; ++i) parts.emplace_back(argv[i]);
    // A timer unit's start waits for its runs and ends with their outcome,
    // as it would have run them itself; any other start ends once its text
    // was handled.
    const bool waits = WaitsForItsRuns(parts);
    const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
    while (true) {
        std::uint32_t reply = 0;
        const single_instance::SendResult result = single_instance::SendToRunningInstance(folder, single_instance::kMsgCommandLine, single_instance::HandOverText(parts), &reply);
        if (!waits) return 0;
        if (result == single_instance::SendResult::Replied) return reply == 0 ? 0 : 1;
        // A run that was not handed over, or whose end nobody told, is no success.
        if (result != single_instance::SendResult::NoServer) return 1;
        std::string error;
        if (lock.Acquire(folder, error)) return std::nullopt;
        if (!error.empty() || std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(kHandOverRetry);
    }
}

}  // namespace

namespace {

// A load at start reads thousands of values; in one transaction they do
// not each take and drop the file's locks. The load reports its own errors.
void inOneTransaction(const std::function<void()>& load)
{
    if (const std::string failure = platform::registry::loadInOneTransaction(load); !failure.empty())
        std::fprintf(stderr, "Vellumkeep: %s\n", failure.c_str());
}

}  // namespace

namespace {

// What a shell user gets for "--help": the switches, without the program
// coming up (which would need a display, and stay).
constexpr const char* kSwitchesText =
    "Usage: Vellumkeep [switch ...]\n"
    "Starts Vellumkeep, or hands the switches to the Vellumkeep already running for this user.\n"
    "Switches (letter case does not matter):\n"
    "  /RUNTASK=name        run the idle tasks of this name\n"
    "  /RUNTASKBYID=id      run the idle task of this identifier (as timers and task shortcuts do)\n"
    "  /RUNGROUP=group      run the idle tasks of this group\n"
    "  /RUNALL              run every idle task\n"
    "  /EXITWHENIDLE        end once no task has run for 31 schedule ticks (about 2.5 minutes), with\n"
    "                       exit status 1 when a run failed; handed to a running Vellumkeep, this start\n"
    "                       waits for the runs it asked for and ends with their outcome instead\n"
    "  /SYSTEMSTARTUP       run the tasks set to run at system startup, after the startup pause\n"
    "  /SILENT=ON|OFF       runs use the Silent alerts (no dialogs)\n"
    "  /SUSPEND=ON|OFF      suspend or resume every task (Global Suspend)\n"
    "  /ICON=ON|OFF         show or hide the tray icon, also for later starts\n"
    "  /SHOWABOUTBOX        show the About box\n"
    "  /EXIT                close the main window as its close button does\n"
    "  /EXITNOW             end the program at once, saving everything\n"
    "  /HELP, /?            open the help page about these switches\n"
    "  --help               print this text and end\n";

bool asksForUsage(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--help") return true;
    return false;
}

}  // namespace

int ProgramStart(int argc, char** argv, const ProgramWindowsSource& source)
{
    if (asksForUsage(argc, argv)) {
        std::fputs(kSwitchesText, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::string error;
    const std::filesystem::path folder = single_instance::RuntimeFolder(error);
    if (folder.empty()) {
        std::fprintf(stderr, "Vellumkeep: %s\n", error.c_str());
        return 1;
    }
    single_instance::InstanceLock lock;
    if (!lock.Acquire(folder, error)) {
        if (!error.empty()) {
            std::fprintf(stderr, "Vellumkeep: %s\n", error.c_str());
            return 1;
        }
        if (const std::optional<int> handedOver = secondInstance(argc, argv, folder, lock)) return *handedOver;
    }
    // The end of the session, taken from here on: one that comes before the
    // windows are in waits in the pipe for them, instead of ending the
    // program with its runs and their sounds cut off where they stand.
    const int endSignal = platform::catchEndSignals();

    // A first start without a display (a systemd timer's "/RunTaskById")
    // runs offscreen and waits for nobody.
    const bool display = hasDisplay();
    if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Each argument is one parameter as given, taken before Qt removes its own.
    std::vector<std::string> commandLine = {executablePath(argv[0])};
    for (int i = 1; i < argc; ++i) commandLine.emplace_back(argv[i]);

    // Until the windows are in, what the runs send the main thread waits for
    // its event loop; a window or dialog asked for before brings them in.
    ProgramWindows* windows = nullptr;
    bool loading = false;
    const auto load = [&] {
        if (!std::exchange(loading, true)) source.load();
    };
    platform::holdMainThreadCalls();
    platform::setWindowStarter([&] {
        load();
        windows = &source.get();
        windows->Start(argc, argv, display);
        platform::releaseHeldMainThreadCalls();
    });
    struct ForgetStarter {
        ~ForgetStarter() { platform::setWindowStarter(nullptr); }
    } forgetStarter;
    // A start that only runs tasks loads its windows once the runs let it
    // (below); any other loads them beside its settings and tasks.
    const bool runsFirst = OnlyStartsRuns(commandLine);
    if (!runsFirst) load();
    // The runs' encryption keys are derived while the rest of the start goes on.
    if (runsFirst)
        TMainData::TasksLoadedAtStart() = [&commandLine](TMainData& data) {
            bool unknown = false;
            for (const std::string& id : RunSwitchTasks(data, commandLine, unknown))
                if (TTask* task = data.FindTaskByID(id)) TExternalEncryptor::PrimeKeys(*task);
        };
    struct ForgetTasksLoaded {
        ~ForgetTasksLoaded() { TMainData::TasksLoadedAtStart() = nullptr; }
    } forgetTasksLoaded;

    // Unit initialisations, in order. Settings that cannot be read end the
    // start before anything was written to them or run.
    try {
        inOneTransaction([] { LoadSettings(); });
        ReadVersionInfo();
        CreateGlobalRASManager();
        TaskVariablesUnitInitialization();
        MSSchedulerUnitInitialization();
        InstallTaskLogger();
        SeedIdGenerator();
        InstallTaskStart();
        // A start that only runs tasks starts them before the windows are in
        // (their libraries loaded, the window built and laid out): their lines
        // in the chosen language, their balloons kept until the window's tray
        // is up. Any other start has its windows before the tasks load.
        if (!runsFirst) platform::startWindowsNow();
        inOneTransaction([] { MainUnitInitialization(); });
    } catch (const platform::registry::DatabaseError& error) {
        // The failure brings in only what tells it: a box that waits would
        // otherwise bring in the windows a second time.
        platform::setWindowStarter(nullptr);
        load();
        source.get().TellStartFailure(argc, argv, display,
                                      std::string(error.what()) + "\nVellumkeep ends and leaves the file as it is.");
        return 1;
    }
    if (runsFirst) {
        if (!GlobalSettings().Language.empty()) LoadLanguageFile(GlobalSettings().Language);
        HoldTrayBalloons();
        StartCommandLineRuns(commandLine);
        // The runs have the main thread first: a short one ends without
        // waiting for a window being built beside it, a long one gets its
        // window after a quarter of a second.
        platform::serveHeldMainThreadCalls(std::chrono::steady_clock::now() + kRunsFirstTime, [] {
            const TMainData* data = MainData();
            return !data || !data->IsGroupRunning(TMainData::AllTasksText());
        });
    }
    platform::startWindowsNow();

    ProgramRun run{std::move(commandLine), runsFirst, display, folder, lock, endSignal};
    return windows->Run(run);
}
