/*
 * Searches, splits, joins and formats byte strings without keeping any state. The position
 * functions search with 0-based indexes and convert the result through toPos at the end.
 * MatchesMaskList breaks its list up with SplitDelimitedText. CommaText is the counterpart of that
 * splitter for a comma: items without NUL characters come back unchanged when its result is split
 * again.
 */
#include "backup/model/UtilsText.h"

#include <algorithm>

#include <QLocale>

#include "platform/files/FileMask.h"

namespace {

int toPos(std::size_t index)
{
    return index == std::string_view::npos ? 0 : static_cast<int>(index) + 1;
}

}  // namespace

int LastPos(std::string_view sought, std::string_view text)
{
    if (sought.empty()) return 0;
    std::size_t last = std::string_view::npos;
    // Stepping over the whole find is what rules out overlaps: "aa" in "aaa" gives 1, where a
    // search from the end would give 2.
    for (std::size_t at = text.find(sought); at != std::string_view::npos; at = text.find(sought, at + sought.size())) last = at;
    return toPos(last);
}

int PosFrom(std::string_view sought, std::string_view text, int offset)
{
    if (sought.empty() || text.empty() || offset < 1) return 0;
    const std::size_t start = static_cast<std::size_t>(offset) - 1;
    if (start + sought.size() > text.size()) return 0;
    // The position counts from the start of the text, not from the offset: "b" in "abcb" from 3
    // gives 4.
    return toPos(text.find(sought, start));
}

int PosNth(std::string_view text, std::string_view sought, int n)
{
    if (sought.empty()) return 0;
    std::size_t at = text.find(sought);
    // Moving on by one character lets finds overlap: the second "aa" in "aaa" is at 2. The loop
    // stops early when the finds run out.
    for (int i = 2; i <= n && at != std::string_view::npos; ++i) at = text.find(sought, at + 1);
    return toPos(at);
}

std::string GetDelimitedField(std::string_view text, int index, char delimiter)
{
    if (text.empty() || index < 0) return "?";
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const std::size_t d = text.find(delimiter, start);
        if (d == std::string_view::npos) return "?";
        // May equal the text's size after a final delimiter, which substr accepts: field 1 of "a;"
        // is empty, not "?".
        start = d + 1;
    }
    const std::size_t end = text.find(delimiter, start);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int CountDelimitedFields(std::string_view text, char delimiter)
{
    if (text.empty()) return 0;
    int count = 1;
    for (char c : text)
        if (c == delimiter) ++count;
    return count;
}

std::string IntToStrPad4(int value)
{
    std::string s = std::to_string(value);
    if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
    return s;
}

std::string FormatByteCount(std::int64_t count)
{
    if (count < 0) return "-1";
    const std::string digits = std::to_string(count);
    const std::string separator = QLocale::system().groupSeparator().toStdString();
    std::string out;
    // A separator goes in wherever the digits still to come are a multiple of three: "1234567" is
    // split before its second and fifth digits, as 1 234 567.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter, char quote)
{
    // NUL is left out of the blanks because it marks the end of the list; counting it would let
    // the skipping run past that end.
    const auto blank = [&](std::size_t i) {
        return i < text.size() && text[i] != '\0' && static_cast<unsigned char>(text[i]) <= ' ';
    };
    // Reading past the end gives NUL, so looking one character ahead needs no bounds check. A NUL
    // inside the text ends the list as well.
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };

    std::vector<std::string> items;
    std::size_t p = 0;
    while (blank(p)) ++p;
    while (at(p) != '\0') {
        std::string item;
        if (at(p) == quote) {
            // A quoted item runs to the next single quote character; an
            // unclosed one takes the rest of the text.
            for (++p; at(p) != '\0'; ++p) {
                if (at(p) == quote) {
                    if (at(p + 1) != quote) {
                        ++p;
                        break;
                    }
                    // Steps onto the second quote of a pair, which is then appended once: "a""b"
                    // in quotes becomes a"b.
                    ++p;
                }
                item += text[p];
            }
        } else {
            while (static_cast<unsigned char>(at(p)) > ' ' && at(p) != delimiter) item += text[p++];
        }
        items.push_back(std::move(item));
        while (blank(p)) ++p;
        if (at(p) == delimiter) {
            // The main loop would end before adding this last item: "a;" gives "a" and an empty
            // item. A blank after the delimiter prevents it, so "a; " gives just "a". In "a;;b"
            // the empty middle item comes from the main loop instead.
            if (at(p + 1) == '\0') items.emplace_back();
            do {
                ++p;
            } while (blank(p));
        }
    }
    return items;
}

bool MatchesMaskList(std::string_view name, std::string_view maskList)
{
    // A single plain mask is the whole list: no split.
    const bool single = !maskList.empty() && std::all_of(maskList.begin(), maskList.end(), [](char c) {
        return static_cast<unsigned char>(c) > ' ' && c != ';' && c != '"';
    });
    if (single) return platform::files::matchesMask(name, maskList);
    for (const std::string& mask : SplitDelimitedText(maskList, ';'))
        if (platform::files::matchesMask(name, mask)) return true;
    return false;
}

std::string StripUrlScheme(std::string_view address)
{
    const std::size_t at = address.find("//");
    return std::string(at == std::string_view::npos ? address : address.substr(at + 2));
}

std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        // CR LF is stepped over as one break; taking the two separately would add an empty line
        // between "a" and "b" in "a\r\nb".
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::string JoinTextLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string CommaText(const std::vector<std::string>& items)
{
    // Without the quotes a list of one empty item would look the same as an empty list.
    if (items.size() == 1 && items.front().empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (i > 0) out += ',';
        bool quote = false;
        for (char c : item)
            if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') quote = true;
        if (!quote) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            // Doubling keeps an inner quote from ending the item when the text is split again.
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

