/*
 * Fills and drives the explorer's folder tree over FilesTreeModel, in one of three shapes: a
 * single volume, the lost files group, or the whole computer with its drives. Rebuild empties the
 * model and runs the builder for the current shape; nearly every item then passes through
 * InsertFiltered, which applies the computer's filter and notes the handle in the object. Folders
 * are loaded when expanded, by the owner's expansion handler if one is set and otherwise from the
 * store, and are dropped again on collapse. Selection, keys, clicks and menu commands leave as
 * signals, except check box clicks, which are posted to the main window.
 */
#include "recovery/ui/explore/FilesTreeView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QMenu>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/AppFormat.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/ExploreImages.h"

namespace recovery::ui {
namespace {

constexpr int kLostFilesNameId = 5120;
constexpr int kLostFoldersNameId = 4352;
constexpr std::int32_t kMyComputerId = found_ids::kParentOfVolumeItems;  // -12
constexpr std::int32_t kRecycleBinId = -17;

// Leaves a field that already has the value unwritten, so rebuilding an unchanged tree does not
// touch the shared volume objects.
template <class T>
void setIfDifferent(T& field, const T& value)
{
    if (field != value) field = value;
}

QString specialFolderName(int folder)
{
    SpecialFolderInfo info;
    GetSpecialFolderInfo(folder, info);
    return QString::fromStdString(info.displayName);
}

// Marks a built-in or listed volume's own object as a volume item.
void makeVolumeItem(CVolume& volume)
{
    FoundObject& object = volume.root;
    if (!object.Is(found_flags::kVolumeItem)) object.flags |= found_flags::kVolumeItem;
    setIfDifferent(object.volume, &volume);
}

// What every volume item shares: its volume's own object, held by the item.
TreeItemFields volumeItemFields(const std::shared_ptr<CVolume>& volume)
{
    makeVolumeItem(*volume);
    TreeItemFields fields;
    fields.object = &volume->root;
    fields.volume = volume;
    fields.driveItem = true;
    fields.children = TreeChildren::None;
    fields.populated = true;
    return fields;
}

}  // namespace

// The model must be set before the last connect, because setModel gives the view a new selection
// model.
CFilesTreeView::CFilesTreeView(CLocalComputer& computer, QWidget* parent) : QTreeView(parent), computer_(computer)
{
    setObjectName(QStringLiteral("FilesTreeView"));
    setModel(&model_);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setExpandsOnDoubleClick(true);
    ArmFirstObjectMarks();
    // These signals come for the user's clicks and for expand and collapse calls in code alike, so
    // both slots must cope with work already done.
    connect(this, &QTreeView::expanded, this, &CFilesTreeView::onExpanded);
    connect(this, &QTreeView::collapsed, this, &CFilesTreeView::onCollapsed);
    // A mouse press makes the item current before it selects it, so the
    // selection, not the current index, tells what the user picked.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit selectionChanged(SelectedItem()); });
}

CFilesTreeView::~CFilesTreeView() = default;

void CFilesTreeView::ArmFirstObjectMarks()
{
    marks = {true, true, true};
}

bool CFilesTreeView::SetOption(bool flag)
{
    option_ = flag;
    Rebuild();
    return flag;
}

// Either way the type groups are switched off; with false, neither shape is left and the whole
// computer is shown.
bool CFilesTreeView::ShowVolumeRoot(bool flag)
{
    volumeRoot_ = flag;
    typeGroups_ = false;
    Rebuild();
    return flag;
}

// The counterpart of ShowVolumeRoot: the two shapes exclude each other, so each call clears the
// other's flag.
bool CFilesTreeView::ShowTypeGroups(bool flag)
{
    typeGroups_ = flag;
    volumeRoot_ = false;
    Rebuild();
    return flag;
}

// Needs no rebuild, since the flag is read each time a context menu is asked for.
bool CFilesTreeView::SetVolumeMenu(bool flag)
{
    volumeMenu_ = flag;
    return flag;
}

// Every handle kept from before names nothing after the clear, so the four remembered ones are
// reset before a builder runs. Expansion and selection start over too.
void CFilesTreeView::Rebuild()
{
    model_.Clear();
    lostFoldersItem_ = lostFilesItem_ = myComputerItem_ = recycleBinItem_ = kNoItem;
    // The whole computer shows its drives without expand buttons at the root.
    setRootIsDecorated(volumeRoot_ || typeGroups_);
    if (volumeRoot_) buildVolumeRoot();
    else if (typeGroups_) buildTypeGroups();
    else buildWholeComputer();
}

// The order matters: the volume's item must exist before EnsureRootFolder can announce its
// children, and that must happen before the expansion loads them. With no current volume the tree
// stays empty.
void CFilesTreeView::buildVolumeRoot()
{
    const auto current = computer_.CurrentVolume();
    if (!current) return;
    makeVolumeItem(*current);
    TreeItemFields fields;
    fields.object = &current->root;
    fields.volume = current;
    fields.driveItem = true;
    fields.text = QString::fromStdString(current->GetDisplayName());
    fields.image = kImageLogicalDrive;
    // Unlike other drive items this one is not marked populated, so expanding it does load its
    // children.
    fields.children = TreeChildren::None;
    const TreeItemHandle item = InsertFiltered(kNoItem, TreeInsertAt::Last, std::move(fields));
    if (item == kNoItem) return;
    EnsureRootFolder();
    Expand(item);
    // If nothing was loaded, FirstChild gives kNoItem and Expand does nothing.
    Expand(FirstChild(item));
    AddLostFoldersGroup();
}

// Ownership passes to the explored volume's store. The pointer kept in lostFiles is what lets
// callers find the group again instead of making a second one.
FoundObject* CFilesTreeView::makeLostFilesObject(CVolume& explored, std::int32_t parentId)
{
    auto object = std::make_unique<FoundObject>();
    object->flags = found_flags::kDeleted | found_flags::kFolder | found_flags::kLeadsToDeleted |
                    found_flags::kOwnedName;
    object->id = found_ids::kParentOfGroupFolders;
    object->parentId = parentId;
    object->typeId = -1;
    object->name = GetTranslatedString(kLostFilesNameId);
    FoundObject* stored = explored.store.Insert(std::move(object), true);
    explored.lostFiles = stored;
    return stored;
}

// Shows the lost files group as the only root. Since it is inserted as expanded, its children are
// requested before the insertion returns; if the filter hides it, the selection call does nothing.
void CFilesTreeView::buildTypeGroups()
{
    const auto explored = computer_.ExploredVolume();
    if (!explored) return;
    FoundObject* lostFiles = explored->lostFiles;
    if (!lostFiles) lostFiles = makeLostFilesObject(*explored, explored->root.id);
    TreeItemFields fields;
    fields.object = lostFiles;
    fields.volume = explored;
    fields.text = QString::fromStdString(lostFiles->name);
    fields.children = TreeChildren::Announced;
    fields.expanded = true;
    lostFilesItem_ = InsertFiltered(kNoItem, TreeInsertAt::Last, std::move(fields));
    Select(lostFilesItem_);
}

TreeItemHandle CFilesTreeView::addDriveItem(TreeItemHandle parent, const std::shared_ptr<CVolume>& volume,
                                            bool expanded)
{
    TreeItemFields fields = volumeItemFields(volume);
    fields.expanded = expanded;
    return InsertFiltered(parent, TreeInsertAt::Last, std::move(fields));
}

// Gives the volume its fixed kind and identifiers before the item is inserted, so the filter
// already sees the final object. Without a volume nothing is added.
TreeItemHandle CFilesTreeView::addBuiltInItem(TreeItemHandle parent, const std::shared_ptr<CVolume>& volume,
                                              std::int32_t kind, std::int32_t id, int folder, int image)
{
    if (!volume) return kNoItem;
    setIfDifferent(volume->kind, kind);
    TreeItemFields fields = volumeItemFields(volume);
    setIfDifferent(volume->root.id, id);
    setIfDifferent(volume->root.parentId, kMyComputerId);
    fields.text = specialFolderName(folder);
    fields.image = image;
    const TreeItemHandle item = InsertFiltered(parent, TreeInsertAt::Last, std::move(fields));
    // The explored store also gets the built-in object, even if the filter hid its item. Comparing
    // addresses avoids a second insertion on rebuild, yet still inserts when another object holds
    // the identifier.
    if (const auto explored = computer_.ExploredVolume(); explored && explored->store.FindById(id) != &volume->root)
        explored->store.Insert(&volume->root, true);
    return item;
}

TreeItemHandle CFilesTreeView::addRecycleBinItem(TreeItemHandle parent)
{
    // Only the latest item is remembered; with placement 1 this runs for each logical drive and
    // the handle is replaced each time.
    recycleBinItem_ = addBuiltInItem(parent, computer_.RecycleBinVolume(), kRecycleBinKind, kRecycleBinId,
                                     kCsidlBitBucket, kImageRecycleBin);
    return recycleBinItem_;
}

// Parents go in before their children, because a child's place is found through its parent's item:
// physical drives, then logical ones, then images, then found volumes.
void CFilesTreeView::buildWholeComputer()
{
    myComputerItem_ = addBuiltInItem(kNoItem, computer_.ComputerVolume(), kMyComputerKind, kMyComputerId,
                                     kCsidlDrives, kImageMyComputer);
    if (myComputerItem_ == kNoItem) return;
    if (recycleBinPlacement_ == 0) addRecycleBinItem(kNoItem);

    // Drives keep the identifiers the drive list gave them: a volume's
    // analysed objects name its identifier as their parent.
    const auto volumes = computer_.Volumes().Volumes();
    for (const auto& volume : volumes) {
        if (volume->kind != kPhysicalDrive) continue;
        setIfDifferent(volume->root.parentId, kMyComputerId);
        addDriveItem(myComputerItem_, volume, true);
    }
    for (const auto& volume : volumes) {
        if (volume->kind != kLogicalDrive) continue;
        // Under the first other volume of the same disk, else My Computer.
        std::shared_ptr<CVolume> parent;
        // A disk value of -1 matches no other volume. If a physical drive and two logical ones all
        // carry 3 and the physical one is listed first, both logical drives go under it.
        const std::int64_t disk = volume->deviceNumber.deviceType;
        for (const auto& other : volumes) {
            if (other != volume && disk != -1 && other->deviceNumber.deviceType == disk) {
                parent = other;
                break;
            }
        }
        // The chosen parent may have no item, because the filter hid it or its turn has not come
        // yet; My Computer takes the drive then.
        TreeItemHandle parentItem = parent ? ItemOf(&parent->root) : kNoItem;
        if (parentItem == kNoItem) parentItem = myComputerItem_;
        // The object's parent identifier follows the place actually used. The parent pointer is
        // read only when its item was found, so it is not null there.
        setIfDifferent(volume->root.parentId, parentItem == myComputerItem_ ? kMyComputerId : parent->root.id);
        addDriveItem(parentItem, volume, false);
        if (recycleBinPlacement_ == 1) addRecycleBinItem(ItemOf(&volume->root));
    }
    for (const auto& volume : volumes)
        if (volume->kind == kImageVolume) addDriveItem(myComputerItem_, volume, true);
    for (const auto& volume : volumes)
        if (volume->kind == kFoundVolume) insertFoundVolume(volume, TreeInsertAt::Last);
    // My Computer is marked populated already, so this only opens it in the view.
    Expand(myComputerItem_);
    Select(myComputerItem_);
}

// The common way in for items. Returns kNoItem for a missing object, a filtered one or an unknown
// parent; callers must expect that.
TreeItemHandle CFilesTreeView::InsertFiltered(TreeItemHandle parent, TreeInsertAt at, TreeItemFields fields)
{
    FoundObject* object = fields.object;
    if (!object) return kNoItem;
    CVolume* holder = fields.volume.get();
    bool hidden = false;
    {
        // The lock covers only the filter's look at a stored object. It has to be released before
        // the insertion, since a sorted insertion locks the store again to read names.
        std::shared_lock<std::shared_mutex> lock;
        if (holder && !fields.driveItem) lock = holder->store.LockShared();
        hidden = computer_.Filter().IsFilteredOut(*object, &computer_.FileTypes());
    }
    // Read now because the fields are moved into the model on the next line.
    const bool expanded = fields.expanded;
    const TreeItemHandle item = hidden ? kNoItem : model_.Insert(parent, at, std::move(fields));
    // Written for hidden objects too: kNoItem replaces a handle left from an earlier tree.
    if (holder) holder->store.SetTreeItem(*object, item);
    else object->treeItem = item;
    if (item != kNoItem && expanded) Expand(item);
    return item;
}

// The folder must belong to the store of the parent item's volume, as the new item takes its
// volume and generation from there. Objects that are not folders are refused.
TreeItemHandle CFilesTreeView::InsertFolderItem(TreeItemHandle parent, FoundObject& folder)
{
    const auto volume = model_.VolumeOf(parent);
    if (!volume) return kNoItem;
    {
        // The block ends the lock before InsertFiltered takes it again.
        const auto lock = volume->store.LockShared();
        if (!folder.IsFolder()) return kNoItem;
    }
    TreeItemFields fields;
    fields.object = &folder;
    fields.volume = volume;
    fields.children = TreeChildren::OnDemand;
    return InsertFiltered(parent, TreeInsertAt::Sorted, std::move(fields));
}

// Works in two steps: the folders are collected under one lock, then inserted after it is
// released, because each insertion locks the store itself.
void CFilesTreeView::InsertChildFolders(TreeItemHandle item)
{
    FoundObject* object = ObjectOf(item);
    const auto volume = model_.VolumeOf(item);
    if (!object || !volume) return;
    std::vector<FoundObject*> folders;
    {
        const auto lock = volume->store.LockShared();
        std::vector<FoundObject*> children;
        volume->store.GetChildrenWhileLocked(object->id, children);
        // An object that names itself as its parent is skipped; otherwise it would appear beneath
        // itself again at every expansion.
        for (FoundObject* child : children)
            if (child->IsFolder() && child != object) folders.push_back(child);
    }
    for (FoundObject* folder : folders) InsertFolderItem(item, *folder);
}

// Makes sure the current volume has a root folder, adding one named "." if the store has none
// under that identifier.
void CFilesTreeView::EnsureRootFolder()
{
    const auto current = computer_.CurrentVolume();
    if (!current) return;
    const std::int32_t rootId = current->store.RootFolderId();
    if (!current->store.FindById(rootId)) {
        auto folder = std::make_unique<FoundObject>();
        folder->flags = found_flags::kFolder | found_flags::kOwnedName;
        folder->id = rootId;
        folder->parentId = current->root.id;
        folder->name.assign(1, '.');  // not = ".": a false stringop warning of g++ 12 at -O2
        current->store.Insert(std::move(folder), true);
    }
    // The volume's item was inserted as having no children; this gives it an expand button.
    if (const TreeItemHandle item = ItemOf(&current->root); item != kNoItem)
        model_.SetChildren(item, TreeChildren::Announced);
}

// Brings the lost folders group in line with the store and can be called repeatedly. The group
// object is taken from the volume, else found by its identifier, else created; the item is then
// added, kept or removed.
void CFilesTreeView::AddLostFoldersGroup()
{
    const auto explored = computer_.ExploredVolume();
    const auto current = computer_.CurrentVolume();
    if (!explored || !current) return;
    FoundObject* group = explored->lostFolders;
    if (!group) {
        group = explored->store.FindById(found_ids::kParentOfLostFolders);
        if (!group) {
            auto object = std::make_unique<FoundObject>();
            object->flags = found_flags::kFolder | found_flags::kLeadsToDeleted | found_flags::kOwnedName;
            object->id = found_ids::kParentOfLostFolders;
            object->parentId = explored->root.id;
            object->typeId = -1;
            object->name = GetTranslatedString(kLostFoldersNameId);
            group = explored->store.Insert(std::move(object), true);
        }
        explored->lostFolders = group;
        // Both volumes remember the group, which lives in the explored one's store.
        current->lostFolders = group;
    }
    // The group shows whenever something is filed under it, also after a
    // rebuild (whose expansion may have shown it already).
    const bool filled = explored->store.FindChild(found_ids::kParentOfLostFolders) != nullptr;
    TreeItemHandle item = ItemOf(group);
    if (!filled) {
        if (item != kNoItem) model_.Remove(item);
        lostFoldersItem_ = kNoItem;
        return;
    }
    // An item already present is kept as it is, with its children and expansion.
    if (item == kNoItem) {
        const TreeItemHandle volumeItem = ItemOf(&current->root);
        if (volumeItem == kNoItem) return;
        TreeItemFields fields;
        fields.object = group;
        fields.volume = explored;
        fields.text = QString::fromStdString(GetTranslatedString(kLostFoldersNameId));
        fields.children = TreeChildren::Announced;
        item = InsertFiltered(volumeItem, TreeInsertAt::Last, std::move(fields));
    }
    lostFoldersItem_ = item;
}

// The folder should already be in the store, since the group is shown only if the store finds
// something under it. In a closed group nothing is inserted here: its next expansion loads the
// folder with the others.
void CFilesTreeView::AddLostFolder(FoundObject& folder)
{
    AddLostFoldersGroup();
    if (lostFoldersItem_ == kNoItem || !IsExpanded(lostFoldersItem_)) return;
    TreeItemFields fields;
    fields.object = &folder;
    fields.volume = computer_.ExploredVolume();
    fields.image = kImageLostFolder;
    fields.children = TreeChildren::OnDemand;
    InsertFiltered(lostFoldersItem_, TreeInsertAt::Last, std::move(fields));
}

// Adds the lost files group under the current volume's item and selects it. A call when the group
// already has an item changes nothing, not even the selection.
void CFilesTreeView::AddLostFilesRoot()
{
    const auto explored = computer_.ExploredVolume();
    const auto current = computer_.CurrentVolume();
    if (!explored || !current) return;
    FoundObject* lostFiles = explored->lostFiles;
    if (!lostFiles) {
        lostFiles = makeLostFilesObject(*explored, current->root.id);
        current->lostFiles = lostFiles;
    }
    if (ItemOf(lostFiles) != kNoItem) return;
    const TreeItemHandle volumeItem = ItemOf(&current->root);
    if (volumeItem == kNoItem) return;
    TreeItemFields fields;
    fields.object = lostFiles;
    fields.volume = explored;
    fields.text = QString::fromStdString(lostFiles->name);
    fields.children = TreeChildren::Announced;
    // Inserting it as expanded loads its children at once.
    fields.expanded = true;
    lostFilesItem_ = InsertFiltered(volumeItem, TreeInsertAt::Last, std::move(fields));
    Select(lostFilesItem_);
}

// A volume added on its own goes first under its parent, while a rebuild appends them in list
// order.
TreeItemHandle CFilesTreeView::InsertFoundVolume(const std::shared_ptr<CVolume>& volume)
{
    return volume ? insertFoundVolume(volume, TreeInsertAt::First) : kNoItem;
}

TreeItemHandle CFilesTreeView::insertFoundVolume(const std::shared_ptr<CVolume>& volume, TreeInsertAt at)
{
    const auto parent = volume->GetParentVolume();
    const TreeItemHandle parentItem = parent ? ItemOf(&parent->root) : kNoItem;
    // A found volume is not shown while its parent volume has no item in this tree.
    if (parentItem == kNoItem) return kNoItem;
    TreeItemFields fields = volumeItemFields(volume);
    fields.image = kImagePartition;
    fields.expanded = true;
    return InsertFiltered(parentItem, at, std::move(fields));
}

// Call after adding to the store: an item that answered "no child folders" gets the chance to show
// its expand button.
void CFilesTreeView::NoteChildAdded(const FoundObject& parent)
{
    if (const TreeItemHandle item = ItemOf(&parent); item != kNoItem) model_.ForgetChildCount(item);
}

// Reads the selection rather than the current index, which moves first on a mouse press. Single
// selection means there is at most one entry.
TreeItemHandle CFilesTreeView::SelectedItem() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? kNoItem : model_.HandleOf(selected.front());
}

