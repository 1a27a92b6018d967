/*
 * Builds the program's main window and carries it from creation to the end of the program. The
 * constructor makes panels, actions and timers, FormCreate applies language, pictures and
 * settings, and the first activation restores the stored layout. Column widths, panel sizes and
 * the window's place travel both ways between the widgets on one side and GlobalSettings and
 * TMainLayout on the other. A close, EndNow and a session end all lead to FormDestroy, which saves
 * once. The flags created_, firstShowing_, FExitRequested, endingSession_ and destroyed_ decide
 * which of these steps may run, so their order of change matters.
 */
#include "backup/ui/main/Main.h"

#include <QApplication>
#include <QPainter>
#include <QStandardItem>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdlib>
#include <QCloseEvent>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/dialogs/Shutdown.h"
#include "backup/ui/dialogs/htmlhelpapi.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/ProgramImages.h"
#include "backup/ui/main/TaskListRules.h"
#include "backup/ui/tools/SettingsForm.h"
#include "platform/core/LocaleText.h"
#include "platform/files/VolumeArrivalWatch.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/SystemTray.h"
#include "platform/ui/widgets/ColumnWidth.h"
#include "platform/ui/widgets/SettingsFailure.h"
#include "platform/core/QtText.h"

namespace {

// The schedule tick: five seconds. FW_SCHEDULE_TICK_MS shortens it for the
// tests of the program as a whole, which would otherwise wait minutes for
// the ticks that end an idle /ExitWhenIdle start.
int scheduleTickMs()
{
    // Unset, unreadable, zero and negative values all fall back to the default: "250" ticks every
    // 250 ms, "abc" and "-1" every 5000.
    const char* value = std::getenv("FW_SCHEDULE_TICK_MS");
    const int ms = value ? std::atoi(value) : 0;
    return ms > 0 ? ms : 5000;
}

// The usual texts of a date or time column: the 28th of every month, late
// in the day.
QStringList dateSamples(std::string (*format)(platform::TDateTime))
{
    QStringList samples;
    // One sample a month, because a format that spells the month out changes width with its name;
    // day, hour, minute and second all take two digits.
    for (int month = 1; month <= 12; ++month) samples << platform::toQString(format(platform::encodeDateTime(2026, month, 28, 23, 58, 58)));
    return samples;
}

QStringList qStrings(const std::vector<std::string>& texts)
{
    QStringList list;
    for (const std::string& text : texts) list << platform::toQString(text);
    return list;
}

// Puts QSystemTrayIcon behind TrayIconService, so the form depends on the interface only and its
// constructor can be handed another implementation.
class SystemTrayIcon : public TrayIconService {
public:
    // icon_ is a plain member that also has a QObject parent, so this object has to go before that
    // parent, which would otherwise delete the member as its child. The form keeps to this: its
    // members are destroyed before its QObject base deletes the children.
    explicit SystemTrayIcon(QObject* parent) : icon_(parent)
    {
        // StatusNotifierItem trays report a plain activation only.
        QObject::connect(&icon_, &QSystemTrayIcon::activated, &icon_, [this](QSystemTrayIcon::ActivationReason why) {
            // OnActivated is read at each click, so it may be set after construction or stay
            // empty.
            if ((why == QSystemTrayIcon::DoubleClick || why == QSystemTrayIcon::Trigger) && OnActivated) OnActivated();
        });
    }
    void SetVisible(bool visible) override { icon_.setVisible(visible); }
    bool IsVisible() const override { return icon_.isVisible(); }
    void SetIcon(const QIcon& icon) override { icon_.setIcon(icon); }
    void ShowBalloon(TBalloonIcon icon, const std::string& title, const std::string& text, int timeoutMs) override
    {
        // Indexed by the numeric value of TBalloonIcon: the order here has to follow that enum,
        // and a value added there needs an entry here.
        static const QSystemTrayIcon::MessageIcon kinds[] = {QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information,
                                                             QSystemTrayIcon::Warning, QSystemTrayIcon::Critical};
        // Without a tray (a bare X server) there is nobody to show it.
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        icon_.showMessage(platform::toQString(title), platform::toQString(text), kinds[static_cast<int>(icon)], timeoutMs);
    }
    void SetToolTip(const std::string& hint) override { icon_.setToolTip(platform::toQString(hint)); }
    void SetContextMenu(QMenu* menu) override { icon_.setContextMenu(menu); }

private:
    QSystemTrayIcon icon_;
};

// The object name is what findChild and style sheets select a widget by, so renaming a panel can
// break them without a compile error.
QWidget* panel(const char* name, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    return widget;
}

}  // namespace

const std::string& ApplicationTitle()
{
    static const std::string title = "Vellumkeep Ultimate";
    return title;
}

std::unique_ptr<TrayIconService> MakeSystemTrayIcon(QObject* parent)
{
    return std::make_unique<SystemTrayIcon>(parent);
}

// ---- Task list view ----

TTasksListView::TTasksListView(QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), details_(new QTreeView), icons_(new QListView),
      model_(new TTaskListModel(this))
{
    setObjectName("TasksListView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    details_->setObjectName("TasksListViewDetails");
    icons_->setObjectName("TasksListViewIcons");
    details_->setModel(model_);
    icons_->setModel(model_);
    // One selection model serves both views, so the selected task stays selected when the view
    // style changes. This comes after both setModel calls, because setModel gives a view a new
    // selection model of its own.
    icons_->setSelectionModel(details_->selectionModel());
    details_->setRootIsDecorated(false);
    details_->setItemsExpandable(false);
    // The view neither sorts nor draws an arrow; ApplyWindowSettings puts the sort mark on the
    // model's column instead. Clicks on the header are still reported.
    details_->setSortingEnabled(false);
    details_->setAllColumnsShowFocus(true);
    details_->header()->setSectionsClickable(true);
    details_->header()->setSortIndicatorShown(false);
    details_->header()->setSectionsMovable(false);
    // One whole row at a time, read-only, dragged onto the group tree.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setDragEnabled(true);
        view->setDragDropMode(QAbstractItemView::DragOnly);
        view->setDefaultDropAction(Qt::MoveAction);
    }
    icons_->setMovement(QListView::Static);
    stack_->addWidget(icons_);
    stack_->addWidget(details_);
    // Gives style_ and the stack a defined start; ApplyWindowSettings sets the stored style later.
    SetViewStyle(3);
}

