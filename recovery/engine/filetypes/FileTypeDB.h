#pragma once

// Every file type and group the recovery program knows: the built-in ones
// and those users made or imported. They are kept in the registry under the
// program key ("\Groups", "\File Types"), one binary value per record.
//
// Types live at stable addresses until the database is destroyed. Lookups
// and walks take the lock shared; loading, importing, adding and edits (made
// through Edit) take it exclusive. A sector search works on a Snapshot, so an
// edit during a search never changes what it matches.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recovery/engine/filetypes/FileType.h"

namespace recovery {

struct FoundObject;
class UserPrompt;

inline constexpr const char* kSignatureFileAddedText = "Signature file '%s' added!";
inline constexpr const char* kSignatureFileUpdatedText = "Signature file '%s' updated!";
inline constexpr const char* kSignatureFileDoneCaption = "ok";

// Ids of the types users make: a find carries its type's id in 16 bits.
inline constexpr std::int32_t kFirstUserTypeId = 1000;
inline constexpr std::int32_t kLastUserTypeId = 32767;

// The types as they were when a search started, in search order.
struct FileTypeSnapshot {
    std::vector<CFileType> types;
    const CFileType* FindById(std::int32_t typeId) const;
};

class CFileTypeDB {
public:
    explicit CFileTypeDB(std::string programKeyPath);
    CFileTypeDB();  // under the program's own key
    CFileTypeDB(const CFileTypeDB&) = delete;
    CFileTypeDB& operator=(const CFileTypeDB&) = delete;

    // Loads groups and types from the registry, building and saving the
    // built-in ones where a key is missing. A second call does nothing.
    bool LoadFileTypes();
    bool IsLoaded() const;
    // Writes every group, then every type; then removes values that older
    // names of the written types left behind. Single values that fail are
    // skipped. Runs on the program's orderly exit, not from a destructor.
    bool SaveFileTypes();

    // Imports a ".filesig" file (quotes around the path are removed), tells
    // the user whether it was added or updated, and saves; null when the file
    // was refused (the user was told, nothing is saved).
    CFileType* AddSignatureFile(std::string_view path, UserPrompt& prompt);
    // The same, asking through the application's prompt.
    CFileType* AddSignatureFile(std::string_view path);

    CFileType* AddTypeRecord(std::unique_ptr<CFileType> type);
    // Writes one type's value under "\File Types"; false when it could not
    // be written.
    bool SaveTypeValue(const CFileType& type) const;
    CFileType* AddType(std::int32_t groupId, std::int32_t typeId, std::uint64_t sizeKb, std::int32_t further,
                       std::optional<std::string_view> shortName, std::optional<std::string_view> fullName,
                       std::optional<std::string_view> category, std::optional<std::string_view> namePrefix,
                       std::optional<std::string_view> extensions);

    // The first type with the id, else the default type (null).
    CFileType* FindById(std::int32_t typeId) const;
    // The object's type by its type id or, when that is 0, by its name's
    // extension (then the id is stored in the object); null when unknown.
    CFileType* GetTypeOf(FoundObject& object) const;
    // The same without storing the id.
    CFileType* TypeOf(const FoundObject& object) const;
    // The first id from kFirstUserTypeId upward that no type has; nothing
    // when every id up to kLastUserTypeId is taken.
    std::optional<std::int32_t> FirstFreeTypeId() const;
    // Whether a type other than `except` has the id.
    bool TypeIdInUse(std::int32_t typeId, const CFileType* except = nullptr) const;
    // Replaces a listed type's stored record by an edited copy, under the
    // exclusive lock; the check-box flags keep their live values, which no
    // copy edits. The database is written at its next save.
    void CommitTypeRecord(CFileType& type, const CFileType& edited);

    // The first group with the id, or null.
    FileTypeGroup* FindGroup(std::int32_t groupId) const;
    CFileType* DefaultType() const { return nullptr; }

    void CreateDefaultGroups();
    void CreateDefaultFileTypes();

    // Copies of the lists, in order.
    std::vector<CFileType*> Types() const;
    std::vector<FileTypeGroup*> Groups() const;
    std::shared_ptr<const FileTypeSnapshot> Snapshot() const;

    // Runs a change of types or groups under the exclusive lock. The change
    // must not call back into the database.
    template <class Change>
    decltype(auto) Edit(Change&& change)
    {
        std::unique_lock lock(mutex_);
        return std::forward<Change>(change)();
    }
    // Holds the database still while a caller walks the pointers it got.
    std::shared_lock<std::shared_mutex> LockShared() const { return std::shared_lock(mutex_); }

private:
    CFileType* findByIdLocked(std::int32_t typeId) const;
    CFileType* addTypeRecordLocked(std::unique_ptr<CFileType> type);
    void createDefaultGroupsLocked();
    void createDefaultFileTypesLocked();
    void loadLocked();
    void saveLocked() const;
    void rebuildExtensionIndexLocked();
    std::string keyPath(std::string_view subkey) const;

    mutable std::shared_mutex mutex_;
    std::string programKeyPath_;
    std::vector<std::unique_ptr<CFileType>> types_;
    std::vector<std::unique_ptr<FileTypeGroup>> groups_;  // insertion order; ids may repeat
    // Upper-case extension -> the first type in list order that lists it.
    std::unordered_map<std::string, CFileType*> extensionIndex_;
    bool loaded_ = false;
};

// ASCII upper case, whatever the locale.
std::string AsciiUpper(std::string_view text);

}  // namespace recovery
