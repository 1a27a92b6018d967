#pragma once

// The recovery program's application object on the user-interface side: the
// engine's CApp completed with the interface languages, the mode windows and
// their loops, the title, and the commands every window reaches through it
// (quit, settings, About, help, web pages, the destination folder).
//
// The windows of each mode come from factories that their own code
// registers; so do the settings sheet, the About box and the HTML splash.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/BlockDeviceMonitor.h"
#include "recovery/engine/common/App.h"
#include "recovery/ui/app/HelpDestination.h"
#include "recovery/ui/app/Languages.h"
#include "recovery/ui/app/Splash.h"

class QDialog;
class QEventLoop;

namespace recovery::ui {

inline constexpr int kModeWizard = 32840;
inline constexpr int kModeSignatureWizard = 100;
inline constexpr int kModeDataViewer1 = 32841;
inline constexpr int kModeDataViewer2 = 32842;

// The top-level window of a mode and the window that shows the log (the
// window itself when null). The application takes the window: it is deleted
// when it closes.
struct ModeWindow {
    QWidget* window = nullptr;
    QWidget* logWindow = nullptr;
    // Runs when the mode's loop has ended.
    std::function<void()> afterLoop;
};
class CApp;
using ModeWindowFactory = std::function<ModeWindow(CApp& app, int mode)>;

struct ModeWindowFactories {
    ModeWindowFactory wizard;           // 32840
    ModeWindowFactory signatureWizard;  // 100
    ModeWindowFactory mainFrame;        // every other mode; the mode picks its bottom pane
};

// The settings sheet: parent, title, start page.
using SettingsSheetFactory = std::function<void(CApp& app, QWidget* parent, const std::string& title, int page)>;
using AboutBoxFactory = std::function<void(CApp& app, QWidget* parent)>;
// Shows the bitmap splash while the program starts (the default shows
// picture 266 through ShowBitmapSplash).
using BitmapSplash = std::function<void()>;
// The file-type database's load (true when loaded).
using FileTypesLoader = std::function<bool()>;
// A device arrived (0x8000) or was removed (0x8004), by kernel name.
using DeviceChangeHandler = std::function<void(std::uint32_t event, const std::string& deviceName)>;

class CApp final : public QObject, public recovery::CApp {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Fernwright Pro";
    static constexpr const char* kMakerSite = "https://www.fernwright.example";
    // Paths of the maker's product and support pages.
    static constexpr const char* kProductPath = "/products/fernwrightpro/";
    static constexpr const char* kSupportPath = "/support/";
    static constexpr const char* kHelpFolder = "help";
    static constexpr const char* kHelpStartPage = "index.html";
    static constexpr const char* kQuickStartTopic = "files/basics.quickstart.html";

    CApp();
    ~CApp() override;

    // The application object of the process, or null.
    static CApp* Current();

    CLanguages& Languages() { return languages_; }

    void SetModeFactories(ModeWindowFactories factories) { modes_ = std::move(factories); }
    void SetSettingsSheetFactory(SettingsSheetFactory factory) { settingsSheet_ = std::move(factory); }
    void SetAboutBoxFactory(AboutBoxFactory factory) { aboutBox_ = std::move(factory); }
    // Empty: the default splash.
    void SetBitmapSplash(BitmapSplash splash);
    // Makes the bitmap splash (once) and starts it with the picture, closed
    // by a click; the application keeps it until it is destroyed. A null
    // picture makes no window.
    Splash& ShowBitmapSplash(const QPixmap& picture);
    // The bitmap splash, or null before it was shown.
    Splash* BitmapSplashObject() const { return bitmapSplash_.get(); }
    // Picture 266.
    static QPixmap SplashPicture();
    // The HTML splash: kept and destroyed with the application; nothing shows it.
    void SetHtmlSplash(std::unique_ptr<QDialog> splash);
    QDialog* HtmlSplash() const { return htmlSplash_.get(); }
    void SetFileTypesLoader(FileTypesLoader loader) { loadFileTypes_ = std::move(loader); }
    void SetHelpDestination(std::shared_ptr<HelpDestination> viewer);
    void SetDeviceChangeHandler(DeviceChangeHandler handler) { deviceChange_ = std::move(handler); }
    // From any thread: the change reaches the handler once, on the user-interface thread.
    void PostDeviceChange(std::uint32_t event, std::string deviceName);
    // Starts udev's monitor of block devices; false when udev cannot be watched.
    bool StartDeviceMonitor();
    // How the process ends at once (tests replace it).
    void SetExitProcess(std::function<void(int)> exitProcess) { exitProcess_ = std::move(exitProcess); }

