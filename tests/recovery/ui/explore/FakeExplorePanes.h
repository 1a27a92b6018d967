/*
 * Stands in for the explore view's tree, lists, find pane and host, so that its rules run without
 * real windows. A call from the rules changes plain in-memory state or is appended to a public
 * vector or counter that a test reads afterwards. The tree also calls back: once a test has set
 * its rules pointer, selecting an item, expanding it for the first time or collapsing it as the
 * user reaches the rules again. Tree items and found objects point at each other, the item through
 * its object pointer and the object through the handle in treeItem. The lists and the tree share
 * the computer's object filter, which is applied when an object is added and not later.
 */
#pragma once

// Recording panes for the explore view's rules: a tree that keeps real items
// (parents, children, expansion, selection, the object filter) and tells the
// rules of selections and first expansions as the tree control does, lists
// that keep their rows and selection, a find pane with a scripted matcher,
// and a host that records what the rules post and send.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/explore/VolumeExploreRules.h"

namespace recovery::ui::explore_test {

// The pointers here do not own anything: the tree that made the item keeps it in items_ until the
// tree itself goes, even after the item was deleted from view.
struct FakeItem {
    TreeItem handle = 0;
    FoundObject* object = nullptr;
    FakeItem* parent = nullptr;
    std::vector<FakeItem*> children;
    bool expanded = false;
    // Kept apart from expanded because it decides whether Expand still has to ask the rules.
    // CollapseReset clears it, so the next expansion counts as a first one again.
    bool expandedOnce = false;
    bool bold = false;
    int image = -1;
};

class FakeTree final : public FilesTreePane {
public:
    explicit FakeTree(CLocalComputer& computer) : computer_(computer) {}

    // May stay null. The tree then changes its own state without telling anyone, which lets a test
    // build a tree before the rules exist.
    VolumeExploreRules* rules = nullptr;
    std::vector<std::string> calls;

    // The whole-computer form: My Computer, then the drives and images of
    // the drive list under it, found volumes under their parent.
    void Rebuild() override
    {
        calls.push_back("Rebuild");
        // Handles from before the rebuild stay in byHandle_ but no longer count as live, so an old
        // treeItem value is treated as unknown instead of reaching a new item.
        clear();
        const auto& computerVolume = computer_.ComputerVolume();
        computerVolume->kind = kComputerVolume;
        volumeItemOf(*computerVolume, found_ids::kParentOfVolumeItems);
        myComputer_ = insertRaw(nullptr, &computerVolume->root);
        // Set directly instead of through Expand, so the rules are not asked to fill an item whose
        // children are inserted just below.
        myComputer_->expanded = myComputer_->expandedOnce = true;
        for (const auto& volume : computer_.Volumes().Volumes()) {
            if (volume->kind == kFoundVolume) continue;
            volumeItemOf(*volume, found_ids::kParentOfVolumeItems);
            insertRaw(myComputer_, &volume->root);
        }
        // Found volumes need a second pass because their parent's item must already be in the
        // tree. A found volume without a parent, or whose parent has no live item at this point,
        // is left out.
        for (const auto& volume : computer_.Volumes().Volumes()) {
            const auto parent = volume->GetParentVolume();
            if (volume->kind != kFoundVolume || !parent || !holds(parent->root.treeItem)) continue;
            volumeItemOf(*volume, parent->root.id);
            insertRaw(at(parent->root.treeItem), &volume->root);
        }
        // Selected last, so that the rules hear of the selection when the tree is complete.
        Select(handleOf(myComputer_));
    }
    void SetOption(bool flag) override { calls.push_back("SetOption " + std::to_string(flag)); }
    void ShowVolumeRoot(bool flag) override { calls.push_back("ShowVolumeRoot " + std::to_string(flag)); }
    void ShowTypeGroups(bool flag) override { calls.push_back("ShowTypeGroups " + std::to_string(flag)); }
    bool HasItems() const override { return !live_.empty(); }

