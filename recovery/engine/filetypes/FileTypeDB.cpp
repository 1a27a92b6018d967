/*
 * Keeps the file types and their groups in memory, backed by two registry keys under one program
 * path. Loading reads the stored records, or builds and stores the built-in ones for a key that
 * cannot be opened. Methods ending in Locked expect the caller to hold mutex_, which is not
 * recursive; the public ones that reach the lists take it themselves. A lookup goes by type id
 * first and then by extension, through an index of raw pointers to the types that types_ owns, so
 * the index has to be rebuilt after types are added or their extensions change.
 */
#include "recovery/engine/filetypes/FileTypeDB.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "platform/mime/FileTypeInfo.h"
#include "platform/registry/RegistryKey.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/filetypes/BuiltInFileTypes.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/common/FoundObject.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/engine/filetypes/SignatureFile.h"
#include "recovery/engine/common/UserPrompt.h"

namespace recovery {
namespace {

constexpr std::string_view kGroupsKey = "Groups";
constexpr std::string_view kFileTypesKey = "File Types";
// RegEnumValue's index range.
constexpr std::size_t kMaxValuesRead = 32767;

// Records of the values of an open key, in the key's value order; values
// that hold no valid record are skipped.
std::vector<std::pair<std::string, CFileType>> readRecords(const platform::registry::RegistryKey& key)
{
    std::vector<std::pair<std::string, CFileType>> records;
    auto names = key.getValueNames();
    if (names.size() > kMaxValuesRead) names.resize(kMaxValuesRead);
    for (auto& name : names) {
        const auto type = key.getDataType(name);
        if (!type || *type != platform::registry::REG_BINARY) continue;
        const auto data = key.readBinary(name);
        if (!data) continue;
        // A malformed record is dropped alone and the other values still load. The value name is
        // kept with the record because saveLocked needs it to delete outdated values.
        if (auto record = CFileType::FromRecord(*data)) records.emplace_back(std::move(name), std::move(*record));
    }
    return records;
}

// Strips separators, blanks, stars and dots from both ends only: " *.jpg" gives "jpg", while
// "*.tar.gz" keeps its inner dot as "tar.gz". A piece made of nothing else gives an empty view.
// The result points into the caller's text.
std::string_view trimPiece(std::string_view piece)
{
    constexpr std::string_view kTrimmed = ",; *.";
    const auto first = piece.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) return {};
    const auto last = piece.find_last_not_of(kTrimmed);
    return piece.substr(first, last - first + 1);
}

// Removes every quote at either end, not just one pair. The result is a view of the caller's text,
// so it must not outlive it.
std::string_view unquoted(std::string_view path)
{
    while (path.starts_with('"')) path.remove_prefix(1);
    while (path.ends_with('"')) path.remove_suffix(1);
    return path;
}

// The icon theme's name for the type's first extension.
void setIconFromExtension(CFileType& type)
{
    const auto description = platform::mime::currentFileTypeInfo()->describeFileName("." + type.GetFirstExtension());
    type.SetIconName(description ? description->iconName : std::string());
}

}  // namespace

// Bytes outside a to z pass through unchanged, so multi-byte UTF-8 characters stay intact. The
// extension index and its lookups both use this function, which makes them agree on case.
std::string AsciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The pointer leads into this snapshot's own vector and is valid only as long as the snapshot is.
const CFileType* FileTypeSnapshot::FindById(std::int32_t typeId) const
{
    const auto it = std::ranges::find_if(types, [&](const CFileType& t) { return t.TypeId() == typeId; });
    return it == types.end() ? nullptr : &*it;
}

CFileTypeDB::CFileTypeDB(std::string programKeyPath) : programKeyPath_(std::move(programKeyPath)) {}

CFileTypeDB::CFileTypeDB() : CFileTypeDB(std::string(kProgramRegistryKey)) {}

std::string CFileTypeDB::keyPath(std::string_view subkey) const
{
    return "\\" + programKeyPath_ + "\\" + std::string(subkey);
}

bool CFileTypeDB::LoadFileTypes()
{
    std::unique_lock lock(mutex_);
    // Tested under the exclusive lock, so of two threads that arrive together one loads and the
    // other finds the work done.
    if (!loaded_) loadLocked();
    return true;
}

bool CFileTypeDB::IsLoaded() const
{
    std::shared_lock lock(mutex_);
    return loaded_;
}

