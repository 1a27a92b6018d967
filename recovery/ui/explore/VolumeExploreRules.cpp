/*
 * Drives the explore view: tree, list, key, command and engine events become changes of the panes
 * and calls on the computer. A tree selection fills the files list from a store and sets the
 * current object, which later commands start from. Found objects are raw pointers into a store, so
 * the remembered ones carry the store's generation, and many handlers begin with
 * FollowExploredVolume, which drops the rows once the store has moved on. The search runs on a
 * worker thread that is stopped by a flag, and the number in its end message tells the current
 * search from an outdated one.
 */
#include "recovery/ui/explore/VolumeExploreRules.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/carving/ProbableSize.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/common/ThreadPriority.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/DriveImageFiles.h"

namespace recovery::ui {
namespace {

constexpr std::int64_t kObjectSelectedLParam = 256;
constexpr int kStatusPane = 0;
// Objects the search tests per hold of the store's shared lock.
constexpr std::size_t kSearchBatch = 4096;

constexpr int kNoFilesFoundId = 182;
constexpr int kSearchCaptionId = 163;
constexpr int kRecoveryListEmptyId = 183;
constexpr int kRecoveryStartedId = 184;
constexpr int kCreatingRecoveryListId = 185;
constexpr int kAbortingId = 57112;
constexpr int kAnalysisAbortedId = 57113;
constexpr int kClearingAnalysisId = 57114;

// The fields the rules read of an object, read under its store's shared lock.
struct ObjectFacts {
    FoundObject* object = nullptr;
    std::uint16_t flags = 0;
    std::int32_t id = 0;
    std::int32_t parentId = 0;

