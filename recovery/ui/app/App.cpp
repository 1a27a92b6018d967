/*
 * Runs the program's modes as nested event loops: StartInMode shows the splash, loads the file
 * types and enters SwitchMode, which builds a window through a registered factory and blocks until
 * PostQuit ends its loop. The stack of running loops decides which one a quit reaches. Settings
 * changed on the way are written when the event loop is about to wait, on quitting and at the end,
 * all through saveSettings. Factories and handlers have to be registered before the command that
 * uses them, since most of those commands do nothing when theirs is empty.
 */
#include "recovery/ui/app/App.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEventLoop>
#include <QMenu>
#include <QWidget>

#include <cstdlib>

#include "platform/core/ProgramFolder.h"
#include "platform/shell/Shell.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/ui/widgets/SettingsFailure.h"
#include "recovery/ui/app/AppMessageEvent.h"

namespace recovery::ui {
namespace {

constexpr int kLanguageLimit = 2048;
constexpr const char* kSplashPicture = ":/bitmaps/266.png";

// The application objects that exist, newest last (tests make several).
std::vector<CApp*> applications;

// Shows the wait cursor while a command runs (when there is a screen).
class WaitCursor {
public:
    // The cast gives null for a plain QCoreApplication or none at all, and override cursors need a
    // QGuiApplication. The answer is kept so that the destructor restores exactly when the
    // constructor set.
    WaitCursor() : active_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (active_) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (active_) QGuiApplication::restoreOverrideCursor();
    }
    // Qt stacks override cursors, so a copy would restore once more than was set and take off
    // another caller's cursor.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool active_;
};

QWidget* activeWindow()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::activeWindow() : nullptr;
}

}  // namespace

CApp::CApp()
    : languages_("Languages", kLanguageLimit),
      helpDestination_(std::make_shared<ShellHelpDestination>()),
      exitProcess_([](int code) { std::_Exit(code); })
{
    // An empty function installs the default, so splash_ is callable from here on and StartInMode
    // calls it without a test.
    SetBitmapSplash({});
    applications.push_back(this);
    // There is a dispatcher only once the thread has a Qt application or loop; without one, no
    // idle save is connected.
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        idleConnection_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnIdle(); });
    }
}

CApp::~CApp()
{
    // QObject's own destructor would disconnect too, but only after the members OnIdle uses were
    // destroyed.
    disconnect(idleConnection_);
    std::erase(applications, this);
}

void CApp::SetBitmapSplash(BitmapSplash splash)
{
    splash_ = splash ? std::move(splash) : [this] { ShowBitmapSplash(SplashPicture()); };
}

Splash& CApp::ShowBitmapSplash(const QPixmap& picture)
{
    if (!bitmapSplash_) bitmapSplash_ = std::make_unique<Splash>();
    bitmapSplash_->SetBitmap(picture);
    bitmapSplash_->SetCloseOnClick(true);
    bitmapSplash_->Start();
    return *bitmapSplash_;
}

QPixmap CApp::SplashPicture()
{
    return QPixmap(kSplashPicture);
}

void CApp::SetHtmlSplash(std::unique_ptr<QDialog> splash)
{
    htmlSplash_ = std::move(splash);
}

CApp* CApp::Current()
{
    return applications.empty() ? nullptr : applications.back();
}

void CApp::SetHelpDestination(std::shared_ptr<HelpDestination> viewer)
{
    helpDestination_ = viewer ? std::move(viewer) : std::make_shared<ShellHelpDestination>();
}

void CApp::PostDeviceChange(std::uint32_t event, std::string deviceName)
{
    // Queued even when called on the object's own thread, so the handler never runs inside the
    // caller. The name is moved into the closure, as the caller's string may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, event, name = std::move(deviceName)] {
            if (deviceChange_) deviceChange_(event, name);
        },
        Qt::QueuedConnection);
}

bool CApp::StartDeviceMonitor()
{
    deviceMonitor_ = std::make_unique<platform::devices::BlockDeviceMonitor>();
    const bool watching = deviceMonitor_->start(
        [this](const platform::devices::DeviceChange& change) { PostDeviceChange(change.event, change.name); });
    if (!watching) deviceMonitor_.reset();
    return watching;
}