QAbstractItemView* TTasksListView::Current() const
{
    return style_ == 3 ? static_cast<QAbstractItemView*>(details_) : static_cast<QAbstractItemView*>(icons_);
}

// Style 3 is the tree with columns, anything else the icon list: 0 has 32 pixel icons, 1 has 16
// pixel icons running left to right, 2 the same icons running top to bottom. A value outside 0 to
// 3 looks like 1.
void TTasksListView::SetViewStyle(int style)
{
    style_ = style;
    if (style == 3) {
        stack_->setCurrentWidget(details_);
        return;
    }
    stack_->setCurrentWidget(icons_);
    icons_->setViewMode(style == 0 ? QListView::IconMode : QListView::ListMode);
    icons_->setIconSize(style == 0 ? QSize(32, 32) : QSize(16, 16));
    icons_->setFlow(style == 2 ? QListView::TopToBottom : QListView::LeftToRight);
    icons_->setWrapping(true);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setMovement(QListView::Static);
}

// ---- Composition ----

TVellumkeepMainForm::TVellumkeepMainForm(std::unique_ptr<TrayIconService> tray, QWidget* parent)
    : QMainWindow(parent), trayIcon_(tray ? std::move(tray) : MakeSystemTrayIcon(this))
{
    setObjectName("VellumkeepMainForm");
    setWindowTitle(platform::toQString(ApplicationTitle()));  // its final title from the start
    resize(kMainWindowDesignSize.Width, kMainWindowDesignSize.Height);
    // Comes before the other steps because it makes the widgets they work on; setHelpKeywords
    // below, for one, takes the list, the tree and the log and tips panels from here.
    buildComponents();
    buildActions();
    buildMenus();
    buildToolBar();
    buildPopupMenus();
    registration_ = std::make_unique<MainFormRegistration>(*this);
    setUpTray();
    setHelpKeywords();

    // Where the focus goes decides whether the next activation is our own.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
        // Focus on the main window itself matches neither branch and leaves the flag alone, so
        // onActivated can still read where the focus was before. Main window, dialog, main window
        // gives true; main window, other program, main window gives false.
        if (!focus)
            lastWasOurs_ = false;  // another program
        else if (focus != windowHandle())
            lastWasOurs_ = true;  // one of the program's own windows
    });
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { HandleDisplayChange(); });
    QObject::connect(qApp, &QGuiApplication::screenAdded, this, [this] { HandleDisplayChange(); });
}

// Saves nothing itself: that is the work of FormDestroy, which closeEvent and EndNow call while
// the widgets still exist.
TVellumkeepMainForm::~TVellumkeepMainForm() = default;

void TVellumkeepMainForm::setHelpKeywords()
{
    platform::help::SetHelpKeyword(this, "/files/contents.html");
    platform::help::SetHelpKeyword(tasksListView_, "/files/tasklist.html");
    platform::help::SetHelpKeyword(groupsTreeView_, "/files/taskgroups.html");
    platform::help::SetHelpKeyword(logPanel_, "/files/logdisplay.html");
    platform::help::SetHelpKeyword(tipsPanel_, "/files/tooltips.html");
}