// The two keys are handled independently: if only the groups key is missing, the built-in groups
// are made and the stored types are still read. Needs the exclusive lock.
void CFileTypeDB::loadLocked()
{
    loaded_ = true;
    platform::registry::RegistryKey key;
    if (!key.openKey(keyPath(kGroupsKey), false)) {
        createDefaultGroupsLocked();
        if (key.openKey(keyPath(kGroupsKey), true))
            for (const auto& group : groups_) group->SaveToRegistry(key);
    } else {
        // Groups are taken as stored, without merging repeated ids; FindGroup then returns the
        // first of them.
        for (auto& [name, record] : readRecords(key)) groups_.push_back(std::make_unique<FileTypeGroup>(record));
    }

    if (!key.openKey(keyPath(kFileTypesKey), false)) {
        createDefaultFileTypesLocked();
        // The lock is already held here, so this must be saveLocked; SaveFileTypes would try to
        // take the mutex a second time.
        saveLocked();
    } else {
        for (auto& [name, record] : readRecords(key)) {
            // When two values carry the same type id, the later one overwrites the record of the
            // earlier, which keeps its place in the list. With values A (id 7) and B (id 7), one
            // type remains and it holds B's record.
            if (CFileType* loaded = findByIdLocked(record.TypeId())) loaded->AssignRecord(record);
            else addTypeRecordLocked(std::make_unique<CFileType>(std::move(record)));
        }
    }
    rebuildExtensionIndexLocked();
}

bool CFileTypeDB::SaveFileTypes()
{
    std::shared_lock lock(mutex_);
    saveLocked();
    return true;
}

// Needs at least the shared lock. Groups that cannot be written are passed over, but without the
// types key nothing further can be done.
void CFileTypeDB::saveLocked() const
{
    platform::registry::RegistryKey key;
    if (key.openKey(keyPath(kGroupsKey), true))
        for (const auto& group : groups_) group->SaveToRegistry(key);

    if (!key.openKey(keyPath(kFileTypesKey), true)) return;
    std::set<std::string> written;
    std::unordered_set<std::int32_t> writtenIds;
    for (const auto& type : types_) {
        // A type that fails to save enters neither set, so its id does not mark older values for
        // removal and the last good record can survive.
        if (!type->SaveToRegistry(key)) continue;
        written.insert(type->RegistryValueName());
        writtenIds.insert(type->TypeId());
    }
    // A type whose title, group or first extension changed was written under
    // a new name; its old value would be read after it at the next load and
    // undo the change.
    for (const auto& [name, record] : readRecords(key))
        if (!written.contains(name) && writtenIds.contains(record.TypeId())) key.deleteValue(name);
}

CFileType* CFileTypeDB::AddSignatureFile(std::string_view path)
{
    const CApp* app = CApp::Current();
    // Held as a shared pointer for the whole call, so the prompt outlives the message shown at the
    // end. Without an application object a default prompt stands in.
    const std::shared_ptr<UserPrompt> prompt = app ? app->Prompt() : std::make_shared<DefaultPrompt>();
    return AddSignatureFile(path, *prompt);
}

CFileType* CFileTypeDB::AddSignatureFile(std::string_view path, UserPrompt& prompt)
{
    // The stored or built-in types must be in place first. Otherwise the save below would create
    // the types key with the import alone, and a later load would find that key and never build
    // the built-in types.
    LoadFileTypes();
    const std::string file(unquoted(path));
    // Read before the lock is taken, since a refused file is reported to the user from within this
    // call.
    auto imported = ReadSignatureFileOrReport(file, prompt);
    if (!imported) return nullptr;

    CFileType* type = nullptr;
    bool updated = false;
    {
        std::unique_lock lock(mutex_);
        type = findByIdLocked(imported->TypeId());
        if (type) {
            const std::string extension = type->GetFirstExtension();
            // Overwrites the record in place, so pointers to the type that callers already hold
            // stay valid. The icon is looked up again only if the first extension differs.
            type->AssignRecord(*imported);
            if (type->GetFirstExtension() != extension) setIconFromExtension(*type);
            updated = true;
        } else {
            type = addTypeRecordLocked(std::make_unique<CFileType>(std::move(*imported)));
        }
        rebuildExtensionIndexLocked();
    }
    // Asked without the lock held: the user interface may read types meanwhile.
    prompt.ShowMessageBox({.caption = kSignatureFileDoneCaption,
                           .text = Format(updated ? kSignatureFileUpdatedText : kSignatureFileAddedText, file),
                           .icon = platform::ui::MessageIcon::None,
                           .buttons = platform::ui::MessageButtons::Ok});
    // Takes the shared lock itself, which is why the exclusive lock had to end with the block
    // above.
    SaveFileTypes();
    return type;
}

