#include "backup/ui/main/ProgramMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "backup/model/MainWindowServices.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskTypesVolumes.h"
#include "backup/model/TaskVariables.h"
#include "backup/model/language.h"
#include "backup/model/MSScheduler.h"
#include "backup/model/Utils.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/runner/TaskLogger.h"
#include "backup/runner/TaskStart.h"
#include "backup/runner/TaskThread.h"
#include "backup/ui/dialogs/HTMLHelpInterface.h"
#include "backup/ui/dialogs/SplashScreen.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/ProgramComposition.h"
#include "backup/ui/main/SingleInstance.h"
#include "backup/ui/main/StartupWarmUp.h"
#include "platform/help/widgets/QtHelpViewer.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/registry/RegistryDatabase.h"

namespace {

namespace si = single_instance;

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

// SIGTERM and SIGHUP end the session without a desktop session manager; the
// handler only writes to a pipe that the main thread reads.
int g_signalPipe[2] = {-1, -1};

void onEndSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

int secondInstance(int argc, char** argv, const std::filesystem::path& folder)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> parts = {executablePath(argv[0])};
    for (int i = 1; i < argc; ++i) parts.emplace_back(argv[i]);
    // Nothing is handed over when the first instance does not listen yet.
    si::SendToRunningInstance(folder, si::kMsgCommandLine, si::HandOverText(parts));
    return 0;
}

class QtSessionEndRequest : public SessionEndRequest {
public:
    explicit QtSessionEndRequest(QSessionManager& manager) : manager_(manager) {}
    // allowsInteraction() asks the session manager for the user, once.
    bool AllowsInteraction() const override
    {
        if (!asked_) {
            allowed_ = manager_.allowsInteraction();
            asked_ = true;
        }
        return allowed_;
    }
    void Release() override { manager_.release(); }
    void Cancel() override { manager_.cancel(); }

private:
    QSessionManager& manager_;
    mutable bool asked_ = false;
    mutable bool allowed_ = false;
};

