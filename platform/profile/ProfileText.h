#pragma once

// The INI text form shared by the language files of both programs: sections
// in brackets, "key=value" lines, blanks and control characters around names
// and values ignored, lines starting with ";" skipped. Section and key names
// compare without case; of repeated keys the first counts.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::profile {

// Removes blanks and control characters (every byte up to the space) at both ends.
std::string_view trimBlanks(std::string_view text);

// How the bytes of a profile file are stored.
enum class ProfileEncoding { Ansi, Utf8Bom, Utf16LeBom, Utf16BeBom };

// File bytes as UTF-8: UTF-8 or UTF-16 when they start with a byte-order
// mark, Windows-1252 otherwise. `encoding` receives the form found.
std::string decodeProfileBytes(std::string_view bytes, ProfileEncoding* encoding = nullptr);

// UTF-8 text in the given form (with its mark); nothing when a character
// does not fit (only Windows-1252 can refuse).
bool encodeProfileText(std::string_view text, ProfileEncoding encoding, std::string& bytes);

// One line as the parser sees it. Offsets are into the parsed text.
struct ProfileLine {
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    std::string_view name;   // the section or key name, trimmed
    std::string_view value;  // an entry's value, trimmed
    std::size_t begin = 0;   // first character of the line
    std::size_t end = 0;     // past its line break (or the end of the text)
};

// Calls `visit` for every line in order.
void forEachProfileLine(std::string_view text, const std::function<void(const ProfileLine&)>& visit);

// Section and key names as they are compared.
std::string foldProfileName(std::string_view name);

// A whole profile parsed once: folded section -> folded key -> trimmed value.
class ProfileSections {
public:
    static ProfileSections parse(std::string_view text);
    // The trimmed value as written, or null.
    const std::string* find(std::string_view section, std::string_view key) const;

private:
    using Values = std::unordered_map<std::string, std::string>;
    std::unordered_map<std::string, Values> sections_;
};

}  // namespace platform::profile