// Stacks three bands in RootPanel: the bars on top, the splitters in the centre, which take all
// spare height, and the bottom panel with its fixed height. The menu bar and status bar are
// ordinary children of these panels and are not handed to QMainWindow, so code here has to use
// menuBar_ and statusBar_, not the functions of the base class.
void TVellumkeepMainForm::buildComponents()
{
    auto* root = new QWidget(this);
    root->setObjectName("RootPanel");
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->setSpacing(0);
    setCentralWidget(root);

    // Top: the menu bar and the tool bars.
    centralTopPanel_ = panel("CentralTopPanel", root);
    auto* topLayout = new QVBoxLayout(centralTopPanel_);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topBarsPanel_ = panel("TopBarsPanel", centralTopPanel_);
    topLayout->addWidget(topBarsPanel_);
    auto* barsLayout = new QVBoxLayout(topBarsPanel_);
    barsLayout->setContentsMargins(0, 0, 0, 0);
    barsLayout->setSpacing(0);
    menuBar_ = new QMenuBar(topBarsPanel_);
    menuBar_->setObjectName("ActionMainMenuBar");
    // Keeps the menu inside the panel on desktops that would otherwise move it to a global menu
    // bar.
    menuBar_->setNativeMenuBar(false);
    barsLayout->addWidget(menuBar_);
    mainToolBar_ = panel("MainToolBar", topBarsPanel_);
    auto* toolsLayout = new QHBoxLayout(mainToolBar_);
    toolsLayout->setContentsMargins(2, 0, 2, 0);
    toolsLayout->setSpacing(4);
    for (int i = 1; i <= 6; ++i) {
        auto* bar = new QToolBar(mainToolBar_);
        // Padded to two digits, giving ToolBar01 to ToolBar06; bar number i sits at index i - 1 of
        // toolBars_.
        bar->setObjectName(QString("ToolBar%1").arg(i, 2, 10, QChar('0')));
        bar->setIconSize(QSize(24, 24));
        toolBars_.push_back(bar);
    }
    // Left to right as designed.
    for (int i : {1, 3, 4, 5, 2, 6}) toolsLayout->addWidget(toolBars_[static_cast<std::size_t>(i - 1)]);
    toolsLayout->addStretch();
    barsLayout->addWidget(mainToolBar_);
    rootLayout->addWidget(centralTopPanel_);

    // Centre: groups, tasks and the log.
    centralPanel_ = panel("CentralPanel", root);
    auto* centreLayout = new QVBoxLayout(centralPanel_);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    logSplitter_ = new QSplitter(Qt::Vertical, centralPanel_);
    logSplitter_->setObjectName("LogSplitter");
    logSplitter_->setChildrenCollapsible(false);
    groupsSplitter_ = new QSplitter(Qt::Horizontal, logSplitter_);
    groupsSplitter_->setObjectName("GroupsSplitter");
    groupsSplitter_->setChildrenCollapsible(false);
    groupsPanel_ = panel("GroupsPanel", groupsSplitter_);
    auto* groupsLayout = new QVBoxLayout(groupsPanel_);
    groupsLayout->setContentsMargins(0, 0, 0, 0);
    groupsTreeView_ = new QTreeView(groupsPanel_);
    groupsLayout->addWidget(groupsTreeView_);
    tasksListView_ = new TTasksListView(groupsSplitter_);
    setUpTreeAndList();
    // Sets the order in the splitter: groups at index 0, tasks at 1. The stretch factor, the sizes
    // below and the size arithmetic in ApplyLayout all rely on it.
    groupsSplitter_->addWidget(groupsPanel_);
    groupsSplitter_->addWidget(tasksListView_);
    groupsSplitter_->setStretchFactor(1, 1);
    groupsSplitter_->setSizes({kGroupsPanelDesignWidth, kMainWindowDesignSize.Width - kGroupsPanelDesignWidth});
    logPanel_ = panel("LogPanel", logSplitter_);
    auto* logLayout = new QVBoxLayout(logPanel_);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logView_ = new QTreeView(logPanel_);
    logView_->setObjectName("LogView");
    buildLogView();
    logLayout->addWidget(logView_);
    logSplitter_->addWidget(groupsSplitter_);
    logSplitter_->addWidget(logPanel_);
    logSplitter_->setStretchFactor(0, 1);
    centreLayout->addWidget(logSplitter_);
    rootLayout->addWidget(centralPanel_, 1);
    QObject::connect(logSplitter_, &QSplitter::splitterMoved, this, [this](int, int) {
        // Pushes the log back up to its least height when a drag made it smaller. setSizes does
        // not emit splitterMoved, so this handler does not call itself.
        if (logPanelHeight() < kLogPanelFloor) setLogPanelHeight(kLogPanelFloor);
    });

    // Bottom: tips and the status bar.
    centralBottomPanel_ = panel("CentralBottomPanel", root);
    auto* bottomLayout = new QVBoxLayout(centralBottomPanel_);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    buildTipsPanel(centralBottomPanel_);
    bottomLayout->addWidget(tipsPanel_, 1);
    statusBar_ = new QStatusBar(centralBottomPanel_);
    statusBar_->setObjectName("StatusBar");
    statusBar_->setSizeGripEnabled(false);
    // The first two labels take the width of their text and the third takes the rest; ShowHint
    // writes to that third one.
    for (int i = 0; i < 3; ++i) {
        statusPanels_[i] = new QLabel(statusBar_);
        statusPanels_[i]->setObjectName(QString("StatusPanel%1").arg(i));
        if (i < 2)
            statusBar_->addWidget(statusPanels_[i]);
        else
            statusBar_->addWidget(statusPanels_[i], 1);
    }
    bottomLayout->addWidget(statusBar_);
    // A fixed height does not follow its contents, so SetTipsPanelShown and SetStatusBarShown have
    // to compute it again when they show or hide a part.
    centralBottomPanel_->setFixedHeight(CentralBottomPanelHeight(true, true));
    rootLayout->addWidget(centralBottomPanel_);

    // Not visible.
    trayTimer_ = new QTimer(this);
    trayTimer_->setObjectName("TrayTimer");
    trayTimer_->setInterval(100);
    trayTimer_->setSingleShot(true);
    QObject::connect(trayTimer_, &QTimer::timeout, this, [this] { TrayTimerTimer(); });
    // No desktop says when its tray comes or goes: it is asked now and then.
    trayWatchTimer_ = new QTimer(this);
    trayWatchTimer_->setObjectName("TrayWatchTimer");
    trayWatchTimer_->setInterval(2000);
    QObject::connect(trayWatchTimer_, &QTimer::timeout, this, [this] { TrayWatchTimerTimer(); });
    trayWatchTimer_->start();
    // This timer and the log timer are only prepared here. FormCreate starts them as nearly its
    // last step, so no tick finds a half-prepared window, and FormDestroy stops them.
    scheduleTimer_ = new QTimer(this);
    scheduleTimer_->setObjectName("ScheduleTimer");
    scheduleTimer_->setInterval(scheduleTickMs());
    QObject::connect(scheduleTimer_, &QTimer::timeout, this, [this] { ScheduleTimerTimer(); });
    logUpdateTimer_ = new QTimer(this);
    logUpdateTimer_->setObjectName("LogUpdateTimer");
    logUpdateTimer_->setInterval(200);
    QObject::connect(logUpdateTimer_, &QTimer::timeout, this, [this] { LogUpdateTimerTimer(); });

    // Column widths follow the mouse over either list, its header (where
    // the user drags them) included.
    for (QTreeView* list : {tasksListView_->Details(), static_cast<QTreeView*>(logView_)}) {
        // Mouse events arrive at the viewports, not at the view or header around them, so the
        // filter goes there. storeColumnWidths compares its argument with these same viewports.
        for (QWidget* surface : {list->viewport(), list->header()->viewport()}) {
            surface->setMouseTracking(true);
            surface->installEventFilter(this);
        }
    }
}

// An unknown name gives an empty list and adds no entry to the map. The empty list is static, so
// the returned reference stays valid.
const QList<QIcon>& TVellumkeepMainForm::ImageList(const std::string& name) const
{
    static const QList<QIcon> none;
    const auto it = imageLists_.find(name);
    return it == imageLists_.end() ? none : it->second;
}

// Runs at creation and again when a screen is added or the primary screen changes, so it must bear
// repeating: each list is assigned anew, not appended to, and the models, the tray and the window
// are then given the new pictures.
void TVellumkeepMainForm::LoadImageLists()
{
    imageLists_["ToolbarImages"] = ProgramImageList(":/icons/ICON_MainImageList_");
    imageLists_["MenusImages"] = ProgramImageList(":/icons/ICON_MainMenuImageList_");
    imageLists_["GroupsImages"] = ProgramImageList(":/icons/ICON_GroupsImageList_");
    imageLists_["TasksImagesSmall"] = ProgramImageList(":/icons/small/ICON_TasksImageList_");
    imageLists_["TasksImagesLarge"] = ProgramImageList(":/icons/large/ICON_TasksImageList_");
    // QIcon makes the disabled and active (hot) forms of each picture itself.
    imageLists_["ToolbarImagesDisabled"] = imageLists_["ToolbarImages"];
    imageLists_["ToolbarImagesHot"] = imageLists_["ToolbarImages"];
    imageLists_["MenusImagesDisabled"] = imageLists_["MenusImages"];

    applyImages();
    groupsModel_->SetImages(imageLists_["GroupsImages"]);
    tasksListView_->Model()->SetImages(imageLists_["TasksImagesSmall"], imageLists_["TasksImagesLarge"]);
    const QIcon icon = ProgramIcon();
    trayIcon_->SetIcon(icon);
    setWindowIcon(icon);
}

