// TVellumkeepMainForm: the group tree, the task list, the state refresh and
// the status bar.

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/TaskListRules.h"
#include "platform/core/QtText.h"

namespace {

// Draws a row's state image over the lower left of its icon, in every view style.
class StateImageDelegate : public QStyledItemDelegate {
public:
    // Holds the form by reference, so the form must outlive the delegate. Each delegate is a child
    // of the view it serves.
    StateImageDelegate(const TVellumkeepMainForm& form, QObject* parent) : QStyledItemDelegate(parent), form_(form) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // The details view paints a row cell by cell; without this test the image would appear in
        // each column.
        if (index.column() != 0) return;
        const QVariant state = index.data(kStateImageRole);
        const QList<QIcon>& images = form_.ImageList("TasksImagesSmall");
        if (!state.isValid() || state.toInt() < 0 || state.toInt() >= images.size()) return;
        // Three quarters of the icon height, with the height capped at 16. A 16 pixel icon gives
        // 12, a 32 pixel icon also gives 12, and an 8 pixel icon gives 6.
        const int size = std::min(option.decorationSize.height(), 16) * 3 / 4;
        // The lower edge lines up with that of an icon drawn at the top of the row: with the row
        // at 100, an icon height of 16 and a size of 12, the box starts at 104 and ends at 116.
        const QRect box(option.rect.left() + 2, option.rect.top() + option.decorationSize.height() - size, size,
                        size);
        images[state.toInt()].paint(painter, box);
    }

private:
    const TVellumkeepMainForm& form_;
};

}  // namespace

// Called for set-up. The list's details view must already have its model, because its selection
// model is connected below.
void TVellumkeepMainForm::setUpTreeAndList()
{
    // The tree: always expanded, read-only, whole rows, no expand buttons.
    groupsTreeView_->setObjectName("GroupsTreeView");
    groupsTreeView_->setHeaderHidden(true);
    groupsTreeView_->setRootIsDecorated(false);
    groupsTreeView_->setItemsExpandable(false);
    groupsTreeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    groupsTreeView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    groupsTreeView_->setSelectionMode(QAbstractItemView::SingleSelection);
    groupsModel_ = new TGroupTreeModel(groupsTreeView_);
    groupsTreeView_->setModel(groupsModel_);
    groupsTreeView_->setAcceptDrops(true);
    groupsTreeView_->viewport()->setAcceptDrops(true);
    // Mouse and drag events reach the viewport and not the view, and treeAndListEvent tests for
    // exactly this object.
    groupsTreeView_->viewport()->installEventFilter(this);
    groupsTreeView_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Needs the selection model that setModel() created above. Through this connection a change of
    // node refills the task list.
    QObject::connect(groupsTreeView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                     [this] { GroupsTreeViewChange(); });
    QObject::connect(groupsTreeView_, &QTreeView::clicked, this, [this] { GroupsTreeViewClick(); });
    QObject::connect(groupsTreeView_, &QTreeView::collapsed, this,
                     [this](const QModelIndex& node) { GroupsTreeViewCollapsing(node); });
    QObject::connect(groupsTreeView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QMenu* menu = PopupMenu("GroupsPopupMenu"))
            menu->popup(groupsTreeView_->viewport()->mapToGlobal(at));
    });

    // The list: every command follows the item under the user's hand.
    QTreeView* details = tasksListView_->Details();
    QObject::connect(details->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { CheckState(); });
    // Both views are wired alike. The filter sits on the view for key presses and on its viewport
    // for double clicks, matching the tests in treeAndListEvent.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(details), static_cast<QAbstractItemView*>(tasksListView_->Icons())}) {
        view->setItemDelegate(new StateImageDelegate(*this, view));
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(view, &QAbstractItemView::pressed, this, [this] { CheckState(); });
        QObject::connect(view, &QAbstractItemView::clicked, this, [this] { CheckState(); });
        QObject::connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            // Refreshes the commands before the menu opens, so its entries are enabled for the row
            // just clicked.
            CheckState();
            if (QMenu* menu = PopupMenu("TasksPopupMenu")) menu->popup(view->viewport()->mapToGlobal(at));
        });
    }
    QObject::connect(details->header(), &QHeaderView::sectionClicked, this,
                     [this](int column) { TasksListViewColumnClick(column); });
}