    // A selected item that was deleted reads as 0, since deletion leaves the selected_ pointer in
    // place.
    TreeItem SelectedItem() const override { return live(selected_) ? selected_->handle : 0; }
    FoundObject* ObjectOf(TreeItem item) const override { return holds(item) ? at(item)->object : nullptr; }
    // Gives 0 both for an unknown handle and for an item at the top level.
    TreeItem Parent(TreeItem item) const override { return holds(item) ? handleOf(at(item)->parent) : 0; }
    TreeItem FirstChild(TreeItem item) const override
    {
        if (!holds(item)) return 0;
        const auto& children = at(item)->children;
        return children.empty() ? 0 : children.front()->handle;
    }
    bool IsExpanded(TreeItem item) const override { return holds(item) && at(item)->expanded; }
    void Expand(TreeItem handle) override
    {
        if (!holds(handle)) return;
        FakeItem* item = at(handle);
        if (!item->expandedOnce) {
            // A true result from the rules refuses the expansion. Both flags then stay false, so
            // the next Expand asks again. The rules may insert children during this call; the item
            // pointer stays valid because items are not freed.
            if (rules && rules->OnItemExpanding(handle, kTreeExpand)) return;
            item->expandedOnce = true;
        }
        item->expanded = true;
    }
    void CollapseReset(TreeItem handle) override
    {
        if (!holds(handle)) return;
        FakeItem* item = at(handle);
        for (FakeItem* child : std::vector(item->children)) removeItem(child);
        item->children.clear();
        // Clearing both flags with the children gone makes the next Expand go through the rules,
        // which can then fill the item afresh.
        item->expanded = item->expandedOnce = false;
    }
    // The user collapsing an item, as the control reports it.
    void UserCollapses(FakeItem* item)
    {
        // Only reports the collapse. The expanded flag changes if the rules answer by calling
        // CollapseReset, not here.
        if (rules) rules->OnItemExpanding(item->handle, kTreeCollapse);
    }
    void Select(TreeItem item) override
    {
        // An unknown handle or 0 clears the selection, and the rules are told 0. Selecting the
        // item that is already selected notifies them again.
        selected_ = at(item);
        if (rules) rules->OnTreeSelChanged(SelectedItem());
    }
    void DeleteItem(TreeItem handle) override
    {
        if (!holds(handle)) return;
        FakeItem* item = at(handle);
        // removeItem does not touch the parent's child list, so the item is unlinked first;
        // otherwise FirstChild and childNames would still show it. The rules are not told, even
        // when the selected item goes.
        if (item->parent) std::erase(item->parent->children, item);
        removeItem(item);
        calls.push_back("DeleteItem");
    }
    void SetBold(TreeItem item, bool bold) override
    {
        if (holds(item)) at(item)->bold = bold;
    }
    TreeItem InsertFiltered(const TreeInsert& insert) override
    {
        if (!insert.object) return 0;
        if (computer_.Filter().IsFilteredOut(*insert.object, &computer_.FileTypes())) {
            // A hidden object must not keep the handle of an earlier item, or itemOf could still
            // find that item if it is live.
            insert.object->treeItem = 0;
            return 0;
        }
        // An unknown parent handle resolves to null, which makes the new item a top-level one.
        FakeItem* item = insertRaw(at(insert.parent), insert.object, insert.position);
        item->image = insert.image;
        // An item inserted as expanded counts as having been expanded once, so a later Expand does
        // not consult the rules.
        item->expanded = item->expandedOnce = insert.expanded;
        return item->handle;
    }

