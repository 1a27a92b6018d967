/*
 * Runs the main window: it builds menus, toolbar, status bar and the splitter with the explore
 * view and bottom panes, then routes everything through two switches. Menu and toolbar clicks are
 * posted as command messages; handleMessage passes them to OnCommand, and whatever neither switch
 * knows goes on to the explore view. Command states and progress are refreshed at idle time, and a
 * timer also moves the progress bar and commits pending results. The application's settings block
 * is the shared record of which bars and bottom pane are shown.
 */
#include "recovery/ui/frame/MainFrame.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "platform/ui/widgets/PaneContainer.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/app/Languages.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/frame/LogView.h"

namespace recovery::ui {
namespace {

constexpr int kReadyId = 57345;
constexpr int kAbortingId = 57112;
constexpr int kAbortedId = 57113;
constexpr int kFiltersTitleId = 141;
constexpr int kLegendTitleId = 190;
constexpr int kDataViewerTitleId = 369;
constexpr int kMenuIconSize = 16;
constexpr int kToolIconSize = 24;
constexpr int kSeparatorWidth = 8;

QString text(int id)
{
    return QString::fromStdString(GetTranslatedString(id));
}

// The size is part of the resource name, so a picture must exist in each size that is asked for.
QIcon frameIcon(int number, int size)
{
    return QIcon(QStringLiteral(":/icons/frame/ICON_%1_%2.png").arg(number).arg(size));
}

// The toolbar's picture with its grey copy as the disabled one.
QIcon toolIcon(int number)
{
    const QPixmap normal(QStringLiteral(":/icons/frame/ICON_%1_%2.png").arg(number).arg(kToolIconSize));
    QIcon icon(normal);
    icon.addPixmap(QPixmap::fromImage(MakeGrayIcon(normal.toImage())), QIcon::Disabled);
    return icon;
}

// Stands in for a bottom pane whose factory is empty, so the rest of the frame can show, hide and
// size it without testing for null.
platform::ui::CPaneContainer* placeholderPane(QWidget* parent, const QString& title, const char* name)
{
    auto* pane = new platform::ui::CPaneContainer(title, platform::ui::kPaneVertical, parent);
    pane->setObjectName(QString::fromLatin1(name));
    pane->SetClient(new QWidget(pane));
    return pane;
}

// The ids OnCommand hands to the application's help; a help command missing here would go on to
// the command switch and from there to the explore view.
bool isHelpCommand(int id)
{
    switch (id) {
    case frame_commands::kHelpContents:
    case frame_commands::kRecoveryGuide:
    case frame_commands::kSearchHelp:
    case frame_commands::kWebSite:
    case frame_commands::kHelpOther1:
    case frame_commands::kHelpOther2:
        return true;
    default:
        return false;
    }
}

// The ids OnCommand turns into a settings call, passing the id along so that the application knows
// which one was chosen.
bool isSettingsCommand(int id)
{
    switch (id) {
    case frame_commands::kSettings:
    case frame_commands::kCommonSettings:
    case frame_commands::kConfirmations:
    case frame_commands::kTemporaryFolder:
    case frame_commands::kDriveAccess:
    case frame_commands::kInterfaceLanguage:
    case frame_commands::kLogging:
    case frame_commands::kFileTypes:
        return true;
    default:
        return false;
    }
}

// The items a check-box click reads, taken from the tree before the store is
// locked (the tree takes the store's lock to read), and the state pictures
// the click sets, handed to the tree afterwards.
class CheckSnapshot final : public CheckableTree {
public:
    // Records the item with its children, its parent with all of the parent's children, and the
    // ancestors above that without theirs. Asking for the children of a higher ancestor therefore
    // gives an empty list.
    CheckSnapshot(const FilesTreePane& tree, TreeItem item)
    {
        take(tree, item, true);
        for (TreeItem up = tree.Parent(item); up; up = tree.Parent(up)) take(tree, up, up == tree.Parent(item));
    }

    FoundObject* ObjectOf(TreeItem item) const override { return find(objects_, item, static_cast<FoundObject*>(nullptr)); }
    TreeItem ParentOf(TreeItem item) const override { return find(parents_, item, TreeItem{0}); }
    std::vector<TreeItem> ChildrenOf(TreeItem item) const override { return find(children_, item, std::vector<TreeItem>{}); }
    // Only notes the picture; if one item is set twice, the last picture counts.
    void SetStateImage(TreeItem item, int image) override { images[item] = image; }