// Runs still going at the end are asked to stop and served until their end
// handlers ran; one that outlives the grace ends the process.
void stopRuns(int graceMs)
{
    TMainData* data = MainData();
    if (!data || !data->IsGroupRunning(TMainData::AllTasksText())) return;
    data->StopGroup(TMainData::AllTasksText());
    QDeadlineTimer deadline(graceMs);
    while (data->IsGroupRunning(TMainData::AllTasksText()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (data->IsGroupRunning(TMainData::AllTasksText())) {
        std::fflush(nullptr);
        ::_exit(0);
    }
}

// A load at start reads thousands of values; in one transaction they do
// not each take and drop the file's locks. The load reports its own errors.
void inOneTransaction(const std::function<void()>& load)
{
    namespace reg = platform::registry;
    std::shared_ptr<reg::Database> db;
    try {
        db = reg::Database::openDefault();
    } catch (const reg::DatabaseError&) {
        load();
        return;
    }
    reg::Database::BulkLoad bulk(*db);
    load();
    try {
        bulk.finish();
    } catch (const reg::DatabaseError& error) {
        std::fprintf(stderr, "Vellumkeep: %s\n", error.what());
    }
}

}  // namespace

int ProgramMain(int argc, char** argv, const TProgramOptions& options)
{
    std::string error;
    const std::filesystem::path folder = si::RuntimeFolder(error);
    if (folder.empty()) {
        std::fprintf(stderr, "Vellumkeep: %s\n", error.c_str());
        return 1;
    }
    si::InstanceLock lock;
    if (!lock.Acquire(folder, error)) {
        if (!error.empty()) {
            std::fprintf(stderr, "Vellumkeep: %s\n", error.c_str());
            return 1;
        }
        return secondInstance(argc, argv, folder);
    }

    // A first start without a display (a systemd timer's "/RunTaskById")
    // runs offscreen and waits for nobody.
    const bool display = hasDisplay();
    if (!display) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each argument is one parameter as given, taken before Qt removes its own.
    std::vector<std::string> commandLine = {executablePath(argv[0])};
    for (int i = 1; i < argc; ++i) commandLine.emplace_back(argv[i]);
    StartupWarmUp warmUp;
    warmUp.StartFonts();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    warmUp.StartQt();

    // Unit initialisations, in order.
    inOneTransaction([] { LoadSettings(); });
    ReadVersionInfo();
    CreateGlobalRASManager();
    TaskVariablesUnitInitialization();
    MSSchedulerUnitInitialization();
    InstallTaskLogger();
    SeedIdGenerator();
    InstallTaskStart();
    std::unique_ptr<platform::hotkeys::GlobalHotKeys> hotKeys =
        platform::hotkeys::makeGlobalHotKeys(display ? nullptr : "");
    SystemHotKeyRegistrar registrar(*hotKeys);
    HotKeyRegistrarRegistration hotKeyRegistration(registrar);
    InstallProgramServices(display);
    inOneTransaction([] { MainUnitInitialization(); });
    HTMLHelpInterfaceUnitInitialization();

    // A start that only runs tasks starts them before the window is built
    // (and laid out, and its fonts loaded): their lines in the chosen
    // language, their balloons kept until the window's tray is up.
    const bool runsStarted = OnlyStartsRuns(commandLine);
    if (runsStarted) {
        if (!GlobalSettings().Language.empty()) LoadLanguageFile(GlobalSettings().Language);
        HoldTrayBalloons();
        StartCommandLineRuns(commandLine);
    }

    // The splash paints before the main window exists and stays, hidden once
    // closed, until the program ends.
    warmUp.Wait();
    std::unique_ptr<TSplashForm> splash;
    if (GlobalSettings().StartupShowSplash) {
        if (options.showSplash) {
            options.showSplash();
        } else if (display) {
            splash = std::make_unique<TSplashForm>();
            splash->show();
            splash->repaint();
            QCoreApplication::processEvents();
        }
    }
    std::unique_ptr<TVellumkeepMainForm> form =
        options.makeMainForm ? options.makeMainForm() : std::make_unique<TVellumkeepMainForm>();
    form->FormCreate();
    form->SetProgramCommandLine(std::move(commandLine), runsStarted);
    form->show();

    // Triggers that reach the window.
    TMainData* data = MainData();
    data->BringToFront = [&form] { ForceForegroundWindow(form.get()); };
    hotKeys->setHandler([&form](int id) { form->HandleHotKeyMessage(id); });
    form->StartVolumeWatch([] {
        std::vector<std::string> points;
        for (const TVolumeIdentity& volume : CurrentVolumesProvider()->Volumes()) points.push_back(volume.DriveLetter);
        return points;
    });

    // The end of the session by signal, taken before anyone can reach the
    // program through its socket.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &app, [&form] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            form->HandleQueryEndSession(false);
            form->close();
        });
        std::signal(SIGTERM, onEndSignal);
        std::signal(SIGHUP, onEndSignal);
    }
    // The first instance listens once its main window exists.
    si::InstanceServer server([&form](std::uint32_t message, const std::string& text) {
        return DispatchInstanceMessage(*form, message, text);
    });
    if (!server.Listen(folder)) std::fprintf(stderr, "Vellumkeep: cannot listen for a second start.\n");

    // The end of the desktop session.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&form](QSessionManager& manager) {
        QtSessionEndRequest request(manager);
        AnswerSessionEnd(*form, request);
    });
    // A close that was allowed ends the loop.
    form->OnClosed = [] { QCoreApplication::quit(); };

    if (options.started) QTimer::singleShot(0, form.get(), [&options, &form] { options.started(*form); });
    const int rc = app.exec();

    stopRuns(options.runStopGraceMs);
    form.reset();
    splash.reset();
    HTMLHelpInterfaceUnitFinalization();
    platform::help::installHelpViewer(nullptr);
    MainUnitFinalization();
    FreeGlobalRASManager();
    // The lock goes after the last saves, so a new start loads what they wrote.
    lock.Release();
    return rc;
}
