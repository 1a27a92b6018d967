#pragma once

// TVellumkeepMainForm: the backup program's one main window. Main.cpp holds
// its composition, creation, activation, stored layout, settings, closing and
// the end of the desktop session; MainActions.cpp its actions, menus and tool
// bars; MainTaskList.cpp the group tree, task list, state refresh and status
// bar; MainCommands.cpp the commands. The log view, the tray and tips, the
// command line, help and the windows of later parts fill the virtual seams
// declared here.

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/ui/dialogs/TrayIconService.h"
#include "backup/ui/main/TaskListModel.h"
#include "backup/ui/main/WindowLayout.h"

class QAbstractItemView;
class QAction;
class QEventLoop;
class QLabel;
class QListView;
class QMenu;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeView;
class QTextEdit;
class QPlainTextEdit;
class TTask;
class TLogViewModel;
class TLogGridDelegate;
class LogFindDialog;
struct TGlobalSettings;

namespace platform::files {
class VolumeArrivalWatch;
}

std::unique_ptr<TrayIconService> MakeSystemTrayIcon(QObject* parent);

// The task list in its four view styles (0 large icons, 1 small icons,
// 2 list, 3 details) over one model.
class TTasksListView : public QWidget {
public:
    explicit TTasksListView(QWidget* parent = nullptr);
    void SetViewStyle(int style);
    int ViewStyle() const { return style_; }
    QTreeView* Details() const { return details_; }
    QListView* Icons() const { return icons_; }
    // The view of the present style.
    QAbstractItemView* Current() const;
    TTaskListModel* Model() const { return model_; }

private:
    int style_ = 3;
    QStackedWidget* stack_;
    QTreeView* details_;
    QListView* icons_;
    TTaskListModel* model_;
};

// The designed widths of the task and log columns.
inline constexpr int kTaskColumnDesignWidths[6] = {130, 90, 120, 120, 250, 250};
inline constexpr int kLogColumnDesignWidths[5] = {20, 50, 80, 80, 440};
// The window's and the groups panel's designed sizes.
inline constexpr TWindowSize kMainWindowDesignSize{800, 560};
inline constexpr int kGroupsPanelDesignWidth = 180;

class TVellumkeepMainForm : public QMainWindow, public MainWindowServices {
public:
    explicit TVellumkeepMainForm(std::unique_ptr<TrayIconService> tray = nullptr, QWidget* parent = nullptr);
    ~TVellumkeepMainForm() override;

    // ---- Creation, activation, closing, destruction ----
    void FormCreate();
    void FormActivate();
    // Whether the window may close; hides it to the tray when it may not.
    bool FormCloseQuery();
    void FormDestroy();

    // The desktop session ends: saves, runs the shut-down tasks, waits for
    // every run and asks (when interaction is allowed) whether to exit.
    // False refuses the end of the session.
    bool HandleQueryEndSession(bool interactionAllowed);
    void HandleDisplayChange();

    void LoadImageLists();
    void ApplyWindowSettings();
    // The width a task column needs for its usual texts in the list's font;
    // the designed width for the columns of the user's own texts.
    int TaskColumnWidth(int column) const;
    // The window width that shows the groups panel and every task column whole.
    int ColumnsWindowWidth() const;
    // The task columns left at their default widths give up room until
    // all fit a window of that width (with the settings applied, and at the
    // first size).
    void fitTaskColumns(int windowWidth);
    // The free area of the window's screen (empty when there is none).
    virtual QRect AvailableScreenArea() const;
    void LoadWindowLayout();
    SaveResult SaveWindowLayout();
    void SaveAllSettings();
    // Whether the last SaveAllSettings left something unsaved.
    bool LastSaveFailed() const { return lastSaveFailed_; }
    void ShowPreferences(int page, int preselect) override;
    void MainWindowHoyKeysActivate();
    void ShowHint(const QString& hint);