    std::map<TreeItem, int> images;

private:
    // An item that was not recorded gives the fallback value, so no lookup reaches back to the
    // live tree while the store is locked.
    template <class Map, class Value>
    static Value find(const Map& map, TreeItem item, Value none)
    {
        const auto it = map.find(item);
        return it == map.end() ? none : it->second;
    }
    void take(const FilesTreePane& tree, TreeItem item, bool withChildren)
    {
        objects_[item] = tree.ObjectOf(item);
        parents_[item] = tree.Parent(item);
        if (!withChildren) return;
        children_[item] = tree.Children(item);
        // The children's objects are recorded too, but not their own parents or children.
        for (TreeItem child : children_[item]) objects_[child] = tree.ObjectOf(child);
    }

    std::map<TreeItem, FoundObject*> objects_;
    std::map<TreeItem, TreeItem> parents_;
    std::map<TreeItem, std::vector<TreeItem>> children_;
};

}  // namespace

// Created at the first call, so registration works whatever order the program's static objects
// start in. The reference lets callers fill in the entries.
FramePaneFactories& RegisteredFramePanes()
{
    static FramePaneFactories panes;
    return panes;
}

FrameDialogs& RegisteredFrameDialogs()
{
    static FrameDialogs dialogs;
    return dialogs;
}

// The order of the build steps matters: the toolbar takes its tool tips from the menus, the log
// needs the status bar's list, and the bottom pane can be shown only after buildClient has made
// it. Signals, timers and the idle hook are connected once all of these widgets exist.
CMainFrame::CMainFrame(CApp& app, CLocalComputer& computer, int mode, const ExplorePaneFactories& explorePanes,
                       const FramePaneFactories& framePanes, FrameDialogs dialogs)
    : app_(app), computer_(computer), mode_(mode), dialogs_(std::move(dialogs))
{
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QString::fromStdString(app_.BuildTitle()));
    ProgramSettingsBlock& settings = app_.Settings();
    // Set to 1 for the life of the window; closeEvent sets it to 0 before it stops the analysis.
    settings.Set(SettingsInt::SectorSearchAfterAnalysis, 1);

    buildMenus();
    buildToolBar();
    buildStatusBar();
    buildClient(explorePanes, framePanes);
    explore_->Tree().SetCheckBoxes(true);

    // The log gets its window before the first message is written below.
    app_.LogWindow(logView_);
    ShowProgress(false);

    for (int id : FrameStateCommands()) states_.AddCommand(id);
    // Each top-level menu is attached to the command states; entries without a submenu are
    // skipped.
    for (QAction* popup : menuBar()->actions())
        if (popup->menu()) states_.AttachTo(popup->menu(), CommandId, this);
    timer250_.setInterval(kProgressTimerMs);
    connect(&timer250_, &QTimer::timeout, this, &CMainFrame::onTimer250);
    timer2000_.setInterval(kRepaintTimerMs);
    connect(&timer2000_, &QTimer::timeout, this, &CMainFrame::onTimer2000);
    timer250_.start();
    timer2000_.start();

    ShowBottomPane(settings.Get(SettingsInt::MainFrameCommand32794));
    // Both bars as stored, like the bottom pane (they used to show whatever the flags said).
    toolBar_->setVisible(settings.Get(SettingsInt::ToolBarShown) != 0);
    statusBar()->setVisible(settings.Get(SettingsInt::StatusBarShown) != 0);
    // After the application's own idle work, which was connected first.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        idleConnection_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CMainFrame::OnIdle);
    app_.SetMainWindow(this);
    computer_.Log().Info("Program running.");
    // Posted, because the outer splitter's height is not settled until the window has been laid
    // out.
    PostAppMessage(this, {.id = kMsgLayoutPanes});

    // Menu and toolbar are registered before the language is selected, so that the selection finds
    // them.
    app_.Languages().RegisterMenu("MainMenu", menuBar());
    app_.Languages().RegisterToolBar("MainToolBar", toolBar_);
    app_.Languages().SelectLanguage(settings.Get(SettingsInt::LanguageIndex));

