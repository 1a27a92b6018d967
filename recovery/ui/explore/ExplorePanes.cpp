/*
 * Turns the real tree and list widgets into the panes the explore view works with. An adapter
 * forwards the pane interface to its widget, a notifier object passes the widget's signals on, and
 * the two menu signals go straight to the view. The adapter and the notifier both end with the
 * widget, so a PaneParts value must not be used after its widget is gone. RegisterExplorePanes
 * stores the factories that make these parts; it has to run before a view is built for that view
 * to get them.
 */
#include "recovery/ui/explore/ExplorePanes.h"

#include <QHeaderView>
#include <QMenu>

#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/app/Languages.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/FindInFound.h"
#include "recovery/ui/explore/MyComputerView.h"
#include "recovery/ui/explore/RecycleBinView.h"
#include "recovery/ui/explore/VolumeExploreView.h"

namespace recovery::ui {
namespace {

// Last doubles as the fallback: it leaves the switch and meets the final return, so a value
// outside the three cases also appends at the end.
TreeInsertAt insertAt(TreeInsertPosition position)
{
    switch (position) {
    case TreeInsertPosition::First: return TreeInsertAt::First;
    case TreeInsertPosition::SortedByName: return TreeInsertAt::Sorted;
    case TreeInsertPosition::Last: break;
    }
    return TreeInsertAt::Last;
}

// Holds the tree by reference and owns nothing. The reference stays good because keep() ties this
// adapter's life to the widget's.
class TreePane final : public FilesTreePane {
public:
    explicit TreePane(CFilesTreeView& tree) : tree_(tree) {}

    void Rebuild() override { tree_.Rebuild(); }
    void SetOption(bool flag) override { tree_.SetOption(flag); }
    void ShowVolumeRoot(bool flag) override { tree_.ShowVolumeRoot(flag); }
    void ShowTypeGroups(bool flag) override { tree_.ShowTypeGroups(flag); }
    bool HasItems() const override { return tree_.Model().rowCount() > 0; }
    TreeItem SelectedItem() const override { return tree_.SelectedItem(); }
    FoundObject* ObjectOf(TreeItem item) const override { return tree_.ObjectOf(item); }
    TreeItem Parent(TreeItem item) const override { return tree_.ParentItem(item); }
    TreeItem FirstChild(TreeItem item) const override { return tree_.FirstChild(item); }
    bool IsExpanded(TreeItem item) const override { return tree_.IsExpanded(item); }
    void Expand(TreeItem item) override { tree_.Expand(item); }
    void CollapseReset(TreeItem item) override { tree_.CollapseAndReset(item); }
    void Select(TreeItem item) override { tree_.Select(item); }
    void DeleteItem(TreeItem item) override { tree_.DeleteItem(item); }
    void SetBold(TreeItem item, bool bold) override { tree_.SetBold(item, bold); }
    TreeItem InsertFiltered(const TreeInsert& insert) override
    {
        // An item without an object is not inserted through this interface, so the code below may
        // dereference the pointer.
        if (!insert.object) return kNoItem;
        // A sorted insert that leaves image and children at -1 is an ordinary folder, and the tree
        // fills in the rest itself. With a fixed image or an announced count the general path
        // below is taken, so that those values are not lost.
        if (insert.position == TreeInsertPosition::SortedByName && insert.image < 0 && insert.children < 0)
            return tree_.InsertFolderItem(insert.parent, *insert.object);
        TreeItemFields fields;
        fields.object = insert.object;
        // The new item takes the volume of its parent, as TreeInsert carries none.
        fields.volume = tree_.Model().VolumeOf(insert.parent);
        fields.image = insert.image;
        fields.expanded = insert.expanded;
        // The sign picks the kind and the number itself is not passed on: -1 becomes OnDemand, 0
        // None, and both 1 and 7 become Announced.
        fields.children = insert.children < 0   ? TreeChildren::OnDemand
                        : insert.children > 0 ? TreeChildren::Announced
                                              : TreeChildren::None;
        return tree_.InsertFiltered(insert.parent, insertAt(insert.position), std::move(fields));
    }
    TreeItem MyComputerItem() const override { return tree_.MyComputerItem(); }
    TreeItem LostFoldersItem() const override { return tree_.LostFoldersItem(); }
    TreeItem LostFilesItem() const override { return tree_.LostFilesItem(); }
    FirstObjectMarks& Marks() override { return tree_.marks; }
    void ArmFirstObjectMarks() override { tree_.ArmFirstObjectMarks(); }
    void EnsureRootFolder() override { tree_.EnsureRootFolder(); }
    void AddLostFolder(FoundObject& folder) override { tree_.AddLostFolder(folder); }
    void AddLostFilesRoot() override { tree_.AddLostFilesRoot(); }
    void FolderAdded(TreeItem parent) override { tree_.Model().ForgetChildCount(parent); }
    void SetCheckBoxes(bool on) override { tree_.SetCheckBoxes(on); }
    void SetStateImage(TreeItem item, int image) override { tree_.SetStateImage(item, image); }
    std::vector<TreeItem> Children(TreeItem item) const override { return tree_.Model().Children(item); }
    std::shared_ptr<CVolume> VolumeOf(TreeItem item) const override { return tree_.Model().VolumeOf(item); }
    TreeItem InsertFoundVolume(CVolume& volume) override
    {
        // The tree gets shared ownership from a plain reference, so the volume must already be
        // held by a shared_ptr; otherwise shared_from_this throws.
        return tree_.InsertFoundVolume(volume.shared_from_this());
    }

private:
    CFilesTreeView& tree_;
};

class ListPane final : public FilesListPane {
public:
    explicit ListPane(CFilesListView& list) : list_(list) {}