bool CApp::LoadProgramSettings()
{
    return Settings().Load();
}

bool CApp::saveSettings(bool& keptAside)
{
    bool written = true;
    // The first attempt writes only if something changed; the one aside writes in full. A
    // successful write aside also sets `written`, so the result tests `keptAside` as well.
    keptAside = !platform::ui::SaveSettingsOrKeepAside("FernwrightPro", [&](bool aside) {
        written = aside ? Settings().Save() : Settings().SaveIfChanged();
    });
    return !keptAside && written;
}

bool CApp::SaveSettingsAtEnd()
{
    bool keptAside = false;
    if (saveSettings(keptAside)) return true;
    // Settings kept aside were already told by saveSettings; only the other failures are told
    // here.
    if (!keptAside)
        platform::ui::TellSettingsFailure("FernwrightPro", "The settings were not saved: " + Settings().SaveFailure());
    return false;
}

void CApp::EndNow()
{
    platform::ui::installMessageBoxes(nullptr);
    // The save is the argument, so it finishes before the exit. The default std::_Exit runs no
    // destructors, and nothing could be saved after it.
    exitProcess_(SaveSettingsAtEnd() ? 0 : 1);
}

bool CApp::OnIdle()
{
    // The file is looked at only when there is something to write.
    bool keptAside = false;
    if (Settings().ComputeChecksum() != Settings().StoredChecksum()) saveSettings(keptAside);
    return false;
}

int CApp::StartInMode(int mode)
{
    if (Settings().Get(SettingsInt::ShowSplash) != 0) splash_();
    if (loadFileTypes_) loadFileTypes_();
    return SwitchMode(mode);
}

ModeWindow CApp::createModeWindow(int mode)
{
    // Modes without a factory of their own fall to the main frame: 32840 takes the wizard, 100 the
    // signature wizard, 32841 the main frame. An unset factory gives an empty ModeWindow, which
    // SwitchMode answers with -1.
    const ModeWindowFactory* factory = &modes_.mainFrame;
    if (mode == kModeWizard) factory = &modes_.wizard;
    else if (mode == kModeSignatureWizard) factory = &modes_.signatureWizard;
    return *factory ? (*factory)(*this, mode) : ModeWindow{};
}

// Mode -1 only asks for the stored mode and 0 opens the stored one again; another value is stored
// and opened. Opening returns only when the mode's loop has ended.
int CApp::SwitchMode(int mode)
{
    if (mode == -1) return Settings().Get(SettingsInt::CurrentMode);
    if (mode == 0) mode = Settings().Get(SettingsInt::CurrentMode);

    // The close is only posted, so the old window still exists while its successor is built, and
    // it must be asked before SetMainWindow replaces the pointer.
    CloseTopWindow(mainWindow_);
    Settings().Set(SettingsInt::CurrentMode, mode);

    const ModeWindow created = createModeWindow(mode);
    if (!created.window) return -1;
    created.window->setAttribute(Qt::WA_DeleteOnClose);
    LogWindow(created.logWindow ? created.logWindow : created.window);
    SetMainWindow(created.window);
    created.window->setWindowTitle(QString::fromStdString(BuildTitle()));
    created.window->show();
    created.window->raise();
    created.window->activateWindow();

    QEventLoop loop;
    loops_.push_back(&loop);
    // Takes the loop off the stack on every way out, an exception included. Declared after `loop`,
    // it is destroyed first, so the stack never holds a dead loop; during afterLoop the loop still
    // counts as running.
    struct PopLoop {
        std::vector<QEventLoop*>& loops;
        ~PopLoop() { loops.pop_back(); }
    } pop{loops_};
    loop.exec();
    if (created.afterLoop) created.afterLoop();
    return -1;
}

void CApp::PostQuit()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The innermost loop is looked up when the call runs, not when it was posted: with two
            // loops running the second ends and the first goes on.
            if (!loops_.empty()) loops_.back()->quit();
        },
        Qt::QueuedConnection);
}

QWidget* CApp::SetMainWindow(QWidget* window)
{
    if (window) {
        mainWindow_ = window;
        recovery::CApp::SetMainWindow(QtMessageTarget::For(window));
        window->raise();
        window->activateWindow();
    }
    return mainWindow_;
}