void TVellumkeepMainForm::HandleDisplayChange()
{
    LoadImageLists();
}

// ---- Creation and activation ----

void TVellumkeepMainForm::FormCreate()
{
    LoadImageLists();
    if (TMainData* data = MainData()) data->RegisterHotKeys();
    MainWindowHoyKeysActivate();
    // Forms are translated only when a language is set and its file loads; otherwise they keep the
    // texts they were designed with.
    if (!GlobalSettings().Language.empty() && LoadLanguageFile(GlobalSettings().Language)) TranslateForms(this);
    // Hints arrive as status tips (event()).
    SetApplicationHelpFile(DefaultHelpFile());
    // The log's font first: its date columns are fitted to it.
    applyLogDisplaySettings();
    ApplyWindowSettings();
    // The first size shows the columns whole where the screen allows; a
    // stored placement replaces it at the first activation.
    const QRect screenArea = AvailableScreenArea();
    const TWindowSize first =
        FirstWindowSize(kMainWindowDesignSize, ColumnsWindowWidth(), {screenArea.width(), screenArea.height()});
    resize(first.Width, first.Height);
    // ApplyWindowSettings skipped this step above, as created_ is still false, and the window had
    // not yet got its first size.
    fitTaskColumns(first.Width);
    // Balloons of runs started before the window, now that the tray is up.
    for (const THeldBalloon& balloon : TakeHeldTrayBalloons())
        ShowTrayBalloon(balloon.icon, balloon.title, balloon.text, balloon.timeoutMs);
    FExitRequested = false;
    FCurrentTask = nullptr;
    UpdateTreeView();
    UpdateListView();
    UpdateTips();
    CheckState();
    Action("actToolsRecoverFiles")->setVisible(true);
    translateTopMenus();
    // Base for resizeEvent, so the next change of height scales the log panel from the size chosen
    // here.
    lastHeight_ = height();
    // Ticks from now until the window's destruction.
    scheduleTimer_->start();
    logUpdateTimer_->start();
    // Set last: until now event() ignores activations, so FormActivate cannot run on a window
    // without settings, lists and pictures.
    created_ = true;
}

// Recognises a menu by its design text, ampersand included, so it must run while the titles are
// still the designed ones. Once "Too&ls" has been replaced by another text, a later call no longer
// matches it.
void TVellumkeepMainForm::translateTopMenus()
{
    struct Caption {
        const char* design;
        const char* key;
        const char* english;
    };
    static const Caption captions[] = {
        {"&Task", "strTopMenuTask", "&Task"},          {"&View", "strTopMenuView", "&View"},
        {"&Options", "strTopMenuOptions", "&Options"}, {"Too&ls", "strTopMenuTools", "&Tools"},
        {"&Help", "strTopMenuHelp", "&Help"},          {"&Task Groups", "strTopMenuTaskGroups", "Task &Groups"},
        {"A&rrange Icons by", "strTopMenuArrangeIconsBy", "A&rrange Icons by"},
    };
    // Collects the top menus and the submenus directly inside them; menus nested deeper are not
    // reached.
    QList<QMenu*> menus;
    for (QAction* top : menuBar_->actions())
        if (QMenu* menu = top->menu()) {
            menus.append(menu);
            for (QAction* inner : menu->actions())
                if (inner->menu()) menus.append(inner->menu());
        }
    for (QMenu* menu : menus)
        for (const Caption& caption : captions)
            if (menu->menuAction()->text() == caption.design) {
                menu->setTitle(platform::toQString(GetLangString(caption.english, caption.key)));
                break;
            }
}

void TVellumkeepMainForm::FormActivate()
{
    // Runs at the first showing and again at each return from one of the program's own windows, so
    // the stored layout is read each time and not only once.
    LoadWindowLayout();
    actOtherTipsNextExecute();
    tasksListView_->setEnabled(true);
    if (GlobalSettings().FirstStart) {
        actToolsInitWizardExecute();
        GlobalSettings().FirstStart = false;
        PublishSettings();
    }
    setWindowTitle(platform::toQString(ApplicationTitle()));
}

void TVellumkeepMainForm::onActivated()
{
    // Only activations from the program itself count: the first showing and
    // a return from one of its own windows, never one from another program.
    if (!IsOwnActivation(firstShowing_, lastWasOurs_)) return;
    // Both flags are cleared before the work starts. FormActivate can open a window, such as the
    // wizard, whose focus sets lastWasOurs_ again; clearing afterwards would wipe that out. From
    // here on SaveWindowLayout stores the layout too.
    firstShowing_ = false;
    lastWasOurs_ = false;
    FormActivate();
}

bool TVellumkeepMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && created_) onActivated();
    if (event->type() == QEvent::StatusTip) {
        // The hint goes to the third status panel, and returning true keeps QMainWindow from
        // handling the event as well.
        ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TVellumkeepMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
}

// ---- Settings and layout ----

