#pragma once

// Writes registry keys as REGEDIT4 text (UTF-8, CR LF line ends). Nothing is
// lost: values that a quoted string or "dword:" cannot carry exactly are
// written as "hex(n):" with their type number and bytes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryTypes.h"

namespace platform::registry {

// The whole file for one key and its subtree: the header line, then every key
// (the key before its subkeys, in the registry's order) with its values. The
// key path is given from the hive, e.g. "Software\Vendor\Product"; an empty
// one stands for the hive itself, whose key line is its name. A key that
// does not exist gives its key line only. Nothing when a key or value name
// cannot be written so that it reads back unchanged.
std::optional<std::string> exportRegText(Database& db, Hive root, std::string_view keyPath);

// Appends the blocks of one key and its subkeys (no header) to `out`; false
// when a name cannot be written.
bool ExportRegistryKey(Database& db, Hive root, std::string_view keyPath, std::string& out);

// Writes the export of `keyPath` (one leading and one trailing "\" removed;
// it must not be empty) to `file` through a temporary file beside it renamed
// into place, so a failure leaves an existing file as it was. True when the
// file is written.
bool ExportRegistryToRegFile(Database& db, std::string_view keyPath, const std::filesystem::path& file, Hive root);
// The same for the whole hive.
bool ExportHiveToRegFile(Database& db, Hive root, const std::filesystem::path& file);
// Writes REGEDIT4 text the same way; without `replace` only to a name no
// file has (false with errno EEXIST otherwise).
bool WriteRegFile(const std::filesystem::path& file, std::string_view text, bool replace);

std::string DoubleBackslashes(std::string_view text);
std::string StripLeadingBackslash(std::string_view text);

}  // namespace platform::registry
