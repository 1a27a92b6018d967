/*
 * Reads, writes and orders the time stamps in the names of dated copies. DatedStampAt is the one
 * parser: it checks the parts from left to right and gives an empty stamp at the first part that
 * does not fit. LastDatedStamp tries it at the " (" places of a name from the end backwards, and
 * DatedStampText writes the form it reads. The word and stamp of a found result are views into the
 * name passed in, so that name must outlive the result.
 */
#include "backup/model/DatedStamp.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

// Both the length and the pattern for IsStamp: a 0 stands for any digit, every other character for
// itself. Only the shape is compared, not whether the month or hour exists.
constexpr std::string_view kStampForm = "0000-00-00 00-00-00";
// Far more copies of one name than a second can see made.
constexpr std::size_t kLongestSerial = 9;

bool IsStamp(std::string_view text)
{
    if (text.size() != kStampForm.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kStampForm[i] == '0' ? !digit : text[i] != kStampForm[i]) return false;
    }
    return true;
}

bool IsLetter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

bool WordMatches(std::string_view found, std::string_view word, bool ignoreCase)
{
    if (word == "*") return !found.empty();
    if (found.size() != word.size()) return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const char a = found[i], b = word[i];
        if (ignoreCase ? std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))
                       : a != b)
            return false;
    }
    return true;
}

}  // namespace

TDatedStamp DatedStampAt(std::string_view name, std::size_t at, std::string_view word, bool ignoreCase)
{
    if (at > name.size() || !name.substr(at).starts_with(" (")) return {};
    std::size_t pos = at + 2;
    std::size_t wordEnd = pos;
    while (wordEnd < name.size() && IsLetter(name[wordEnd])) ++wordEnd;
    const std::string_view found = name.substr(pos, wordEnd - pos);
    if (!WordMatches(found, word, ignoreCase)) return {};
    pos = wordEnd;
    if (pos >= name.size() || name[pos] != ' ') return {};
    ++pos;
    // Near the end of the name this view is shorter than a stamp, and IsStamp then refuses it by
    // its length.
    const std::string_view stamp = name.substr(pos, kStampForm.size());
    if (!IsStamp(stamp)) return {};
    pos += kStampForm.size();
    unsigned serial = 1;
    if (pos < name.size() && name[pos] == ' ') {
        std::size_t end = pos + 1;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        const std::string_view digits = name.substr(pos + 1, end - pos - 1);
        // Written only from 2 on, without leading zeros: one copy, one name.
        if (digits.empty() || digits.size() > kLongestSerial || digits[0] == '0') return {};
        // Nine digits give at most 999999999, which fits 32 bits, so the conversion cannot
        // overflow.
        std::from_chars(digits.data(), digits.data() + digits.size(), serial);
        if (serial < 2) return {};
        pos = end;
    }
    if (pos >= name.size() || name[pos] != ')') return {};
    return {at, pos + 1 - at, found, stamp, serial};
}

TDatedStamp LastDatedStamp(std::string_view name, std::string_view word, bool ignoreCase)
{
    // The search stops after position 0, because at - 1 would wrap around there and start again
    // from the end.
    for (std::size_t at = name.rfind(" ("); at != std::string_view::npos;
         at = at ? name.rfind(" (", at - 1) : std::string_view::npos)
        if (TDatedStamp found = DatedStampAt(name, at, word, ignoreCase)) return found;
    return {};
}

std::string DatedStampText(std::string_view word, platform::TDateTime time, unsigned serial)
{
    const platform::DateParts parts = platform::decodeDateTime(time);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d-%02d-%02d", parts.year, parts.month, parts.day, parts.hour,
                  parts.minute, parts.second);
    std::string text = " (" + std::string(word) + " " + stamp;
    if (serial > 1) text += " " + std::to_string(serial);
    return text + ")";
}

int CompareDatedStamps(const TDatedStamp& a, const TDatedStamp& b)
{
    // A missing stamp counts as 0 and a present one as 1: none against some gives -1, none against
    // none 0.
    if (!a || !b) return int(bool(a)) - int(bool(b));
    // The fields have fixed widths with leading zeros, largest unit first, so the order of the
    // texts is the order of the times.
    if (a.stamp != b.stamp) return a.stamp < b.stamp ? -1 : 1;
    if (a.serial != b.serial) return a.serial < b.serial ? -1 : 1;
    return 0;
}

bool DatedStampIsOlder(const TDatedStamp& a, const TDatedStamp& b)
{
    return CompareDatedStamps(a, b) < 0;
}
