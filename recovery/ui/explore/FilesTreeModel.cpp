/*
 * Backs the folder tree with a hierarchy of nodes that callers name by handle and Qt names by
 * index. Insert and Remove keep three structures in step: the sibling lists that own the nodes,
 * the map from handle to node, and the map from object to its item. Text, pictures, check states
 * and expand buttons are worked out when the view asks, from fixed fields or from the item's
 * object. An object that lives in a store is read only under the store's shared lock and while the
 * generation noted at insertion still holds; otherwise the item shows as blank. Every change is
 * announced to Qt around or right after it, so indexes must not be kept across calls.
 */
#include "recovery/ui/explore/FilesTreeModel.h"

#include <QFont>
#include <QIcon>

#include <algorithm>
#include <atomic>

#include "platform/core/TextEncoding.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/explore/ExploreImages.h"
#include "recovery/ui/explore/FoundObjectOrder.h"

namespace recovery::ui {
namespace {

// The first handle is 1, because the counter is raised before it is returned; 0 stays free for
// kNoItem. The counter is shared by all trees and is atomic, so no two items get the same number.
TreeItemHandle drawHandle()
{
    static std::atomic<TreeItemHandle> last{0};
    return ++last;
}

}  // namespace

// Nodes are held by unique_ptr, so their addresses stay put when a sibling list grows or shifts.
// The handle map and Qt's internal pointers rely on that.
struct FilesTreeModel::Node {
    TreeItemHandle handle = kNoItem;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    TreeItemFields fields;
    // The store's generation when the item was inserted; it stays 0 for drive items, whose object
    // is not read through the store.
    std::uint64_t generation = 0;
    // Set while the children are complete: an item that is populated but empty gets no expand
    // button.
    bool populated = false;
    bool expanded = false;
    bool bold = false;
    int stateImage = 0;  // 0: the object's
    mutable std::optional<bool> folderChild;  // the store's answer, kept until something is added
};

FilesTreeModel::FilesTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

FilesTreeModel::~FilesTreeModel() = default;

FilesTreeModel::Node* FilesTreeModel::node(TreeItemHandle item) const
{
    const auto it = byHandle_.find(item);
    return it == byHandle_.end() ? nullptr : it->second;
}

FilesTreeModel::Node* FilesTreeModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

std::vector<std::unique_ptr<FilesTreeModel::Node>>& FilesTreeModel::siblingsOf(Node* parent)
{
    return parent ? parent->children : roots_;
}

// Searches the siblings from the front, so the cost grows with the folder's size. The node must
// already be in its parent's list, since the result of a failed search would be one past the last
// row.
int FilesTreeModel::rowOf(const Node& n) const
{
    const auto& siblings = n.parent ? n.parent->children : roots_;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& s) { return s.get() == &n; });
    return static_cast<int>(it - siblings.begin());
}

// A null node gives the invalid index, which Qt reads as the root, so callers can pass a root
// item's parent without a special case.
QModelIndex FilesTreeModel::indexOf(const Node* n) const
{
    return n ? createIndex(rowOf(*n), 0, const_cast<Node*>(n)) : QModelIndex();
}

// Tells whether the object pointer may still be followed. If the store was at generation 4 on
// insertion and is at 5 now, the object is treated as gone.
bool FilesTreeModel::readable(const Node& n) const
{
    if (!n.fields.object) return false;
    if (n.fields.driveItem || !n.fields.volume) return true;
    return n.fields.volume->store.Generation() == n.generation;
}

// Takes a whole subtree out of both maps while its nodes still exist; callers destroy the nodes
// afterwards. The object entry goes only if it names this very item, because a later item of the
// same object may have taken it over.
void FilesTreeModel::forget(Node& n)
{
    for (auto& child : n.children) forget(*child);
    byHandle_.erase(n.handle);
    if (const auto it = byObject_.find(n.fields.object); it != byObject_.end() && it->second == n.handle)
        byObject_.erase(it);
}

void FilesTreeModel::Clear()
{
    beginResetModel();
    roots_.clear();
    byHandle_.clear();
    byObject_.clear();
    endResetModel();
}