QWidget* CApp::LogWindow(QWidget* window)
{
    if (window) {
        logWindow_ = window;
        recovery::CApp::SetLogWindow(QtMessageTarget::For(window));
    }
    return logWindow_;
}

const std::string& CApp::BuildTitle()
{
    // Kept in a member because callers get a reference to it.
    title_ = kTitle;
    return title_;
}

void CApp::UpdateTitle()
{
    if (mainWindow_) mainWindow_->setWindowTitle(QString::fromStdString(BuildTitle()));
}

void CApp::CloseTopWindow(QWidget* window)
{
    // The window is the context of the queued call, so Qt drops the call if the window is deleted
    // first.
    if (window) QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

// Gives 0 when the user declines and 1 when quitting goes ahead. The quit is posted before the
// process exit, so the mode loop still ends where a replaced exitProcess_ returns.
int CApp::QuitApplication()
{
    if (Settings().Get(SettingsInt::ConfirmExit) != 0) {
        platform::ui::MessageRequest request;
        request.caption = GetTranslatedString(157);
        request.text = GetTranslatedString(158);
        request.icon = platform::ui::MessageIcon::Question;
        request.buttons = platform::ui::MessageButtons::YesNo;
        request.owner = platform::ui::windowHandle(activeWindow());
        if (Prompt()->ShowMessageBox(request) != platform::ui::MessageAnswer::Yes) return 0;
    }
    PostQuit();
    if (Settings().Get(SettingsInt::EndProcessOnQuit) != 0) {
        // The process ends here, without the end of the program's entry.
        exitProcess_(SaveSettingsAtEnd() ? 0 : 1);
        return 1;
    }
    // A write that fails is tried again, and told, as the program ends.
    bool keptAside = false;
    saveSettings(keptAside);
    return 1;
}

int CApp::SettingsPageOf(int command)
{
    switch (command) {
    case 32802: return 0;  // Common
    case 32799: return 1;  // Confirmations
    case 32829: return 2;  // File types
    case 32810: return 3;  // Temporary folder
    case 32800: return 4;  // Drive access
    case 32811: return 5;  // Logging
    case 32801: return 6;  // Interface language
    default: return 0;
    }
}

void CApp::ShowSettings(int command)
{
    if (settingsSheet_) settingsSheet_(*this, activeWindow(), GetTranslatedString(160), SettingsPageOf(command));
}

void CApp::ShowAbout()
{
    if (aboutBox_) aboutBox_(*this, activeWindow());
}

void CApp::ExploreOutputFolder()
{
    platform::shell::currentShell()->open(Settings().GetText(SettingsText::DestinationFolder));
}

// Trailing slashes are cut first so that exactly one stands before the query: "site/support/" with
// topic "OnHelp" becomes "site/support/?event1=…&event3=OnHelp". Without a topic there is no
// event3.
std::string CApp::MakeTrackedUrl(std::string_view url, std::optional<std::string_view> topic)
{
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    std::string tracked(url);
    tracked += "/?event1=FernwrightPro&event2=Application";
    if (topic) {
        tracked += "&event3=";
        tracked += *topic;
    }
    return tracked;
}

std::filesystem::path CApp::GetHelpFilePath()
{
    return platform::programFolder() / kHelpFolder / kHelpStartPage;
}

void CApp::OnHelpCommand(int command)
{
    const WaitCursor wait;
    const auto openPage = [](std::string_view path) {
        platform::shell::currentShell()->open(MakeTrackedUrl(std::string(kMakerSite) + std::string(path), "OnHelp"));
    };
    switch (command) {
    case 32789: openPage(kProductPath); break;
    case 32795: openPage(kSupportPath); break;
    case 32838: openPage("/testimonials/"); break;
    case 32817: helpDestination_->DisplayTopic(GetHelpFilePath(), kQuickStartTopic); break;
    case 32818: helpDestination_->DisplaySearch(GetHelpFilePath()); break;
    default: helpDestination_->DisplayContents(GetHelpFilePath()); break;
    }
}

void CApp::ShowHelpTopic(const std::string& topic)
{
    const WaitCursor wait;
    helpDestination_->DisplayTopic(GetHelpFilePath(), topic);
}

}  // namespace recovery::ui
