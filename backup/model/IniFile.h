#pragma once

// An INI file read completely into memory once and never read again: the
// form of the language files. Section and key names compare without case.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile/ProfileText.h"

// Removes blanks and control characters (every byte up to the space) at both ends.
inline std::string_view trimText(std::string_view text)
{
    return platform::profile::trimBlanks(text);
}

class MemIniFile {
public:
    // Parses text that is already UTF-8.
    static MemIniFile fromText(std::string_view text);
    // Decodes file bytes first: UTF-8 or UTF-16 when they start with a
    // byte-order mark, Windows-1252 otherwise.
    static MemIniFile fromBytes(std::string_view bytes);
    // Nothing when the file is not a readable regular file.
    static std::optional<MemIniFile> load(const std::filesystem::path& file);

    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    bool valueExists(std::string_view section, std::string_view key) const;

private:
    platform::profile::ProfileSections sections_;
};