    bool IsFolder() const { return (flags & found_flags::kFolder) != 0; }
};

// Takes the lock for this one read and releases it on return, so the result is a snapshot: the
// flags and identifiers are copies, while the object pointer is good only as long as the store
// keeps the object.
ObjectFacts factsOf(const FoundObjectStore& store, FoundObject* object)
{
    auto lock = store.LockShared();
    return {object, object->flags, object->id, object->parentId};
}

std::vector<ObjectFacts> childrenOf(const FoundObjectStore& store, std::int32_t parentId)
{
    std::vector<FoundObject*> children;
    store.GetChildren(parentId, children);
    std::vector<ObjectFacts> facts;
    facts.reserve(children.size());
    // One lock covers the whole copy loop, so the facts of all children are read in a single hold
    // instead of one hold per child.
    auto lock = store.LockShared();
    for (FoundObject* child : children) facts.push_back({child, child->flags, child->id, child->parentId});
    return facts;
}

// The folder with the identifier (a file may share a folder's identifier).
FoundObject* folderByIdWhileLocked(const FoundObjectStore& store, std::int32_t id)
{
    std::int64_t position = -1;
    while (FoundObject* object = store.FindByIdWhileLocked(id, &position)) {
        if (object->IsFolder()) return object;
    }
    return nullptr;
}

// Turns an object's raw volume pointer into an owning one. The result is null for a null pointer
// and also for a volume that no shared_ptr owns, so callers must test it before use.
std::shared_ptr<CVolume> sharedVolume(CVolume* volume)
{
    return volume ? volume->weak_from_this().lock() : nullptr;
}

// Several kinds share a layout: image and found volumes are shown as logical drives, and a kind
// not listed here falls back to the plain volume layout.
int layoutOfVolumeKind(std::int32_t kind)
{
    switch (kind) {
    case kPhysicalDrive:
        return explore_layouts::kPhysicalDrive;
    case kLogicalDrive:
    case kImageVolume:
    case kFoundVolume:
        return explore_layouts::kLogicalDrive;
    case kComputerVolume:
        return explore_layouts::kMyComputer;
    case kRecycleBinVolume:
        return explore_layouts::kRecycleBin;
    default:
        return explore_layouts::kVolume;
    }
}

}  // namespace

// One instance for the whole program, created on the first call and returned by reference, so
// hooks filled in by a caller are seen by later callers. A rules object keeps its own copy from
// construction and does not see changes made afterwards.
ExploreDialogs& RegisteredExploreDialogs()
{
    static ExploreDialogs dialogs;
    return dialogs;
}

VolumeExploreRules::VolumeExploreRules(CLocalComputer& computer, Panes panes, ExploreViewHost& host,
                                       ExploreDialogs dialogs)
    : computer_(computer),
      tree_(panes.tree),
      files_(panes.files),
      find_(panes.find),
      host_(host),
      dialogs_(std::move(dialogs))
{
    for (int id : {explore_commands::kStopAnalyzing, explore_commands::kStartAnalyzing, explore_commands::kCreateDriveImage, explore_commands::kLoadDriveImage,
                   explore_commands::kInformation, explore_commands::kTryOpen, explore_commands::kResetSize, explore_commands::kSetNewSize, explore_commands::kRescanDrives,
                   explore_commands::kSearch}) {
        commandStates_.AddCommand(id);
    }
}

// The search thread holds references to the find pane and the host, and destroying a std::thread
// that is still joinable ends the program, so the thread is joined here.
VolumeExploreRules::~VolumeExploreRules()
{
    StopSearch();
}

std::shared_ptr<CVolume> VolumeExploreRules::currentVolume() const
{
    return computer_.CurrentVolume();
}

std::shared_ptr<CVolume> VolumeExploreRules::exploredVolume() const
{
    return computer_.ExploredVolume();
}

// --- Objects that outlive their store's generation count as none ---

VolumeExploreRules::Remembered VolumeExploreRules::remember(FoundObject* object,
                                                            const std::shared_ptr<CVolume>& volume) const
{
    // A missing object or volume gives an empty record, which stillValid answers with null.
    // Otherwise the record owns the volume, so its store can still be asked for its generation
    // later.
    if (!object || !volume) return {};
    return {object, volume->store.Generation(), volume};
}

// A generation that differs means the store has been cleared since the object was remembered, so
// the pointer is not handed out and must not be followed. With an object remembered at generation
// 3 and a store now at 4, the answer is null.
FoundObject* VolumeExploreRules::stillValid(const Remembered& remembered) const
{
    if (!remembered.object) return nullptr;
    const auto& volume = remembered.volume;
    if (!volume || volume->store.Generation() != remembered.generation) return nullptr;
    return remembered.object;
}

FoundObject* VolumeExploreRules::CurrentObject() const
{
    return stillValid(current_);
}

// Gives the whole record and not just the pointer, so the receiver keeps the volume alive and can
// repeat the generation test later.
FoundObjectHandle VolumeExploreRules::CurrentObjectHandle() const
{
    return stillValid(current_) ? current_ : FoundObjectHandle{};
}

void VolumeExploreRules::setCurrent(FoundObject* object, const std::shared_ptr<CVolume>& volume)
{
    current_ = remember(object, volume);
}

void VolumeExploreRules::sendObjectSelected()
{
    AppMessage message{.id = kMsgObjectSelected, .lParam = kObjectSelectedLParam};
    message.object = CurrentObject();
    host_.SendToMainWindow(std::move(message));
}

// An object's treeItem may name an item that has since gone or been given to another object. It
// counts only when the item points back to the same object, which is why treeItem is checked here
// before the tree is told to expand or select it.
bool VolumeExploreRules::itemHolds(TreeItem item, const FoundObject* object) const
{
    return item && object && tree_.ObjectOf(item) == object;
}

FoundObject* VolumeExploreRules::selectedTreeObject() const
{
    const TreeItem item = tree_.SelectedItem();
    return item ? tree_.ObjectOf(item) : nullptr;
}

// Starting an analysis, creating an image and the volume properties all take their volume from
// here, so a null result makes those commands do nothing.
std::shared_ptr<CVolume> VolumeExploreRules::volumeOfSelectedItem() const
{
    const FoundObject* object = selectedTreeObject();
    auto volume = object ? sharedVolume(object->volume) : nullptr;
    // My Computer and the Recycle Bin hold no storage to analyse or image.
    if (volume && (volume->kind == kComputerVolume || volume->kind == kRecycleBinVolume)) return nullptr;
    return volume;
}

// --- Panes ---

void VolumeExploreRules::ShowPanes(int layout, bool force)
{
    // Layout 0 asks for the one shown before the current one. If there was none it is still out of
    // range, and the next line ignores it.
    if (layout == 0) layout = previousLayout_;
    if (layout < explore_layouts::kVolume || layout > explore_layouts::kMyComputer) return;
    // Layouts 1 and 2 show the same panes, as do 4, 5 and 6.
    const auto rightPaneOf = [](int l) {
        if (l <= explore_layouts::kFolder) return 1;
        if (l >= explore_layouts::kPhysicalDrive && l <= explore_layouts::kUnused) return 4;
        return l;
    };
    // Layouts with the same right pane are not switched between unless forced, and then the
    // current layout number stays too: going from 1 to 2 returns here with the number still 1.
    // Nothing is skipped before the first layout has been shown.
    if (!force && currentLayout_ != 0 && rightPaneOf(currentLayout_) == rightPaneOf(layout)) return;
    host_.ShowLayout(layout);
    previousLayout_ = currentLayout_;
    currentLayout_ = layout;
}

int VolumeExploreRules::RefreshTree()
{
    FollowExploredVolume();
    tree_.Rebuild();
    return 0;
}

void VolumeExploreRules::SetTreeOption(bool flag)
{
    tree_.SetOption(flag);
}

void VolumeExploreRules::ShowVolumeRoot(bool flag)
{
    FollowExploredVolume();
    tree_.ShowVolumeRoot(flag);
}

void VolumeExploreRules::ShowTypeGroups(bool flag)
{
    FollowExploredVolume();
    tree_.ShowTypeGroups(flag);
}

// Focus that leaves the panes, reported as None, does not erase the last pane. CollectSelection
// reads its rows from that pane, so the choice survives a click elsewhere.
void VolumeExploreRules::TrackFocus(ExplorePane pane)
{
    if (pane != ExplorePane::None) lastFocused_ = pane;
}

void VolumeExploreRules::UpdateCommandStates()
{
    // Analysis and the commands that would disturb it exclude each other: while a run is going
    // only stopping is enabled here, and rescan, start and search are disabled. Starting also
    // needs a selected volume.
    const bool running = computer_.App().Analysis().running.load() != 0;
    commandStates_.UIEnable(explore_commands::kRescanDrives, !running);
    commandStates_.UISetCheck(explore_commands::kSearch, currentLayout_ == explore_layouts::kFind);
    TrackFocus(host_.FocusedPane());
    commandStates_.UIEnable(explore_commands::kStartAnalyzing, computer_.SelectedVolume() != nullptr && !running);
    commandStates_.UIEnable(explore_commands::kSearch, !running);
    commandStates_.UIEnable(explore_commands::kStopAnalyzing, running);
}

// --- Tree selection and expansion ---

void VolumeExploreRules::OnTreeSelChanged(TreeItem item)
{
    // The message is posted even when the item carries no object, so the parent also learns that
    // the selection became empty.
    FoundObject* object = item ? tree_.ObjectOf(item) : nullptr;
    if (object) OnTreeSelect(object, false);
    AppMessage message{.id = kMsgSelectionChanged};
    message.object = object;
    host_.PostToParent(std::move(message));
}

// Tries the most specific source first: a volume item names its own volume, any other item is
// asked for the drive it sits under, and without either the explored volume is taken.
std::shared_ptr<CVolume> VolumeExploreRules::volumeOfItem(TreeItem item, const FoundObject* object) const
{
    if (object && object->Is(found_flags::kVolumeItem)) return sharedVolume(object->volume);
    if (item) {
        if (auto own = tree_.VolumeOf(item)) return own;
    }
    return exploredVolume();
}

// With keep set, the files list is refilled but the current object stays as it is;
// RunPendingRefill relies on this to refresh rows without changing what the user has picked.
void VolumeExploreRules::OnTreeSelect(FoundObject* object, bool keep)
{
    // Cleared on every selection, even an empty one. Only SelectVolumeItem, reached below for a
    // volume's own item, sets it again, so a folder selection leaves no volume selected.
    computer_.SetSelectedVolume(nullptr);
    if (!object) return;
    FollowExploredVolume();
    // The drive whose tree item holds the object: with several drives
    // analysed, an identifier means something only within its own store.
    const auto explored = volumeOfItem(itemHolds(object->treeItem, object) ? object->treeItem : TreeItem{}, object);
    // Remembered so that CollectSelection can later find the store the rows came from, which need
    // not be the current drive's.
    listedVolume_ = explored;
    const ObjectFacts facts =
        explored ? factsOf(explored->store, object) : ObjectFacts{object, object->flags, object->id};
    // Volume items have no file rows to list. They get an information pane instead, and the files
    // list keeps what it had.
    if ((facts.flags & found_flags::kVolumeItem) != 0) {
        SelectVolumeItem();
        return;
    }
    if (!keep) setCurrent(object, explored);
    ShowPanes(explore_layouts::kFolder, false);
    sendObjectSelected();
    // A fill already in progress, or an object without a volume, leaves the rows alone, although
    // the current object and the layout have been updated by then.
    if (files_.BusyFlag().load() || !explored) return;
    files_.Reset();
    listed_.clear();
    std::vector<FoundObject*> children;
    explored->store.GetChildren(facts.id, children);
    // The flag marks the fill as running for the whole loop, so a nested selection returns at the
    // test above instead of resetting the list halfway through.
    files_.BusyFlag() = true;
    for (FoundObject* child : children) {
        if (files_.StopFlag().load()) break;
        // Recorded along with the row, so that a message about the same object arriving later does
        // not add it a second time.
        listed_.insert(child);
        files_.AddObject(child);
    }
    files_.BusyFlag() = false;
    files_.Commit();
}

// Works from the tree's selected item and not from the object passed to OnTreeSelect. The current
// object is emptied first, so commands that need a file or folder find none.
void VolumeExploreRules::SelectVolumeItem()
{
    current_ = {};
    const FoundObject* object = selectedTreeObject();
    if (!object) return;
    const auto volume = sharedVolume(object->volume);
    if (!volume) return;
    const int layout = layoutOfVolumeKind(volume->kind);
    // Only physical and logical drive layouts make the volume the selected one and fill its
    // information. The forced switch below then shows the layout even when the previous drive used
    // the same one.
    if (layout == explore_layouts::kPhysicalDrive || layout == explore_layouts::kLogicalDrive) SelectVolume(volume);
    ShowPanes(layout, true);
}

void VolumeExploreRules::SelectVolume(const std::shared_ptr<CVolume>& volume)
{
    computer_.SetSelectedVolume(volume);
    host_.FillVolumeInfo(volume);
}

// Folder items are created when their parent is expanded, not beforehand. Collapsing resets the
// item, and the next expansion reads the children from the store again.
bool VolumeExploreRules::OnItemExpanding(TreeItem item, int action)
{
    if (item && item == tree_.MyComputerItem()) return true;
    FoundObject* object = item ? tree_.ObjectOf(item) : nullptr;
    if ((action & kTreeExpand) != 0 && item && object) {
        const std::shared_ptr<CVolume> volume = volumeOfItem(item, object);
        if (volume) {
            // Taken before the children are read, because the store is searched by identifier and
            // not by pointer. Only folders get tree items; files appear in the list alone.
            const std::int32_t id = factsOf(volume->store, object).id;
            for (const ObjectFacts& child : childrenOf(volume->store, id)) {
                if (child.IsFolder()) insertFolderItem(item, child.object);
            }
        }
    }
    // A collapse also selects the object again, which refills the files list with its contents.
    if (action == kTreeCollapse && item) {
        tree_.CollapseReset(item);
        if (object) OnTreeSelect(object, false);
    }
    return false;
}

void VolumeExploreRules::InsertFolderItem(TreeItem parent, FoundObject* object)
{
    if (!object) return;
    const auto volume = currentVolume();
    // The flags are read under the store's lock when there is a current volume, and directly when
    // there is none.
    if (!(volume ? factsOf(volume->store, object).IsFolder() : object->IsFolder())) return;
    insertFolderItem(parent, object);
}

void VolumeExploreRules::insertFolderItem(TreeItem parent, FoundObject* object)
{
    // The store runs ahead of its messages: an expansion may have inserted
    // the folder before its own message arrives.
    if (itemHolds(object->treeItem, object) && tree_.Parent(object->treeItem) == parent) return;
    tree_.InsertFiltered({.parent = parent, .object = object, .position = TreeInsertPosition::SortedByName});
}

// --- Lists ---

void VolumeExploreRules::OnListItemChanged(int row)
{
    FollowExploredVolume();
    FoundObject* object = files_.ObjectAt(row);
    if (!object) return;
    setCurrent(object, exploredVolume());
    AppMessage message{.id = kMsgObjectSelected, .lParam = kObjectSelectedLParam};
    message.object = object;
    host_.SendToMainWindow(std::move(message));
}

void VolumeExploreRules::OnKeyAction(int key, ExplorePane source)
{
    FollowExploredVolume();
    if (key == kKeyEnter && source == ExplorePane::FilesList) {
        const auto selected = files_.SelectedObjects();
        if (selected.empty()) return;
        FoundObject* object = selected.front();
        const auto volume = currentVolume();
        const bool folder = volume ? factsOf(volume->store, object).IsFolder() : object->IsFolder();
        // Enter on a file is posted as a command instead of being run from within the key handler.
        if (!folder) {
            host_.PostToSelf({.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(explore_commands::kTryOpen)});
            return;
        }
        // The tree item is expanded first because expansion is what creates the items of its
        // subfolders. The folder's own item is read only afterwards and, when it exists, selected
        // and opened.
        if (const TreeItem item = tree_.SelectedItem(); item && !tree_.IsExpanded(item)) tree_.Expand(item);
        if (const TreeItem own = object->treeItem; itemHolds(own, object)) {
            tree_.Select(own);
            tree_.Expand(own);
        }
        return;
    }
    if (key == kKeyEnter && source == ExplorePane::FindResults) {
        LocateFoundObject();
        return;
    }
    // Backspace climbs to the parent item from the tree or the files list. It does nothing at the
    // top or while the find layout is shown.
    if (key == kKeyBackspace && (source == ExplorePane::Tree || source == ExplorePane::FilesList) &&
        currentLayout_ != explore_layouts::kFind) {
        const TreeItem item = tree_.SelectedItem();
        const TreeItem parent = item ? tree_.Parent(item) : TreeItem{};
        if (parent) tree_.Select(parent);
    }
}

// Opens the folder of the first selected search result and selects its row there. The parents are
// expanded from the top down, because each expansion creates the items that the next step needs.
void VolumeExploreRules::LocateFoundObject()
{
    const auto selected = find_.Results().SelectedObjects();
    if (selected.empty()) return;
    FoundObject* object = selected.front();
    ShowPanes(explore_layouts::kFolder, false);
    const auto volume = currentVolume();
    if (!volume) return;
    if (const TreeItem item = volume->root.treeItem; itemHolds(item, &volume->root)) tree_.Expand(item);

    // The object and its parents up to the root folder; a missing parent or
    // one met before (folders that name each other) ends the climb.
    const std::int32_t rootId = volume->store.RootFolderId();
    std::vector<FoundObject*> chain;
    {
        auto lock = volume->store.LockShared();
        std::unordered_set<const FoundObject*> seen;
        for (FoundObject* o = object; o && seen.insert(o).second;) {
            chain.push_back(o);
            // The root ends the climb, but not when the starting object itself carries the root's
            // identifier, which a file can share with a folder.
            if (o->id == rootId && o != object) break;
            o = folderByIdWhileLocked(volume->store, o->parentId);
        }
    }
    // An object with no parent folder in the store has nothing to open. This also keeps the loop
    // below in range, since its index starts at size minus one and must be at least 1.
    if (chain.size() < 2) return;
    // For a file in folder B within A under the root, the chain is file, B, A, root, so indexes 3,
    // 2 and 1 expand the root, A and B in that order. Index 0 is the object itself and is left
    // out.
    for (std::size_t i = chain.size() - 1; i >= 1; --i) {
        if (itemHolds(chain[i]->treeItem, chain[i])) tree_.Expand(chain[i]->treeItem);
    }
    FoundObject* parent = chain[1];
    if (!itemHolds(parent->treeItem, parent)) return;
    tree_.Select(parent->treeItem);
    // The row is looked up only after the parent was selected, since that selection is what fills
    // the list with the folder's contents.
    if (const int row = files_.RowOf(object); row >= 0) files_.SelectItem(row);
}

// --- Selection ---

void VolumeExploreRules::addFolderContents(const CVolume& volume, const FoundObject& folder,
                                           std::vector<FoundObject*>& objects) const
{
    const FoundObjectStore& store = volume.store;
    // The file system's own files are no user's: picked one by one they go, not with their folder.
    const auto metadata = [&](const ObjectFacts& facts) {
        auto lock = store.LockShared();
        return IsFileSystemMetadataWhileLocked(volume, *facts.object);
    };
    // Depth first in store order, as a recursion would go, but each folder
    // identifier is entered once: a damaged disk can make folders each
    // other's parent.
    try {
        struct Level {
            std::vector<ObjectFacts> children;
            std::size_t next = 0;
        };
        const std::int32_t folderId = factsOf(store, const_cast<FoundObject*>(&folder)).id;
        // The starting folder counts as entered from the outset, so a descendant that lists it as
        // a child does not lead back into it.
        std::unordered_set<std::int32_t> entered{folderId};
        std::vector<Level> levels;
        levels.push_back({childrenOf(store, folderId)});
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.next == level.children.size()) {
                levels.pop_back();
                continue;
            }
            // Copied, with the index moved on first, because pushing a new level may reallocate
            // the vector and leave the level reference dangling. The next round fetches the last
            // level afresh.
            const ObjectFacts child = level.children[level.next++];
            if (metadata(child)) continue;
            if (!child.IsFolder()) {
                objects.push_back(child.object);
            } else if (entered.insert(child.id).second) {
                levels.push_back({childrenOf(store, child.id)});
            }
        }
    } catch (const std::exception&) {
        // What was collected stays.
    }
}

