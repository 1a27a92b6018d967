#pragma once

// A volume's found objects, indexed by identifier, by parent identifier and,
// during the sector search, by offset (and by type and offset). The store
// makes lost folders for objects whose folder is not known yet, names and
// groups raw finds, sizes them by the distance to the next object, and
// announces every new or changed object with kMsgObjectChanged.
//
// Writers (the analysis or search thread, the views adding their own
// folders) take the lock exclusive; readers take it shared. Stored objects
// stay at their address until Clear; their fields change only under the
// exclusive lock, so a view that reads fields holds LockShared.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recovery/engine/common/ApplicationMessages.h"
#include "recovery/engine/common/FoundObject.h"

namespace recovery {

class CFileTypeDB;

// Codes of kMsgObjectChanged (in lParam); wParam carries the store's generation.
enum ObjectChange : std::int64_t {
    kObjectAdded = 1,
    kRawFindAdded = 2,
    kFindAtExistingObject = 4,
    kLostFolderCreated = 0x10,
    kPlaceholderFilling = 0x20,
};

class FoundObjectStore {
public:
    // Types are looked up in `types` (none: every type unknown).
    explicit FoundObjectStore(const CFileTypeDB* types = nullptr);
    ~FoundObjectStore();
    FoundObjectStore(const FoundObjectStore&) = delete;
    FoundObjectStore& operator=(const FoundObjectStore&) = delete;

    void SetFileTypes(const CFileTypeDB* types);

    // Enters an object the store owns, or one it only lists (volume items,
    // a reader's root object), in the indexes and, with addToList, in the
    // list of all objects.
    FoundObject* Insert(std::unique_ptr<FoundObject> object, bool addToList);
    FoundObject* Insert(FoundObject* notOwned, bool addToList);

    // An object of the file-system analysis (copied); null when its type is
    // excluded from the search.
    FoundObject* Add(const FoundObject& object, MessageTarget* window);
    // A find of the sector search; null when its type is excluded (the find
    // is then freed, as it is when it merges into an object at its offset).
    // `added` tells a new object from one already at the find's offset.
    FoundObject* AddRawFound(std::unique_ptr<FoundObject> find, MessageTarget* window, bool* added = nullptr);

    // With a position: -1 starts, the same position passed again gives the
    // next object with the identifier; null at the end. Without: the first.
    FoundObject* FindById(std::int32_t id, std::int64_t* position = nullptr) const;
    FoundObject* FindChild(std::int32_t parentId, std::int64_t* position = nullptr) const;
    void GetChildren(std::int32_t parentId, std::vector<FoundObject*>& list) const;
    FoundObject* FindByOffset(std::int64_t offset) const;
    // The first object at a greater offset than the object at exactly `offset`.
    FoundObject* FindNextByOffset(std::int64_t offset) const;
    // The first object at a greater offset with the same type.
    FoundObject* FindNextOfSameType(const FoundObject& object) const;

    // For each of `objects`, whether it is an object of this store; told by
    // address alone, so that nothing is read of an object of another store.
    std::vector<bool> Holds(std::span<FoundObject* const> objects) const;

    // Files an object of the store under another parent (a reader mending a
    // damaged parent reference) and announces it: as a lost folder under -18,
    // else as an object added.
    void SetParent(FoundObject& object, std::int32_t parentId, MessageTarget* window);

    // Gives an object of the store a new size (recovery sizing a find).
    void SetSize(FoundObject& object, std::int64_t size);
    // Records a view's tree item in an object of the store.
    void SetTreeItem(FoundObject& object, TreeItemHandle item);

    // Switches the offset index on (never off) and fills it from the
    // identifier index.
    void EnableOffsetIndex(bool on);
    bool OffsetIndexEnabled() const;
    // Marks the object (a folder) and its folders up to the root as leading
    // to deleted objects.
    void MarkDeletedBranch(FoundObject& object);
    // Frees every owned object; volume items are only forgotten.
    void Clear();

    std::int32_t RootFolderId() const;
    void SetRootFolderId(std::int32_t id);
    // Draws a new number at construction and at each Clear; unique in the process.
    std::uint64_t Generation() const;

    // The list of all objects, in insertion order.
    std::size_t Count() const;
    FoundObject* At(std::size_t index) const;

    std::shared_lock<std::shared_mutex> LockShared() const { return std::shared_lock(mutex_); }
    // For a view that changes objects' check marks and counters in place.
    std::unique_lock<std::shared_mutex> LockExclusive() const { return std::unique_lock(mutex_); }
    // For a caller that holds LockShared.
    FoundObject* FindByIdWhileLocked(std::int32_t id, std::int64_t* position) const;
    // Count, At and Generation for a caller that holds LockShared (a walk
    // of the whole list in batches).
    std::size_t CountWhileLocked() const { return objects_.size(); }
    FoundObject* AtWhileLocked(std::size_t index) const
    {
        return index < objects_.size() ? objects_[index] : nullptr;
    }
    void GetChildrenWhileLocked(std::int32_t parentId, std::vector<FoundObject*>& list) const;
    // Whether a folder has the identifier as its parent; one pass over the children.
    bool HasFolderChildWhileLocked(std::int32_t parentId) const;
    std::uint64_t GenerationWhileLocked() const { return generation_; }

private:
    using Messages = std::vector<AppMessage>;

    FoundObject* insertLocked(FoundObject* object, bool addToList);
    void indexByOffsetLocked(FoundObject* object, bool applySizeRule);
    void unindexByOffsetLocked(FoundObject* object);
    void eraseFromParentIndexLocked(FoundObject* object);
    bool folderExistsLocked(std::int32_t id) const;
    FoundObject* findByIdLocked(std::int32_t id) const;
    FoundObject* findByOffsetLocked(std::int64_t offset) const;
    void ensureGroupFolderLocked(std::int32_t typeId);
    void nameRawFind(FoundObject& find) const;
    void announce(Messages& messages, const FoundObject* object, ObjectChange code) const;
    static void post(MessageTarget* window, Messages& messages);

    mutable std::shared_mutex mutex_;
    const CFileTypeDB* types_;
    std::unordered_multimap<std::int32_t, FoundObject*> byId_;
    std::unordered_multimap<std::int32_t, FoundObject*> byParent_;
    std::multimap<std::int64_t, FoundObject*> byOffset_;
    std::multimap<std::pair<std::int16_t, std::int64_t>, FoundObject*> byTypeAndOffset_;
    std::vector<FoundObject*> objects_;
    std::vector<std::unique_ptr<FoundObject>> owned_;
    bool offsetIndexOn_ = false;
    std::int32_t rootFolderId_ = 0;
    std::uint64_t generation_;
};

// The text every view shows as an object's type: "Folder"; else the full
// name of the file type the database knows it as (by its type id or its
// name's extension); else the desktop's description for the name. False
// when there is none. Without a database only the last applies.
bool GetFoundObjectTypeName(const FoundObject& object, std::string& text, const CFileTypeDB* types = nullptr);

}  // namespace recovery
