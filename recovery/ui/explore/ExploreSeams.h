#pragma once

// What the volume explore view needs of its panes and dialogs, as small
// interfaces without widgets: the folder tree, the files lists, the find
// pane and the dialogs the view opens. The panes' own code implements them
// (ExplorePaneFactories.h hands the view their widgets); tests use
// recording fakes, so the view's rules run without windows.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/WindowHandle.h"
#include "recovery/engine/common/FoundObject.h"
#include "recovery/engine/common/UserPrompt.h"

namespace recovery {
class CRecovery;
class CVolume;
}  // namespace recovery

namespace recovery::ui {

// The explore view's own message: the search thread has ended (wParam: the
// number of the search, so the end of one that was replaced is ignored).
inline constexpr std::uint32_t kMsgSearchEnded = 0x8143;

// The three controls whose selection the commands act on.
enum class ExplorePane { None, Tree, FilesList, FindResults };

// A tree item as the tree hands it out and as FoundObject::treeItem keeps it:
// a number (0: none). A handle that no longer names an item of this tree
// (after a rebuild, or another tree's) is not an error: the tree answers
// null for it.
using TreeItem = TreeItemHandle;

// A found object as the view hands it on: the object, its store's
// generation when it was taken and the volume whose store holds it (kept
// alive). Once that store has been cleared the object is gone: Get answers
// null, and a reader copies the object under the store's shared lock after
// checking the generation (ObjectFacts.h: ReadFoundObject).
struct FoundObjectHandle {
    FoundObject* object = nullptr;
    std::uint64_t generation = 0;
    std::shared_ptr<CVolume> volume;
};

enum class TreeInsertPosition { First, Last, SortedByName };

struct TreeInsert {
    TreeItem parent = 0;  // 0: a root item
    FoundObject* object = nullptr;
    TreeInsertPosition position = TreeInsertPosition::Last;
    int image = -1;             // fixed image (and selected image); -1: on demand
    bool expanded = false;
    int children = -1;          // announced child count; -1: on demand
};

// The tree's marks for the first objects of a new analysis; each is
// disarmed by the object-added handling when it acts.
struct FirstObjectMarks {
    bool lostFilesRoot = false;    // add "Lost files" at the first signature find
    bool expandVolume = false;     // expand and select the volume at the first object
    bool openFirstFolder = false;  // open the first folder that arrives in the root folder
};

// The folder tree (CFilesTreeView). All calls come from the user-interface
// thread. Panes read an object's fields under its store's LockShared: the
// analysis thread may rewrite a placeholder folder meanwhile.
class FilesTreePane {
public:
    virtual ~FilesTreePane() = default;

    // Forms; each rebuilds the tree.
    virtual void Rebuild() = 0;
    virtual void SetOption(bool flag) = 0;
    virtual void ShowVolumeRoot(bool flag) = 0;
    virtual void ShowTypeGroups(bool flag) = 0;
    virtual bool HasItems() const = 0;

    // Items.
    virtual TreeItem SelectedItem() const = 0;
    // The object an item holds; null for a stale handle or an item without one.
    virtual FoundObject* ObjectOf(TreeItem item) const = 0;
    virtual TreeItem Parent(TreeItem item) const = 0;
    virtual TreeItem FirstChild(TreeItem item) const = 0;
    virtual bool IsExpanded(TreeItem item) const = 0;
    // Expands the item. Its first expansion since it was inserted or reset
    // asks the view first (itemExpanding), which inserts its children.
    virtual void Expand(TreeItem item) = 0;
    // Collapses the item and removes its children.
    virtual void CollapseReset(TreeItem item) = 0;
    // Selects the item; the change reaches the view as a selection change.
    virtual void Select(TreeItem item) = 0;
    virtual void DeleteItem(TreeItem item) = 0;
    virtual void SetBold(TreeItem item, bool bold) = 0;
    // Inserts the item unless the object filter hides its object; stores the
    // new item, or null, in the object. SortedByName compares names without
    // regard to case.
    virtual TreeItem InsertFiltered(const TreeInsert& insert) = 0;

    // Special items (null when there is none).
    virtual TreeItem MyComputerItem() const = 0;
    virtual TreeItem LostFoldersItem() const = 0;
    virtual TreeItem LostFilesItem() const = 0;

    virtual FirstObjectMarks& Marks() = 0;
    virtual void ArmFirstObjectMarks() = 0;
    virtual void EnsureRootFolder() = 0;
    virtual void AddLostFolder(FoundObject& folder) = 0;
    virtual void AddLostFilesRoot() = 0;
    virtual TreeItem InsertFoundVolume(CVolume& volume) = 0;
    // A folder arrived under the item's object: the item offers to expand
    // even when it said it had no folders.
    virtual void FolderAdded(TreeItem /*parent*/) {}