// Replaces the contents of objects with what the last focused pane has selected and returns the
// count. From a list, a folder gives its files first and then itself; from the tree, a folder
// gives only its files, and a current object that is not a folder gives nothing.
std::size_t VolumeExploreRules::CollectSelection(std::vector<FoundObject*>& objects)
{
    objects.clear();
    FollowExploredVolume();
    // The drive whose store holds what the pane shows: the listed folder's,
    // the tree selection's, or the searched drive's.
    std::shared_ptr<CVolume> volume = currentVolume();
    if (lastFocused_ == ExplorePane::FilesList) {
        // Rows the list was given some other way than by a folder's selection
        // belong to the current drive.
        const auto rows = files_.SelectedObjects();
        // Asks the listed volume's store whether it holds the first row; if not, or if that volume
        // is gone, the current drive stays the choice.
        if (auto listed = listedVolume_.lock(); listed && !rows.empty() && listed->store.Holds(rows).front())
            volume = std::move(listed);
    } else if (lastFocused_ == ExplorePane::Tree && current_.volume) {
        volume = current_.volume;
    }
    if (!volume) return 0;
    switch (lastFocused_) {
    case ExplorePane::FilesList:
    case ExplorePane::FindResults: {
        FilesListPane& list = lastFocused_ == ExplorePane::FilesList ? files_ : find_.Results();
        for (FoundObject* object : list.SelectedObjects()) {
            if (!object) continue;
            if (factsOf(volume->store, object).IsFolder()) addFolderContents(*volume, *object, objects);
            objects.push_back(object);
        }
        break;
    }
    case ExplorePane::Tree: {
        // Only the object the tree selection made current, while its store
        // still holds it.
        FoundObject* object = CurrentObject();
        // Picking a row in the files list also changes the current object. The two then differ,
        // and nothing is collected from the tree.
        if (!object || object != selectedTreeObject()) break;
        if (factsOf(volume->store, object).IsFolder()) addFolderContents(*volume, *object, objects);
        break;
    }
    case ExplorePane::None:
        break;
    }
    return objects.size();
}