bool CFilesTreeView::IsExpanded(TreeItemHandle item) const
{
    const QModelIndex index = model_.IndexOf(item);
    return index.isValid() && isExpanded(index);
}

bool CFilesTreeView::IsSelected(TreeItemHandle item) const
{
    return item != kNoItem && SelectedItem() == item;
}

// Loads the children once per expansion. The mark is set before the handler runs, so an expansion
// signal arriving meanwhile returns at the first line instead of loading twice.
void CFilesTreeView::populate(TreeItemHandle item)
{
    if (!model_.Contains(item) || model_.IsPopulated(item)) return;
    model_.SetPopulated(item, true);
    if (expansionHandler_) {
        // The owner refused: the mark is taken back so that a later try asks again, and the item
        // is closed.
        if (!expansionHandler_(item, true)) {
            model_.SetPopulated(item, false);
            collapse(model_.IndexOf(item));
        }
        return;
    }
    InsertChildFolders(item);
}

void CFilesTreeView::Expand(TreeItemHandle item)
{
    const QModelIndex index = model_.IndexOf(item);
    if (!index.isValid()) return;
    populate(item);
    // The expansion handler is the owner's code and may have removed the item or changed rows, so
    // the handle is checked again and a fresh index is made.
    if (!model_.Contains(item)) return;
    expand(model_.IndexOf(item));
    model_.SetExpandedState(item, true);
}

