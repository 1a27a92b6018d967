#pragma once

// TVellumkeepMainForm: the backup program's one main window. This file
// holds its composition, creation, activation, stored layout, settings,
// closing and the end of the desktop session. The group tree and task list,
// the commands, the log view, the tray and the command line fill the seams
// declared here (virtual operations that do nothing yet).

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/ui/main/WindowLayout.h"

class QAction;
class QEventLoop;
class QLabel;
class QListView;
class QMenu;
class QMenuBar;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QStatusBar;
class QTimer;
class QToolBar;
class QTreeView;
class TTask;

// The tray icon as the window uses it; a fake stands in for tests.
class TrayIconService {
public:
    virtual ~TrayIconService() = default;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetIcon(const QIcon& icon) = 0;
    virtual void ShowBalloon(TBalloonIcon icon, const std::string& title, const std::string& text, int timeoutMs) = 0;
};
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
    QStandardItemModel* Model() const { return model_; }

private:
    int style_ = 3;
    QStackedWidget* stack_;
    QTreeView* details_;
    QListView* icons_;
    QStandardItemModel* model_;
};

// The role under which a task row holds its state image (-1 for none).
inline constexpr int kStateImageRole = Qt::UserRole + 1;

// The designed widths of the task and log columns.
inline constexpr int kTaskColumnDesignWidths[6] = {130, 90, 120, 120, 250, 250};
inline constexpr int kLogColumnDesignWidths[5] = {20, 50, 80, 80, 440};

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
    void LoadWindowLayout();
    void SaveWindowLayout();
    void SaveAllSettings();
    void ShowPreferences(int page, const std::string& preselect);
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
    void LogDoChangeTask() override {}
    void ShowTrayBalloon(TBalloonIcon icon, const std::string& title, const std::string& text,
                         int timeoutMs) override;
    virtual void UpdateTreeView();
    virtual void UpdateAll() {}
    // A click on a task column's header.
    void TasksListViewColumnClick(int column);
    // The tree's drag and drop: accepted only from this window's task list
    // and only over a node; the drop moves the selected list item's task.
    bool GroupsTreeViewDragOver(QObject* source, const QModelIndex& node) const;
    void GroupsTreeViewDragDrop(QObject* source, const QModelIndex& node);
    virtual std::string GetSelectedGroupName() const;
    // The command line of this or a second instance.
    virtual void HandleCommandLineMessage(const std::string& text);
    virtual std::uint32_t HandlePresenceQuery() { return 0; }
    virtual void HandleShowRequest() {}
    virtual void ScheduleTimerTimer() {}
    virtual void LogUpdateTimerTimer() {}
    virtual void TrayTimerTimer() {}
    virtual void actOtherTipsNextExecute() {}
    virtual void actToolsInitWizardExecute() {}
    // The exit confirmation; true lets the program end.
    virtual bool ConfirmExit() { return true; }
    // The preferences dialog; true when accepted.
    virtual bool ShowPreferencesDialog(int /*page*/, const std::string& /*preselect*/) { return false; }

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
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildComponents();
    void buildMenus();
    QAction* makeAction(const std::string& name, const QString& caption, QMenu* menu = nullptr);
    void translateTopMenus();
    void setLogPanelHeight(int height);
    int logPanelHeight() const;
    void storeColumnWidths(QObject* list);
    void onActivated();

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
    QWidget* centralBottomPanel_ = nullptr;
    QWidget* tipsPanel_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusPanels_[3] = {};
    std::map<std::string, QMenu*> popupMenus_;
    QTimer* trayTimer_ = nullptr;
    QTimer* scheduleTimer_ = nullptr;
    QTimer* logUpdateTimer_ = nullptr;

    bool firstShowing_ = true;
    bool lastWasOurs_ = false;
    bool endingSession_ = false;  // the session's end decided the close already  // the focus went to another window of the program
    bool created_ = false;
    int lastHeight_ = 0;
    QEventLoop* sessionWait_ = nullptr;
    QStandardItemModel* groupsModel_ = nullptr;
    bool firstTreeBuild_ = true;
    bool firstListBuild_ = true;
    // Positions Qt does not keep, written back as they were read.
    std::int32_t minX_ = 0, minY_ = 0, maxX_ = 0, maxY_ = 0;
    std::uint32_t flags_ = 0;
};

// "Vellumkeep Ultimate": the program's title, a program-wide text.
const std::string& ApplicationTitle();
