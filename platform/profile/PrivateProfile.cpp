/*
 * Reads and sets single values in INI files, leaving the text around an edited entry as it stands.
 * A read takes the file's bytes, lets the profile text functions decode and parse them, then
 * unquotes and cuts the stored value. A write works on the decoded text instead of the parsed map,
 * because comments, blank lines and line breaks must survive: it scans for the entry's place,
 * edits the text there, encodes it and replaces the file once at the end. Quoting on write mirrors
 * the unquoting on read, so the two have to change together.
 */
#include "platform/profile/PrivateProfile.h"

#include <fstream>
#include <iterator>

#include "platform/files/ReplaceFile.h"

namespace platform::profile {
namespace {

bool readBytes(const std::filesystem::path& file, std::string& bytes)
{
    // Binary mode keeps the line breaks and UTF-16 bytes as they are stored.
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Cuts UTF-8 text after `count` code points.
std::string_view firstCharacters(std::string_view text, std::size_t count)
{
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut never falls
    // inside one. With count 2, "aéb" (4 bytes) stops at the lead byte of "b", i = 3, and keeps
    // "aé".
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == count) break;
    }
    return text.substr(0, i);
}

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Reading trims names, so one with blanks at its ends could be written but never found again.
bool storableName(std::string_view name)
{
    return !name.empty() && trimBlanks(name) == name && !hasLineBreak(name);
}

// The value as written, so that reading gives it back.
std::string storedValue(std::string_view value)
{
    // A value such as " a" or "'a'" would lose its blanks or its quotes when read; the extra outer
    // pair is what the reader takes off instead. A lone quote character is shorter than two and
    // needs none.
    const bool wouldTrim = trimBlanks(value) != value;
    const bool wouldUnquote =
        value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'');
    if (wouldTrim || wouldUnquote) return "\"" + std::string(value) + "\"";
    return std::string(value);
}

std::string lineBreakOf(std::string_view text)
{
    // The first break decides for the whole text: "a\nb\r\n" gives "\n". Text without a break, a
    // new file's included, gets "\r\n".
    const std::size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos || text[at] == '\n') return at == std::string_view::npos ? "\r\n" : "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

}  // namespace

std::string profileValue(std::string_view value)
{
    // The quotes go before the cut, so they don't count towards the limit. Only one pair goes:
    // ""a"" in the file reads as "a" with its quotes.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
    return std::string(firstCharacters(value, kMaxValueCharacters));
}

std::optional<PrivateProfile> PrivateProfile::load(const std::filesystem::path& file)
{
    std::error_code ec;
    // The error code overload reports a failed lookup as false instead of throwing; a folder is
    // refused here too.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::string bytes;
    if (!readBytes(file, bytes)) return std::nullopt;
    return fromBytes(bytes);
}

PrivateProfile PrivateProfile::fromBytes(std::string_view bytes)
{
    PrivateProfile profile;
    profile.sections_ = ProfileSections::parse(decodeProfileBytes(bytes));
    return profile;
}

std::optional<std::string> PrivateProfile::read(std::string_view section, std::string_view key) const
{
    const std::string* value = sections_.find(section, key);
    if (!value) return std::nullopt;
    return profileValue(*value);
}

std::optional<std::string> readProfileString(const std::filesystem::path& file, std::string_view section,
                                             std::string_view key)
{
    // Parses the whole file for one value; for many lookups, load a PrivateProfile once.
    const auto profile = PrivateProfile::load(file);
    return profile ? profile->read(section, key) : std::nullopt;
}

std::string getProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view defaultValue)
{
    auto value = readProfileString(file, section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

bool writeProfileStrings(const std::filesystem::path& file, std::string_view section, const ProfileValues& values)
{
    // Names and values are checked before the file is touched, so one bad pair refuses the whole
    // set.
    if (!storableName(section) || section.find(']') != std::string_view::npos) return false;
    for (const auto& [key, value] : values) {
        // A key starting with "[" could be parsed as a section header, and one starting with ";"
        // would be skipped as a comment. The name check comes first because front() needs a
        // non-empty key.
        if (!storableName(key) || key.find('=') != std::string::npos || key.front() == '[' || key.front() == ';' ||
            hasLineBreak(value))
            return false;
    }

    std::string bytes;
    ProfileEncoding encoding = ProfileEncoding::Utf8Bom;
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    // When it is unknown whether the file exists, stop: treating it as new would replace its
    // contents.
    if (ec) return false;
    std::string text;
    if (exists) {
        if (!readBytes(file, bytes)) return false;
        text = decodeProfileBytes(bytes, &encoding);
    }
    const std::string lineBreak = lineBreakOf(text);

    // The text is scanned again for each pair, since the previous edit moved the offsets. A key
    // given twice therefore ends with its last value.
    for (const auto& [key, value] : values) {
        // Where the section starts and where its last entry ends.
        bool inSection = false;
        std::optional<std::size_t> sectionEnd;  // past the section's last entry or header
        std::optional<std::pair<std::size_t, std::size_t>> existing;
        const std::string foldedSection = foldProfileName(section);
        const std::string foldedKey = foldProfileName(key);
        forEachProfileLine(text, [&](const ProfileLine& line) {
            if (line.kind == ProfileLine::Kind::Section) {
                // The first section of the name is the one read.
                inSection = !sectionEnd && foldProfileName(line.name) == foldedSection;
                if (inSection) sectionEnd = line.end;
            } else if (inSection && line.kind == ProfileLine::Kind::Entry) {
                if (!existing && foldProfileName(line.name) == foldedKey) existing = {line.begin, line.end};
                // Moves past entries only, so a new key goes before the blank lines and comments
                // that close the section. In "[a]\nx=1\n\n[b]\n" it is inserted at offset 8, ahead
                // of the empty line.
                sectionEnd = line.end;
            }
        });
        const std::string entry = key + "=" + storedValue(value);
        if (existing) {
            // Only the line's content is replaced; its own break stays, even where it differs from
            // lineBreak.
            const std::size_t contentEnd = text.find_first_of("\r\n", existing->first);
            const std::size_t end = contentEnd == std::string::npos ? text.size() : contentEnd;
            text.replace(existing->first, end - existing->first, entry);
        } else if (sectionEnd) {
            std::size_t at = *sectionEnd;
            std::string insert = entry + lineBreak;
            // The section's last line may end the file without a break; "x=1" and the new entry
            // would otherwise run together on one line.
            if (at == text.size() && !text.empty() && text.back() != '\n' && text.back() != '\r')
                insert = lineBreak + entry + lineBreak;
            text.insert(at, insert);
        } else {
            if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += lineBreak;
            text += "[" + std::string(section) + "]" + lineBreak + entry + lineBreak;
        }
    }

    // Text that no longer fits Windows-1252 is encoded afresh as UTF-8, whose mark lets the next
    // read recognise the change.
    if (!encodeProfileText(text, encoding, bytes) && !encodeProfileText(text, ProfileEncoding::Utf8Bom, bytes))
        return false;
    return !platform::files::replaceFile(file, bytes);
}

bool writeProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::string_view value)
{
    return writeProfileStrings(file, section, {{std::string(key), std::string(value)}});
}

}  // namespace platform::profile