// Also reached from within Expand, where the children are loaded already and populate returns at
// once.
void CFilesTreeView::onExpanded(const QModelIndex& index)
{
    const TreeItemHandle item = model_.HandleOf(index);
    populate(item);
    model_.SetExpandedState(item, true);
}

void CFilesTreeView::onCollapsed(const QModelIndex& index)
{
    const TreeItemHandle item = model_.HandleOf(index);
    // The collapse made by CollapseAndReset itself needs no question to the owner.
    if (collapsing_) return;
    // My Computer stays open; the owner may keep any item open.
    if (item == myComputerItem_ || (expansionHandler_ && !expansionHandler_(item, false))) {
        // The view has closed the item by the time the signal arrives, so a refusal opens it
        // again. Its children were not removed, so nothing is reloaded.
        expand(index);
        return;
    }
    CollapseAndReset(item);
}

// Closes the item and drops its children, so the next expansion reads them afresh. Unlike a
// collapse by the user, a direct call does not ask the handler.
void CFilesTreeView::CollapseAndReset(TreeItemHandle item)
{
    const QModelIndex index = model_.IndexOf(item);
    if (!index.isValid()) return;
    // A selection inside moves to the collapsed item, as the platform's tree does.
    for (TreeItemHandle at = SelectedItem(); at != kNoItem; at = model_.Parent(at)) {
        // Climbs from the selected item until one sits directly under the collapsed item. With C
        // selected inside B inside A, collapsing A checks C, then B, whose parent is A, and
        // selects A. This has to come before the children are removed.
        if (model_.Parent(at) == item) {
            Select(item);
            break;
        }
    }
    collapsing_ = true;
    collapse(index);
    collapsing_ = false;
    model_.RemoveChildren(item);
    model_.SetExpandedState(item, false);
}

