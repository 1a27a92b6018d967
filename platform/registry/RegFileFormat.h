#pragma once

// Pieces of the REGEDIT4 file format shared by the exporter, the importer and
// the command-line tool: headers, limits and full key names.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryTypes.h"

namespace platform::registry {

inline constexpr std::string_view kRegedit4Header = "REGEDIT4";
inline constexpr std::string_view kRegedit5Header = "Windows Registry Editor Version 5.00";

// The limits of the Windows registry. The exporter refuses what the importer
// would refuse, so every file we write can be read back.
inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxRegFileBytes = 64 * 1024 * 1024;

// A key by hive and path; the path's components are joined by "\" and none is empty.
struct KeyName {
    Hive hive = Hive::CurrentUser;
    std::string path;
    bool operator==(const KeyName&) const = default;
};

// Path components separated by "\", empty ones skipped.
std::vector<std::string_view> splitKeyPath(std::string_view path);

// "HKEY_CURRENT_USER\Software\Vendor" (or "HKCU\..."); nothing for an unknown hive.
std::optional<KeyName> parseKeyName(std::string_view fullName);
std::string fullKeyName(const KeyName& key);

// Whether `key` is `root` or lies below it (names compare without case).
bool isKeyWithin(const KeyName& key, const KeyName& root);

// Number of code points of valid UTF-8 text.
std::size_t utf8Length(std::string_view text);

// Whether a name survives a trip through a file: valid UTF-8, no line breaks
// or NUL, within the length limit.
bool isWritableKeyName(std::string_view name);
bool isWritableValueName(std::string_view name);

}  // namespace platform::registry