    // The current placement and panel states, as they would be saved.
    TMainLayout CurrentLayout() const;
    void ApplyLayout(const TMainLayout& layout);

    // ---- View commands' hide and show steps ----
    void SetGroupsPanelShown(bool shown);
    void SetToolbarShown(bool shown);
    void SetLogPanelShown(bool shown);
    void SetTipsPanelShown(bool shown);
    void SetStatusBarShown(bool shown);

    // ---- MainWindowServices and the seams of later parts ----
    void CheckState() override;
    void UpdateListView() override;
    void UpdateStatusBar() override;
    void LogDoChangeTask() override { LogUpdateTimerTimer(); }
    void ShowTrayBalloon(TBalloonIcon icon, const std::string& title, const std::string& text,
                         int timeoutMs) override;
    virtual void UpdateTreeView();
    virtual void UpdateAll();
    virtual std::string GetSelectedGroupName() const;

    // ---- Group tree and task list events ----
    // A press on the tree: a right press selects the node under it first;
    // every press then refreshes everything.
    void GroupsTreeViewMouseDown(Qt::MouseButton button, const QPoint& position);
    void GroupsTreeViewChange();
    void GroupsTreeViewClick();
    void GroupsTreeViewDblClick();
    // The tree never collapses: a collapsed node opens again.
    void GroupsTreeViewCollapsing(const QModelIndex& node);
    // The tree's drag and drop: accepted only from this window's task list
    // and only over a node; the drop moves the selected list item's task.
    bool GroupsTreeViewDragOver(QObject* source, const QModelIndex& node) const;
    void GroupsTreeViewDragDrop(QObject* source, const QModelIndex& node);
    void TasksListViewDblClick();
    // The keypad's minus and plus move the current task's last run by a day.
    void TasksListViewKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // A click on a task column's header.
    void TasksListViewColumnClick(int column);

    // ---- Commands ----
    virtual void actTaskNewExecute();
    virtual void actTaskPropertiesExecute();
    virtual void actTaskDeleteExecute();
    virtual void actTaskDuplicateExecute();
    virtual void actTaskStartExecute();
    virtual void actTaskPauseExecute();
    virtual void actTaskStopExecute();
    virtual void actTaskExitExecute();
    virtual void actTaskViewSourceExecute();
    virtual void actTaskViewDestinationExecute();
    virtual void actTaskViewDestinationVersionsExecute();
    virtual void actTaskViewDestinationDeletedExecute();
    virtual void actTaskGroupStartExecute();
    virtual void actTaskGroupPauseExecute();
    virtual void actTaskGroupStopExecute();
    virtual void actTaskGroupNewExecute();
    virtual void actTaskGroupRenameExecute();
    virtual void actTaskGroupDeleteExecute();
    virtual void actTaskGroupReorderExecute();
    virtual void actTaskGroupHideExecute();
    virtual void actViewMenuBarExecute();
    virtual void actViewToolBarExecute();
    virtual void actViewTaskGroupsExecute();
    virtual void actViewLogExecute();
    virtual void actViewTipsExecute();
    virtual void actViewStatusBarExecute();
    void SetViewStyle(int style);
    void ArrangeIconsBy(int column);
    void SetSortOrder(bool ascending);
    virtual void actOptionsPreferencesExecute() { ShowPreferences(-1, -1); }
    virtual void actToolsGlobalSuspendExecute();
    virtual void actToolsDisableSchedulerExecute();
    virtual void actToolsCreateShortcutExecute();
    virtual void actToolsTaskImportWizardExecute();
    virtual void actToolsInitWizardExecute();
    virtual void actToolsTasksMaintenanceExecute() { ShowMaintenanceWizard(); }
    virtual void actToolsDecryptFilesExecute() { ShowDecryptWizard(); }
    virtual void actToolsRecoverFilesExecute();
    virtual void actHelpContentsExecute();
    virtual void actHelpSearchForHelpOnExecute();
    virtual void actHelpProgramGuideExecute();
    virtual void actHelpHomepageExecute();
    virtual void actHelpAboutExecute();