    void Reset() override { list_.Reset(); }
    void AddObject(FoundObject* object) override { list_.AddObject(object); }
    void Commit() override { list_.Commit(); }
    // The model may also answer true while a worker is still preparing rows, so true means "call
    // again" and not only that objects are waiting.
    bool CommitSome(std::size_t most) override { return list_.Model().Commit(most); }
    // DropRows discards the waiting objects too and starts a new epoch, so a pass still running on
    // the worker cannot bring the dropped rows back.
    void DeleteAllItems() override { list_.Model().DropRows(); }
    std::atomic<bool>& StopFlag() override { return list_.Model().stop; }
    std::atomic<bool>& BusyFlag() override { return list_.Model().busy; }
    // Objects not yet shown count as well, including those a commit pass has taken but not
    // applied. With 200 rows shown and 50 waiting the answer is 250, so the number does not wait
    // for the next commit.
    std::size_t Count() const override { return static_cast<std::size_t>(list_.Model().Count()) + list_.Model().PendingCount(); }
    FoundObject* ObjectAt(int row) const override { return list_.GetObjectAt(row); }
    std::vector<FoundObject*> SelectedObjects() const override { return list_.SelectedObjects(); }
    int RowOf(const FoundObject* object) const override { return list_.RowOf(object); }
    void SelectItem(int row) override { list_.SelectItem(row); }

private:
    CFilesListView& list_;
};

// Holds the pane interface and the signals for as long as the widget lives.
template <class Pane>
Pane* keep(QWidget* widget, std::unique_ptr<Pane> pane)
{
    // Ownership passes to the lambda below. QObject emits destroyed from its base destructor, when
    // the widget's own class is already torn down, so a pane's destructor must not touch its
    // widget.
    Pane* raw = pane.release();
    QObject::connect(widget, &QObject::destroyed, [raw] { delete raw; });
    return raw;
}

// Menu commands go to the view as posted commands; its command states first.
template <class Source>
void routeMenus(Source* source, void (Source::*chosen)(int), void (Source::*aboutToShow)(QMenu*), QWidget* view)
{
    // Posting lets the menu's signal return before the command runs, so a command may rebuild or
    // delete items without doing so beneath the menu code.
    QObject::connect(source, chosen, view, [view](int command) {
        PostAppMessage(view, {.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(command)});
    });
    // This runs directly inside the signal, before the menu opens, so the items already have their
    // states when the user sees them. A view of another class gets no states, but its commands are
    // still posted.
    QObject::connect(source, aboutToShow, view, [view](QMenu* menu) {
        if (auto* explore = qobject_cast<CVolumeExploreView*>(view))
            explore->CommandStates().Apply(menu->actions(), [](const QAction* action) { return CommandId(action); });
    });
}

PaneParts<FilesListPane> listParts(CFilesListView* list, QWidget* view)
{
    // As a child of the list the notifier is deleted with it and needs no owner in PaneParts.
    auto* notifier = new ExplorePaneSignals(list);
    QObject::connect(list, &CFilesListView::keyAction, notifier, &ExplorePaneSignals::keyAction);
    QObject::connect(list, &CFilesListView::focusEntered, notifier, &ExplorePaneSignals::focused);
    // The connection is to the selection model the list has now; giving the list another model
    // afterwards would replace it and silence this signal. When no row is current, the invalid
    // index reports row -1.
    QObject::connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, notifier,
                     [notifier](const QModelIndex& current) { emit notifier->currentRowChanged(current.row()); });
    routeMenus(list, &CFilesListView::commandChosen, &CFilesListView::contextMenuAboutToShow, view);
    return {list, keep<FilesListPane>(list, std::make_unique<ListPane>(*list)), notifier};
}

}  // namespace

