#include "backup/ui/main/ProgramMain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSessionManager>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

#include "backup/model/MainWindowServices.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskTypesVolumes.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/ui/dialogs/HTMLHelpInterface.h"
#include "backup/ui/dialogs/SplashScreen.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/ProgramComposition.h"
#include "backup/ui/main/SingleInstance.h"
#include "backup/ui/main/StartupWarmUp.h"
#include "platform/core/EndSignalNotifier.h"
#include "platform/help/widgets/QtHelpService.h"
#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/ui/widgets/SettingsFailure.h"

namespace {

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

// A program started to run tasks and end when idle (as timer units start
// it) tells its caller when one of its runs aborted or logged errors.
int runsExitCode()
{
    return ExitWhenIdleRequested() && AnyRunFailed() ? 1 : 0;
}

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
        NoteRunFailed();
        ::_exit(runsExitCode());
    }
}

class MainProgramWindows final : public ProgramWindows {
public:
    explicit MainProgramWindows(TProgramOptions options) : options_(std::move(options)) {}

    void Preload() override { warmUp_.StartFonts(); }

    void Start(int& argc, char** argv, bool display) override
    {
        app_ = std::make_unique<platform::ui::SettingsGuardedApplication>(argc, argv, "Vellumkeep");
        QApplication::setQuitOnLastWindowClosed(false);
        warmUp_.StartQt();
        hotKeys_ = platform::hotkeys::makeGlobalHotKeys(display ? nullptr : "");
        registrar_ = std::make_unique<SystemHotKeyRegistrar>(*hotKeys_);
        hotKeyRegistration_ = std::make_unique<HotKeyRegistrarRegistration>(*registrar_);
        // Tasks loaded before the windows register their keys now.
        if (TMainData* data = MainData()) data->RegisterHotKeys();
        InstallProgramServices(display);
    }

    void TellStartFailure(int& argc, char** argv, bool display, const std::string& text) override
    {
        if (!app_) Start(argc, argv, display);
        warmUp_.Wait();  // its readers use the application object
        platform::ui::TellSettingsFailure("Vellumkeep", text);
    }

    int Run(ProgramRun& run) override
    {
        const int rc = RunWindows(run);
        // The lock goes after the last saves, so a new start loads what they wrote.
        run.lock.Release();
        hotKeyRegistration_.reset();
        registrar_.reset();
        hotKeys_.reset();
        app_.reset();
        return rc;
    }

private:
    int RunWindows(ProgramRun& run);

    TProgramOptions options_;
    StartupWarmUp warmUp_;
    std::unique_ptr<platform::ui::SettingsGuardedApplication> app_;
    std::unique_ptr<platform::hotkeys::GlobalHotKeys> hotKeys_;
    std::unique_ptr<SystemHotKeyRegistrar> registrar_;
    std::unique_ptr<HotKeyRegistrarRegistration> hotKeyRegistration_;
};

int MainProgramWindows::RunWindows(ProgramRun& run)
{
    const TProgramOptions& options = options_;
    const bool display = run.display;
    QApplication& app = *app_;
    HTMLHelpInterfaceUnitInitialization();

    // The splash paints before the main window exists and stays, hidden once
    // closed, until the program ends.
    warmUp_.Wait();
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
    form->SetProgramCommandLine(std::move(run.commandLine), run.runsStarted);
    form->show();

    // Triggers that reach the window.
    TMainData* data = MainData();
    data->BringToFront = [&form] { ForceForegroundWindow(form.get()); };
    hotKeys_->setHandler([&form](int id) { form->HandleHotKeyMessage(id); });
    form->StartVolumeWatch([] {
        std::vector<std::string> points;
        for (const TVolumeIdentity& volume : CurrentVolumesProvider()->Volumes()) points.push_back(volume.DriveLetter);
        return points;
    });

    // The end of the session by signal (one that came before is waiting),
    // taken before anyone can reach the program through its socket: at once,
    // whatever window is open.
    platform::EndSignalNotifier endSignals(run.endSignal, [&form] { form->EndNow(); });
    // The first instance listens once its main window exists.
    single_instance::InstanceServer server(
        [&form](std::uint32_t message, const std::string& text, single_instance::InstanceServer::Answer answer) {
            DispatchInstanceMessage(*form, message, text, std::move(answer));
        });
    if (!server.Listen(run.instanceFolder)) std::fprintf(stderr, "Vellumkeep: cannot listen for a second start.\n");

    // The end of the desktop session.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&form](QSessionManager& manager) {
        QtSessionEndRequest request(manager);
        AnswerSessionEnd(*form, request);
    });
    // A close that was allowed ends the loop.
    form->OnClosed = [] { QCoreApplication::quit(); };

    if (options.started) QTimer::singleShot(0, form.get(), [&options, &form] { options.started(*form); });
    int rc = app.exec();

    stopRuns(options.runStopGraceMs);
    if (rc == 0) rc = runsExitCode();
    // What the end could not save was told; the program does not end as if it had been.
    bool saved = !form->LastSaveFailed();
    form.reset();
    splash.reset();
    HTMLHelpInterfaceUnitFinalization();
    platform::help::installHelpService(nullptr);
    saved = MainUnitFinalization([](const auto& save) {
                return platform::ui::SaveSettingsOrKeepAside("Vellumkeep", save);
            }) && saved;
    FreeGlobalRASManager();
    return rc == 0 && !saved ? 1 : rc;
}

}  // namespace

std::unique_ptr<ProgramWindows> MakeProgramWindows(TProgramOptions options)
{
    return std::make_unique<MainProgramWindows>(std::move(options));
}

int ProgramMain(int argc, char** argv, const TProgramOptions& options)
{
    const std::unique_ptr<ProgramWindows> windows = MakeProgramWindows(options);
    return ProgramStart(argc, argv, {[&] { windows->Preload(); }, [&]() -> ProgramWindows& { return *windows; }});
}