    bool LoadProgramSettings();
    // The last save of the settings, as the program ends. One that fails is
    // told (on standard error, and in a box where there is a display) and
    // gives false: the program then ends with status 1.
    bool SaveSettingsAtEnd();
    // The end of the session: what the save tells goes to standard error,
    // and the process ends once the settings were saved (0), or were not (1).
    void EndNow();
    // Saves the settings block when it changed; runs whenever the thread's
    // event loop is about to wait.
    bool OnIdle();

    int StartInMode(int mode);
    int SwitchMode(int mode);
    // The number of mode loops running (nested ones count).
    int RunningModeLoops() const { return static_cast<int>(loops_.size()); }
    // The innermost mode loop, or null.
    QEventLoop* CurrentModeLoop() const { return loops_.empty() ? nullptr : loops_.back(); }
    // Ends the innermost mode loop once the events before it are handled, as
    // a posted quit message does.
    void PostQuit();

    // A window makes itself main (raised and activated) or log window; null
    // only reads.
    QWidget* SetMainWindow(QWidget* window);
    QWidget* LogWindow(QWidget* window = nullptr);
    QWidget* MainWindow() const { return mainWindow_; }

    const std::string& BuildTitle();
    void UpdateTitle();
    // Asks the window to close, as a posted close request.
    static void CloseTopWindow(QWidget* window);

    int QuitApplication();
    void ShowSettings(int command);
    void ShowAbout();
    void ExploreOutputFolder();
    void OnHelpCommand(int command);
    // A page below the help folder, through the help destination.
    void ShowHelpTopic(const std::string& topic);
    static std::string MakeTrackedUrl(std::string_view url, std::optional<std::string_view> topic);
    static std::filesystem::path GetHelpFilePath();
    static int SettingsPageOf(int command);

    // The menu the explorer views take their context menus from.
    void SetSharedMenu(QMenu* menu) { sharedMenu_ = menu; }
    QMenu* SharedMenu() const { return sharedMenu_; }

private:
    ModeWindow createModeWindow(int mode);
    // The one road of the settings block to the registry: true when it
    // reached its file; `keptAside` when the file refused it and it was kept
    // beside it and told.
    bool saveSettings(bool& keptAside);

    CLanguages languages_;
    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> logWindow_;
    QPointer<QMenu> sharedMenu_;
    std::string title_;
    std::vector<QEventLoop*> loops_;  // innermost last

    ModeWindowFactories modes_;
    SettingsSheetFactory settingsSheet_;
    AboutBoxFactory aboutBox_;
    BitmapSplash splash_;
    std::unique_ptr<Splash> bitmapSplash_;
    std::unique_ptr<QDialog> htmlSplash_;
    FileTypesLoader loadFileTypes_;
    std::shared_ptr<HelpDestination> helpDestination_;
    std::function<void(int)> exitProcess_;
    QMetaObject::Connection idleConnection_;
    DeviceChangeHandler deviceChange_;
    // Last, so that its thread stops first.
    std::unique_ptr<platform::devices::BlockDeviceMonitor> deviceMonitor_;
};

// Text of a string-table identifier in the current interface language.
using recovery::GetTranslatedString;

}  // namespace recovery::ui