std::size_t VolumeExploreRules::BuildRecoveryList()
{
    std::vector<FoundObject*> objects;
    const std::size_t count = CollectSelection(objects);
    computer_.Recovery().SetItems(std::move(objects));
    return count;
}

// --- Engine messages ---

bool VolumeExploreRules::HandleMessage(const AppMessage& message)
{
    FollowExploredVolume();
    switch (message.id) {
    case kMsgObjectChanged:
        onObjectChanged(message);
        return true;
    case kMsgVolumeFound:
        onVolumeFound(message);
        return true;
    case kMsgDrivesChanged:
        RefreshTree();
        return true;
    case kMsgStartRecovery:
        onStartRecovery();
        return true;
    case kMsgLayoutPanes:
        host_.SetSplitterPosition(kSplitterOnLayoutMessage);
        return true;
    case kMsgStartSearch:
        StartSearch();
        return true;
    case kMsgCloseSearch:
        CloseSearch();
        return true;
    case kMsgSearchEnded:
        onSearchEnded(message.wParam);
        return true;
    case kMsgCommand:
        return HandleCommand(static_cast<int>(message.wParam));
    default:
        return false;
    }
}

// Merges a burst of requests into one scheduled refill. A request for lostFiles without keep,
// followed by one for a group with keep, leaves lostFiles as the new current object and the group
// as the one to list.
void VolumeExploreRules::requestRefill(FoundObject* object, bool keep)
{
    const auto volume = exploredVolume();
    const bool scheduled = pendingRefill_.has_value();
    PendingRefill pending = pendingRefill_.value_or(PendingRefill{});
    pending.object = remember(object, volume);
    if (!keep) pending.newCurrent = pending.object;
    pendingRefill_ = std::move(pending);
    if (!scheduled) host_.ScheduleRefill();
}