// True means the event is used up here; false lets the watched widget handle it as well.
bool TVellumkeepMainForm::treeAndListEvent(QObject* watched, QEvent* event)
{
    if (watched == groupsTreeView_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            GroupsTreeViewMouseDown(press->button(), press->position().toPoint());
            return false;  // the view still gets the press
        }
        case QEvent::MouseButtonDblClick: GroupsTreeViewDblClick(); return false;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // One cast serves both cases, since QDragEnterEvent derives from QDragMoveEvent.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const QModelIndex node = groupsTreeView_->indexAt(drag->position().toPoint());
            if (drag->mimeData()->hasFormat(kTaskIdMimeType) && GroupsTreeViewDragOver(drag->source(), node))
                drag->acceptProposedAction();
            else
                drag->ignore();
            // Consumed either way, so the tree's own drag handling cannot overrule the answer just
            // given.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QModelIndex node = groupsTreeView_->indexAt(drop->position().toPoint());
            // The same test as while dragging, made again for the node under the final position.
            if (drop->mimeData()->hasFormat(kTaskIdMimeType) && GroupsTreeViewDragOver(drop->source(), node)) {
                GroupsTreeViewDragDrop(drop->source(), node);
                drop->acceptProposedAction();
            }
            return true;
        }
        default: return false;
        }
    }
    const bool listView = watched == tasksListView_->Details() || watched == tasksListView_->Icons();
    const bool listViewport =
        watched == tasksListView_->Details()->viewport() || watched == tasksListView_->Icons()->viewport();
    if (listViewport && event->type() == QEvent::MouseButtonDblClick) {
        TasksListViewDblClick();
        return false;
    }
    if (listView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        TasksListViewKeyDown(key->key(), key->modifiers());
        const bool keypad = key->modifiers() & Qt::KeypadModifier;
        // Keypad plus and minus are used up here because a tree view would otherwise take them as
        // expand and collapse keys. Other keys go on to the view, so moving through the list still
        // works.
        return keypad && (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Minus);
    }
    return false;
}

// ---- Rebuilds ----

void TVellumkeepMainForm::UpdateTreeView()
{
    TMainData* data = MainData();
    if (!data) return;
    TGlobalSettings& s = GlobalSettings();
    // Chosen before the rebuild, while the old current node can still be read. A group requested
    // in the settings wins, then the node selected now, then the root.
    const std::string target = !s.CurrentGroup.empty()                    ? s.CurrentGroup
                               : groupsTreeView_->currentIndex().isValid() ? GetSelectedGroupName()
                                                                           : TMainData::AllTasksText();
    groupsModel_->Rebuild(TMainData::AllTasksText(), data->Groups);
    groupsTreeView_->expandAll();
    // The first node in tree order whose text equals the target: the root first.
    const QModelIndex root = groupsModel_->RootIndex();
    // Stays invalid when no node has the wanted text, for example after a group was renamed; no
    // node is then selected here.
    QModelIndex select;
    if (root.data().toString().toStdString() == target) {
        select = root;
    } else {
        for (int i = 0; i < groupsModel_->rowCount(root); ++i) {
            const QModelIndex node = groupsModel_->index(i, 0, root);
            if (node.data().toString().toStdString() == target) {
                select = node;
                break;
            }
        }
    }
    // If this changes the current node, GroupsTreeViewChange runs and refills the task list for
    // it.
    if (select.isValid()) groupsTreeView_->setCurrentIndex(select);
    // The request counts once. Left in place, it would pull the selection back to that group at
    // each later rebuild.
    s.CurrentGroup.clear();
}

std::string TVellumkeepMainForm::GetSelectedGroupName() const
{
    const QModelIndex current = groupsTreeView_->currentIndex();
    return current.isValid() ? current.data().toString().toStdString() : std::string();
}