void TVellumkeepMainForm::ApplyWindowSettings()
{
    // Pushes the settings into the widgets. It runs at creation and after each stored layout is
    // loaded, so nothing in it may depend on being the first call.
    const TGlobalSettings& s = GlobalSettings();
    tasksListView_->SetViewStyle(s.ViewStyle);
    FSortColumn = s.SortColumn;
    TTaskListModel* model = tasksListView_->Model();
    // The previously marked column is not known here, so all six marks are cleared before one is
    // set.
    for (int c = 0; c < 6; ++c) model->ClearSortMark(c);
    model->SetSortMark(FSortColumn, s.SortOrderAZ);
    const int taskWidths[6] = {s.ViewSizeName,    s.ViewSizeType,   s.ViewSizeLastRun,
                               s.ViewSizeNextRun, s.ViewSizeSource, s.ViewSizeDestination};
    QTreeView* details = tasksListView_->Details();
    const int taskFitted[6] = {0, TaskColumnWidth(1), TaskColumnWidth(2), TaskColumnWidth(3), 0, 0};
    for (int c = 0; c < 6; ++c) {
        const int width = DefaultColumnWidth(taskWidths[c], kTaskColumnDesignWidths[c], taskFitted[c]);
        // DefaultColumnWidth answers with pixels or with one of two markers, which have to be
        // sorted out before the value is used as a width.
        if (width == kFitContents)
            details->resizeColumnToContents(c);
        else if (width == kFitHeader)
            details->setColumnWidth(c, details->header()->sectionSizeHint(c));
        else
            details->setColumnWidth(c, width);
    }
    const int logWidths[4] = {s.LogViewSizeNum, s.LogViewSizeDate, s.LogViewSizeTime, s.LogViewSizeEvent};
    const int logFitted[5] = {0, 0, platform::ui::ColumnWidthForTexts(*logView_, 2, dateSamples(platform::formatLocalDate)),
                              platform::ui::ColumnWidthForTexts(*logView_, 3, dateSamples(platform::formatLocalTime)), 0};
    // Column 0 of the log view has no stored width, so the loop starts at 1. The settings array is
    // read at c - 1, the other two at c: the date in column 2 takes logWidths[1] and logFitted[2].
    for (int c = 1; c <= 4; ++c) {
        const int width = DefaultColumnWidth(logWidths[c - 1], kLogColumnDesignWidths[c], logFitted[c]);
        if (width == kFitContents)
            logView_->resizeColumnToContents(c);
        else if (width == kFitHeader)
            logView_->setColumnWidth(c, logView_->header()->sectionSizeHint(c));
        else
            logView_->setColumnWidth(c, width);
    }
    // The window has its size once created (the first size is fitted there).
    if (created_) fitTaskColumns(width());
    trayIcon_->SetVisible(!s.StartupHideTrayIcon);
}

// Measures the texts a column can be expected to hold, not the rows now in the list, so the width
// stays the same whatever tasks exist.
int TVellumkeepMainForm::TaskColumnWidth(int column) const
{
    QStringList texts;
    switch (column) {
    case 1: texts = qStrings(AllActionCaptions()); break;
    case 2: texts = dateSamples(platform::formatLocalDateTime); break;  // wider than "Never"
    case 3: texts = dateSamples(platform::formatLocalDateTime) + qStrings(UntimedNextRunCaptions()); break;
    // The name and the two paths have no typical text and get their design width; an index outside
    // 0 to 5 gives 0.
    default: return column >= 0 && column < 6 ? kTaskColumnDesignWidths[column] : 0;
    }
    return platform::ui::ColumnWidthForTexts(*tasksListView_->Details(), column, texts);
}

// Spreads the task columns over the given window width. It reads the widths the view has now, so
// these must have been applied before, as ApplyWindowSettings does.
void TVellumkeepMainForm::fitTaskColumns(int windowWidth)
{
    const TGlobalSettings& s = GlobalSettings();
    const int stored[6] = {s.ViewSizeName,    s.ViewSizeType,   s.ViewSizeLastRun,
                           s.ViewSizeNextRun, s.ViewSizeSource, s.ViewSizeDestination};
    QTreeView* details = tasksListView_->Details();
    std::vector<int> widths;
    std::vector<bool> kept;
    int columns = 0;
    for (int c = 0; c < 6; ++c) {
        widths.push_back(details->columnWidth(c));
        // The user's widths stay, and so do Type, Last Run and Next Run,
        // fitted to their texts; the name and the paths share the rest.
        const bool usersOwn = ColumnWidthFromSetting(stored[c], kTaskColumnDesignWidths[c]) != kTaskColumnDesignWidths[c];
        const bool fittedToItsTexts = c >= 1 && c <= 3;
        kept.push_back(usersOwn || fittedToItsTexts);
        columns += widths.back();
    }
    // The difference in brackets is what the window needs besides the columns. With columns of 900
    // in all and ColumnsWindowWidth() at 1150 that is 250; a window 1000 wide leaves 750, so the
    // columns are asked to shrink by 150 together.
    const int room = windowWidth - (ColumnsWindowWidth() - columns);
    const std::vector<int> fitted = FitColumnWidths(widths, kept, room, kLeastFittedColumnWidth);
    for (int c = 0; c < 6; ++c)
        if (fitted[static_cast<std::size_t>(c)] != widths[static_cast<std::size_t>(c)])
            details->setColumnWidth(c, fitted[static_cast<std::size_t>(c)]);
}

// The window width at which all columns show whole. It counts the groups panel at its design
// width, not its present one, so dragging that splitter does not change the result.
int TVellumkeepMainForm::ColumnsWindowWidth() const
{
    const QTreeView* details = tasksListView_->Details();
    int columns = 0;
    for (int c = 0; c < 6; ++c) columns += details->columnWidth(c);
    // Room for the scroll bar a long list shows.
    const int scrollBar = details->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, details);
    return kGroupsPanelDesignWidth + groupsSplitter_->handleWidth() + 2 * details->frameWidth() + scrollBar + columns;
}

// Without a screen the rectangle is invalid and measures 0 by 0; ApplyLayout tests for that before
// it uses the area.
QRect TVellumkeepMainForm::AvailableScreenArea() const
{
    return screen() ? screen()->availableGeometry() : QRect();
}