    // ---- Command line and run triggers (MainCommandLine.cpp) ----
    // Parameter 0 is the program path and never a switch.
    void ProcessCommandLine(const std::vector<std::string>& params);
    // A command line given as one text, split by the program's rule.
    void ProcessCommandLineText(const std::string& text);
    // The program's own arguments, processed once at the first showing
    // together with the "at program startup" tasks; with runsStarted, those
    // tasks and the run switches were started already (StartCommandLineRuns)
    // and only the rest is processed.
    void SetProgramCommandLine(std::vector<std::string> params, bool runsStarted = false);
    // A second instance's command line: the text up to its first NUL.
    virtual void HandleCommandLineMessage(const std::string& text);
    virtual std::uint32_t HandlePresenceQuery();
    virtual void HandleShowRequest();
    // A global hot key: the program's own key shows the window, the others
    // go to the task hot-key table.
    void HandleHotKeyMessage(int id);
    // A volume was mounted there.
    virtual void HandleDeviceChange(const std::string& mountPoint);
    // Watches the mount table; every new mount point reaches HandleDeviceChange.
    void StartVolumeWatch(std::function<std::vector<std::string>()> lister,
                          const std::string& mountInfo = "/proc/self/mountinfo");
    platform::files::VolumeArrivalWatch* VolumeWatch() const { return volumeWatch_.get(); }
    virtual void ScheduleTimerTimer();
    // Restores the window from minimised and shows it.
    void RestoreAndShow();
    // Ends the program without the exit question; closing the window saves
    // everything.
    void ExitNow();
    // Ends the program at once, whatever window is open (an end signal):
    // running tasks are stopped as Stop does, every open dialog is
    // cancelled, everything is saved and the event loops are left. The
    // program then waits for the stopped runs' ends.
    void EndNow();
    // A topic of the application's help file (error box when it cannot be shown).
    virtual void ShowHelpTopic(const std::string& topic);
    // The schedule tick's counters, set by "/SYSTEMSTARTUP".
    bool StartupPauseRequested = false;
    int StartupPauseTicks = 0;
    int IdleTicks = 0;

    // ---- Seams of later parts ----
    // ---- Tray and tips (MainTray.cpp) ----
    // The start in the tray, once per run.
    virtual void TrayTimerTimer();
    // The window hidden in a tray that has gone comes back minimised.
    virtual void TrayWatchTimerTimer();
    virtual void actOtherTrayShowExecute();
    virtual void actOtherTrayHideExecute();
    virtual void actOtherTrayHelpContentsExecute() { actHelpContentsExecute(); }
    virtual void actOtherTrayAboutExecute() { actHelpAboutExecute(); }
    virtual void actOtherTrayExitExecute();
    void UpdateTips();
    virtual void actOtherTipsNextExecute();
    virtual void actOtherTipsPrevExecute();
    virtual void actOtherTipsMoreHelpExecute();
    virtual void actOtherTipsHelpContentsExecute() { actHelpContentsExecute(); }
    virtual void actOtherTipsHideExecute() { actViewTipsExecute(); }
    QTextEdit* TipsRichEdit() const { return tipsRichEdit_; }
    QPlainTextEdit* TipsMemo() const { return tipsMemo_; }
    QTimer* TrayTimer() const { return trayTimer_; }
    QTimer* TrayWatchTimer() const { return trayWatchTimer_; }