    TreeItem MyComputerItem() const override { return live(myComputer_) ? myComputer_->handle : 0; }
    TreeItem LostFoldersItem() const override { return live(lostFolders_) ? lostFolders_->handle : 0; }
    TreeItem LostFilesItem() const override { return live(lostFiles_) ? lostFiles_->handle : 0; }
    FirstObjectMarks& Marks() override { return marks_; }
    void ArmFirstObjectMarks() override
    {
        calls.push_back("ArmFirstObjectMarks");
        marks_ = {true, true, true};
    }
    void EnsureRootFolder() override
    {
        calls.push_back("EnsureRootFolder");
        const auto volume = computer_.CurrentVolume();
        if (!volume) return;
        const std::int32_t rootId = volume->store.RootFolderId();
        // Repeated calls add only one root folder: once an object with the store's root id exists,
        // the call does no more than record itself.
        if (volume->store.FindById(rootId)) return;
        auto root = std::make_unique<FoundObject>();
        root->flags = found_flags::kFolder | found_flags::kOwnedName;
        root->id = rootId;
        root->parentId = volume->root.id;
        root->name = ".";
        volume->store.Insert(std::move(root), true);
    }
    void AddLostFolder(FoundObject& folder) override { calls.push_back("AddLostFolder " + folder.name); }
    void AddLostFilesRoot() override
    {
        calls.push_back("AddLostFilesRoot");
        const auto volume = computer_.CurrentVolume();
        // The lostFiles pointer doubles as the mark that the root exists, so a second call for the
        // same volume neither inserts nor selects.
        if (!volume || volume->lostFiles) return;
        auto lost = std::make_unique<FoundObject>();
        lost->flags = 0x93;
        lost->id = found_ids::kParentOfGroupFolders;
        lost->parentId = volume->root.id;
        lost->name = "Lost files";
        volume->lostFiles = volume->store.Insert(std::move(lost), true);
        lostFiles_ = insertRaw(at(volume->root.treeItem), volume->lostFiles);
        // Selection comes before expansion, so the rules get the selection change first and the
        // request to expand second.
        Select(lostFiles_->handle);
        Expand(lostFiles_->handle);
    }
    TreeItem InsertFoundVolume(CVolume& volume) override
    {
        calls.push_back("InsertFoundVolume");
        const auto parent = volume.GetParentVolume();
        volumeItemOf(volume, parent ? parent->root.id : found_ids::kParentOfVolumeItems);
        // A volume found later goes above its earlier siblings, while Rebuild appends them in list
        // order. With no parent volume it goes under My Computer; with a parent that has no live
        // item it becomes a top-level item.
        return insertRaw(parent ? at(parent->root.treeItem) : myComputer_, &volume.root, TreeInsertPosition::First)
            ->handle;
    }

    // The Recycle Bin's root item, as the tree adds it when asked to.
    FakeItem* AddRecycleBinItem()
    {
        const auto& bin = computer_.RecycleBinVolume();
        bin->kind = kRecycleBinVolume;
        volumeItemOf(*bin, found_ids::kParentOfVolumeItems);
        return insertRaw(nullptr, &bin->root);
    }

    // Makes the item the "Lost folders" item, expanded.
    void SetLostFoldersItem(TreeItem item)
    {
        // The handle must belong to a live item, since the result is used without a check. Being
        // marked as expanded once, the item is not offered to the rules by Expand.
        lostFolders_ = at(item);
        lostFolders_->expanded = lostFolders_->expandedOnce = true;
    }