// An unknown parent handle yields kNoItem and changes nothing. The node is filled in completely
// before its row is chosen, since the sorted case already needs its text.
TreeItemHandle FilesTreeModel::Insert(TreeItemHandle parentItem, TreeInsertAt at, TreeItemFields fields)
{
    Node* parent = parentItem == kNoItem ? nullptr : node(parentItem);
    if (parentItem != kNoItem && !parent) return kNoItem;
    auto n = std::make_unique<Node>();
    n->handle = drawHandle();
    n->parent = parent;
    n->expanded = fields.expanded;
    n->populated = fields.populated;
    if (fields.volume && !fields.driveItem) n->generation = fields.volume->store.Generation();
    n->fields = std::move(fields);

    auto& siblings = siblingsOf(parent);
    std::size_t row = at == TreeInsertAt::First ? 0 : siblings.size();
    // The binary search relies on siblings already being in this same order. With siblings a, b,
    // b, d, a new b lands at row 3, after its equals.
    if (at == TreeInsertAt::Sorted) {
        // After the last sibling whose name does not come after the new one.
        const std::string name = textOf(*n).toStdString();
        const auto it = std::upper_bound(siblings.begin(), siblings.end(), name, [this](const std::string& value, const auto& s) {
            return CompareFoldedNames(value, textOf(*s).toStdString()) < 0;
        });
        row = static_cast<std::size_t>(it - siblings.begin());
    }
    const TreeItemHandle handle = n->handle;
    beginInsertRows(indexOf(parent), static_cast<int>(row), static_cast<int>(row));
    byHandle_.emplace(handle, n.get());
    // When an object is shown by several items, the newest one is the one ItemOf finds.
    if (n->fields.object) byObject_[n->fields.object] = handle;
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(row), std::move(n));
    endInsertRows();
    // The parent's remembered answer about child folders may no longer fit, so the store is asked
    // again when needed.
    if (parent) parent->folderChild.reset();
    return handle;
}

void FilesTreeModel::Remove(TreeItemHandle item)
{
    Node* n = node(item);
    if (!n) return;
    auto& siblings = siblingsOf(n->parent);
    const int row = rowOf(*n);
    // The row and parent index are taken before the change, as Qt requires; the maps are cleaned
    // before the erase frees the subtree.
    beginRemoveRows(indexOf(n->parent), row, row);
    forget(*n);
    siblings.erase(siblings.begin() + row);
    endRemoveRows();
}

void FilesTreeModel::RemoveChildren(TreeItemHandle item)
{
    Node* n = node(item);
    if (!n) return;
    // Cleared even when there are no children, so the next expansion loads the item afresh.
    n->populated = false;
    if (n->children.empty()) return;
    beginRemoveRows(indexOf(n), 0, static_cast<int>(n->children.size()) - 1);
    for (auto& child : n->children) forget(*child);
    n->children.clear();
    endRemoveRows();
}

bool FilesTreeModel::Contains(TreeItemHandle item) const
{
    return node(item) != nullptr;
}

FoundObject* FilesTreeModel::ObjectOf(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && readable(*n) ? n->fields.object : nullptr;
}

std::shared_ptr<CVolume> FilesTreeModel::VolumeOf(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n ? n->fields.volume : nullptr;
}

bool FilesTreeModel::IsDriveItem(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && n->fields.driveItem;
}

// Looks up by address alone, and an address can be used again after a store is cleared. The
// generation check keeps an old item from answering for a new object.
TreeItemHandle FilesTreeModel::ItemOf(const FoundObject* object) const
{
    if (!object) return kNoItem;
    const auto it = byObject_.find(object);
    if (it == byObject_.end()) return kNoItem;
    const Node* n = node(it->second);
    return n && readable(*n) ? it->second : kNoItem;
}

TreeItemHandle FilesTreeModel::Parent(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && n->parent ? n->parent->handle : kNoItem;
}

TreeItemHandle FilesTreeModel::FirstChild(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && !n->children.empty() ? n->children.front()->handle : kNoItem;
}

std::vector<TreeItemHandle> FilesTreeModel::Children(TreeItemHandle item) const
{
    std::vector<TreeItemHandle> handles;
    // The inner fallback to the roots only gives the reference something to bind to; an unknown
    // handle returns empty on the next line.
    const auto& list = item == kNoItem ? roots_ : (node(item) ? node(item)->children : roots_);
    if (item != kNoItem && !node(item)) return handles;
    for (const auto& child : list) handles.push_back(child->handle);
    return handles;
}

