#pragma once

// The top-level window of the main-frame modes (every mode but the two
// wizards): menu bar, toolbar, the explore view above a bottom pane (the
// legend, or the data viewer in modes 32841 and 32842), and a status bar
// holding the status text, the progress bar and the log view. It handles
// the view, options, help and mode commands and hands every other message
// and command to the explore view.

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <map>

#include "platform/ui/widgets/UpdateUI.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/explore/ExplorePaneFactories.h"
#include "recovery/ui/frame/FrameSeams.h"
#include "recovery/ui/frame/MainFrameRules.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolBar;

namespace platform::ui {
class CPaneContainer;
}

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class CLogView;
class CVolumeExploreView;

class CMainFrame final : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kProgressTimerMs = 250;
    static constexpr int kRepaintTimerMs = 2000;
    static constexpr int kDefaultWidth = 1024;
    static constexpr int kDefaultHeight = 768;

    CMainFrame(CApp& app, CLocalComputer& computer, int mode,
               const ExplorePaneFactories& explorePanes = RegisteredExplorePaneFactories(),
               const FramePaneFactories& framePanes = RegisteredFramePanes(),
               FrameDialogs dialogs = RegisteredFrameDialogs());
    ~CMainFrame() override;

    // The factory of the main-frame modes. After its loop, a quit that was
    // accepted stops and joins the analysis threads.
    static ModeWindow MakeModeWindow(CApp& app, int mode);

    // WM_COMMAND.
    void OnCommand(int id);
    // Once per pass of the event loop, before it waits.
    void OnIdle();
    void UpdateCommandStates();
    void UpdateProgress();
    bool ShowProgress(bool show);
    void SetStatusText(int stringId, int pane = kStatusPaneText);
    // -1 flips the stored flag; any other value is stored. 0 shows the explore view alone.
    void ShowBottomPane(int value);
    void OnArrangePanes();
    void OnToggleFind();
    void OnPaneClose(QWidget* pane);
    void OnAnalysisStopped();
    // A click on an item's check box (0x8138): marks and counters change under
    // the exclusive lock of the item's store; a stale or unknown item does nothing.
    void OnToggleTreeCheck(TreeItem item);
    void OnCreateVirtualDrive();
    void OnSwitchMode(int mode);

    CVolumeExploreView* ExploreView() const { return explore_; }
    const platform::ui::CUpdateUI& CommandStates() const { return states_; }
    // Menu 128: Disk, File, View, Options, Help as submenus (the shared menu).
    QMenu* MainMenu() const { return mainMenu_; }
    QToolBar* ToolBar() const { return toolBar_; }
    QLabel* StatusText() const { return statusText_; }
    QProgressBar* ProgressBar() const { return progress_; }
    CLogView* LogView() const { return logView_; }
    QPushButton* LogButton() const { return logButton_; }
    QSplitter* OuterSplitter() const { return outer_; }
    QSplitter* InnerSplitter() const { return inner_; }
    platform::ui::CPaneContainer* LegendPane() const { return legend_; }
    platform::ui::CPaneContainer* DataViewerPane() const { return dataViewer_; }
    // The menu action of a command (null when the menus have none).
    QAction* MenuAction(int command) const;
    QAction* ToolAction(int command) const;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildToolBar();
    void buildStatusBar();
    void buildClient(const ExplorePaneFactories& explorePanes, const FramePaneFactories& framePanes);
    void applyStates();
    void onTimer250();
    void onTimer2000();
    bool handleMessage(const AppMessage& message);
    bool running() const;

    CApp& app_;
    CLocalComputer& computer_;
    int mode_;
    FrameDialogs dialogs_;
    platform::ui::CUpdateUI states_;
    QPointer<QMenu> mainMenu_;
    QToolBar* toolBar_ = nullptr;
    QLabel* statusText_ = nullptr;
    QProgressBar* progress_ = nullptr;
    CLogView* logView_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QSplitter* outer_ = nullptr;
    QSplitter* inner_ = nullptr;
    CVolumeExploreView* explore_ = nullptr;
    platform::ui::CPaneContainer* legend_ = nullptr;
    platform::ui::CPaneContainer* dataViewer_ = nullptr;
    std::map<int, QAction*> toolActions_;
    QTimer timer250_;
    QTimer timer2000_;
    QMetaObject::Connection idleConnection_;
    bool quitAccepted_ = false;
};

}  // namespace recovery::ui