    // The default size is cut to the screen's available area and then centred in it. Without a
    // primary screen only the size is set.
    QSize size(kDefaultWidth, kDefaultHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        size = size.boundedTo(area.size());
        resize(size);
        move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        resize(size);
    }
}

// The idle hook is cut first, so no refresh reaches a frame that is being torn down. The shared
// menu is a child of this frame and is withdrawn only if it is still this frame's; another frame
// may have set its own by then.
CMainFrame::~CMainFrame()
{
    disconnect(idleConnection_);
    if (app_.SharedMenu() == mainMenu_) app_.SetSharedMenu(nullptr);
}

// Without a current computer there is nothing to show, and the result is an empty ModeWindow.
ModeWindow CMainFrame::MakeModeWindow(CApp& app, int mode)
{
    CLocalComputer* computer = CLocalComputer::Current();
    if (!computer) return {};
    auto* frame = new CMainFrame(app, *computer, mode);
    ModeWindow window{frame, frame->LogView(), {}};
    // The computer is captured as a pointer and the application by reference, so both must outlive
    // the message loop. The frame itself is not used here and may be gone by then.
    window.afterLoop = [&app, computer] {
        // The engine's threads must not outlive the program under their volume.
        if (app.Settings().Get(SettingsInt::EndProcessOnQuit) != 0) return;
        // The local shared pointer keeps the volume alive while its threads are stopped and
        // joined.
        if (const auto volume = computer->CurrentVolume()) {
            if (app.Analysis().running.load() != 0) computer->StopAnalysis(volume, true);
            volume->JoinAnalysisThreads();
        }
    };
    return window;
}

// The popups are collected in one menu and the same submenus are then added to the menu bar. Both
// therefore share their actions, and a check mark or disabled state set on one shows in the other.
void CMainFrame::buildMenus()
{
    mainMenu_ = new QMenu(this);
    mainMenu_->setObjectName(QStringLiteral("Menu128"));
    AddPopups(*mainMenu_, MainMenuPopups());
    AddPopups(*mainMenu_, FrameMenuPopups());
    for (QAction* popup : mainMenu_->actions()) {
        QMenu* sub = popup->menu();
        if (!sub) continue;
        menuBar()->addMenu(sub);
        for (QAction* item : sub->actions()) {
            const int id = CommandId(item);
            // An icon number of 0 means the command has no picture.
            if (const int icon = MenuIconOf(id)) item->setIcon(frameIcon(icon, kMenuIconSize));
            // Accelerator table 128 works wherever the focus is in the frame.
            item->setShortcutContext(Qt::WindowShortcut);
            if (id == frame_commands::kSearch || id == frame_commands::kLegend || id == frame_commands::kToolBar || id == frame_commands::kStatusBar)
                item->setCheckable(true);
        }
        // Posting lets the menu's signal finish before the command runs, which matters for
        // commands that can delete this frame, such as a mode switch. Actions with id 0 carry no
        // command and are ignored.
        connect(sub, &QMenu::triggered, this, [this](QAction* action) {
            if (const int id = CommandId(action)) PostAppMessage(this, {.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(id)});
        });
    }
    app_.SetSharedMenu(mainMenu_);
}

