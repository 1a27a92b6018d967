#pragma once

// Registry databases damaged in the ways a disk, a copy or a user damage
// them, to show that every reader reports the damage and nothing writes over it.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace fwtest {

enum class Damage { ZeroedPages, ChangedByte, Truncated, TextFile, Directory };

struct DamageCase {
    Damage kind;
    std::string_view name;
    std::string_view cause;  // a part of the message that names it
};

inline constexpr DamageCase kDamageCases[] = {
    {Damage::ZeroedPages, "four zeroed pages", "malformed"},
    {Damage::ChangedByte, "one changed byte", "malformed"},
    {Damage::Truncated, "a truncated file", "malformed"},
    {Damage::TextFile, "a text file", "not a database"},
    {Damage::Directory, "a directory", "regular file"},
};

// The key that holds the values in a damaged database.
inline constexpr std::string_view kDamagedKey = "Software\\Fern Wright\\Damaged";

// Writes 2,000 values below kDamagedKey into a new database at `file` (or
// plain text, or makes a directory there), then damages it.
void makeDamagedDatabase(const std::filesystem::path& file, Damage kind);

// Every file below the folder with its bytes, to show that nothing was written.
std::map<std::string, std::string> folderContents(const std::filesystem::path& folder);

// What a user, a tool or a disk does to a settings file a program has open.
enum class Change { FlippedPages, TextContents, GivenAway, ReplacedByFolder, Deleted };

struct ChangeCase {
    Change kind;
    std::string_view name;
    std::string_view cause;  // a part of the message that names it
};

inline constexpr ChangeCase kChangeCases[] = {
    {Change::FlippedPages, "bytes flipped in four pages", "malformed"},
    {Change::TextContents, "its contents replaced by text", "registry database"},
    {Change::GivenAway, "given to another user", "belongs to another user"},
    {Change::ReplacedByFolder, "replaced by a folder", "replaced by a folder"},
    {Change::Deleted, "deleted with its -wal and -shm", "was deleted"},
};

// 2,000 values below kDamagedKey in a new database at `file`, all in the
// file itself: pages in its middle that a program's own writes leave alone.
void fillDatabase(const std::filesystem::path& file);
// Makes the change; false when it needs root (another user's file) and this is not.
bool changeDatabase(const std::filesystem::path& file, Change kind);
// The settings folder's files that hold settings: not the shared-memory
// index (readers write it), nor settings kept aside beside the file.
std::map<std::string, std::string> settingsFiles(const std::filesystem::path& folder);

}  // namespace fwtest
