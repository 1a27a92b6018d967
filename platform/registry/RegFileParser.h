#pragma once

// Reads REGEDIT4 and "Windows Registry Editor Version 5.00" files into a list
// of changes without touching a database, so a file is checked whole before
// anything is applied.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegFileFormat.h"
#include "platform/registry/RegistryTypes.h"

namespace platform::registry {

struct RegFileOptions {
    // When not empty, every key the file names must be one of these or lie below one.
    std::vector<KeyName> allowedRoots;
    // Set: the import deletes this key's tree before applying the file, in the
    // same transaction, so the file replaces it rather than merging into it.
    // The file's first key line must then name this very key.
    std::optional<KeyName> replaceKey;
};

// The outcome of reading or importing a file. On failure `line` is the
// 1-based line that failed (0 when the file as a whole is refused) and
// `lineText` that line, shortened for display.
struct RegFileResult {
    bool ok = true;
    std::size_t line = 0;
    std::string lineText;
    std::string message;

    explicit operator bool() const { return ok; }
    // "line 7: bad hex byte: "0x1"" for messages to users.
    std::string describe() const;
};

struct RegChange {
    enum class Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = Kind::OpenKey;
    KeyName key;            // OpenKey, DeleteKey
    std::string valueName;  // SetValue, DeleteValue: of the key opened last
    Value value;            // SetValue
    std::size_t line = 0;
};

struct ParsedRegFile {
    RegFileResult result;
    std::vector<RegChange> changes;  // empty unless the whole file is valid
    std::string text;                // the file as UTF-8, for reporting lines later

    std::string lineText(std::size_t line) const;
};

// The file's bytes: UTF-16 with a byte-order mark, otherwise UTF-8 when valid
// and Windows-1252 when not. Text-typed "hex(1|2|7):" data is converted to the
// stored UTF-8 form: from UTF-16LE in version 5 files, from Windows-1252 in
// REGEDIT4 files read as Windows-1252.
ParsedRegFile parseRegFile(std::string_view bytes, const RegFileOptions& options = {});

}  // namespace platform::registry