// Counts inserted items only, not what the store holds. kNoItem gives 0, not the number of roots.
int FilesTreeModel::ChildCount(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n ? static_cast<int>(n->children.size()) : 0;
}

bool FilesTreeModel::WasExpandedAtInsert(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && n->fields.expanded;
}

bool FilesTreeModel::IsPopulated(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && n->populated;
}

void FilesTreeModel::SetPopulated(TreeItemHandle item, bool populated)
{
    if (Node* n = node(item)) n->populated = populated;
}

// No rows change here; the layout signals make the view ask again whether the item can be
// expanded.
void FilesTreeModel::SetChildren(TreeItemHandle item, TreeChildren children)
{
    Node* n = node(item);
    if (!n) return;
    n->fields.children = children;
    n->folderChild.reset();
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void FilesTreeModel::ForgetChildCount(TreeItemHandle item)
{
    Node* n = node(item);
    // An addition can only turn a remembered "no" into a "yes". A remembered "yes" still holds,
    // and an answer never fetched needs no reset, so both skip the relayout.
    if (!n || !n->folderChild || *n->folderChild) return;
    n->folderChild.reset();
    // The view decides on the expand button when it lays items out.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void FilesTreeModel::SetExpandedState(TreeItemHandle item, bool expanded)
{
    Node* n = node(item);
    if (!n || n->expanded == expanded) return;
    n->expanded = expanded;
    const QModelIndex index = indexOf(n);
    // The folder picture depends on the expanded state, so only the decoration is announced.
    emit dataChanged(index, index, {Qt::DecorationRole});
}

bool FilesTreeModel::ExpandedState(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && n->expanded;
}

void FilesTreeModel::SetBold(TreeItemHandle item, bool bold)
{
    Node* n = node(item);
    if (!n || n->bold == bold) return;
    n->bold = bold;
    const QModelIndex index = indexOf(n);
    emit dataChanged(index, index, {Qt::FontRole});
}

bool FilesTreeModel::IsBold(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n && n->bold;
}

QModelIndex FilesTreeModel::IndexOf(TreeItemHandle item) const
{
    return indexOf(node(item));
}

TreeItemHandle FilesTreeModel::HandleOf(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    return n ? n->handle : kNoItem;
}

QString FilesTreeModel::TextOf(TreeItemHandle item) const
{
    const Node* n = node(item);
    return n ? textOf(*n) : QString();
}

// A fixed text wins, then a drive's display name, then the folder's own name. It takes the node
// itself, so Insert can use it before the node is in any map.
QString FilesTreeModel::textOf(const Node& node) const
{
    const Node* n = &node;
    if (n->fields.text) return *n->fields.text;
    if (!n->fields.object) return {};
    if (n->fields.driveItem) {
        const CVolume* volume = n->fields.object->volume;
        return volume ? QString::fromStdString(volume->GetDisplayName()) : QString();
    }
    if (!n->fields.volume) return {};
    // The generation is compared under the lock that also covers the read of the name, so the
    // store cannot be cleared between the two.
    const auto lock = n->fields.volume->store.LockShared();
    if (n->fields.volume->store.GenerationWhileLocked() != n->generation) return {};
    return n->fields.object->IsFolder() ? QString::fromStdString(platform::escapeForOneLine(n->fields.object->name))
                                          : QString();
}

// Follows the same order as the text: a fixed picture, the drive's, then the folder's, which
// differs when expanded. -1 means no picture, also for a cleared store.
int FilesTreeModel::ImageOf(TreeItemHandle item) const
{
    const Node* n = node(item);
    if (!n) return -1;
    if (n->fields.image >= 0) return n->fields.image;
    if (!n->fields.object) return -1;
    if (n->fields.driveItem) {
        const CVolume* volume = n->fields.object->volume;
        return volume ? DriveImage(*volume, *n->fields.object) : -1;
    }
    if (!n->fields.volume) return -1;
    const std::int32_t rootFolder = n->fields.volume->store.RootFolderId();
    const auto lock = n->fields.volume->store.LockShared();
    if (n->fields.volume->store.GenerationWhileLocked() != n->generation || !n->fields.object->IsFolder()) return -1;
    return FolderImage(*n->fields.object, rootFolder, n->expanded);
}

// Real children settle the answer first, then a finished load, then the fixed setting, and only
// OnDemand reaches the store. An item expanded to nothing thus loses its button until
// RemoveChildren clears its populated mark.
bool FilesTreeModel::HasChildrenAnswer(TreeItemHandle item) const
{
    const Node* n = node(item);
    if (!n) return false;
    if (!n->children.empty()) return true;
    if (n->populated) return false;
    switch (n->fields.children) {
    case TreeChildren::None:
        return false;
    case TreeChildren::Announced:
        return true;
    case TreeChildren::OnDemand:
        break;
    }
    if (!n->fields.object || !n->fields.volume || n->fields.driveItem || !readable(*n)) return false;
    if (n->folderChild) return *n->folderChild;
    const auto lock = n->fields.volume->store.LockShared();
    if (n->fields.volume->store.GenerationWhileLocked() != n->generation || !n->fields.object->IsFolder()) return false;
    // Only a real answer from the store is remembered; the early returns above leave the field
    // empty.
    n->folderChild = n->fields.volume->store.HasFolderChildWhileLocked(n->fields.object->id);
    return *n->folderChild;
}

QModelIndex FilesTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    const Node* p = nodeOf(parent);
    const auto& list = p ? p->children : roots_;
    if (row >= static_cast<int>(list.size())) return {};
    return createIndex(row, 0, list[static_cast<std::size_t>(row)].get());
}

QModelIndex FilesTreeModel::parent(const QModelIndex& child) const
{
    const Node* n = nodeOf(child);
    return n ? indexOf(n->parent) : QModelIndex();
}

int FilesTreeModel::rowCount(const QModelIndex& parent) const
{
    const Node* p = nodeOf(parent);
    return static_cast<int>(p ? p->children.size() : roots_.size());
}

int FilesTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// Can be true while rowCount is 0: the view then offers expansion, and the children are inserted
// when it happens.
bool FilesTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid()) return !roots_.empty();
    return HasChildrenAnswer(HandleOf(parent));
}