void CMainFrame::buildToolBar()
{
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("59392"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(QSize(kToolIconSize, kToolIconSize));
    toolBar_->setStyleSheet(QStringLiteral("QToolBar::separator { width: %1px; }").arg(kSeparatorWidth));
    for (const ToolButton& button : MainToolBarButtons()) {
        // A command of 0 marks a separator in the button table.
        if (button.command == 0) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* action = toolBar_->addAction(toolIcon(button.icon), button.text ? QString::fromUtf8(button.text) : QString());
        SetCommandId(action, button.command);
        // The tip is the menu text without its mnemonic mark and outer blanks, so "&Search "
        // becomes "Search". A button whose command is in no menu keeps the default tip.
        if (QAction* item = MenuAction(button.command)) action->setToolTip(item->text().remove(QLatin1Char('&')).trimmed());
        if (auto* tool = qobject_cast<QToolButton*>(toolBar_->widgetForAction(action)))
            tool->setToolButtonStyle(button.text ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        if (button.command == frame_commands::kSearch) action->setCheckable(true);
        toolActions_[button.command] = action;
        // The id is copied into the lambda, since the loop's reference is gone by the time of a
        // click.
        connect(action, &QAction::triggered, this, [this, id = button.command] {
            PostAppMessage(this, {.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(id)});
        });
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
}

// The text and progress panes have fixed widths and no stretch, so the last pane, with the log
// list and its button, takes all remaining space. The first two are named by their pane numbers.
void CMainFrame::buildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("59393"));
    bar->setSizeGripEnabled(false);
    statusText_ = new QLabel(text(kReadyId), bar);
    statusText_->setObjectName(QString::number(kStatusPaneText));
    statusText_->setFixedWidth(kStatusTextWidth);
    bar->addWidget(statusText_);
    progress_ = new QProgressBar(bar);
    progress_->setObjectName(QString::number(kStatusPaneProgress));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(kProgressWidth);
    bar->addWidget(progress_);

    auto* last = new QWidget(bar);
    last->setObjectName(QStringLiteral("DefaultPane"));
    auto* row = new QHBoxLayout(last);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    logView_ = new CLogView(last);
    logButton_ = new QPushButton(QStringLiteral("..."), last);
    logButton_->setObjectName(QString::number(frame_commands::kLogButton));
    logButton_->setFlat(true);
    // The button is a square as high as the log list beside it.
    const int side = logView_->sizeHint().height();
    logButton_->setFixedSize(side, side);
    row->addWidget(logView_, 1);
    row->addWidget(logButton_);
    bar->addWidget(last, 1);
    // Called directly and not posted, unlike the menu and toolbar commands.
    connect(logButton_, &QPushButton::clicked, this, [this] { OnCommand(frame_commands::kLogButton); });
}

// The outer splitter receives explorer, legend and data viewer in this order, and OnArrangePanes
// gives its three sizes in the same order; changing one means changing the other.
void CMainFrame::buildClient(const ExplorePaneFactories& explorePanes, const FramePaneFactories& framePanes)
{
    outer_ = new QSplitter(Qt::Vertical, this);
    outer_->setObjectName(QStringLiteral("OuterSplitter"));
    inner_ = new QSplitter(Qt::Horizontal, outer_);
    inner_->setObjectName(QStringLiteral("InnerSplitter"));
    // The frame is passed as the host, so what the view posts to its host arrives in
    // handleMessage.
    explore_ = new CVolumeExploreView(computer_, inner_, this, explorePanes);
    inner_->addWidget(explore_);
    outer_->addWidget(inner_);

    const QString legendTitle = text(kLegendTitleId);
    const QString viewerTitle = text(kDataViewerTitleId);
    legend_ = framePanes.legend ? framePanes.legend(computer_, outer_, legendTitle)
                                : placeholderPane(outer_, legendTitle, "LegendPane");
    dataViewer_ = framePanes.dataViewer ? framePanes.dataViewer(computer_, outer_, viewerTitle)
                                        : placeholderPane(outer_, viewerTitle, "DataViewerPane");
    outer_->addWidget(legend_);
    outer_->addWidget(dataViewer_);
    // The user cannot drag the explorer down to nothing.
    outer_->setCollapsible(0, false);
    for (auto* pane : {legend_, dataViewer_})
        connect(pane, &platform::ui::CPaneContainer::commandSent, this,
                [this](int, platform::ui::CPaneContainer* sender) { OnPaneClose(sender); });
    // Both start hidden; ShowBottomPane later shows at most one of them, depending on the mode.
    legend_->setVisible(false);
    dataViewer_->setVisible(false);
    setCentralWidget(outer_);
}

// Looks one level deep, in the popups of the menu bar. The result is null when no item there has
// the command, so callers must test it.
QAction* CMainFrame::MenuAction(int command) const
{
    for (QAction* popup : menuBar()->actions()) {
        if (!popup->menu()) continue;
        for (QAction* item : popup->menu()->actions())
            if (CommandId(item) == command) return item;
    }
    return nullptr;
}

QAction* CMainFrame::ToolAction(int command) const
{
    const auto it = toolActions_.find(command);
    return it == toolActions_.end() ? nullptr : it->second;
}

bool CMainFrame::running() const
{
    return app_.Analysis().running.load() != 0;
}

// --- Messages and commands ---

bool CMainFrame::event(QEvent* event)
{
    // Every application message ends here as handled, whether or not handleMessage knew it, so
    // none reaches QMainWindow.
    if (const AppMessage* message = AppMessageEvent::messageOf(event)) {
        handleMessage(*message);
        return true;
    }
    return QMainWindow::event(event);
}

// The frame takes its own messages first and offers the rest to the explore view, whose answer
// becomes the result.
bool CMainFrame::handleMessage(const AppMessage& message)
{
    switch (message.id) {
    case kMsgStatusText:
        SetStatusText(static_cast<int>(message.wParam));
        return true;
    case kMsgAnalysisStopped:
        OnAnalysisStopped();
        return true;
    case kMsgLayoutPanes:
        OnArrangePanes();
        return true;
    case kMsgDrivesChanged:
        explore_->RefreshTree();
        return true;
    case kMsgTreeCheckToggled:
        // The tree item travels in lParam.
        OnToggleTreeCheck(static_cast<TreeItem>(message.lParam));
        return true;
    case kMsgLogLine:
        logView_->AddLine(message.text);
        return true;
    case kMsgCommand:
        OnCommand(static_cast<int>(message.wParam));
        return true;
    default:
        return explore_->HandleMessage(message);
    }
}

// Settings and help ids are tested as groups first, then the frame's own commands; anything else
// is the explore view's.
void CMainFrame::OnCommand(int id)
{
    ProgramSettingsBlock& settings = app_.Settings();
    if (isSettingsCommand(id)) {
        app_.ShowSettings(id);
        return;
    }
    if (isHelpCommand(id)) {
        app_.OnHelpCommand(id);
        return;
    }
    switch (id) {
    case kCmdExit:
        CApp::CloseTopWindow(this);
        return;
    case frame_commands::kSearch:
        OnToggleFind();
        return;
    case frame_commands::kFilters:
        // The active window becomes the owner, so the sheet lies above it; when no window of the
        // program is active, the frame is used.
        if (dialogs_.filters) dialogs_.filters(QApplication::activeWindow() ? QApplication::activeWindow() : this,
                                               text(kFiltersTitleId));
        return;
    case frame_commands::kLegend:
        // The value -1 asks ShowBottomPane to flip the stored state.
        ShowBottomPane(-1);
        return;
    case frame_commands::kToolBar: {
        // The stored flag decides here, and flag, bar and check mark are then set together so that
        // they agree.
        const bool show = settings.Get(SettingsInt::ToolBarShown) == 0;
        settings.Set(SettingsInt::ToolBarShown, show ? 1 : 0);
        toolBar_->setVisible(show);
        states_.UISetCheck(frame_commands::kToolBar, show);
        return;
    }
    case frame_commands::kStatusBar: {
        // isHidden reports an explicit hide and not whether the bar can be seen, so the answer
        // holds even when the frame itself is not visible.
        const bool show = statusBar()->isHidden();
        settings.Set(SettingsInt::StatusBarShown, show ? 1 : 0);
        statusBar()->setVisible(show);
        states_.UISetCheck(frame_commands::kStatusBar, show);
        return;
    }
    case frame_commands::kAbout:
        app_.ShowAbout();
        return;
    case frame_commands::kCreateVirtualDrive:
        OnCreateVirtualDrive();
        return;
    case kModeExplorer:
    case kModeWizard:
    case kModeDataViewer1:
    case kModeDataViewer2:
        OnSwitchMode(id);
        return;
    case frame_commands::kLogButton:
        computer_.Log().SaveAndShow();
        return;
    default:
        explore_->HandleCommand(id);
        return;
    }
}

// Runs each time the event loop is about to wait, so check marks follow the settings even when
// they were changed elsewhere. It must stay quick and must not wait for anything, or the whole
// window would lag.
void CMainFrame::OnIdle()
{
    const ProgramSettingsBlock& settings = app_.Settings();
    states_.UISetCheck(frame_commands::kToolBar, settings.Get(SettingsInt::ToolBarShown) != 0);
    states_.UISetCheck(frame_commands::kStatusBar, settings.Get(SettingsInt::StatusBarShown) != 0);
    states_.UISetCheck(frame_commands::kLegend, settings.Get(SettingsInt::MainFrameCommand32794) != 0);
    UpdateCommandStates();
    explore_->UpdateCommandStates();
    UpdateProgress();
}

void CMainFrame::UpdateCommandStates()
{
    CommandInputs inputs;
    inputs.volumeSelected = computer_.SelectedVolume() != nullptr;
    inputs.currentObject = explore_->Rules().CurrentObject() != nullptr;
    inputs.running = running();
    inputs.findShown = explore_->Rules().CurrentLayout() == explore_layouts::kFind;
    // The qualified name is needed: inside the class, the member of the same name would hide the
    // free function.
    recovery::ui::UpdateCommandStates(inputs, states_);
    applyStates();
}

// Menu and toolbar actions go into one list, so a command that appears in both gets the same state
// in both.
void CMainFrame::applyStates()
{
    QList<QAction*> actions = toolBar_->actions();
    for (QAction* popup : menuBar()->actions())
        if (popup->menu()) actions += popup->menu()->actions();
    states_.Apply(actions, CommandId);
}

void CMainFrame::UpdateProgress()
{
    ProgressInputs inputs;
    inputs.running = running();
    // Asking the volume for its file system can throw. The handler leaves the bar untouched, and
    // the next idle turn or timer tick tries again.
    try {
        if (inputs.running) {
            if (const auto volume = computer_.CurrentVolume()) inputs.fileSystemKind = volume->GetFileSystemKind();
            inputs.currentUnit = app_.Analysis().currentUnit.load();
            inputs.totalUnits = app_.Analysis().totalUnits.load();
        }
    } catch (const std::exception&) {
        return;  // the bar stays as it is
    }
    // Without a running analysis the inputs keep their defaults, apart from the running flag.
    const ProgressStep step = DecideProgress(inputs);
    if (!step.showBar) {
        // The hidden test avoids setting visibility and width again on every timer tick and idle
        // turn.
        if (!progress_->isHidden()) ShowProgress(false);
        SetStatusText(kReadyId);
        return;
    }
    if (progress_->isHidden()) ShowProgress(true);
    // A step without a position leaves the bar at its last value.
    if (step.position) progress_->setValue(*step.position);
}

// The width goes to 0 along with the visibility and is restored when the bar comes back.
bool CMainFrame::ShowProgress(bool show)
{
    progress_->setVisible(show);
    progress_->setFixedWidth(show ? kProgressWidth : 0);
    return show;
}

void CMainFrame::SetStatusText(int stringId, int pane)
{
    // Just the text pane, by its id or as number 1, takes a text; other pane numbers are ignored.
    if (pane == kStatusPaneText || pane == 1) statusText_->setText(text(stringId));
}

// With -1, a stored 0 becomes 1 and any other stored value becomes 0. The result is saved before
// the panes change, so OnArrangePanes and OnIdle read the same state. A nonzero value shows the
// data viewer in the two data viewer modes and the legend in the others.
void CMainFrame::ShowBottomPane(int value)
{
    ProgramSettingsBlock& settings = app_.Settings();
    if (value == -1) value = settings.Get(SettingsInt::MainFrameCommand32794) != 0 ? 0 : 1;
    settings.Set(SettingsInt::MainFrameCommand32794, value);
    states_.UISetCheck(frame_commands::kLegend, value != 0);
    const bool dataViewer = mode_ == kModeDataViewer1 || mode_ == kModeDataViewer2;
    legend_->setVisible(value != 0 && !dataViewer);
    dataViewer_->setVisible(value != 0 && dataViewer);
}

// Takes the mode from the application and divides the height between explorer, legend and data
// viewer. At 900 pixels the data viewer modes give 300, 0 and 600, the others 600, 300 and 0.
// Subtracting the third from the height, instead of computing two thirds, keeps the sum exact:
// 1000 splits into 333 and 667.
void CMainFrame::OnArrangePanes()
{
    const int mode = app_.SwitchMode(-1);
    const int height = outer_->height();
    const bool shown = app_.Settings().Get(SettingsInt::MainFrameCommand32794) != 0;
    if (mode == kModeDataViewer1 || mode == kModeDataViewer2) {
        mode_ = mode;
        // The pane of the other mode is hidden first, so the two are never shown together.
        legend_->setVisible(false);
        dataViewer_->setVisible(shown);
        outer_->setSizes({height / 3, 0, height - height / 3});
    } else {
        mode_ = mode;
        dataViewer_->setVisible(false);
        legend_->setVisible(shown);
        outer_->setSizes({height - height / 3, height / 3, 0});
    }
}

// Works as a switch on the explore view's current layout, so the button, the menu item and a
// closed find pane all end up in the same place.
void CMainFrame::OnToggleFind()
{
    const VolumeExploreRules& rules = explore_->Rules();
    if (rules.CurrentLayout() != explore_layouts::kFind) {
        explore_->ShowPanes(explore_layouts::kFind);
        return;
    }
    // Back to the pane shown before (the files list when there was none).
    explore_->ShowPanes(rules.PreviousLayout() != 0 ? 0 : explore_layouts::kFolder);
}

void CMainFrame::OnPaneClose(QWidget* pane)
{
    // Whatever the bottom pane holds, its close button hides it.
    if (pane == legend_ || pane == dataViewer_ || pane == outer_) {
        ShowBottomPane(0);
        return;
    }
    // Closing any other pane matters only while the find layout is shown, and then leaves it.
    if (explore_->Rules().CurrentLayout() == explore_layouts::kFind) OnToggleFind();
}

// Each stop can start the volume at the head of the queue, so queued volumes run one after another
// while the setting is on. The empty test has to come first, as front() needs an element.
void CMainFrame::OnAnalysisStopped()
{
    const auto queue = computer_.AnalysisQueue();
    if (!queue.empty() && app_.Settings().Get(SettingsInt::AnalyseQueuedVolumes) != 0)
        computer_.StartAnalysis(queue.front());
}

// Works in three steps: copy what the click needs from the tree, decide the new states under the
// volume's exclusive lock, then set the pictures after the lock is released. Reading the tree
// inside the locked block would wait for a lock this thread already holds.
void CMainFrame::OnToggleTreeCheck(TreeItem item)
{
    FilesTreePane& tree = explore_->Tree();
    if (!item) return;
    CheckSnapshot snapshot(tree, item);
    {
        // Declared before the lock, so it is destroyed after it: the volume cannot go away while
        // its store is still locked.
        const auto volume = tree.VolumeOf(item);
        std::unique_lock<std::shared_mutex> lock;
        // An item without a volume has no store to lock, and the toggle runs without one.
        if (volume) lock = volume->store.LockExclusive();
        ToggleTreeCheck(snapshot, item);
    }
    for (const auto& [changed, image] : snapshot.images) tree.SetStateImage(changed, image);
}

// Nothing happens without a selected volume. Otherwise the tree is rebuilt after the dialog
// returns, whatever its outcome.
void CMainFrame::OnCreateVirtualDrive()
{
    const auto volume = explore_->Rules().SelectedItemVolume();
    if (!volume) return;
    if (dialogs_.virtualDrive) dialogs_.virtualDrive(this, volume);
    explore_->Tree().Rebuild();
}

void CMainFrame::OnSwitchMode(int mode)
{
    // Switching the mode can delete this frame. The guarded pointer turns null in that case, and
    // no member may be touched after the call until it has been tested.
    QPointer<CMainFrame> self(this);
    app_.SwitchMode(mode);
    if (self) explore_->RefreshTree();
}

// Pending find results and file rows are committed here in batches. This does not depend on a
// running analysis, so rows that arrive just before its end still appear.
void CMainFrame::onTimer250()
{
    UpdateProgress();
    explore_->FindPane().CommitResults();
    explore_->FilesList().Commit();
}

void CMainFrame::onTimer2000()
{
    // Without an analysis the data does not change by itself, so the periodic repaint is skipped.
    if (!running()) return;
    explore_->update();
    for (QWidget* child : explore_->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractItemView*>(child)) child->update();
    }
}

// Shows the abort text, stops the analysis, deletes the temporary files and only then asks the
// application to quit. The analysis is stopped before the files are deleted, so that step comes
// after the engine has been told to end.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    computer_.Log().ShowStatus(kAbortingId, 1);
    SetStatusText(kAbortingId);
    app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 0);
    if (const auto volume = computer_.CurrentVolume()) computer_.StopAnalysis(volume, true);
    computer_.Log().InfoRes(kAbortedId);
    computer_.TryOpenRecovery().DeleteTempFiles();
    // A result of 0 refuses the close, and the window stays open.
    if (app_.QuitApplication() == 0) {
        event->ignore();
        return;
    }
    quitAccepted_ = true;
    event->accept();
}

}  // namespace recovery::ui