void VolumeExploreRules::RunPendingRefill()
{
    if (!pendingRefill_) return;
    // Taken out and reset before any work, so a request made during the refill schedules a new run
    // instead of being lost with this one.
    const PendingRefill pending = std::move(*pendingRefill_);
    pendingRefill_.reset();
    // As the refills would have run one after another: the last current
    // object asked for stays, and the last object is shown.
    if (pending.newCurrent && stillValid(*pending.newCurrent)) current_ = *pending.newCurrent;
    if (FoundObject* object = stillValid(pending.object)) OnTreeSelect(object, true);
}

void VolumeExploreRules::onObjectChanged(const AppMessage& message)
{
    auto* object = static_cast<FoundObject*>(const_cast<void*>(message.object));
    if (!object) return;
    const auto volume = currentVolume();
    if (!volume) return;
    FoundObjectStore& store = volume->store;
    // A message of a store generation that has been cleared names freed objects.
    if (store.Generation() != message.wParam) return;
    const ObjectFacts facts = factsOf(store, object);

    switch (message.lParam) {
    case kObjectAdded: {
        FoundObject* parent = nullptr;
        {
            auto lock = store.LockShared();
            parent = folderByIdWhileLocked(store, facts.parentId);
        }
        if (parent && itemHolds(parent->treeItem, parent)) {
            if (facts.IsFolder()) tree_.FolderAdded(parent->treeItem);
            // A collapsed parent needs no item now; its next expansion reads the folder from the
            // store.
            if (tree_.IsExpanded(parent->treeItem) && facts.IsFolder()) insertFolderItem(parent->treeItem, object);
            // The same race for the list: the fill may have listed it already.
            if (tree_.SelectedItem() == parent->treeItem && listed_.insert(object).second) files_.AddObject(object);
        }
        if ((facts.flags & found_flags::kDeleted) != 0) store.MarkDeletedBranch(*object);
        FirstObjectMarks& marks = tree_.Marks();
        const TreeItem volumeItem = volume->root.treeItem;
        // These marks fire once per arming: each is cleared before the tree is touched, so only
        // the first suitable object after ClearAnalysisView opens the volume and, below, its first
        // folder.
        if (marks.expandVolume) {
            marks.expandVolume = false;
            tree_.EnsureRootFolder();
            if (itemHolds(volume->root.treeItem, &volume->root)) {
                tree_.Expand(volume->root.treeItem);
                tree_.Select(volume->root.treeItem);
            }
        }
        // Waits for a folder directly beneath the root folder; files and deeper folders leave the
        // mark armed for a later message.
        if (marks.openFirstFolder && facts.IsFolder() && facts.parentId == store.RootFolderId()) {
            marks.openFirstFolder = false;
            if (itemHolds(volumeItem, &volume->root)) {
                tree_.Expand(volumeItem);
                if (const TreeItem first = tree_.FirstChild(volumeItem)) {
                    tree_.Expand(first);
                    tree_.Select(first);
                }
            }
        }
        // The engine's sink has counted the folder already.
        break;
    }
    case kRawFindAdded: {
        FirstObjectMarks& marks = tree_.Marks();
        if (marks.lostFilesRoot) {
            marks.lostFilesRoot = false;
            tree_.AddLostFilesRoot();
        }
        FoundObject* group = nullptr;
        {
            auto lock = store.LockShared();
            group = folderByIdWhileLocked(store, facts.parentId);
        }
        FoundObject* lostFiles =
            volume->lostFiles ? volume->lostFiles : store.FindById(found_ids::kParentOfGroupFolders);
        // The first find of a type shows its group folder beneath the lost files item. Once the
        // group has an item this is skipped, and only the refill below applies.
        if (group && !itemHolds(group->treeItem, group) && lostFiles && itemHolds(lostFiles->treeItem, lostFiles)) {
            insertFolderItem(lostFiles->treeItem, group);
            if (selectedTreeObject() == lostFiles) requestRefill(lostFiles, false);
        }
        // Keeps the current object, so finds arriving in the group on display do not take away
        // what the user has picked there.
        if (group && selectedTreeObject() == group) requestRefill(group, true);
        break;
    }
    case kLostFolderCreated:
        tree_.AddLostFolder(*object);
        break;
    case kPlaceholderFilling: {
        const TreeItem lostFolders = tree_.LostFoldersItem();
        if (!lostFolders || !tree_.IsExpanded(lostFolders) || !itemHolds(object->treeItem, object)) break;
        const FoundObject* selected = selectedTreeObject();
        if (selected && factsOf(store, const_cast<FoundObject*>(selected)).id == facts.parentId) {
            tree_.DeleteItem(object->treeItem);
            // Reset with the deletion, so the object no longer names an item that is gone.
            object->treeItem = 0;
        }
        break;
    }
    default:
        break;
    }
}

