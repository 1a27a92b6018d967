/*
 * Hosts the explore panes in one splitter and carries the traffic between them and
 * VolumeExploreRules. Pane signals and application messages go into the rules, which answer
 * through the ExploreViewHost methods implemented here: they swap panes, place the splitter, pass
 * messages on and report focus. The panes are created once and stay in the splitter; a layout
 * change only reorders, shows and hides them. Since the rules refer to the panes and the signal
 * handlers to the rules, construction goes panes, rules, connections.
 */
#include "recovery/ui/explore/VolumeExploreView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>

#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/VolumeInfoView.h"

namespace recovery::ui {
namespace {

QWidget* placeholderView(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(name, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The wait cursor while a handler reads the store.
struct WaitCursor {
    // Qt keeps override cursors on a stack, so each push needs exactly one pop; a copied
    // WaitCursor would pop twice.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// isAncestorOf is false for the widget itself, hence the separate equality test. No focus widget
// or no pane gives false.
bool isWithin(const QWidget* widget, const QWidget* pane)
{
    return widget && pane && (widget == pane || pane->isAncestorOf(widget));
}

}  // namespace

CVolumeExploreView::CVolumeExploreView(CLocalComputer& computer, QWidget* parent, QObject* host,
                                       const ExplorePaneFactories& factories, ExploreDialogs dialogs)
    : QWidget(parent), host_(host), self_(QtMessageTarget::For(this))
{
    setObjectName("VolumeExploreView");
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("ExploreSplitter");
    splitter_->setChildrenCollapsible(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);

    // An unset factory gets a placeholder, so the layouts have a widget for this pane either way.
    tree_ = factories.tree ? factories.tree(splitter_, this) : MakePlaceholderTree(splitter_);
    files_ = factories.filesList ? factories.filesList(splitter_, this) : MakePlaceholderList(splitter_, "FilesList");
    find_ = factories.findPane ? factories.findPane(splitter_, this) : MakePlaceholderFindPane(splitter_);
    volumeInfo_ = new CVolumeInfoView(splitter_);
    recycleBin_ = factories.recycleBin ? factories.recycleBin(splitter_, this)
                                       : placeholderView(splitter_, "RecycleBinView");
    myComputer_ = factories.myComputer ? factories.myComputer(splitter_, this)
                                       : placeholderView(splitter_, "MyComputerView");

    // The order matters: the tree lands at index 0 and the files list at 1, the two entries
    // applySplitterPosition sizes. The explicit hide keeps a pane hidden when the view itself is
    // shown.
    for (QWidget* pane : {tree_.widget, files_.widget, find_.criteria, find_.results,
                          static_cast<QWidget*>(volumeInfo_), recycleBin_, myComputer_}) {
        splitter_->addWidget(pane);
        pane->hide();
    }

    rules_ = std::make_unique<VolumeExploreRules>(
        computer, VolumeExploreRules::Panes{*tree_.pane, *files_.pane, *find_.pane},
        static_cast<ExploreViewHost&>(*this), std::move(dialogs));

    connectPane(tree_.notifier, ExplorePane::Tree);
    connectPane(files_.notifier, ExplorePane::FilesList);
    connectPane(find_.resultsNotifier, ExplorePane::FindResults);

    // The tree and the files list show first, the splitter at 200 pixels.
    tree_.widget->show();
    files_.widget->show();
    SetSplitterPosition(kSplitterAtCreation);
}

CVolumeExploreView::~CVolumeExploreView()
{
    // The rules stop the search before the panes they use go.
    rules_.reset();
}

// Copies the raw rules pointer into the handlers, so rules_ must be set before the first call. A
// pane without a notifier is left unconnected.
void CVolumeExploreView::connectPane(ExplorePaneSignals* notifier, ExplorePane pane)
{
    if (!notifier) return;
    VolumeExploreRules* rules = rules_.get();
    if (pane == ExplorePane::Tree) {
        connect(notifier, &ExplorePaneSignals::selectionChanged, this,
                [rules](TreeItem item) { rules->OnTreeSelChanged(item); }, Qt::DirectConnection);
        // The connection must be direct: the answer is written through prevent, which the emitter
        // reads as soon as the signal returns.
        connect(notifier, &ExplorePaneSignals::itemExpanding, this,
                [rules](TreeItem item, int action, bool* prevent) {
                    const WaitCursor wait;
                    const bool refused = rules->OnItemExpanding(item, action);
                    if (prevent) *prevent = refused;
                },
                Qt::DirectConnection);
    }
    if (pane == ExplorePane::FilesList) {
        connect(notifier, &ExplorePaneSignals::currentRowChanged, this,
                [rules](int row) { rules->OnListItemChanged(row); }, Qt::DirectConnection);
    }
    // Queued, so the pane has finished its own key handling before the rules act on the key.
    connect(notifier, &ExplorePaneSignals::keyAction, this, [rules, pane](int key) { rules->OnKeyAction(key, pane); },
            Qt::QueuedConnection);
    // The tree sends its focus message, the lists post theirs.
    connect(notifier, &ExplorePaneSignals::focused, this, [rules, pane] { rules->TrackFocus(pane); },
            pane == ExplorePane::Tree ? Qt::DirectConnection : Qt::QueuedConnection);
}

bool CVolumeExploreView::event(QEvent* event)
{
    // Ordinary events, such as those for children added during construction, skip the rules, which
    // do not exist yet at that point. A message the rules decline falls through to QWidget.
    if (const AppMessage* message = AppMessageEvent::messageOf(event)) {
        if (rules_->HandleMessage(*message)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void CVolumeExploreView::SetSplitterPosition(int pixels)
{
    pendingPosition_ = pixels;
    applySplitterPosition();
}

void CVolumeExploreView::applySplitterPosition()
{
    // Before the view has its size the splitter would share out any sizes
    // again, so the position waits for the first resize.
    if (!pendingPosition_ || splitter_->width() <= *pendingPosition_) return;
    // One entry per pane in splitter order, with zero for the hidden ones. For position 200, a
    // splitter 800 wide and a handle of 5, the left pane gets 200 and the right 595.
    QList<int> sizes(splitter_->count(), 0);
    sizes[0] = *pendingPosition_;
    sizes[1] = splitter_->width() - *pendingPosition_ - splitter_->handleWidth();
    splitter_->setSizes(sizes);
    pendingPosition_.reset();
}

// Once the waiting position has been applied this adds nothing, so later resizes leave a divider
// the user has dragged to the splitter.
void CVolumeExploreView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    applySplitterPosition();
}

// A position still waiting counts as the current one. isVisibleTo ignores whether the view itself
// is shown, so the left pane is found even before that.
int CVolumeExploreView::SplitterPosition() const
{
    if (pendingPosition_) return *pendingPosition_;
    const QList<int> sizes = splitter_->sizes();
    for (int i = 0; i < splitter_->count(); ++i) {
        if (splitter_->widget(i)->isVisibleTo(splitter_)) return sizes.value(i);
    }
    return 0;
}

QWidget* CVolumeExploreView::LeftPane() const
{
    return splitter_->count() > 0 ? splitter_->widget(0) : nullptr;
}

QWidget* CVolumeExploreView::RightPane() const
{
    return splitter_->count() > 1 ? splitter_->widget(1) : nullptr;
}

void CVolumeExploreView::ShowLayout(int layout)
{
    QWidget* left = tree_.widget;
    QWidget* right = files_.widget;
    // The volume and folder layouts, and any unknown number, keep the tree and files list set
    // above.
    switch (layout) {
    case explore_layouts::kFind:
        left = find_.criteria;
        right = find_.results;
        break;
    case explore_layouts::kPhysicalDrive:
    case explore_layouts::kLogicalDrive:
    case explore_layouts::kUnused:
        right = volumeInfo_;
        break;
    case explore_layouts::kRecycleBin:
        right = recycleBin_;
        break;
    case explore_layouts::kMyComputer:
        right = myComputer_;
        break;
    default:
        break;
    }
    // The new left pane takes the place of the old one.
    const int leftSize = SplitterPosition();
    // Hiding and moving panes makes the splitter share out its sizes again, which is why leftSize
    // is read before this loop.
    for (int i = 0; i < splitter_->count(); ++i) {
        QWidget* pane = splitter_->widget(i);
        if (pane != left && pane != right) pane->hide();
    }
    // Inserting a widget the splitter already holds moves it. Left goes first, so that right at
    // index 1 ends up directly after it.
    splitter_->insertWidget(0, left);
    splitter_->insertWidget(1, right);
    left->show();
    right->show();
    // A waiting position needs no restoring, as the next resize applies it. Zero means no pane was
    // visible.
    if (!pendingPosition_ && leftSize > 0) SetSplitterPosition(leftSize);
}

void CVolumeExploreView::PostToParent(AppMessage message)
{
    PostAppMessage(host_.data(), std::move(message));
}

void CVolumeExploreView::SendToMainWindow(AppMessage message)
{
    CApp* app = CApp::Current();
    // Without an application object or main window the message is dropped.
    if (QWidget* main = app ? app->MainWindow() : nullptr) SendAppMessage(main, std::move(message));
}

void CVolumeExploreView::PostToSelf(AppMessage message)
{
    self_->Post(std::move(message));
}

void CVolumeExploreView::ScheduleRefill()
{
    // The view is the timer's context, so the call is cancelled if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { rules_->RunPendingRefill(); });
}

void CVolumeExploreView::FillVolumeInfo(const std::shared_ptr<CVolume>& volume)
{
    volumeInfo_->FillVolumeInfo(volume);
}

ExplorePane CVolumeExploreView::FocusedPane() const
{
    // Focus on a child inside a pane counts as that pane. The search criteria pane is not tested,
    // so focus there gives None.
    const QWidget* focus = QApplication::focusWidget();
    if (isWithin(focus, tree_.widget)) return ExplorePane::Tree;
    if (isWithin(focus, files_.widget)) return ExplorePane::FilesList;
    if (isWithin(focus, find_.results)) return ExplorePane::FindResults;
    return ExplorePane::None;
}

platform::ui::WindowHandle CVolumeExploreView::ViewWindow() const
{
    return platform::ui::windowHandle(const_cast<CVolumeExploreView*>(this));
}

platform::ui::WindowHandle CVolumeExploreView::MainWindow() const
{
    CApp* app = CApp::Current();
    return platform::ui::windowHandle(app ? app->MainWindow() : nullptr);
}

platform::ui::WindowHandle CVolumeExploreView::ActiveWindow() const
{
    return platform::ui::windowHandle(QApplication::activeWindow());
}

}  // namespace recovery::ui