// An unknown handle leaves the selection alone. Selecting another item emits selectionChanged
// through the connection made in the constructor.
void CFilesTreeView::Select(TreeItemHandle item)
{
    const QModelIndex index = model_.IndexOf(item);
    if (!index.isValid()) return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void CFilesTreeView::keyPressEvent(QKeyEvent* event)
{
    // The signal goes out before the tree's own handling, which still gets the key.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) emit keyAction(13);
    else if (event->key() == Qt::Key_Backspace) emit keyAction(8);
    QTreeView::keyPressEvent(event);
}

void CFilesTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit keyAction(13);
    QTreeView::mouseDoubleClickEvent(event);
}

// Empty when boxes are off, the item is gone or it has no state. Otherwise the style is asked
// where it puts the box, in viewport coordinates.
QRect CFilesTreeView::CheckBoxRect(TreeItemHandle item) const
{
    const QModelIndex index = model_.IndexOf(item);
    if (!model_.CheckBoxes() || !index.isValid() || model_.StateImageOf(item) == 0) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.index = index;
    // The style places the box by what else the row holds, so text and picture are declared along
    // with it.
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                       QStyleOptionViewItem::HasDecoration;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

// A left click on a check box only posts the item's handle to the main window; neither the box nor
// the selection changes here.
void CFilesTreeView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && model_.CheckBoxes()) {
        const TreeItemHandle item = model_.HandleOf(indexAt(event->position().toPoint()));
        if (item != kNoItem && CheckBoxRect(item).contains(event->position().toPoint())) {
            if (CApp* app = CApp::Current(); app && app->MainWindow())
                PostAppMessage(app->MainWindow(), {.id = kMsgTreeCheckToggled, .lParam = static_cast<std::int64_t>(item)});
            event->accept();
            return;
        }
    }
    // A right click selects the item under it first, so its menu acts on the
    // item the user pointed at.
    if (event->button() == Qt::RightButton) {
        if (const QModelIndex index = indexAt(event->position().toPoint()); index.isValid())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        // The base class does not see right clicks, so they cannot expand an item or start
        // anything else.
        event->accept();
        return;
    }
    // Must be read before the base class handles the press, which may move the current index. Only
    // an unchanged index that also lies under the pointer counts as a repeated click.
    const QModelIndex before = currentIndex();
    QTreeView::mousePressEvent(event);
    // A click on the item already chosen shows it again: the list may show
    // another drive's objects by now, and no selection change would say so.
    if (event->button() == Qt::LeftButton && before.isValid() && currentIndex() == before
        && indexAt(event->position().toPoint()) == before)
        emit selectionChanged(SelectedItem());
}