// Looks the task up by the ID stored in column 0, so an index from any column will do. The row
// number would not serve, as the list is filtered and sorted.
TTask* TVellumkeepMainForm::taskOfRow(const QModelIndex& index) const
{
    TMainData* data = MainData();
    if (!data || !index.isValid()) return nullptr;
    return data->FindTaskByID(index.siblingAtColumn(0).data(kTaskIdRole).toString().toStdString());
}

// The details view's selection is the one that counts; -1 means that nothing is selected.
int TVellumkeepMainForm::selectedTaskRow() const
{
    const QModelIndexList rows = tasksListView_->Details()->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TVellumkeepMainForm::UpdateListView()
{
    TMainData* data = MainData();
    if (!data) return;
    TGlobalSettings& s = GlobalSettings();
    TTaskListModel* model = tasksListView_->Model();
    const int selected = selectedTaskRow();
    // Kept as an ID, because the row number loses its meaning once the rows are filtered and
    // sorted again. A project requested in the settings goes before the present selection.
    const std::string target = !s.CurrentProject.empty() ? s.CurrentProject
                               : selected >= 0            ? model->RowAt(selected).id
                                                          : std::string();

    const QModelIndex node = groupsTreeView_->currentIndex();
    // The kind is passed along with the text, so the root is told apart by its position and not by
    // its caption.
    const TTreeNodeKind kind = !node.isValid()              ? TTreeNodeKind::None
                               : groupsModel_->IsRoot(node) ? TTreeNodeKind::Root
                                                            : TTreeNodeKind::Group;
    const std::string group = GetSelectedGroupName();
    std::vector<TTaskListModel::Row> rows;
    for (TTask& task : data->Tasks)
        if (NodeListsTask(kind, group, task))
            rows.push_back({task.ID,
                            {task.Name, task.GetActionCaption(), task.GetLastRunCaption(), task.GetNextRunCaption(),
                             task.GetSourceCaption(), task.GetDestinationCaption()},
                            task.GetStateImageIndex()});
    // A row has six texts, so the stored column is forced into 0 to 5: a setting of 9 sorts by
    // column 5, and -1 by column 0.
    const std::size_t column = static_cast<std::size_t>(std::clamp(s.SortColumn, 0, 5));
    // A stable sort leaves tasks with equal texts in the order of data->Tasks, so they do not
    // change places from one refresh to the next. The direction is handled inside the comparison.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return CompareTaskTexts(a.texts[column], b.texts[column], s.SortOrderAZ) < 0;
    });
    // The rows are handed over here; from now on they are read through the model.
    model->Rebuild(std::move(rows));

    int selectRow = -1;
    if (!target.empty())
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->RowAt(r).id == target) {
                selectRow = r;
                break;
            }
    if (selectRow >= 0) {
        // The row is made current in the details view, which selectedTaskRow() and taskOfRow()
        // callers rely on, while scrolling is asked of the view that Current() returns.
        tasksListView_->Details()->setCurrentIndex(model->index(selectRow, 0));
        tasksListView_->Current()->scrollTo(model->index(selectRow, 0));
    } else {
        CheckState();  // the selection went with the rebuild
    }
    // Used once, like CurrentGroup, so later refreshes keep the user's own selection.
    s.CurrentProject.clear();
}

void TVellumkeepMainForm::UpdateAll()
{
    // The tree comes first because the list is filtered by the tree's current node, and the
    // commands are worked out last from both.
    UpdateTreeView();
    UpdateListView();
    CheckState();
}

// ---- Tree events ----

void TVellumkeepMainForm::GroupsTreeViewMouseDown(Qt::MouseButton button, const QPoint& position)
{
    // A right press selects first, so that the pop-up menu acts on the node.
    if (button == Qt::RightButton) {
        const QModelIndex node = groupsTreeView_->indexAt(position);
        // A right press on empty space leaves the selection as it was.
        if (node.isValid()) groupsTreeView_->setCurrentIndex(node);
    }
    // Rebuilds the tree before the view itself handles the press, as the event filter runs first.
    // An index taken above must not be used after this call.
    UpdateAll();
}

void TVellumkeepMainForm::GroupsTreeViewChange()
{
    UpdateListView();
    CheckState();
}

