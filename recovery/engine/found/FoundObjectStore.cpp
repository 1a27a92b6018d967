/*
 * Holds the found objects of a scan and finds them by identifier, by parent and, when switched on,
 * by data offset. Each index stores bare pointers to the same objects, so a key field may change
 * only together with its index entry. One shared mutex guards everything: readers share it,
 * changes take it alone, and the Locked and WhileLocked methods expect the caller to hold it.
 * Changes gather their messages under the lock and post them after releasing it. Owned objects
 * live until Clear or the store's end, so returned pointers outlast the lock but not those.
 */
#include "recovery/engine/found/FoundObjectStore.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "platform/mime/FileTypeInfo.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/common/StringTable.h"

namespace recovery {
namespace {

constexpr int kLostFileNameId = 4865;
constexpr int kLostFolderNameId = 5376;
constexpr int kFolderTypeNameId = 57118;

// The counter is shared by all stores, so two stores, or one store before and after Clear, do not
// get the same number. The first one drawn is 1.
std::uint64_t drawGeneration()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Steps through entries that share a key. A null position gives the first entry; otherwise start
// with a negative position and pass it back: -1 gives the first and becomes 0, then 0 gives the
// second and becomes 1, until null comes back. Each call counts from the start again, so an entry
// added or removed between calls can shift the rest.
template <class Map, class Key>
FoundObject* nthOf(const Map& map, const Key& key, std::int64_t* position)
{
    auto [it, end] = map.equal_range(key);
    std::int64_t index = 0;
    if (position) {
        index = *position < 0 ? 0 : *position + 1;
        *position = index;
    }
    for (std::int64_t i = 0; i < index && it != end; ++i) ++it;
    return it == end ? nullptr : it->second;
}

// Compares pointers because several objects can share a key. The key must be the one the object
// was entered under, so call this before changing that field; an object that is not in the map is
// ignored.
template <class Map, class Key>
void eraseEntry(Map& map, const Key& key, const FoundObject* object)
{
    auto [it, end] = map.equal_range(key);
    for (; it != end; ++it) {
        if (it->second == object) {
            map.erase(it);
            return;
        }
    }
}

bool isRawFind(const FoundObject& object)
{
    return object.Is(found_flags::kRawFind);
}

// Whether the object's data has a place on the volume: raw finds, and
// listed files and folders past its start. Volume items, synthetic folders
// and records without data of their own (offset 0) are nobody's neighbour.
bool hasDataPosition(const FoundObject& object)
{
    if (object.Is(found_flags::kVolumeItem) || object.typeId == -1) return false;
    return isRawFind(object) || object.offset > 0;
}

}  // namespace

FoundObjectStore::FoundObjectStore(const CFileTypeDB* types) : types_(types), generation_(drawGeneration()) {}

FoundObjectStore::~FoundObjectStore() = default;

// Only later lookups use the new database; objects already stored keep their names, types and
// groups. The pointer is not owned, so the database must outlive its use here.
void FoundObjectStore::SetFileTypes(const CFileTypeDB* types)
{
    std::unique_lock lock(mutex_);
    types_ = types;
}

// Enters the object as it is: unlike Add, it makes no lost folder, asks no type whether finds are
// kept and sends no message.
FoundObject* FoundObjectStore::Insert(std::unique_ptr<FoundObject> object, bool addToList)
{
    std::unique_lock lock(mutex_);
    FoundObject* stored = owned_.emplace_back(std::move(object)).get();
    return insertLocked(stored, addToList);
}

// The caller keeps ownership and must keep the object alive while the store can reach it; Clear
// forgets it without deleting it.
FoundObject* FoundObjectStore::Insert(FoundObject* notOwned, bool addToList)
{
    std::unique_lock lock(mutex_);
    return insertLocked(notOwned, addToList);
}

FoundObject* FoundObjectStore::insertLocked(FoundObject* object, bool addToList)
{
    byId_.emplace(object->id, object);
    byParent_.emplace(object->parentId, object);
    if (offsetIndexOn_) indexByOffsetLocked(object, true);
    // An object left off the list is still found by identifier and parent, but Count and At do not
    // see it.
    if (addToList) objects_.push_back(object);
    return object;
}

// Enters the object by offset and, with the size rule, cuts raw finds at their neighbours. With a
// raw find at 1000 and an object at 5000, a new raw find at 3000 gets size 2000, and the one at
// 1000 shrinks from 4000 to 2000. Listed objects keep their sizes.
void FoundObjectStore::indexByOffsetLocked(FoundObject* object, bool applySizeRule)
{
    if (!hasDataPosition(*object)) return;
    byOffset_.emplace(object->offset, object);
    byTypeAndOffset_.emplace(std::pair(object->typeId, object->offset), object);
    if (!applySizeRule) return;
    // A raw find reaches to the next object of any kind.
    const auto next = byOffset_.upper_bound(object->offset);
    // A raw find with nothing after it keeps the size it came with.
    if (isRawFind(*object) && next != byOffset_.end()) object->size = next->first - object->offset;
    // Others may share this offset, so the neighbour before is sought from the first entry here,
    // not from this object's own.
    const auto here = byOffset_.lower_bound(object->offset);
    if (here == byOffset_.begin()) return;
    // Every raw find at the offset before this one ends here.
    const std::int64_t before = std::prev(here)->first;
    for (auto [it, end] = byOffset_.equal_range(before); it != end; ++it)
        if (isRawFind(*it->second)) it->second->size = object->offset - before;
}

// Both keys are read from the object, so this must run before its offset or type changes.
void FoundObjectStore::unindexByOffsetLocked(FoundObject* object)
{
    eraseEntry(byOffset_, object->offset, object);
    eraseEntry(byTypeAndOffset_, std::pair(object->typeId, object->offset), object);
}

void FoundObjectStore::eraseFromParentIndexLocked(FoundObject* object)
{
    eraseEntry(byParent_, object->parentId, object);
}

FoundObject* FoundObjectStore::findByIdLocked(std::int32_t id) const
{
    return nthOf(byId_, id, nullptr);
}

// Looks at every object with the identifier, since one that is no folder may share it.
bool FoundObjectStore::folderExistsLocked(std::int32_t id) const
{
    auto [it, end] = byId_.equal_range(id);
    return std::any_of(it, end, [](const auto& entry) { return entry.second->IsFolder(); });
}

FoundObject* FoundObjectStore::findByOffsetLocked(std::int64_t offset) const
{
    const auto it = byOffset_.find(offset);
    return it == byOffset_.end() ? nullptr : it->second;
}

// Only queues the message. The generation lets a receiver recognize a message from before a Clear,
// whose object pointer may no longer be used. The lock is needed for reading it.
void FoundObjectStore::announce(Messages& messages, const FoundObject* object, ObjectChange code) const
{
    AppMessage message;
    message.id = kMsgObjectChanged;
    message.wParam = generation_;
    message.lParam = code;
    message.object = object;
    messages.push_back(std::move(message));
}

// Call this without the lock, so that a receiver can call back into the store. Without a window
// the messages are dropped.
void FoundObjectStore::post(MessageTarget* window, Messages& messages)
{
    if (!window) return;
    for (auto& message : messages) window->Post(std::move(message));
}

// Stores a copy of a listed object and returns the stored one, or null when its type keeps no
// finds. Records may arrive child first: a file with parent 50 makes a lost folder 50, and when
// record 50 comes, that folder is filled in place, so pointers to it stay valid.
FoundObject* FoundObjectStore::Add(const FoundObject& object, MessageTarget* window)
{
    auto copy = std::make_unique<FoundObject>(object);
    if (const CFileType* type = types_ ? types_->GetTypeOf(*copy) : nullptr; type && !type->KeepFinds())
        return nullptr;

    Messages messages;
    FoundObject* result = nullptr;
    {
        std::unique_lock lock(mutex_);
        // A lost folder made earlier for this identifier.
        FoundObject* placeholder = nullptr;
        for (auto [it, end] = byId_.equal_range(copy->id); it != end; ++it) {
            if (it->second->parentId == found_ids::kParentOfLostFolders) {
                placeholder = it->second;
                break;
            }
        }
        if (placeholder) {
            // Must happen while parentId still names the lost folders' group, as the assignment
            // below overwrites it.
            eraseFromParentIndexLocked(placeholder);
            announce(messages, placeholder, kPlaceholderFilling);
        }

        // The missing parent is stored and announced before the object itself, so the views learn
        // of the folder before its child.
        const std::int32_t parent = copy->parentId;
        // Negative parents are the store's own groups, never a folder of the disk.
        if (!folderExistsLocked(parent) && parent > 0 && parent != rootFolderId_ && copy->id != 0 &&
            copy->id != rootFolderId_) {
            auto lost = std::make_unique<FoundObject>();
            lost->flags = found_flags::kDeleted | found_flags::kFolder | found_flags::kLeadsToDeleted |
                          found_flags::kOwnedName;
            lost->id = parent;
            lost->parentId = found_ids::kParentOfLostFolders;
            // This type keeps the folder out of the offset index, where it would cut raw finds
            // short.
            lost->typeId = -1;
            lost->name = FormatTranslated(kLostFolderNameId, parent);
            FoundObject* stored = owned_.emplace_back(std::move(lost)).get();
            insertLocked(stored, true);
            announce(messages, stored, kLostFolderCreated);
        }

        if (!placeholder) {
            FoundObject* stored = owned_.emplace_back(std::move(copy)).get();
            result = insertLocked(stored, true);
        } else {
            // The views keep their own fields of the record they already show.
            const TreeItemHandle treeItem = placeholder->treeItem;
            const std::int32_t checkedBelow = placeholder->checkedBelow;
            // The assignment replaces offset and type, the keys of these entries. The identifier
            // stays the same, so byId_ needs no change.
            if (offsetIndexOn_) unindexByOffsetLocked(placeholder);
            *placeholder = *copy;
            placeholder->treeItem = treeItem;
            placeholder->checkedBelow = checkedBelow;
            byParent_.emplace(placeholder->parentId, placeholder);
            if (offsetIndexOn_) indexByOffsetLocked(placeholder, true);
            result = placeholder;
        }
        // Posted after the lock is released, so even the receiver of the earlier placeholder
        // message already sees the new fields.
        announce(messages, result, kObjectAdded);
    }
    post(window, messages);
    return result;
}

void FoundObjectStore::nameRawFind(FoundObject& find) const
{
    // The flag marks a name already given, so a find is not named twice. With prefix "img" and
    // extension "jpg", a find at 4096 becomes "img_4096.jpg"; without a type, the translated text
    // takes the offset.
    if (find.Is(found_flags::kOwnedName)) return;
    const CFileType* type = types_ ? types_->FindById(find.typeId) : nullptr;
    // Prefix and extension may come from a signature file someone sent.
    find.name = SafeFileName(type ? Format("%s_%I64d.%s", type->NamePrefix(), find.offset, type->GetFirstExtension())
                                  : FormatTranslated(kLostFileNameId, find.offset));
    find.flags |= found_flags::kOwnedName;
}

// Makes the folder that finds of this type have as parent, once per group. It queues no message of
// its own, and a find of unknown type gets none.
void FoundObjectStore::ensureGroupFolderLocked(std::int32_t typeId)
{
    const CFileType* type = types_ ? types_->FindById(typeId) : nullptr;
    if (!type || findByIdLocked(type->GroupId())) return;
    auto folder = std::make_unique<FoundObject>();
    folder->flags = found_flags::kFolder | found_flags::kLeadsToDeleted;
    folder->id = type->GroupId();
    folder->parentId = found_ids::kParentOfGroupFolders;
    folder->typeId = -1;
    if (const FileTypeGroup* group = types_->FindGroup(type->GroupId())) folder->name = group->ShortName();
    insertLocked(owned_.emplace_back(std::move(folder)).get(), true);
}

// Stores a raw find, or confirms the object already at its offset and drops the new one. `added`
// is true just in the first case; null means the type's finds are not kept.
FoundObject* FoundObjectStore::AddRawFound(std::unique_ptr<FoundObject> find, MessageTarget* window, bool* added)
{
    if (added) *added = false;
    const CFileType* type = types_ ? types_->GetTypeOf(*find) : nullptr;
    Messages messages;
    FoundObject* result = nullptr;
    {
        std::unique_lock lock(mutex_);
        // Objects at the same offset are known only through the offset index; one missing there is
        // not recognized, and the find is added beside it.
        if (FoundObject* existing = findByOffsetLocked(find->offset)) {
            existing->flags |= found_flags::kConfirmed;
            // A raw find keeps its own type: the name, group folder and type
            // of one object must agree, and an excluded type must not take
            // over a kept find.
            if (type && !isRawFind(*existing)) {
                // The type is part of an index key, so the entry is taken out, changed and put
                // back. The offset stays, so the sizes of the neighbours remain right and the size
                // rule is left out.
                unindexByOffsetLocked(existing);
                existing->typeId = static_cast<std::int16_t>(type->TypeId());
                indexByOffsetLocked(existing, false);
            }
            announce(messages, existing, kFindAtExistingObject);
            result = existing;
        } else {
            if (type) {
                find->parentId = type->GroupId();
                // Asked only for new finds: an excluded type still confirms a listed object above.
                // No message is queued yet, so nothing is lost by returning here.
                if (!type->KeepFinds()) return nullptr;
            }
            nameRawFind(*find);
            find->flags |= found_flags::kConfirmed;
            FoundObject* stored = owned_.emplace_back(std::move(find)).get();
            insertLocked(stored, true);
            ensureGroupFolderLocked(stored->typeId);
            announce(messages, stored, kRawFindAdded);
            result = stored;
            if (added) *added = true;
        }
    }
    post(window, messages);
    return result;
}

FoundObject* FoundObjectStore::FindById(std::int32_t id, std::int64_t* position) const
{
    std::shared_lock lock(mutex_);
    return nthOf(byId_, id, position);
}

// For callers that already hold the lock, since taking a shared mutex twice in one thread is not
// allowed.
FoundObject* FoundObjectStore::FindByIdWhileLocked(std::int32_t id, std::int64_t* position) const
{
    return nthOf(byId_, id, position);
}

FoundObject* FoundObjectStore::FindChild(std::int32_t parentId, std::int64_t* position) const
{
    std::shared_lock lock(mutex_);
    return nthOf(byParent_, parentId, position);
}

void FoundObjectStore::GetChildren(std::int32_t parentId, std::vector<FoundObject*>& list) const
{
    std::shared_lock lock(mutex_);
    GetChildrenWhileLocked(parentId, list);
}

FoundObject* FoundObjectStore::FindByOffset(std::int64_t offset) const
{
    std::shared_lock lock(mutex_);
    return findByOffsetLocked(offset);
}

FoundObject* FoundObjectStore::FindNextByOffset(std::int64_t offset) const
{
    std::shared_lock lock(mutex_);
    // Starts only from an offset that is itself indexed. Objects at the same offset are skipped:
    // with 100, 100 and 300, asking for 100 gives the one at 300.
    if (!byOffset_.contains(offset)) return nullptr;
    const auto next = byOffset_.upper_bound(offset);
    return next == byOffset_.end() ? nullptr : next->second;
}

FoundObject* FoundObjectStore::FindNextOfSameType(const FoundObject& object) const
{
    std::shared_lock lock(mutex_);
    const auto next = byTypeAndOffset_.upper_bound(std::pair(object.typeId, object.offset));
    // Entries are ordered by type, then offset, so the next one may belong to another type: after
    // (5, 900) may come (7, 200), which means there is no further object of type 5.
    return next == byTypeAndOffset_.end() || next->first.first != object.typeId ? nullptr : next->second;
}

// Answers in the order of the input. The given pointers are only compared, never followed, so they
// may belong to objects already deleted.
std::vector<bool> FoundObjectStore::Holds(std::span<FoundObject* const> objects) const
{
    std::unordered_set<const FoundObject*> held;
    {
        std::shared_lock lock(mutex_);
        held.reserve(byId_.size());
        for (const auto& entry : byId_) held.insert(entry.second);
    }
    std::vector<bool> result;
    result.reserve(objects.size());
    for (const FoundObject* object : objects) result.push_back(held.contains(object));
    return result;
}

void FoundObjectStore::SetParent(FoundObject& object, std::int32_t parentId, MessageTarget* window)
{
    Messages messages;
    {
        std::unique_lock lock(mutex_);
        // Needs the old parentId, so it comes before the assignment. The new parent is not looked
        // up, and no lost folder is made for it.
        eraseFromParentIndexLocked(&object);
        object.parentId = parentId;
        byParent_.emplace(parentId, &object);
        announce(messages, &object,
                 parentId == found_ids::kParentOfLostFolders ? kLostFolderCreated : kObjectAdded);
    }
    post(window, messages);
}

// Size is no index key, so no entry moves. For a raw find, the size rule may replace the value
// when an object is later indexed next to it.
void FoundObjectStore::SetSize(FoundObject& object, std::int64_t size)
{
    std::unique_lock lock(mutex_);
    object.size = size;
}

void FoundObjectStore::SetTreeItem(FoundObject& object, TreeItemHandle item)
{
    std::unique_lock lock(mutex_);
    object.treeItem = item;
}

bool FoundObjectStore::HasFolderChildWhileLocked(std::int32_t parentId) const
{
    auto [it, end] = byParent_.equal_range(parentId);
    return std::any_of(it, end, [](const auto& entry) { return entry.second->IsFolder(); });
}

void FoundObjectStore::GetChildrenWhileLocked(std::int32_t parentId, std::vector<FoundObject*>& list) const
{
    for (auto [it, end] = byParent_.equal_range(parentId); it != end; ++it) list.push_back(it->second);
}

void FoundObjectStore::EnableOffsetIndex(bool on)
{
    std::unique_lock lock(mutex_);
    if (on) offsetIndexOn_ = true;
    byOffset_.clear();
    byTypeAndOffset_.clear();
    // Goes through byId_ rather than objects_, so objects left off the list are indexed too. The
    // size rule is off: a rebuild changes no sizes.
    for (const auto& [id, object] : byId_) indexByOffsetLocked(object, false);
}

bool FoundObjectStore::OffsetIndexEnabled() const
{
    std::shared_lock lock(mutex_);
    return offsetIndexOn_;
}

void FoundObjectStore::MarkDeletedBranch(FoundObject& object)
{
    std::unique_lock lock(mutex_);
    if (object.IsFolder()) object.flags |= found_flags::kLeadsToDeleted;
    // Folders that name each other as parent (a damaged disk) end the walk
    // when it comes round again.
    std::unordered_set<const FoundObject*> visited{&object};
    const FoundObject* current = &object;
    while (true) {
        FoundObject* parent = nullptr;
        for (auto [it, end] = byId_.equal_range(current->parentId); it != end; ++it) {
            if (it->second->IsFolder()) {
                parent = it->second;
                break;
            }
        }
        if (!parent || !visited.insert(parent).second) break;
        // Only the marked root ends the walk early. Other marked folders do not, because lost and
        // group folders are marked when made, which says nothing about the folders above them.
        if (parent->Is(found_flags::kLeadsToDeleted) && parent->id == rootFolderId_) break;
        parent->flags |= found_flags::kLeadsToDeleted;
        current = parent;
    }
}

// Deletes the owned objects, so every pointer to them handed out earlier becomes invalid. The new
// generation sets messages still waiting apart from later ones. The type database, the root folder
// identifier and the offset index switch are kept.
void FoundObjectStore::Clear()
{
    std::unique_lock lock(mutex_);
    byId_.clear();
    byParent_.clear();
    byOffset_.clear();
    byTypeAndOffset_.clear();
    objects_.clear();
    owned_.clear();
    generation_ = drawGeneration();
}

std::int32_t FoundObjectStore::RootFolderId() const
{
    std::shared_lock lock(mutex_);
    return rootFolderId_;
}

void FoundObjectStore::SetRootFolderId(std::int32_t id)
{
    std::unique_lock lock(mutex_);
    rootFolderId_ = id;
}

std::uint64_t FoundObjectStore::Generation() const
{
    std::shared_lock lock(mutex_);
    return generation_;
}

std::size_t FoundObjectStore::Count() const
{
    std::shared_lock lock(mutex_);
    return objects_.size();
}

FoundObject* FoundObjectStore::At(std::size_t index) const
{
    std::shared_lock lock(mutex_);
    // The count may have changed since the caller asked for it, so an index past the end gives
    // null.
    return index < objects_.size() ? objects_[index] : nullptr;
}

// Folders come first, then the known file type, then the platform's description of the file name.
// False means that none of them gave a text, and `text` is then empty.
bool GetFoundObjectTypeName(const FoundObject& object, std::string& text, const CFileTypeDB* types)
{
    // A volume item's type id is its partition type, no file type.
    const CFileType* type = types && !object.Is(found_flags::kVolumeItem) ? types->TypeOf(object) : nullptr;
    if (object.IsFolder()) {
        text = GetTranslatedString(kFolderTypeNameId);
    } else if (type) {
        // Held while the name is copied out, so that the type cannot be edited meanwhile by code
        // that takes the database's lock.
        auto lock = types->LockShared();
        text = type->FullName();
    } else {
        const auto type = platform::mime::currentFileTypeInfo()->describeFileName(object.name);
        text = type ? type->description : std::string();
    }
    return !text.empty();
}

}  // namespace recovery