    // Test helpers.
    // The live item of a handle, or null.
    FakeItem* at(TreeItem item) const
    {
        const auto it = byHandle_.find(item);
        // byHandle_ also remembers deleted items, so finding the handle is not enough; live_ has
        // the last word.
        return it != byHandle_.end() && live_.contains(it->second) ? it->second : nullptr;
    }
    bool holds(TreeItem item) const { return at(item) != nullptr; }
    bool live(const FakeItem* item) const { return item && live_.contains(const_cast<FakeItem*>(item)); }
    static TreeItem handleOf(const FakeItem* item) { return item ? item->handle : 0; }
    FakeItem* itemOf(const FoundObject* object) const
    {
        FakeItem* item = object ? at(object->treeItem) : nullptr;
        // The link is checked in both directions. An object still carrying a handle that belongs
        // to another object's item gives null, not the wrong item.
        return item && item->object == object ? item : nullptr;
    }
    std::vector<std::string> childNames(TreeItem handle) const
    {
        std::vector<std::string> names;
        if (!holds(handle)) return names;
        for (const FakeItem* child : at(handle)->children) names.push_back(child->object->name);
        return names;
    }
    std::size_t ItemCount() const { return live_.size(); }

private:
    void volumeItemOf(CVolume& volume, std::int32_t parentId)
    {
        // Flags the root object as a volume and links it back to its volume, so that code holding
        // only the tree item's object can reach the volume.
        volume.root.flags |= found_flags::kVolumeItem;
        volume.root.volume = &volume;
        volume.root.parentId = parentId;
    }
    FakeItem* insertRaw(FakeItem* parent, FoundObject* object, TreeInsertPosition position = TreeInsertPosition::Last)
    {
        items_.push_back(std::make_unique<FakeItem>());
        FakeItem* item = items_.back().get();
        // Shared by every FakeTree, so a handle from one tree is unknown to another. Counting
        // starts at 1 because 0 stands for no item.
        static TreeItem lastHandle = 0;
        item->handle = ++lastHandle;
        byHandle_[item->handle] = item;
        item->object = object;
        item->parent = parent;
        live_.insert(item);
        // The object remembers only its newest item; inserting it twice leaves the first item live
        // but no longer reachable through itemOf.
        object->treeItem = item->handle;
        if (parent) {
            auto& siblings = parent->children;
            auto at = siblings.end();
            if (position == TreeInsertPosition::First) at = siblings.begin();
            if (position == TreeInsertPosition::SortedByName) {
                const auto lower = [](std::string s) {
                    // The cast keeps bytes above 127, as in UTF-8 names, from reaching tolower as
                    // negative values, which it does not accept.
                    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
                    return s;
                };
                // Takes the place before the first sibling with a greater name, so equal names
                // keep their order of arrival: "b" put into "a", "B", "c" gives "a", "B", "b",
                // "c".
                at = std::ranges::find_if(siblings, [&](const FakeItem* s) {
                    return lower(s->object->name) > lower(object->name);
                });
            }
            siblings.insert(at, item);
        }
        return item;
    }
    void removeItem(FakeItem* item)
    {
        // Strikes the whole subtree from the live set but frees nothing, so item pointers held by
        // a test can still be read.
        for (FakeItem* child : item->children) removeItem(child);
        live_.erase(item);
    }
    void clear()
    {
        live_.clear();
        selected_ = myComputer_ = lostFolders_ = lostFiles_ = nullptr;
    }

    CLocalComputer& computer_;
    std::vector<std::unique_ptr<FakeItem>> items_;  // stale handles stay addressable
    std::set<FakeItem*> live_;
    std::map<TreeItem, FakeItem*> byHandle_;
    FakeItem* selected_ = nullptr;
    FakeItem* myComputer_ = nullptr;
    FakeItem* lostFolders_ = nullptr;
    FakeItem* lostFiles_ = nullptr;
    FirstObjectMarks marks_{true, true, true};
};

// Rows appear as soon as they are added and stay in the order of arrival; there is no sorting and
// no pending stage.
class FakeList final : public FilesListPane {
public:
    explicit FakeList(CLocalComputer& computer) : computer_(computer) {}

    void Reset() override
    {
        std::lock_guard lock(mutex_);
        rows_.clear();
        // Reset leaves the list busy. Whoever fills it must clear the mark through BusyFlag, or
        // later commits are not counted.
        busy_ = true;
        stop_ = false;
        ++resets;
    }
    void AddObject(FoundObject* object) override
    {
        // The filter is applied outside the lock, which is held only for the append.
        if (!object || computer_.Filter().IsFilteredOut(*object, &computer_.FileTypes())) return;
        std::lock_guard lock(mutex_);
        rows_.push_back(object);
    }
    void Commit() override
    {
        if (!busy_) ++commits;
    }
    void DeleteAllItems() override
    {
        std::lock_guard lock(mutex_);
        rows_.clear();
        selected.clear();
    }
    std::atomic<bool>& StopFlag() override { return stop_; }
    std::atomic<bool>& BusyFlag() override { return busy_; }
    std::size_t Count() const override
    {
        std::lock_guard lock(mutex_);
        return rows_.size();
    }
    FoundObject* ObjectAt(int row) const override
    {
        std::lock_guard lock(mutex_);
        return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? rows_[row] : nullptr;
    }
    std::vector<FoundObject*> SelectedObjects() const override
    {
        std::vector<FoundObject*> out;
        for (int row : selected) {
            // ObjectAt takes the mutex for each row, so this method must not hold it already:
            // std::mutex cannot be locked twice by one thread. Selected rows beyond the end are
            // skipped.
            if (FoundObject* object = ObjectAt(row)) out.push_back(object);
        }
        return out;
    }
    int RowOf(const FoundObject* object) const override
    {
        std::lock_guard lock(mutex_);
        const auto found = std::ranges::find(rows_, object);
        return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
    }
    void SelectItem(int row) override { selected = {row}; }

