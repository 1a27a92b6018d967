#pragma once

// Private profile files: INI files read and written one value at a time, as
// the recovery program keeps its language files.
//
// Reading: the value's blanks at both ends go, then one pair of enclosing
// quotes (double or single), and at most kMaxValueCharacters characters are
// kept. Writing keeps the file's encoding when every character fits in it,
// else (and for a new file) writes UTF-8 with a byte-order mark; the new
// file goes to a temporary name and is renamed into place.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile/ProfileText.h"

namespace platform::profile {

inline constexpr std::size_t kMaxValueCharacters = 4095;

// A stored value as the reader returns it (trimmed text in, unquoted and
// cut to the limit out).
std::string profileValue(std::string_view trimmedValue);

// A whole file read once, for many lookups.
class PrivateProfile {
public:
    // Nothing when the file is missing or cannot be read.
    static std::optional<PrivateProfile> load(const std::filesystem::path& file);
    static PrivateProfile fromBytes(std::string_view bytes);

    std::optional<std::string> read(std::string_view section, std::string_view key) const;

private:
    ProfileSections sections_;
};

std::optional<std::string> readProfileString(const std::filesystem::path& file, std::string_view section,
                                             std::string_view key);
std::string getProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view defaultValue);

using ProfileValues = std::vector<std::pair<std::string, std::string>>;

// Sets the keys of one section in one write of the file (a missing section
// is appended). False when a name or value cannot be stored (a line break,
// "=" in a key, "]" in a section) or the file cannot be read or written;
// then the file is unchanged.
bool writeProfileStrings(const std::filesystem::path& file, std::string_view section, const ProfileValues& values);
bool writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace platform::profile