// Takes ownership and does not check the id: with a repeated id, FindById keeps returning the
// earlier type.
CFileType* CFileTypeDB::AddTypeRecord(std::unique_ptr<CFileType> type)
{
    std::unique_lock lock(mutex_);
    CFileType* added = addTypeRecordLocked(std::move(type));
    rebuildExtensionIndexLocked();
    return added;
}

bool CFileTypeDB::SaveTypeValue(const CFileType& type) const
{
    platform::registry::RegistryKey key;
    // Turns an exception from the registry or from building the record into a plain false for the
    // caller.
    try {
        return key.openKey(keyPath(kFileTypesKey), true) && type.SaveToRegistry(key);
    } catch (const std::exception&) {
        return false;
    }
}

// Leaves the extension index alone, so that a run of additions needs one rebuild at its end; the
// caller must do it. The returned address stays good when the vector grows, because the vector
// holds only owning pointers.
CFileType* CFileTypeDB::addTypeRecordLocked(std::unique_ptr<CFileType> type)
{
    setIconFromExtension(*type);
    return types_.emplace_back(std::move(type)).get();
}

CFileType* CFileTypeDB::AddType(std::int32_t groupId, std::int32_t typeId, std::uint64_t sizeKb, std::int32_t further,
                                std::optional<std::string_view> shortName, std::optional<std::string_view> fullName,
                                std::optional<std::string_view> category, std::optional<std::string_view> namePrefix,
                                std::optional<std::string_view> extensions)
{
    auto type = std::make_unique<CFileType>();
    type->Init(groupId, typeId, sizeKb, further, shortName, fullName, category, namePrefix, extensions, std::nullopt);
    return AddTypeRecord(std::move(type));
}

CFileType* CFileTypeDB::FindById(std::int32_t typeId) const
{
    std::shared_lock lock(mutex_);
    return findByIdLocked(typeId);
}

// A linear search in list order. Callers rely on the default type being null to tell a miss from a
// hit.
CFileType* CFileTypeDB::findByIdLocked(std::int32_t typeId) const
{
    const auto it = std::ranges::find_if(types_, [&](const auto& t) { return t->TypeId() == typeId; });
    return it == types_.end() ? DefaultType() : it->get();
}

std::optional<std::int32_t> CFileTypeDB::FirstFreeTypeId() const
{
    std::shared_lock lock(mutex_);
    // With 1000 and 1001 taken, the result is 1002. The id is not reserved: until a type with it
    // is added, another call returns the same one.
    for (std::int32_t id = kFirstUserTypeId; id <= kLastUserTypeId; ++id)
        if (!findByIdLocked(id)) return id;
    return std::nullopt;
}

bool CFileTypeDB::TypeIdInUse(std::int32_t typeId, const CFileType* except) const
{
    std::shared_lock lock(mutex_);
    // The exception is recognised by address, so pass the listed type itself; a copy of it would
    // not be excluded.
    return std::ranges::any_of(types_, [&](const auto& t) { return t.get() != except && t->TypeId() == typeId; });
}

void CFileTypeDB::CommitTypeRecord(CFileType& type, const CFileType& edited)
{
    std::unique_lock lock(mutex_);
    // Saved before AssignRecord and put back after it, because the edited copy may hold flag
    // values from before a check box was changed.
    const bool keepFinds = type.KeepFinds();
    const bool passFilter = type.PassFilter();
    const std::string extension = type.GetFirstExtension();
    type.AssignRecord(edited);
    type.SetKeepFinds(keepFinds);
    type.SetPassFilter(passFilter);
    if (type.GetFirstExtension() != extension) setIconFromExtension(type);
    rebuildExtensionIndexLocked();
}

CFileType* CFileTypeDB::GetTypeOf(FoundObject& object) const
{
    CFileType* type = TypeOf(object);
    // Only an id of 0 is filled in. An object with an unknown id that was recognised by its
    // extension keeps the id it had.
    if (type && object.typeId == 0) object.typeId = static_cast<std::int16_t>(type->TypeId());
    return type;
}

CFileType* CFileTypeDB::TypeOf(const FoundObject& object) const
{
    std::shared_lock lock(mutex_);
    // An id that no type has is not the end of the search; the name is tried next.
    if (object.typeId != 0)
        if (CFileType* type = findByIdLocked(object.typeId)) return type;
    if (object.name.empty()) return DefaultType();

    // Only the part after the last dot counts: "photo.old.jpg" is looked up as "JPG". A name
    // without a dot, or ending in one, gives an empty extension, which is never in the index, so
    // the result is null.
    const auto dot = object.name.rfind('.');
    std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(object.name).substr(dot);
    while (extension.starts_with('.')) extension.remove_prefix(1);
    const auto it = extensionIndex_.find(AsciiUpper(extension));
    return it == extensionIndex_.end() ? nullptr : it->second;
}