    std::vector<FoundObject*> Rows() const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, so Names and SelectNamed work on one consistent set
        // of rows while another thread adds more.
        return rows_;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const FoundObject* object : Rows()) names.push_back(object->name);
        return names;
    }
    // Selects the rows of the objects named, in row order.
    void SelectNamed(const std::vector<std::string>& names)
    {
        selected.clear();
        const auto rows = Rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Every row with a matching name is selected, duplicates included; names that no row
            // has are ignored.
            if (std::ranges::find(names, rows[i]->name) != names.end()) selected.push_back(static_cast<int>(i));
        }
    }

    std::vector<int> selected;
    int resets = 0;
    int commits = 0;

private:
    CLocalComputer& computer_;
    mutable std::mutex mutex_;
    std::vector<FoundObject*> rows_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
};

class FakeFindPane final : public FindInFoundPane {
public:
    explicit FakeFindPane(CLocalComputer& computer) : results(computer) {}

    FilesListPane& Results() override { return results; }
    bool Matches(const FoundObject& object) const override
    {
        ++tested;
        // Without a matcher every object matches. The call is counted either way.
        return matcher ? matcher(object) : true;
    }
    void EnableSearch(bool enabled) override
    {
        std::lock_guard lock(mutex);
        searchEnabled.push_back(enabled);
    }

    FakeList results;
    std::function<bool(const FoundObject&)> matcher;
    mutable std::atomic<std::size_t> tested{0};
    std::mutex mutex;
    std::vector<bool> searchEnabled;
};

// Nothing is delivered or carried out: a scheduled refill is only counted, and a test that wants
// its effect must run it.
class RecordingHost final : public ExploreViewHost {
public:
    void ShowLayout(int layout) override { layouts.push_back(layout); }
    void PostToParent(AppMessage message) override { toParent.push_back(std::move(message)); }
    void SendToMainWindow(AppMessage message) override { toMainWindow.push_back(std::move(message)); }
    void PostToSelf(AppMessage message) override
    {
        // PostToSelf is the one recording call that takes the lock, so of these methods it alone
        // can be called from a worker thread while a test reads SelfMessages.
        std::lock_guard lock(mutex);
        toSelf.push_back(std::move(message));
    }
    void ScheduleRefill() override { ++refillsScheduled; }
    void FillVolumeInfo(const std::shared_ptr<CVolume>& volume) override { filledFor.push_back(volume); }
    void SetSplitterPosition(int pixels) override { splitter.push_back(pixels); }
    ExplorePane FocusedPane() const override { return focused; }
    // The three handles are made-up numbers that differ, so a test can tell which window was
    // passed on. They must not be used as real windows.
    platform::ui::WindowHandle ViewWindow() const override { return reinterpret_cast<platform::ui::WindowHandle>(1); }
    platform::ui::WindowHandle MainWindow() const override { return reinterpret_cast<platform::ui::WindowHandle>(2); }
    platform::ui::WindowHandle ActiveWindow() const override { return reinterpret_cast<platform::ui::WindowHandle>(3); }

    std::vector<AppMessage> SelfMessages()
    {
        std::lock_guard lock(mutex);
        return toSelf;
    }

    std::vector<int> layouts;
    std::vector<AppMessage> toParent, toMainWindow, toSelf;
    int refillsScheduled = 0;
    std::vector<std::shared_ptr<CVolume>> filledFor;
    std::vector<int> splitter;
    ExplorePane focused = ExplorePane::None;
    std::mutex mutex;
};

}  // namespace recovery::ui::explore_test