    // ---- Log view (MainLog.cpp) ----
    // Follows the current task's log; the body of LogDoChangeTask.
    virtual void LogUpdateTimerTimer();
    virtual void actOtherLogSearchExecute();
    virtual void actOtherLogSearchAgainExecute();
    virtual void actOtherLogSaveAsExecute();
    virtual void actOtherLogOptionsExecute() { ShowPreferences(2, -1); }
    virtual void LogMiSelectAllClick();
    virtual void LogMiCopyClick();
    virtual void actOtherLogClearExecute();
    virtual void actOtherLogHideExecute() { actViewLogExecute(); }
    // The find dialog's press of "Find Next".
    void LogFindDialogFind();
    LogFindDialog* FindDialog() const { return findDialog_; }
    TLogViewModel* LogModel() const { return logModel_; }
    QTimer* LogUpdateTimer() const { return logUpdateTimer_; }
    // The exit confirmation; true lets the program end.
    virtual bool ConfirmExit();
    // The preferences dialog over the tray icon and the hot key; true when accepted.
    virtual bool ShowPreferencesDialog(int page, int preselect);
    virtual void ShowTaskShortcutDialog(TTask& task);
    // The task import wizard over the window; it adds to the task list.
    virtual void ShowTaskImportWizard();
    // The initialization wizard's result code and its two choices (import
    // tasks, make a new task).
    struct TInitWizardResult {
        int result = 0;
        bool importTasks = false;
        bool newTask = false;
    };
    virtual TInitWizardResult RunSettingsInitWizard();
    virtual void ShowMaintenanceWizard();
    virtual void ShowDecryptWizard();
    virtual void ShowAboutBox();

    // ---- Components and fields ----
    QAction* Action(const std::string& name) const;
    QTreeView* GroupsTreeView() const { return groupsTreeView_; }
    TTasksListView* TasksListView() const { return tasksListView_; }
    QTreeView* LogView() const { return logView_; }
    QStatusBar* StatusBar() const { return statusBar_; }
    QLabel* StatusPanel(int index) const { return statusPanels_[index]; }
    QWidget* TipsPanel() const { return tipsPanel_; }
    QWidget* LogPanel() const { return logPanel_; }
    QWidget* GroupsPanel() const { return groupsPanel_; }
    QWidget* MainToolBar() const { return mainToolBar_; }
    QWidget* CentralBottomPanel() const { return centralBottomPanel_; }
    QWidget* TopBarsPanel() const { return topBarsPanel_; }
    QMenuBar* ActionMainMenuBar() const { return menuBar_; }
    QMenu* PopupMenu(const std::string& name) const;
    QTimer* ScheduleTimer() const { return scheduleTimer_; }
    TrayIconService& TrayIcon() const { return *trayIcon_; }
    const QList<QIcon>& ImageList(const std::string& name) const;

    // Called once the window has closed for good.
    std::function<void()> OnClosed;

    bool FExitRequested = false;
    TTask* FCurrentTask = nullptr;
    int FSortColumn = 0;
    std::string FStatusText;
    std::string FTipHelpTopic;
    bool FLogUpdating = false;
    std::string FLastSearchText;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildComponents();
    void setHelpKeywords();
    void setUpTreeAndList();
    // The tree's and the list's mouse, key and drop events; true when taken.
    bool treeAndListEvent(QObject* watched, QEvent* event);
    void buildActions();
    // Menu items and tool buttons take their pictures from the image lists.
    void applyImages();
    void buildMenus();
    void buildToolBar();
    void buildPopupMenus();
    // Runs a command handler; what it throws is shown in an error box, never
    // left to the event loop.
    void runCommand(void (TVellumkeepMainForm::*handler)());
    void runCommand(const std::function<void()>& command);
    TTask* taskOfRow(const QModelIndex& index) const;
    int selectedTaskRow() const;
    void translateTopMenus();
    void setLogPanelHeight(int height);
    int logPanelHeight() const;
    void storeColumnWidths(QObject* list);
    void onActivated();
    void buildLogView();
    void buildTipsPanel(QWidget* parent);
    void setUpTray();
    // Font, grid and colours of the log view follow the settings.
    void applyLogDisplaySettings();
    // The selected list item's task becomes the current task.
    TTask* selectedListTask();

    std::unique_ptr<TrayIconService> trayIcon_;
    std::unique_ptr<MainFormRegistration> registration_;
    std::map<std::string, QList<QIcon>> imageLists_;
    std::map<std::string, QAction*> actions_;