void TVellumkeepMainForm::GroupsTreeViewClick()
{
    CheckState();
}

void TVellumkeepMainForm::GroupsTreeViewDblClick()
{
    CheckState();
    // Straight to the command: a disabled action would ignore the trigger.
    runCommand(&TVellumkeepMainForm::actTaskGroupStartExecute);
}

void TVellumkeepMainForm::GroupsTreeViewCollapsing(const QModelIndex& node)
{
    // Opens the node again at once, which keeps the groups on show even if something other than
    // the user's mouse collapsed it.
    groupsTreeView_->expand(node);
}

// The shared rule for hovering and dropping: the drag must start in one of the form's two list
// views and be over a node. The root counts as a node too.
bool TVellumkeepMainForm::GroupsTreeViewDragOver(QObject* source, const QModelIndex& node) const
{
    const bool fromOurList = source == tasksListView_->Details() || source == tasksListView_->Icons();
    return fromOurList && node.isValid();
}

void TVellumkeepMainForm::GroupsTreeViewDragDrop(QObject* source, const QModelIndex& node)
{
    if (!GroupsTreeViewDragOver(source, node)) return;
    // The task to move is the details view's current row, and it must also be selected.
    TTask* task = taskOfRow(tasksListView_->Details()->currentIndex());
    if (!task || selectedTaskRow() < 0) return;
    // An empty name stands for no group, so a drop on the root takes the task out of its group; a
    // drop on a node called "Photos" stores "Photos".
    task->BelongToGroup = groupsModel_->IsRoot(node) ? std::string() : node.data().toString().toStdString();
    // Refilling the list also removes the task if the node on show no longer lists it.
    UpdateListView();
}

// ---- List events ----

void TVellumkeepMainForm::TasksListViewDblClick()
{
    // Sets FCurrentTask to the clicked row before the command starts.
    CheckState();
    runCommand(&TVellumkeepMainForm::actTaskStartExecute);
}

void TVellumkeepMainForm::TasksListViewKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    CheckState();
    // Only the keypad keys count; plus and minus on the main keyboard change nothing here.
    if (!FCurrentTask || !(modifiers & Qt::KeypadModifier)) return;
    if (key == Qt::Key_Minus)
        FCurrentTask->LastRun -= 1;
    else if (key == Qt::Key_Plus)
        FCurrentTask->LastRun += 1;
    else
        return;
    // The rows hold copies of the captions, so a changed LastRun shows, and affects the sorting,
    // only after a rebuild.
    UpdateListView();
}

void TVellumkeepMainForm::TasksListViewColumnClick(int column)
{
    TGlobalSettings& s = GlobalSettings();
    TTaskListModel* model = tasksListView_->Model();
    // Done while FSortColumn still names the old column; it is overwritten further down.
    model->ClearSortMark(FSortColumn);
    // Holds for a second click on the same column. Starting from column 0 ascending, another click
    // on 0 gives descending, while a click on 2 is flipped here and then set back to ascending
    // below.
    s.SortOrderAZ = !s.SortOrderAZ;
    s.SortColumn = column;
    if (column != FSortColumn) s.SortOrderAZ = true;  // a new column starts ascending
    // Sorts by the settings, so it has to come after the new column and direction are stored.
    UpdateListView();
    model->SetSortMark(column, s.SortOrderAZ);
    FSortColumn = column;
    PublishSettings();
    CheckState();
}

// ---- State refresh and status bar ----

