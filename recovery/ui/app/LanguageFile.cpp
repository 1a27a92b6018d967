/*
 * Reads and writes the texts of a language file, converting between control characters and their
 * two-character escapes. The constructor loads the profile once; Read looks up a section and key
 * in that copy and unescapes the value, and stringsTableText is the same lookup with a string
 * number as the key. WriteStringTableTo goes the other way, from the English texts to a file.
 */
#include "recovery/ui/app/LanguageFile.h"

#include <array>
#include <utility>

namespace recovery::ui {
namespace {

constexpr std::array<std::pair<std::string_view, char>, 3> kEscapes = {{{"\\n", '\n'}, {"\\t", '\t'}, {"\\r", '\r'}}};

std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement is not scanned again and the
    // loop ends even when the new text contains the old.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string UnescapeLanguageText(std::string_view text)
{
    std::string result(text);
    for (const auto& [escape, control] : kEscapes) result = replaceAll(std::move(result), escape, std::string(1, control));
    return result;
}

std::string EscapeLanguageText(std::string_view text)
{
    std::string result(text);
    for (const auto& [escape, control] : kEscapes) result = replaceAll(std::move(result), std::string(1, control), escape);
    return result;
}

// path_ must stay declared before profile_: members are initialised in declaration order, and load
// reads path_.
LanguageFile::LanguageFile(std::filesystem::path file)
    : path_(std::move(file)), profile_(platform::profile::PrivateProfile::load(path_))
{
}

std::optional<std::string> LanguageFile::Read(std::string_view section, std::string_view key) const
{
    if (!profile_) return std::nullopt;
    auto value = profile_->read(section, key);
    if (!value) return std::nullopt;
    return UnescapeLanguageText(*value);
}

std::optional<std::string> LanguageFile::stringsTableText(int id) const
{
    return Read(kStringsTableSection, std::to_string(id));
}

bool WriteStringTableTo(const std::filesystem::path& file)
{
    platform::profile::ProfileValues values;
    for (const StringTableEntry& entry : EnglishStringTable()) {
        // Empty entries get no key, so they take up no line in the section.
        if (!entry.text.empty()) values.emplace_back(std::to_string(entry.id), EscapeLanguageText(entry.text));
    }
    return platform::profile::writeProfileStrings(file, kStringsTableSection, values);
}

}  // namespace recovery::ui