void CFilesTreeView::focusInEvent(QFocusEvent* event)
{
    emit focusEntered();
    QTreeView::focusInEvent(event);
}

QMenu* CFilesTreeView::computerPopup()
{
    // Only where drives are listed and may be chosen.
    if (volumeRoot_ || typeGroups_ || !volumeMenu_) return nullptr;
    // Built on first use and kept, so later calls return the same menu.
    if (!computerMenu_) computerMenu_ = BuildPopup(ComputerMenuPopups()[0], this);
    return computerMenu_.get();
}

// Picks the menu by what was pointed at; null means none is shown. Folders get the file menu, My
// Computer the computer menu, the recycle bin none, and drives one only while volume menus are on,
// with a different one in wizard mode.
QMenu* CFilesTreeView::contextPopup(bool onEmptyArea)
{
    // Images are loaded from here as well: a computer that lists no drive
    // still offers them.
    if (onEmptyArea) return computerPopup();
    const TreeItemHandle item = SelectedItem();
    const FoundObject* object = ObjectOf(item);
    if (!object) return nullptr;
    if (!model_.IsDriveItem(item)) return SharedPopup(1, fileMenu_, this);
    if (object->id == kMyComputerId) return computerPopup();
    if (object->id == kRecycleBinId || !volumeMenu_) return nullptr;
    if (InWizardMode()) {
        if (!driveMenu_) driveMenu_ = BuildPopup(DriveMenuPopups()[0], this);
        return driveMenu_.get();
    }
    return SharedPopup(0, diskMenu_, this);
}

void CFilesTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    // The event comes through the viewport, in its coordinates.
    const bool onEmptyArea = event->reason() == QContextMenuEvent::Mouse && !indexAt(event->pos()).isValid();
    QMenu* popup = contextPopup(onEmptyArea);
    if (!popup) return;
    // Listeners get the menu before it opens, while they can still adjust its entries.
    emit contextMenuAboutToShow(popup);
    // A result of 0 means nothing was chosen, and no command is sent.
    if (const int command = RunContextMenu(*popup, event->globalPos(), menuRunner_)) emit commandChosen(command);
}

}  // namespace recovery::ui