    QWidget* centralTopPanel_ = nullptr;
    QWidget* topBarsPanel_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QWidget* mainToolBar_ = nullptr;
    std::vector<QToolBar*> toolBars_;
    QWidget* centralPanel_ = nullptr;
    QSplitter* logSplitter_ = nullptr;
    QSplitter* groupsSplitter_ = nullptr;
    QWidget* groupsPanel_ = nullptr;
    QTreeView* groupsTreeView_ = nullptr;
    TTasksListView* tasksListView_ = nullptr;
    QWidget* logPanel_ = nullptr;
    QTreeView* logView_ = nullptr;
    TLogViewModel* logModel_ = nullptr;
    TLogGridDelegate* logGrid_ = nullptr;
    LogFindDialog* findDialog_ = nullptr;
    std::shared_ptr<const TGlobalSettings> logSettingsShown_;
    QWidget* centralBottomPanel_ = nullptr;
    QWidget* tipsPanel_ = nullptr;
    QTextEdit* tipsRichEdit_ = nullptr;
    QPlainTextEdit* tipsMemo_ = nullptr;
    bool trayStarted_ = false;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusPanels_[3] = {};
    std::map<std::string, QMenu*> popupMenus_;
    QTimer* trayTimer_ = nullptr;
    QTimer* trayWatchTimer_ = nullptr;
    QTimer* scheduleTimer_ = nullptr;
    QTimer* logUpdateTimer_ = nullptr;

    std::unique_ptr<platform::files::VolumeArrivalWatch> volumeWatch_;
    std::optional<std::vector<std::string>> programCommandLine_;
    bool programRunsStarted_ = false;
    bool firstShowing_ = true;
    bool lastSaveFailed_ = false;
    bool lastWasOurs_ = false;
    bool endingSession_ = false;  // the close is decided already (session end, exit now)
    bool destroyed_ = false;      // FormDestroy ran
    bool created_ = false;
    int lastHeight_ = 0;
    QEventLoop* sessionWait_ = nullptr;
    TGroupTreeModel* groupsModel_ = nullptr;
    // Positions Qt does not keep, written back as they were read.
    std::int32_t minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
    std::uint32_t flags_ = 0;
};

// The desktop session manager's request to end the session (Qt's
// QSessionManager in the program, a fake in tests).
class SessionEndRequest {
public:
    virtual ~SessionEndRequest() = default;
    virtual bool AllowsInteraction() const = 0;
    // The program is done asking the user.
    virtual void Release() = 0;
    // The program refuses the end of the session.
    virtual void Cancel() = 0;
};

// Answers the request through the window's end-of-session handling: a refusal
// cancels it, otherwise the window closes. True when the session may end.
bool AnswerSessionEnd(TVellumkeepMainForm& form, SessionEndRequest& request);

// The instance channel's messages for the window; no value (an unknown
// message) closes the connection unanswered.
std::optional<std::uint32_t> DispatchInstanceMessage(TVellumkeepMainForm& form, std::uint32_t message,
                                                     const std::string& text);
// The same, answering through `answer`: a command line that waits for its
// runs (WaitsForItsRuns, a timer unit's start handed over) is answered once
// the runs it started have ended, 1 when one of them aborted or logged
// errors, else 0, as a start of its own would have ended. Runs still going
// when the window goes answer 1.
void DispatchInstanceMessage(TVellumkeepMainForm& form, std::uint32_t message, const std::string& text,
                             std::function<void(std::optional<std::uint32_t>)> answer);
// How often a handed-over start's runs are looked at while it waits.
inline constexpr int kHandedOverRunsCheckMs = 200;

// "Vellumkeep Ultimate": the program's title, a program-wide text.
const std::string& ApplicationTitle();

// The recovery program, in its own folder beside this program.
std::string GetRecoveryProgramPath();

// The program's page with the query that tells where the visit came from.
std::string HomepageAddress();