TMainLayout TVellumkeepMainForm::CurrentLayout() const
{
    TMainLayout layout;
    TWindowPlacement& p = layout.Placement;
    // The flags and the minimised and maximised positions are not read from the window. They are
    // the values ApplyLayout last took from the stored placement, carried along so that a save
    // writes them back unchanged.
    p.Flags = flags_;
    const Qt::WindowStates states = windowState();
    // Minimised is tested first, because a window minimised from the maximised state carries both
    // bits.
    p.ShowCmd = ShowCmdOf(states & Qt::WindowMinimized   ? TWindowShowState::Minimized
                          : states & Qt::WindowMaximized ? TWindowShowState::Maximized
                                                         : TWindowShowState::Normal);
    p.MinX = minX_;
    p.MinY = minY_;
    p.MaxX = maxX_;
    p.MaxY = maxY_;
    // While the window is maximised or minimised this is the place it returns to, so a restart
    // does not take the full screen for the normal size.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    p.Left = normal.x();
    p.Top = normal.y();
    // Left plus width, not QRect::right(), which is one less. With x 100 and width 800 this stores
    // 900, and ApplyLayout gets 900 - 100 = 800 back; 899 would lose a pixel at each save.
    p.Right = normal.x() + normal.width();
    p.Bottom = normal.y() + normal.height();
    layout.GroupsPanelWidth = groupsPanel_->width();
    // isHidden tells whether the panel itself was hidden. isVisible would be false for every panel
    // while the window sits in the tray, and all of them would be stored as switched off.
    layout.GroupsPanelVisible = !groupsPanel_->isHidden();
    layout.LogPanelHeight = logPanelHeight();
    layout.ToolbarVisible = !mainToolBar_->isHidden();
    layout.LogPanelVisible = !logPanel_->isHidden();
    layout.TipsPanelVisible = !tipsPanel_->isHidden();
    layout.StatusBarVisible = !statusBar_->isHidden();
    return layout;
}

void TVellumkeepMainForm::ApplyLayout(const TMainLayout& layout)
{
    const TWindowPlacement& p = layout.Placement;
    flags_ = p.Flags;
    minX_ = p.MinX;
    minY_ = p.MinY;
    maxX_ = p.MaxX;
    maxY_ = p.MaxY;
    // Right and Bottom lie one past the last pixel, as CurrentLayout writes them. An empty or
    // negative rectangle leaves the window where it is.
    QRect normal(p.Left, p.Top, p.Right - p.Left, p.Bottom - p.Top);
    if (normal.width() > 0 && normal.height() > 0) {
        // A rectangle off every screen moves onto the primary one.
        bool onScreen = false;
        for (QScreen* screen : QGuiApplication::screens())
            onScreen = onScreen || screen->availableGeometry().intersects(normal);
        if (!onScreen && QGuiApplication::primaryScreen())
            normal.moveTopLeft(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
        setGeometry(normal);
        // A place kept from a larger screen, or a title bar above the screen
        // (the place a window ended before its showing kept), would leave
        // the close button and the title bar out of reach.
        const QRect area = AvailableScreenArea();
        if (area.isValid()) {
            const QRect frame = frameGeometry();
            const QRect inner = geometry();
            // Thickness of the title bar and borders on each side: a frame starting at 100 with
            // its contents at 130 has a top margin of 30. Before the window system has framed the
            // window these can be 0.
            const TFrameMargins margins{inner.left() - frame.left(), inner.top() - frame.top(),
                                        frame.right() - inner.right(), frame.bottom() - inner.bottom()};
            const TWindowRect fitted =
                FitToScreenArea({normal.x(), normal.y(), normal.width(), normal.height()}, margins,
                                {area.x(), area.y(), area.width(), area.height()});
            setGeometry(fitted.Left, fitted.Top, fitted.Width, fitted.Height);
        }
    }
    switch (ShowStateOf(p.ShowCmd)) {
    case TWindowShowState::Minimized: setWindowState(Qt::WindowMinimized); break;
    case TWindowShowState::Maximized: setWindowState(Qt::WindowMaximized); break;
    case TWindowShowState::Hidden:
    case TWindowShowState::Normal: setWindowState(Qt::WindowNoState); break;
    }

    // Moves the divider without changing the sum: {200, 600} with a stored width of 250 becomes
    // {250, 550}. A stored width of 3 or less is ignored, and the tasks keep at least 1 pixel.
    QList<int> sizes = groupsSplitter_->sizes();
    if (sizes.size() == 2 && layout.GroupsPanelWidth > 3) {
        const int total = sizes[0] + sizes[1];
        sizes[0] = layout.GroupsPanelWidth;
        sizes[1] = std::max(total - layout.GroupsPanelWidth, 1);
        groupsSplitter_->setSizes(sizes);
    }
    // Stored visibility can only hide a panel here, never show one, so a panel the user has hidden
    // since the last save stays hidden when the layout is loaded again. The four checks below work
    // the same way.
    if (!layout.GroupsPanelVisible && !groupsPanel_->isHidden()) SetGroupsPanelShown(false);
    const int topBars = topBarsPanel_->sizeHint().height();
    // Done before the log panel may be hidden below, as a splitter reports size 0 for a hidden
    // child. The stored height is first limited to what fits this window between its top and
    // bottom panels.
    setLogPanelHeight(
        LimitLogPanelHeight(layout.LogPanelHeight, height(), topBars, centralBottomPanel_->height()));
    if (!layout.ToolbarVisible && !mainToolBar_->isHidden()) SetToolbarShown(false);
    if (!layout.LogPanelVisible && !logPanel_->isHidden()) SetLogPanelShown(false);
    if (!layout.TipsPanelVisible && !tipsPanel_->isHidden()) SetTipsPanelShown(false);
    if (!layout.StatusBarVisible && !statusBar_->isHidden()) SetStatusBarShown(false);
}

void TVellumkeepMainForm::LoadWindowLayout()
{
    // Starts from the layout on screen; when nothing can be loaded the function leaves before
    // changing the window.
    TMainLayout layout = CurrentLayout();
    if (!LoadMainLayout(layout)) return;
    ApplyLayout(layout);
    // After the layout, since fitting the task columns uses the width the window has just been
    // given.
    ApplyWindowSettings();
}

SaveResult TVellumkeepMainForm::SaveWindowLayout()
{
    // The stored place is taken at the first activation; a window ended
    // before it (an own start told to end at once) holds nothing to keep.
    if (firstShowing_) return {};
    return SaveMainLayout(CurrentLayout());
}

// Also 0 while the panel is hidden, because QSplitter counts hidden children as 0.
int TVellumkeepMainForm::logPanelHeight() const
{
    const QList<int> sizes = logSplitter_->sizes();
    return sizes.size() == 2 ? sizes[1] : 0;
}

// Takes the height from the upper part and keeps the sum: with 700 in all, asking for 200 gives
// {500, 200} if 200 is not below the floor. A smaller request is raised to the floor, and the
// upper part keeps at least 1 pixel.
void TVellumkeepMainForm::setLogPanelHeight(int height)
{
    QList<int> sizes = logSplitter_->sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    sizes[1] = std::max(height, kLogPanelFloor);
    sizes[0] = std::max(total - sizes[1], 1);
    logSplitter_->setSizes(sizes);
}

void TVellumkeepMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (lastHeight_ > 0 && height() != lastHeight_ && !logPanel_->isHidden())
        setLogPanelHeight(ScaleLogPanelHeight(logPanelHeight(), lastHeight_, height()));
    // Updated even when the log is hidden and nothing was scaled, so the first resize after it is
    // shown again starts from the true height.
    lastHeight_ = height();
}

