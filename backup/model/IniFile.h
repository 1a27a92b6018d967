#pragma once

// An INI file read completely into memory once and never read again: the
// form of the language files. Section and key names compare without case.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Removes blanks and control characters (every byte up to the space) at both ends.
std::string_view trimText(std::string_view text);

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
    using Values = std::unordered_map<std::string, std::string>;  // folded key -> value
    const std::string* find(std::string_view section, std::string_view key) const;

    std::unordered_map<std::string, Values> sections_;  // folded section name -> values
};
