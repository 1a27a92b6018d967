/*
 * Loads INI text into memory and answers lookups from the parsed sections. Loading runs from file
 * to bytes, to decoded text, to sections, and callers may enter at any of these stages.
 */
#include "backup/model/IniFile.h"

#include <fstream>
#include <iterator>

MemIniFile MemIniFile::fromText(std::string_view text)
{
    MemIniFile ini;
    ini.sections_ = platform::profile::ProfileSections::parse(text);
    return ini;
}

MemIniFile MemIniFile::fromBytes(std::string_view bytes)
{
    return fromText(platform::profile::decodeProfileBytes(bytes));
}

std::optional<MemIniFile> MemIniFile::load(const std::filesystem::path& file)
{
    std::error_code ec;
    // The error code turns a failed look at the path into "nothing" instead of an exception.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return fromBytes(bytes);
}

std::string MemIniFile::readString(std::string_view section, std::string_view key, std::string_view def) const
{
    const std::string* value = sections_.find(section, key);
    // The default stands in only for a key that isn't found.
    return value ? *value : std::string(def);
}

bool MemIniFile::valueExists(std::string_view section, std::string_view key) const
{
    return sections_.find(section, key) != nullptr;
}
