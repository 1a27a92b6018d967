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

}  // namespace fwtest
