/*
 * Turns the raw text of a LIST reply into FtpListItem values. parseFtpListing cuts the text into
 * lines and hands them to parseFtpListLine, which tries the Unix form, then the DOS form, and
 * checks the name last. Both forms cut the line into blank-separated tokens, judge these by their
 * shape and take the name from the untouched rest of the line, so blanks inside a name survive.
 * Nothing is remembered from one line to the next.
 */
#include "platform/net/FtpListing.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::net {
namespace {

struct Token {
    std::string_view text;
    std::size_t end;  // offset just past the token in the line
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The first `count` blank-separated tokens (fewer when the line ends).
std::vector<Token> tokens(std::string_view line, std::size_t count)
{
    std::vector<Token> found;
    std::size_t at = 0;
    // Stopping at `count` keeps the name out of the splitting. With count 3, "03-05-24  02:07PM
    // 1234 my file" ends at the token "1234", whose `end` then leads restAfter to "my file".
    while (found.size() < count) {
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at >= line.size()) break;
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at])) ++at;
        found.push_back({line.substr(start, at - start), at});
    }
    return found;
}

std::string_view restAfter(std::string_view line, std::size_t end)
{
    while (end < line.size() && isBlank(line[end])) ++end;
    // `end` never passes line.size(), because the callers give a token's end and the loop stops at
    // the line's end, so substr cannot throw.
    return line.substr(end);
}

bool allDigits(std::string_view text)
{
    // all_of is true for an empty range, so empty text has to be turned away first.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Sizes past 18 digits would not fit; such a line states no usable size.
std::optional<std::int64_t> number(std::string_view text)
{
    // The largest 18-digit number is below the 19-digit limit of std::int64_t, so the sum below
    // cannot overflow.
    if (!allDigits(text) || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

bool isMonth(std::string_view text)
{
    static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3) return false;
    std::string lower(text);
    // std::tolower is undefined for negative values, which a char above 127 can be, hence the cast
    // to unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(kMonths.begin(), kMonths.end(), lower) != kMonths.end();
}

bool isDay(std::string_view text)
{
    const auto day = number(text);
    // The length test turns away "005", which number() reads as 5.
    return text.size() <= 2 && day && *day >= 1 && *day <= 31;
}

// "14:07", or a year in place of the time for older entries.
bool isTimeOrYear(std::string_view text)
{
    if (text.size() == 4 && allDigits(text)) return true;
    const std::size_t colon = text.find(':');
    // In "9:05" the colon is at 1 and 4 - 1 - 1 = 2 digits follow, so it matches; "9:5" does not.
    return colon != std::string_view::npos && colon >= 1 && colon <= 2 && allDigits(text.substr(0, colon))
           && text.size() - colon - 1 == 2 && allDigits(text.substr(colon + 1));
}

bool isUnixMode(std::string_view text)
{
    // Ten characters are the type letter and nine permission letters. The checks below index up to
    // text[9] and rely on this test.
    if (text.size() < 10) return false;
    if (std::string_view("-dlbcpsD").find(text[0]) == std::string_view::npos) return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (std::string_view("rwxsStTlL-").find(text[i]) == std::string_view::npos) return false;
    // ACL and extended-attribute marks some servers append.
    return std::all_of(text.begin() + 10, text.end(), [](char c) { return c == '+' || c == '@' || c == '.'; });
}

std::optional<FtpListItem> parseUnix(std::string_view line)
{
    // mode, links, owner, group, size, month, day, time: the date is found
    // by its shape, since servers leave out the group or the size.
    const std::vector<Token> t = tokens(line, 9);
    if (t.size() < 5 || !isUnixMode(t[0].text)) return std::nullopt;
    // Starting at 2 leaves at least one token between the mode and the month, and the bound keeps
    // day and time within the tokens. The first match wins, so a file name that looks like a date
    // further on is not reached.
    for (std::size_t month = 2; month + 2 < t.size(); ++month) {
        if (!isMonth(t[month].text) || !isDay(t[month + 1].text) || !isTimeOrYear(t[month + 2].text)) continue;
        FtpListItem item;
        std::string_view name = restAfter(line, t[month + 2].end);
        // A link is listed as "name -> target", and what stands before the first arrow becomes the
        // name. Its mode starts with "l", so `folder` stays false.
        if (t[0].text[0] == 'l') {
            const std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) name = name.substr(0, arrow);
        }
        item.name = std::string(name);
        item.folder = t[0].text[0] == 'd';
        // The size stands just before the month. When that token is not a number, the item is
        // still returned, with size -1 and sizeKnown false.
        if (const auto size = number(t[month - 1].text)) {
            item.size = *size;
            item.sizeKnown = true;
        }
        return item;
    }
    return std::nullopt;
}

int twoDigits(std::string_view text)
{
    // Reads text[0] and text[1] unchecked; the callers have tested that both are digits.
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// "03-05-24" or "03-05-2024", month first.
bool isDosDate(std::string_view text)
{
    if (text.size() != 8 && text.size() != 10) return false;
    if (!allDigits(text.substr(0, 2)) || text[2] != '-' || !allDigits(text.substr(3, 2)) || text[5] != '-'
        || !allDigits(text.substr(6)))
        return false;
    const int month = twoDigits(text);
    const int day = twoDigits(text.substr(3));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// "02:07PM" or "14:07".
bool isDosTime(std::string_view text)
{
    int lastHour = 23;
    if (text.size() == 7) {
        const std::string_view half = text.substr(5);
        if (half != "AM" && half != "PM" && half != "am" && half != "pm") return false;
        text = text.substr(0, 5);
        // With AM or PM the hour may not pass 12: "02:07PM" is cut to "02:07" and passes, while
        // "14:07PM" fails.
        lastHour = 12;
    }
    if (text.size() != 5 || !allDigits(text.substr(0, 2)) || text[2] != ':' || !allDigits(text.substr(3)))
        return false;
    return twoDigits(text) <= lastHour && twoDigits(text.substr(3)) <= 59;
}

std::optional<FtpListItem> parseDos(std::string_view line)
{
    const std::vector<Token> t = tokens(line, 3);
    if (t.size() < 3 || !isDosDate(t[0].text) || !isDosTime(t[1].text)) return std::nullopt;
    FtpListItem item;
    item.folder = t[2].text == "<DIR>";
    if (!item.folder) {
        // Here a missing number rejects the line, unlike in the Unix form, because the third token
        // must be either "<DIR>" or the size.
        const auto size = number(t[2].text);
        if (!size) return std::nullopt;
        item.size = *size;
        item.sizeKnown = true;
    }
    item.name = std::string(restAfter(line, t[2].end));
    return item;
}

bool acceptableName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    // The length 4 is given because the set ends in a NUL, which a plain C string would take as
    // its end and leave out.
    return name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string_view::npos;
}

}  // namespace

std::optional<FtpListItem> parseFtpListLine(std::string_view line)
{
    std::optional<FtpListItem> item = parseUnix(line);
    if (!item) item = parseDos(line);
    if (!item || !acceptableName(item->name)) return std::nullopt;
    return item;
}

std::vector<FtpListItem> parseFtpListing(std::string_view text)
{
    std::vector<FtpListItem> items;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a further LF, `end` is npos: the line was the whole rest, and the empty text
        // ends the loop. A last line with no line end is therefore still parsed.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto item = parseFtpListLine(line)) items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace platform::net