void VolumeExploreRules::onVolumeFound(const AppMessage& message)
{
    auto* volume = static_cast<CVolume*>(const_cast<void*>(message.object));
    if (volume) tree_.InsertFoundVolume(*volume);
}

// --- Recovery ---

void VolumeExploreRules::onStartRecovery()
{
    ProgramLog& log = computer_.Log();
    CRecovery& recovery = computer_.Recovery();
    // The list belongs to the run while it goes.
    if (recovery.Running()) return;
    log.Info(GetTranslatedString(kCreatingRecoveryListId));
    std::vector<FoundObject*> objects;
    CollectSelection(objects);
    RunRecovery(computer_, std::move(objects), dialogs_, host_.ViewWindow(), false);
}

// False means that no recovery was started: one was running, the list was empty, which is logged
// as an error, or the start itself failed. The progress dialog is optional, and the result is true
// without it.
bool RunRecovery(CLocalComputer& computer, std::vector<FoundObject*> objects, const ExploreDialogs& dialogs,
                 platform::ui::WindowHandle owner, bool closeWhenDone, bool unattended)
{
    ProgramLog& log = computer.Log();
    CRecovery& recovery = computer.Recovery();
    if (recovery.Running()) return false;
    if (objects.empty()) {
        log.Log(GetTranslatedString(kRecoveryListEmptyId), LogLevel::Error);
        return false;
    }
    recovery.SetItems(std::move(objects));
    log.Info(GetTranslatedString(kRecoveryStartedId));
    if (!recovery.StartRecovery(unattended)) return false;
    if (dialogs.recoveryProgress) dialogs.recoveryProgress(owner, recovery, closeWhenDone);
    return true;
}

void VolumeExploreRules::tryOpen()
{
    // A recovery object of its own, so trying a file does not replace the item list of the main
    // recovery.
    CTryOpenRecovery& recovery = computer_.TryOpenRecovery();
    if (recovery.Running()) return;
    std::vector<FoundObject*> objects;
    if (CollectSelection(objects) == 0) return;
    recovery.SetItems(std::move(objects));
    if (computer_.App().Settings().Get(SettingsInt::NoTryOpenWarning) == 0) {
        // Without a warning dialog the answer counts as Cancel, so nothing is opened unless the
        // setting has turned the warning off.
        const int answer = dialogs_.tryOpenWarning ? dialogs_.tryOpenWarning(host_.ActiveWindow())
                                                   : static_cast<int>(platform::ui::MessageAnswer::Cancel);
        if (answer != static_cast<int>(platform::ui::MessageAnswer::Ok)) return;
    }
    if (!recovery.StartTryOpen()) return;
    if (dialogs_.recoveryProgress) dialogs_.recoveryProgress(host_.ViewWindow(), recovery, true);
}

// --- Sizes ---

void VolumeExploreRules::resetSize()
{
    const auto volume = currentVolume();
    std::vector<FoundObject*> objects;
    if (!volume || CollectSelection(objects) == 0) return;
    // Size -1 means that no size is held; the search's size criterion lets such objects through.
    for (FoundObject* object : objects) volume->store.SetSize(*object, -1);
}