void TVellumkeepMainForm::UpdateStatusBar()
{
    TMainData* data = MainData();
    if (!data) return;
    const bool node = groupsTreeView_->currentIndex().isValid();
    const std::string group = GetSelectedGroupName();
    // Both texts stay empty when no node is selected.
    const std::string texts[2] = {node ? TotalTasksText(data->GetTasksCount(group)) : std::string(),
                                  node ? RunningTasksText(data->GetRunningTasksCount(group)) : std::string()};
    std::string progress;
    if (FCurrentTask && FCurrentTask->Running)
        progress = TaskProgressText(FCurrentTask->Name, FCurrentTask->GetCurrentOperation(),
                                    FCurrentTask->GetCurrentProgress());
    // Painting is held back until all panels are set, and each label is written only if its text
    // changed, so the frequent calls from CheckState do not make the bar flicker.
    statusBar_->setUpdatesEnabled(false);
    for (int i = 0; i < 2; ++i)
        if (statusPanels_[i]->text().toStdString() != texts[i]) {
            statusPanels_[i]->setText(platform::toQString(texts[i]));
            // The first two panels are fitted to their text plus 20 pixels: a text 80 pixels wide
            // gives a panel of 100.
            statusPanels_[i]->setFixedWidth(statusPanels_[i]->fontMetrics().horizontalAdvance(platform::toQString(texts[i])) + 20);
        }
    if (statusPanels_[2]->text().toStdString() != progress) statusPanels_[2]->setText(platform::toQString(progress));
    statusBar_->setUpdatesEnabled(true);
    FStatusText = progress;
}

void TVellumkeepMainForm::CheckState()
{
    // A run ended: the end of the session may be waiting for it.
    TMainData* data = MainData();
    if (sessionWait_ && data && !data->IsGroupRunning(TMainData::AllTasksText())) sessionWait_->quit();
    if (!data) return;

    // Without a selected row the result is null, even if the view still has a current index.
    TTask* task = selectedTaskRow() >= 0 ? taskOfRow(tasksListView_->Details()->currentIndex()) : nullptr;
    // The log model looks up its items through FCurrentTask, so a change of task must reset the
    // log as well.
    if (task != FCurrentTask) {
        FCurrentTask = task;
        LogDoChangeTask();
        logView_->viewport()->update();
    }
    const QModelIndex node = groupsTreeView_->currentIndex();
    const std::string group = GetSelectedGroupName();
    const TGlobalSettings& s = GlobalSettings();
    // All inputs are gathered first and ComputeCommandStates decides from them alone. The group
    // queries are made only with a node selected, since the group name is empty otherwise.
    TCommandStateInputs in;
    in.hasCurrentTask = task != nullptr;
    in.running = task && task->Running;
    in.suspended = task && task->IsSuspended();
    in.hasSelectedNode = node.isValid();
    in.nodeIsRoot = groupsModel_->IsRoot(node);
    in.groupTaskCount = node.isValid() ? data->GetTasksCount(group) : 0;
    in.groupHasIdleTasks = node.isValid() && data->HasIdleTasks(group);
    in.groupRunning = node.isValid() && data->IsGroupRunning(group);
    in.suspend = s.Suspend;
    in.disableScheduler = s.DisableScheduler;
    // isHidden() tells whether the panel itself was switched off. isVisible() would also be false
    // while the whole window is hidden, and the menu ticks would be wrong.
    in.toolbarShown = !mainToolBar_->isHidden();
    in.groupsShown = !groupsPanel_->isHidden();
    in.logShown = !logPanel_->isHidden();
    in.tipsShown = !tipsPanel_->isHidden();
    in.statusBarShown = !statusBar_->isHidden();
    in.viewStyle = tasksListView_->ViewStyle();
    in.sortColumn = s.SortColumn;
    in.sortOrderAZ = s.SortOrderAZ;
    in.hasLastSearchText = !FLastSearchText.empty();
    // Names without an action are passed over. setChecked() raises toggled but not triggered, so
    // commands connected to triggered do not run from here.
    for (const auto& [name, state] : ComputeCommandStates(in))
        if (QAction* action = Action(name)) {
            action->setEnabled(state.enabled);
            if (action->isCheckable()) action->setChecked(state.checked);
        }
    // State images follow without a rebuild: only their role's data changes.
    TTaskListModel* model = tasksListView_->Model();
    // Tasks are matched by ID; a row whose task is gone keeps its image until the next rebuild.
    for (int r = 0; r < model->rowCount(); ++r)
        if (const TTask* t = data->FindTaskByID(model->RowAt(r).id)) model->SetStateImage(r, t->GetStateImageIndex());
    // Comes after FCurrentTask was brought up to date, because the progress text is taken from
    // that task.
    UpdateStatusBar();
}