QVariant FilesTreeModel::data(const QModelIndex& index, int role) const
{
    const TreeItemHandle item = HandleOf(index);
    if (item == kNoItem) return {};
    switch (role) {
    case Qt::DisplayRole:
        return TextOf(item);
    case Qt::DecorationRole: {
        const int image = ImageOf(item);
        return image >= 0 ? QVariant(ExploreIcon(image)) : QVariant();
    }
    case Qt::CheckStateRole: {
        if (!checkBoxes_) return {};
        const int state = StateImageOf(item);
        if (state == 0) return {};
        // State 2 is checked and 3 partly checked; any other nonzero state shows an empty box.
        return state == 2 ? Qt::Checked : state == 3 ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    case Qt::FontRole:
        if (IsBold(item)) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

// The full reset makes an attached view drop its selection and expanded items, though the nodes
// stay.
void FilesTreeModel::SetCheckBoxes(bool on)
{
    if (checkBoxes_ == on) return;
    beginResetModel();
    checkBoxes_ = on;
    endResetModel();
}

void FilesTreeModel::SetStateImage(TreeItemHandle item, int image)
{
    Node* n = node(item);
    if (!n || n->stateImage == image) return;
    n->stateImage = image;
    const QModelIndex index = indexOf(n);
    emit dataChanged(index, index, {Qt::CheckStateRole});
}

// A state set by SetStateImage wins; setting 0 hands the choice back to the object.
int FilesTreeModel::StateImageOf(TreeItemHandle item) const
{
    const Node* n = node(item);
    if (!n || !n->fields.object) return 0;
    if (n->stateImage != 0) return n->stateImage;
    // Declared outside the branch so that, once taken, the lock also covers the reads of the
    // object below. For a drive item it stays empty.
    std::shared_lock<std::shared_mutex> lock;
    if (!n->fields.driveItem && n->fields.volume) {
        lock = n->fields.volume->store.LockShared();
        if (n->fields.volume->store.GenerationWhileLocked() != n->generation) return 0;
    }
    const FoundObject& object = *n->fields.object;
    if (object.Is(found_flags::kChecked)) return 2;
    // For an unmarked object, two checked objects below it give 3 and none gives 1.
    return object.checkedBelow > 0 ? 3 : 1;
}

// Items are not user-checkable, so Qt does not toggle the boxes itself; the tree view catches
// clicks on them in its mouse handler.
Qt::ItemFlags FilesTreeModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace recovery::ui