void VolumeExploreRules::setNewSize()
{
    const auto volume = currentVolume();
    std::vector<FoundObject*> objects;
    if (!volume || CollectSelection(objects) == 0) return;
    FoundObjectStore& store = volume->store;
    CFileTypeDB& types = computer_.FileTypes();

    // The question is built from the first selected object alone, while the answer is applied to
    // all of them. The object is copied so that no lock is held while the user is being asked.
    FoundObject first;
    {
        auto lock = store.LockShared();
        first = *objects.front();
    }
    const ProbableSizeQuestion question = MakeProbableSizeQuestion(first, store, types);
    ProbableSizeAnswer answer;
    if (dialogs_.probableFileSize) {
        answer = dialogs_.probableFileSize(host_.ActiveWindow(), question);
    } else if (const auto prompt = computer_.App().Prompt()) {
        answer = prompt->AskProbableSize(question);
    }
    if (answer.result != ProbableSizeAnswer::kOk) return;

    const auto customBytes = static_cast<std::int64_t>(answer.customSize);
    for (FoundObject* object : objects) {
        // A fresh copy for each object lets the rule be worked out after the lock is released, and
        // SetSize below is also called with no lock held here.
        FoundObject copy;
        {
            auto lock = store.LockShared();
            copy = *object;
        }
        // Stays empty for the other rules, and also when the object's type is unknown.
        std::optional<std::int64_t> typeDefault;
        if (answer.rule == SizeRule::TypeDefault) {
            if (const CFileType* type = types.TypeOf(copy)) {
                auto lock = types.LockShared();
                typeDefault = DefaultSizeBytes(*type);
            }
        }
        // A distance rule without a later find leaves the size as it is.
        if (const auto size = SizeByRule(answer.rule, copy, store, typeDefault, customBytes)) {
            store.SetSize(*object, *size);
        }
    }
}

// --- Commands ---

bool VolumeExploreRules::HandleCommand(int id)
{
    FollowExploredVolume();
    switch (id) {
    case explore_commands::kStartAnalyzing:
        startAnalyzing();
        return true;
    case explore_commands::kStopAnalyzing:
        StopAnalyzing();
        return true;
    case explore_commands::kRescanDrives:
        // Waits for the rescan to finish, so the rebuilt tree shows the new set of drives.
        computer_.Volumes().RescanAndWait();
        RefreshTree();
        return true;
    case explore_commands::kCreateDriveImage:
        createDriveImage();
        return true;
    case explore_commands::kLoadDriveImage:
        loadDriveImage();
        return true;
    case explore_commands::kRecover:
        if (CurrentObject() && dialogs_.recoverOptions) dialogs_.recoverOptions(host_.ViewWindow());
        return true;
    case explore_commands::kInformation:
        if (CurrentObject() && dialogs_.fileInformation) dialogs_.fileInformation(host_.ActiveWindow(), current_);
        return true;
    case explore_commands::kTryOpen:
        tryOpen();
        return true;
    case explore_commands::kSetNewSize:
        setNewSize();
        return true;
    case explore_commands::kResetSize:
        resetSize();
        return true;
    case explore_commands::kSearchLostDrives:
        if (const auto volume = computer_.SelectedVolume()) computer_.FindLostDisks(volume);
        return true;
    case explore_commands::kRefreshTree:
        RefreshTree();
        return true;
    case explore_commands::kSelect:
        select();
        return true;
    case explore_commands::kProperties:
        if (const auto volume = volumeOfSelectedItem(); volume && dialogs_.volumeInformation) {
            dialogs_.volumeInformation(host_.ActiveWindow(), volume, "Volume Information");
        }
        return true;
    default:
        return false;
    }
}

void VolumeExploreRules::select()
{
    host_.PostToParent({.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(explore_commands::kSelect)});
    if (const FoundObject* object = selectedTreeObject(); object && object->Is(found_flags::kVolumeItem)) {
        if (const auto volume = sharedVolume(object->volume)) computer_.SetSelectedVolume(volume);
    }
}

void VolumeExploreRules::startAnalyzing()
{
    // Resolved before the view is cleared and the tree rebuilt, both of which change what is
    // selected. The shared pointer keeps the volume through those steps.
    const auto volume = volumeOfSelectedItem();
    if (!volume) return;
    if (itemHolds(volume->root.treeItem, &volume->root)) tree_.SetBold(volume->root.treeItem, false);
    ClearAnalysisView();
    RefreshTree();
    // The root's item is looked up again at each use, because the rebuild in between may have
    // given it a different one.
    if (itemHolds(volume->root.treeItem, &volume->root)) tree_.Select(volume->root.treeItem);
    // Set before the start, so the run goes on to the sector search when the analysis is over;
    // StopAnalyzing takes it back.
    computer_.App().Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 1);
    computer_.StartAnalysis(volume);
    if (itemHolds(volume->root.treeItem, &volume->root)) tree_.SetBold(volume->root.treeItem, true);
}

bool VolumeExploreRules::StopAnalyzing()
{
    ProgramLog& log = computer_.Log();
    ProgramSettingsBlock& settings = computer_.App().Settings();
    log.ShowStatus(kAbortingId, kStatusPane);
    // Cleared before the stop, so the run does not go on to the search.
    const std::int32_t searchAfter = settings.Get(SettingsInt::SectorSearchAfterAnalysis);
    settings.Set(SettingsInt::SectorSearchAfterAnalysis, 0);
    if (!computer_.StopAnalysis(currentVolume(), false)) {
        // The user kept the run going (or none was there): nothing was aborted.
        settings.Set(SettingsInt::SectorSearchAfterAnalysis, searchAfter);
        return false;
    }
    log.InfoRes(kAnalysisAbortedId);
    return true;
}

// Removes every pointer the view holds into a store: rows, the set of listed objects, the current
// object and the waiting refill. The search is stopped before its results are deleted, since its
// thread may still be adding to them.
void VolumeExploreRules::dropListed()
{
    files_.DeleteAllItems();
    listed_.clear();
    if (search_.joinable()) {
        // Ended without its "No files found": its rows are dropped, not found wanting.
        StopSearch();
        // Makes the end message of the stopped search outdated. If search 5 was stopped, its
        // message still carries 5 while the number is now 6, and onSearchEnded ignores it.
        ++searchNumber_;
        find_.SearchFinished();
        find_.EnableSearch(true);
    }
    find_.Results().DeleteAllItems();
    current_ = {};
    pendingRefill_.reset();
}