FileTypeGroup* CFileTypeDB::FindGroup(std::int32_t groupId) const
{
    std::shared_lock lock(mutex_);
    const auto it = std::ranges::find_if(groups_, [&](const auto& g) { return g->GroupId() == groupId; });
    return it == groups_.end() ? nullptr : it->get();
}

void CFileTypeDB::CreateDefaultGroups()
{
    std::unique_lock lock(mutex_);
    createDefaultGroupsLocked();
}

void CFileTypeDB::createDefaultGroupsLocked()
{
    // Destroys the groups built or loaded before, so pointers handed out by Groups or FindGroup
    // end here.
    groups_.clear();
    for (const BuiltInGroup& row : BuiltInGroups()) {
        auto group = std::make_unique<FileTypeGroup>();
        group->Init(row.groupId, 0, row.sizeKb, 50, row.name, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt);
        group->SetHasChildren(true);
        groups_.push_back(std::move(group));
    }
    // Only kept in memory: nothing stores or reads a group's parent.
    for (const BuiltInGroup& row : BuiltInGroups()) {
        // Done in a second pass so that a row may name a parent listed after it. Each nonzero
        // parent id must belong to a row of the same table, as the search result is used without a
        // check.
        if (row.parentGroupId == 0) continue;
        auto find = [&](std::int32_t id) {
            return std::ranges::find_if(groups_, [&](const auto& g) { return g->GroupId() == id; })->get();
        };
        find(row.groupId)->SetParentGroup(find(row.parentGroupId));
    }
}

void CFileTypeDB::CreateDefaultFileTypes()
{
    std::unique_lock lock(mutex_);
    createDefaultFileTypesLocked();
    rebuildExtensionIndexLocked();
}

// Appends to the list without clearing it, and leaves the index rebuild to the caller.
void CFileTypeDB::createDefaultFileTypesLocked()
{
    for (const BuiltInType& row : BuiltInTypes()) {
        auto type = std::make_unique<CFileType>();
        type->Init(row.groupId, row.typeId, row.sizeKb, 0, "", row.fullName, std::nullopt, row.namePrefix,
                   row.extensions, std::nullopt);
        AddSignaturesFromText(*type, row.signatures);
        addTypeRecordLocked(std::move(type));
    }
}

// Splits each extension list at commas and semicolons: "jpg;*.jpeg, jpe" gives the keys JPG, JPEG
// and JPE. Empty pieces are left out. Needs the exclusive lock.
void CFileTypeDB::rebuildExtensionIndexLocked()
{
    extensionIndex_.clear();
    for (const auto& type : types_) {
        const std::string extensions = type->Extensions();
        std::string_view rest = extensions;
        while (true) {
            const auto separator = rest.find_first_of(",;");
            const std::string_view piece = trimPiece(rest.substr(0, separator));
            if (!piece.empty()) {
                // emplace does nothing when the key exists, so the earliest type in the list keeps
                // a shared extension.
                extensionIndex_.emplace(AsciiUpper(piece), type.get());
            }
            if (separator == std::string_view::npos) break;
            rest.remove_prefix(separator + 1);
        }
    }
}

// The lock ends on return. Callers that read the types while others may edit them should hold
// LockShared for the walk.
std::vector<CFileType*> CFileTypeDB::Types() const
{
    std::shared_lock lock(mutex_);
    std::vector<CFileType*> out;
    out.reserve(types_.size());
    for (const auto& t : types_) out.push_back(t.get());
    return out;
}

std::vector<FileTypeGroup*> CFileTypeDB::Groups() const
{
    std::shared_lock lock(mutex_);
    std::vector<FileTypeGroup*> out;
    out.reserve(groups_.size());
    for (const auto& g : groups_) out.push_back(g.get());
    return out;
}

std::shared_ptr<const FileTypeSnapshot> CFileTypeDB::Snapshot() const
{
    std::shared_lock lock(mutex_);
    auto snapshot = std::make_shared<FileTypeSnapshot>();
    snapshot->types.reserve(types_.size());
    // Copies whole types, signatures included, so the search can use them without the lock.
    for (const auto& t : types_) snapshot->types.push_back(*t);
    return snapshot;
}

}  // namespace recovery