PaneParts<FilesTreePane> MakeTreePane(CLocalComputer& computer, QWidget* parent, QWidget* view)
{
    auto* tree = new CFilesTreeView(computer, parent);
    auto* notifier = new ExplorePaneSignals(tree);
    auto* pane = keep(tree, std::make_unique<TreePane>(*tree));
    QObject::connect(tree, &CFilesTreeView::selectionChanged, notifier, &ExplorePaneSignals::selectionChanged);
    QObject::connect(tree, &CFilesTreeView::keyAction, notifier, &ExplorePaneSignals::keyAction);
    QObject::connect(tree, &CFilesTreeView::focusEntered, notifier, &ExplorePaneSignals::focused);
    // The slot writes through a pointer to a local variable, so itemExpanding must be connected
    // directly; a queued slot would write after the variable is gone. With no slot connected,
    // prevent stays false and the expansion goes on.
    tree->SetExpansionHandler([notifier](TreeItemHandle item, bool expand) {
        bool prevent = false;
        emit notifier->itemExpanding(item, expand ? kTreeExpand : kTreeCollapse, &prevent);
        return !prevent;
    });
    routeMenus(tree, &CFilesTreeView::commandChosen, &CFilesTreeView::contextMenuAboutToShow, view);
    return {tree, pane, notifier};
}

PaneParts<FilesListPane> MakeFilesListPane(CLocalComputer& computer, QWidget* parent, QWidget* view)
{
    auto* list = new CFilesListView(computer, CFilesListView::Columns::Files, parent);
    return listParts(list, view);
}

PaneParts<FilesListPane> MakeResultsListPane(CLocalComputer& computer, QWidget* parent, QWidget* view)
{
    // Starting without columns lets the calls below set both the set and the widths, instead of
    // the standard file columns.
    auto* list = new CFilesListView(computer, CFilesListView::Columns::None, parent);
    list->setObjectName(QStringLiteral("FindResultsList"));
    list->AddColumn(kColumnName, 150);
    list->AddColumn(kColumnSize, 100);
    list->AddColumn(kColumnType, 100);
    list->AddColumn(kColumnDate, 120);
    list->AddColumn(kColumnFolder, 180);
    // Only the position on screen changes: Folder keeps logical section 4 and is drawn at place 1,
    // giving Name, Folder, Size, Type, Date. Code that maps sections to columns still counts in
    // the order added.
    list->header()->moveSection(4, 1);
    return listParts(list, view);
}

// Answers null when the parts hold a placeholder, so callers must test the result.
CFilesTreeView* TreeViewOf(const PaneParts<FilesTreePane>& parts)
{
    return qobject_cast<CFilesTreeView*>(parts.widget);
}

CFilesListView* ListViewOf(const PaneParts<FilesListPane>& parts)
{
    return qobject_cast<CFilesListView*>(parts.widget);
}

// The lambdas keep a reference to the computer, and calling this again replaces the earlier
// factories.
void RegisterExplorePanes(CLocalComputer& computer)
{
    ExplorePaneFactories& factories = RegisteredExplorePaneFactories();
    factories.tree = [&computer](QWidget* parent, QWidget* view) { return MakeTreePane(computer, parent, view); };
    factories.filesList = [&computer](QWidget* parent, QWidget* view) {
        return MakeFilesListPane(computer, parent, view);
    };
    RegisterFindPane(computer);
    // The view is ignored here and for the computer pane below, so these two get no menu routing
    // from this code. The trash listing is made when the factory runs, once per widget.
    factories.recycleBin = [](QWidget* parent, QWidget*) -> QWidget* {
        return new CRecycleBinView(parent, platform::files::TrashListing::forCurrentUser());
    };
    factories.myComputer = [](QWidget* parent, QWidget*) -> QWidget* { return new CMyComputerView(parent); };
}

}  // namespace recovery::ui