// Like the four setters after it, changes the panel and its menu action together, so the check
// mark is right whether the user or ApplyLayout asked. setChecked does not emit triggered, so a
// handler on that signal is not run again.
void TVellumkeepMainForm::SetGroupsPanelShown(bool shown)
{
    groupsPanel_->setVisible(shown);
    Action("actViewTaskGroups")->setChecked(shown);
}

void TVellumkeepMainForm::SetToolbarShown(bool shown)
{
    mainToolBar_->setVisible(shown);
    Action("actViewToolBar")->setChecked(shown);
}

void TVellumkeepMainForm::SetLogPanelShown(bool shown)
{
    logPanel_->setVisible(shown);
    Action("actViewLog")->setChecked(shown);
}

void TVellumkeepMainForm::SetTipsPanelShown(bool shown)
{
    tipsPanel_->setVisible(shown);
    // The new state comes from the argument for the part being changed and from the widget for the
    // other part; SetStatusBarShown does the same the other way round.
    centralBottomPanel_->setFixedHeight(CentralBottomPanelHeight(shown, !statusBar_->isHidden()));
    Action("actViewTips")->setChecked(shown);
}

void TVellumkeepMainForm::SetStatusBarShown(bool shown)
{
    statusBar_->setVisible(shown);
    centralBottomPanel_->setFixedHeight(CentralBottomPanelHeight(!tipsPanel_->isHidden(), shown));
    Action("actViewStatusBar")->setChecked(shown);
}

bool TVellumkeepMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // An event used up here goes no further and stores no widths. All others pass on to their
    // widget; storing widths is only a side effect.
    if (treeAndListEvent(watched, event)) return true;
    // A drag on a header resizes after this filter saw its move: the
    // release brings the last width.
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease)
        storeColumnWidths(watched);
    return QMainWindow::eventFilter(watched, event);
}

// Copies all widths of the list the mouse is over into GlobalSettings, whether the user or the
// program set them; SaveAllSettings writes them to file later. Any other surface changes nothing.
// The pointer arrays have to keep the order of the columns.
void TVellumkeepMainForm::storeColumnWidths(QObject* surface)
{
    TGlobalSettings& s = GlobalSettings();
    const auto over = [surface](QTreeView* list) {
        return surface == list->viewport() || surface == list->header()->viewport();
    };
    if (over(tasksListView_->Details())) {
        QTreeView* d = tasksListView_->Details();
        std::int32_t* widths[6] = {&s.ViewSizeName,    &s.ViewSizeType,   &s.ViewSizeLastRun,
                                   &s.ViewSizeNextRun, &s.ViewSizeSource, &s.ViewSizeDestination};
        for (int c = 0; c < 6; ++c) *widths[c] = d->columnWidth(c);
    } else if (over(logView_)) {
        std::int32_t* widths[4] = {&s.LogViewSizeNum, &s.LogViewSizeDate, &s.LogViewSizeTime, &s.LogViewSizeEvent};
        for (int c = 1; c <= 4; ++c) *widths[c - 1] = logView_->columnWidth(c);
    }
}

void TVellumkeepMainForm::SaveAllSettings()
{
    // Both results live outside the callbacks, so they can be shown after the transaction has
    // ended.
    SaveResult settings;
    SaveResult tasks;
    const bool onFile = platform::ui::SaveSettingsOrKeepAside("Vellumkeep", [&](bool keptAside) {
        // Starts clean, so that a repeated run of this callback does not carry over a failure of
        // the run before; settings is assigned anew by SaveWindowLayout.
        tasks = {};
        const SaveResult committed = SaveInOneTransaction([&] {
            settings = SaveWindowLayout();
            if (TMainData* data = MainData()) tasks = data->SaveTasks(keptAside);
            // The selection goes into the settings before they are published and saved, or the
            // file would hold the previous one. With no group or task selected the earlier value
            // stays.
            const std::string group = GetSelectedGroupName();
            if (!group.empty()) GlobalSettings().CurrentGroup = group;
            if (FCurrentTask) GlobalSettings().CurrentProject = FCurrentTask->ID;
            PublishSettings();
            settings.add(SaveSettings());
            // Failures of the single parts are kept in settings and tasks and not passed to the
            // transaction, so committed stands apart from them and is added to both afterwards.
            return SaveResult{};
        });
        // Neither part is on file when the commit failed.
        tasks.add(committed);
        settings.add(committed);
    });
    lastSaveFailed_ = !onFile || !settings.ok() || !tasks.ok();
    // Settings kept aside were told with the file that holds them.
    if (!onFile) return;
    ShowSaveFailure(tasks);
    // One database error is told once.
    if (settings.failure != tasks.failure) ShowSaveFailure(settings, "settings");
}

void TVellumkeepMainForm::ShowPreferences(int page, int preselect)
{
    if (ShowPreferencesDialog(page, preselect)) SaveAllSettings();
}

bool TVellumkeepMainForm::ShowPreferencesDialog(int page, int preselect)
{
    // Lets the preferences dialog register the program's hot key again without knowing this
    // window's class. It lives on the stack, so the pointer passed below is good only until this
    // function returns.
    struct THotKeys : TMainWindowHotKeys {
        explicit THotKeys(TVellumkeepMainForm& window) : window(window) {}
        void MainWindowHoyKeysActivate() override { window.MainWindowHoyKeysActivate(); }
        TVellumkeepMainForm& window;
    } hotKeys(*this);
    // The member of the same name hides the free function, so the :: is needed to reach it.
    return ::ShowPreferencesDialog(page, trayIcon_.get(), preselect, &hotKeys);
}