    // Check boxes on the items (the main frame's tree): state images 1
    // unchecked, 2 checked, 3 partly checked.
    virtual void SetCheckBoxes(bool /*on*/) {}
    virtual void SetStateImage(TreeItem /*item*/, int /*image*/) {}
    virtual std::vector<TreeItem> Children(TreeItem /*item*/) const { return {}; }
    // The volume whose store holds the item's object.
    virtual std::shared_ptr<CVolume> VolumeOf(TreeItem /*item*/) const { return nullptr; }
};

// A files list (CFilesListView): the files list and the find results list.
// The results list is filled by the search thread (AddObject, the flags,
// Count) while the user-interface thread shows it, so those calls are safe
// from any thread; the rest run on the user-interface thread.
class FilesListPane {
public:
    virtual ~FilesListPane() = default;

    // Empties the rows (busy and dirty set, stop flag cleared).
    virtual void Reset() = 0;
    // Appends the object unless the object filter hides it; shown at the next commit.
    virtual void AddObject(FoundObject* object) = 0;
    // Sorts and shows the rows, unless busy.
    virtual void Commit() = 0;
    // Shows at most `most` more rows; true when objects are left pending.
    virtual bool CommitSome(std::size_t most)
    {
        (void)most;
        Commit();
        return false;
    }
    // Drops every row at once: the objects are about to be freed.
    virtual void DeleteAllItems() = 0;
    virtual std::atomic<bool>& StopFlag() = 0;
    virtual std::atomic<bool>& BusyFlag() = 0;
    virtual std::size_t Count() const = 0;

    // The object of a row; null outside the rows.
    virtual FoundObject* ObjectAt(int row) const = 0;
    // The selected rows' objects, in row order.
    virtual std::vector<FoundObject*> SelectedObjects() const = 0;
    // The row of an object, or -1.
    virtual int RowOf(const FoundObject* object) const = 0;
    // Selects, focuses and shows the row.
    virtual void SelectItem(int row) = 0;
};

// The find pane (CFindInFound): search criteria, results list and the
// criteria bar's Search button.
class FindInFoundPane {
public:
    virtual ~FindInFoundPane() = default;
    virtual FilesListPane& Results() = 0;
    // The criteria test; called on the search thread, under the store's shared lock.
    virtual bool Matches(const FoundObject& object) const = 0;
    // Enables or disables the Search button (control 1).
    virtual void EnableSearch(bool enabled) = 0;
    // A search is about to start (any previous one stopped and joined): the
    // pane takes the criteria the search thread will read.
    virtual void SearchStarting() {}
    // The search thread has ended or been stopped: what it found is shown.
    virtual void SearchFinished() {}
    // Shows results found since the last commit (a host's timer).
    virtual void CommitResults() { Results().Commit(); }

    // True when the object was added.
    bool AddIfMatching(FoundObject* object)
    {
        if (!object || !Matches(*object)) return false;
        Results().AddObject(object);
        return true;
    }
};

// The dialogs the view opens. Each dialog's code sets its entry in
// RegisteredExploreDialogs(); an empty entry is a dialog that is not there
// yet (it answers Cancel and changes nothing).
struct ExploreDialogs {
    using Owner = platform::ui::WindowHandle;

    // COnRecoveryDlg: destination and options; on OK it posts
    // kMsgStartRecovery to the main window. The dialog result.
    std::function<int(Owner owner)> recoverOptions;
    // CRecoveryProgressDlg over a started run, modal until it closes.
    std::function<int(Owner owner, CRecovery& recovery, bool closeWhenDone)> recoveryProgress;
    // CDlgTryOpen: 1 OK, 2 Cancel.
    std::function<int(Owner owner)> tryOpenWarning;
    // CProbableFileSizeDlg about the first object of the selection. Unset:
    // the application's prompt asks (the dialog the engine's recovery uses).
    std::function<ProbableSizeAnswer(Owner owner, const ProbableSizeQuestion& question)> probableFileSize;
    // CFileInformationViewDlg over the current object.
    std::function<void(Owner owner, const FoundObjectHandle& object)> fileInformation;
    // CVolumeImage_CreateDlg: chooses the image file and runs the writer;
    // the image to open afterwards, when the user asked for that.
    std::function<std::optional<std::filesystem::path>(Owner owner, const std::shared_ptr<CVolume>& volume)>
        createDriveImage;
    // CVolumeInformationDlg with its title.
    std::function<void(Owner owner, const std::shared_ptr<CVolume>& volume, const std::string& title)>
        volumeInformation;
};

// The dialogs of the process, which every new explore view copies.
ExploreDialogs& RegisteredExploreDialogs();

}  // namespace recovery::ui