// Returns at once while the volume and its generation are unchanged, so handlers can call it on
// every entry. A different volume, or the same one with a cleared store, drops the rows before the
// new state is recorded.
void VolumeExploreRules::FollowExploredVolume()
{
    const auto explored = exploredVolume();
    const std::uint64_t generation = explored ? explored->store.Generation() : 0;
    // Compared by owner: a volume that went away is not the none it leaves.
    const bool sameVolume = !followed_.owner_before(explored) && !explored.owner_before(followed_);
    if (sameVolume && generation == followedGeneration_) return;
    dropListed();
    followed_ = explored;
    followedGeneration_ = generation;
}

void VolumeExploreRules::ClearAnalysisView()
{
    // The analysis is about to free the objects the rows point to.
    dropListed();
    if (tree_.HasItems()) {
        computer_.Log().ShowStatus(kClearingAnalysisId, kStatusPane);
        // Armed only when the tree has items; the first objects of the coming analysis then open
        // the volume and its first folder.
        tree_.ArmFirstObjectMarks();
    }
}

void VolumeExploreRules::createDriveImage()
{
    const auto volume = volumeOfSelectedItem();
    if (!volume || !dialogs_.createDriveImage) return;
    const auto image = dialogs_.createDriveImage(host_.ActiveWindow(), volume);
    // No image means the dialog was left without a result, and the tree stays as it is.
    if (!image) return;
    computer_.OpenImageFile(*image);
    RefreshTree();
}

void VolumeExploreRules::loadDriveImage()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Open;
    request.filters = DriveImageFilters();
    request.owner = host_.ViewWindow();
    const auto chosen = platform::ui::currentFileChooser()->choose(request);
    // An empty choice means the user cancelled. Only the first chosen file is opened.
    if (chosen.empty()) return;
    const auto volume = computer_.OpenImageFile(chosen.front());
    RefreshTree();
    // Selected after the rebuild, since the newly opened volume has no item in the tree before it.
    if (volume && itemHolds(volume->root.treeItem, &volume->root)) tree_.Select(volume->root.treeItem);
}

// --- Search ---

void VolumeExploreRules::StartSearch()
{
    FollowExploredVolume();
    // The old thread must be joined before the results are reset, because it adds rows to them,
    // and before search_ is assigned, because assigning over a joinable std::thread ends the
    // program.
    StopSearch();
    FilesListPane& results = find_.Results();
    results.Reset();
    find_.SearchStarting();
    find_.EnableSearch(false);
    results.BusyFlag() = false;
    const std::uint64_t number = ++searchNumber_;
    // The thread gets its own shared pointer to the volume, so the store outlives the scan even if
    // the user moves to another drive. The pane and the host are passed by reference and must
    // outlive the thread, which the destructor's join ensures.
    search_ = std::thread(&VolumeExploreRules::searchThread, std::ref(find_), std::ref(host_), currentVolume(),
                          number);
}

void VolumeExploreRules::searchThread(FindInFoundPane& find, ExploreViewHost& host, std::shared_ptr<CVolume> volume,
                                      std::uint64_t number)
{
    LowerThreadPriority();
    std::atomic<bool>& stop = find.Results().StopFlag();
    try {
        if (volume) {
            const FoundObjectStore& store = volume->store;
            const std::uint64_t generation = store.Generation();
            std::size_t next = 0;
            for (bool more = true; more && !stop.load();) {
                // Released after each batch, so that writers get their turn while a long search
                // runs. With 10000 objects the batches end at 4096, 8192 and 10000, and a fourth
                // pass finds nothing new and ends the loop; objects added meanwhile are still
                // reached.
                auto lock = store.LockShared();
                // A store cleared between two batches holds other objects at the same positions,
                // so the search ends instead of going on in them.
                if (store.GenerationWhileLocked() != generation) break;
                const std::size_t end = std::min(store.CountWhileLocked(), next + kSearchBatch);
                more = end > next;
                for (; next < end && !stop.load(); ++next) {
                    // Empty places and objects with a negative identifier are not offered to the
                    // find pane.
                    FoundObject* object = store.AtWhileLocked(next);
                    if (object && object->id >= 0) find.AddIfMatching(object);
                }
            }
        }
    } catch (const std::exception&) {
        // The search ends; what it found stays listed.
    }
    // Posted however the scan ended, because onSearchEnded is what enables the Search button
    // again. A stopped search posts it too, and its number decides whether it still counts.
    host.PostToSelf({.id = kMsgSearchEnded, .wParam = number});
}

void VolumeExploreRules::onSearchEnded(std::uint64_t number)
{
    if (number != searchNumber_) return;
    // Posting the message is the thread's last act, so this join does not wait for long.
    if (search_.joinable()) search_.join();
    // The last batch is shown (and filtered) before the rows are counted.
    find_.SearchFinished();
    if (find_.Results().Count() == 0) {
        platform::ui::showMessage(GetTranslatedString(kSearchCaptionId), GetTranslatedString(kNoFilesFoundId),
                                  platform::ui::MessageIcon::None, platform::ui::MessageButtons::Ok,
                                  host_.MainWindow());
    }
    find_.EnableSearch(true);
}

void VolumeExploreRules::CloseSearch()
{
    ShowPanes(explore_layouts::kFolder, false);
    // Nothing to stop when no search was started or its end has been handled; the results found so
    // far stay in their list.
    if (!search_.joinable()) return;
    StopSearch();
    // The stopped search's end message is not answered with "No files found".
    ++searchNumber_;
    find_.SearchFinished();
    find_.EnableSearch(true);
}

// Blocks until the thread has ended. The flag is tested before each object, so the wait is short,
// but a caller must not hold the store's lock exclusively, as the thread may be waiting for its
// shared lock.
void VolumeExploreRules::StopSearch()
{
    find_.Results().StopFlag() = true;
    if (search_.joinable()) search_.join();
}

}  // namespace recovery::ui