void TVellumkeepMainForm::MainWindowHoyKeysActivate()
{
    HotKeyRegistrar* registrar = MainHotKeyRegistrar();
    if (!registrar) return;
    // Released before anything else is decided, so a key that was changed or switched off does not
    // stay registered, and repeated calls do not collide with the program's own earlier
    // registration.
    registrar->UnregisterHotKey(kProgramHotKeyId);
    if (!registrar->IsSupported()) return;
    const TGlobalSettings& s = GlobalSettings();
    // A shortcut of 0 means none was chosen. If registering fails below, the user is told and the
    // program goes on without the key.
    if (!s.StartupHotKeyUse || s.StartupHotKey == 0) return;
    std::uint16_t key = 0;
    unsigned modifiers = 0;
    ShortCutToHotKey(s.StartupHotKey, key, modifiers);
    if (!registrar->RegisterHotKey(kProgramHotKeyId, modifiers, key))
        platform::ui::showMessage(GetLangString("Error", "strError"),
                                  GetLangString("Hoy key registering failed!", "strTaskPropHotKeyRegFail"),
                                  platform::ui::MessageIcon::Error);
}

void TVellumkeepMainForm::ShowHint(const QString& hint)
{
    // Qt sends an empty hint when the mouse leaves an item; the panel then shows the standing
    // status text again.
    statusPanels_[2]->setText(hint.isEmpty() ? platform::toQString(FStatusText) : hint);
}

void TVellumkeepMainForm::ShowTrayBalloon(TBalloonIcon icon, const std::string& title, const std::string& text,
                                          int timeoutMs)
{
    // While the icon is hidden a balloon is dropped, not kept for later.
    if (trayIcon_->IsVisible()) trayIcon_->ShowBalloon(icon, title, text, timeoutMs);
}

// ---- Closing ----

bool TVellumkeepMainForm::ConfirmExit()
{
    // Without the :: this would call itself without end.
    return ::ConfirmExit();
}

// False means the window lives on, either hidden in the tray or because the user declined, and
// closeEvent then ignores the event. After true FExitRequested is set, so a further close is no
// longer turned into hiding.
bool TVellumkeepMainForm::FormCloseQuery()
{
    // Without a tray the close ends the program, as any other program's does.
    if (!GlobalSettings().StartupShutDownAtClose && !FExitRequested && platform::ui::systemTrayAvailable()) {
        hide();
        return false;
    }
    if (!ConfirmExit()) return false;
    FExitRequested = true;
    return true;
}

void TVellumkeepMainForm::closeEvent(QCloseEvent* event)
{
    // At a session end the question was already settled in HandleQueryEndSession, so it is neither
    // asked again nor answered by hiding in the tray.
    if (!endingSession_ && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormDestroy();
    event->accept();
    // Called last, when the settings are saved and the event is accepted.
    if (OnClosed) OnClosed();
}

void TVellumkeepMainForm::FormDestroy()
{
    // exchange returns the old value, so only the first call gets past this line. closeEvent and
    // EndNow can both arrive here, and a second save after the shut-down would be out of place.
    if (std::exchange(destroyed_, true)) return;
    FreeLanguageFile();
    // Stopped before saving: a failure box shown by SaveAllSettings runs its own event loop, in
    // which the timers could otherwise still fire.
    scheduleTimer_->stop();
    logUpdateTimer_->stop();
    SaveAllSettings();
    // Later failures of the shut-down are not shown as message boxes.
    platform::ui::installMessageBoxes(nullptr);
}

void TVellumkeepMainForm::EndNow()
{
    FExitRequested = true;
    // Set before the questions below are cancelled, so a close event arriving meanwhile goes
    // through without asking.
    endingSession_ = true;
    // First: an alert a run waits on then returns to a run that stops.
    if (TMainData* data = MainData()) data->StopGroup(TMainData::AllTasksText());
    // Each open question gets the answer its Cancel button gives; what asked
    // it goes on once this returns, and any window opened after ends at once.
    for (int left = 64; left > 0; --left) {
        // Takes the active modal window first; once it is closed the next one beneath becomes
        // active. The count of 64 ends the loop if a window stays open in spite of this.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->hide();
    }
    // The close under way (its question just cancelled) would not end the
    // program, and a close now would not even start: saved here instead,
    // with a failure told on standard error, as nobody waits for a box now.
    platform::ui::installMessageBoxes(nullptr);
    FormDestroy();
    // Only asks the event loop to end: control still returns to the caller and to whatever opened
    // the cancelled windows.
    QCoreApplication::exit(0);
}

bool TVellumkeepMainForm::HandleQueryEndSession(bool interactionAllowed)
{
    // Saved before the wait and the question, so the settings are on file even if the program is
    // ended during either.
    SaveAllSettings();
    if (TMainData* data = MainData()) {
        data->RunAtSystemShutdown();
        // Task ends wake the loop through CheckState.
        if (data->IsGroupRunning(TMainData::AllTasksText())) {
            // A nested loop keeps the window and its timers working while tasks finish. It is
            // entered only while a task runs, since without a task end nothing would wake it, and
            // sessionWait_ is cleared because it points to this local object.
            QEventLoop wait;
            sessionWait_ = &wait;
            wait.exec();
            sessionWait_ = nullptr;
        }
    }
    FExitRequested = true;
    // The close query's confirmation, only where the user may be asked; No
    // refuses the end of the session.
    if (interactionAllowed && !ConfirmExit()) {
        // Taken back, so that after a refused session end the close button hides the window in the
        // tray again where that is set.
        FExitRequested = false;
        return false;
    }
    // Lets the close that AnswerSessionEnd makes next pass without a second question.
    endingSession_ = true;
    return true;
}

bool AnswerSessionEnd(TVellumkeepMainForm& form, SessionEndRequest& request)
{
    // Asked once and remembered, because Release belongs only to a permission that was granted. It
    // is given back as soon as the question is over, before the session end is cancelled or the
    // window closed.
    const bool interaction = request.AllowsInteraction();
    const bool goOn = form.HandleQueryEndSession(interaction);
    if (interaction) request.Release();
    if (!goOn)
        request.Cancel();
    else
        form.close();
    return goOn;
}
