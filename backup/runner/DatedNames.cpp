#include "backup/runner/DatedNames.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/runner/LocalStorageSupport.h"

namespace {

constexpr std::size_t kStampSize = 19;  // "YYYY-MM-DD HH-NN-SS"
// An ending longer than this is not kept apart when the name must be shortened.
constexpr std::size_t kLongestKeptEnding = 64;

// Endings that name one kind of file together; the stamp goes before the whole.
constexpr std::array<std::string_view, 8> kCompoundEndings = {".tar.gz",  ".tar.bz2",  ".tar.xz",  ".tar.zst",
                                                              ".tar.lz", ".tar.lzma", ".tar.lz4", ".tar.Z"};

std::string TimeStamp(platform::TDateTime time)
{
    const platform::DateParts parts = platform::decodeDateTime(time);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d-%02d-%02d", parts.year, parts.month, parts.day, parts.hour,
                  parts.minute, parts.second);
    return text;
}

bool IsStamp(std::string_view text)
{
    static constexpr std::string_view kForm = "0000-00-00 00-00-00";
    if (text.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
    }
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != std::tolower(static_cast<unsigned char>(ending[i])))
            return false;
    return true;
}

// The name's base and the ending the stamp goes before.
std::pair<std::string_view, std::string_view> SplitName(std::string_view name)
{
    // Leading dots belong to the base: a hidden file's copy stays hidden.
    const std::size_t lead = name.find_first_not_of('.');
    if (lead == std::string_view::npos) return {name, {}};
    for (std::string_view compound : kCompoundEndings)
        if (name.size() > lead + compound.size() && EndsWithNoCase(name, compound))
            return {name.substr(0, name.size() - compound.size()), name.substr(name.size() - compound.size())};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < lead) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string StampPart(std::string_view word, std::string_view stamp)
{
    return " (" + std::string(word) + " " + std::string(stamp) + ")";
}

// The length of " (Word stamp)" at `at` in the name, 0 when there is none.
std::size_t StampPartAt(std::string_view name, std::size_t at, std::string_view word)
{
    const std::size_t size = 2 + word.size() + 1 + kStampSize + 1;
    if (at > name.size() || name.size() - at < size) return 0;
    const std::string_view part = name.substr(at, size);
    if (!part.starts_with(" (") || part.substr(2, word.size()) != word || part[2 + word.size()] != ' '
        || !IsStamp(part.substr(3 + word.size(), kStampSize)) || !part.ends_with(')'))
        return 0;
    return size;
}

// The name is `base`, a stamp of the word, then `ending`.
bool IsDatedForm(std::string_view candidate, std::string_view base, std::string_view ending, std::string_view word)
{
    if (!candidate.starts_with(base)) return false;
    const std::size_t stamp = StampPartAt(candidate, base.size(), word);
    return stamp != 0 && candidate.substr(base.size() + stamp) == ending;
}

// The stamp of a dated name: the last " (Word stamp)" in it.
std::string_view StampOf(std::string_view name)
{
    for (std::size_t close = name.rfind(')'); close != std::string_view::npos && close > kStampSize;
         close = name.rfind(')', close - 1)) {
        const std::string_view stamp = name.substr(close - kStampSize, kStampSize);
        if (name[close - kStampSize - 1] == ' ' && IsStamp(stamp)) return stamp;
    }
    return {};
}

}  // namespace

std::string DatedFileName(const std::string& fileName, std::string_view word, platform::TDateTime time)
{
    const std::string name = localstorage::NameOf(fileName);
    auto [base, ending] = SplitName(name);
    const std::string stamp = StampPart(word, TimeStamp(time));
    if (base.size() + stamp.size() + ending.size() <= kNameLimit) return std::string(base) + stamp + std::string(ending);

    // Too long: a shorter base, marked with the whole name's hash.
    if (ending.size() > kLongestKeptEnding) {
        base = name;
        ending = {};
    }
    return FitFileName(base, stamp + std::string(ending), name);
}

bool IsDatedCopyOf(const std::string& candidate, const std::string& fileName, std::string_view word)
{
    if (candidate == fileName) return false;
    const auto [base, ending] = SplitName(fileName);
    if (IsDatedForm(candidate, base, ending, word)) return true;

    // Made before: the stamp before the last extension, a leading dot included.
    const std::string oldBase = ExtractFileNameNoExt(fileName);
    if (IsDatedForm(candidate, oldBase, std::string_view(fileName).substr(oldBase.size()), word)) return true;

    // Shortened: a beginning of the name, its hash, the stamp, the ending
    // (none where the ending was too long to keep).
    const std::string marker = "~" + ShortNameHash(fileName);
    for (std::size_t at = candidate.find(marker); at != std::string::npos; at = candidate.find(marker, at + 1)) {
        if (at == 0 || !fileName.starts_with(std::string_view(candidate).substr(0, at))) continue;
        const std::size_t stampAt = at + marker.size();
        const std::size_t stamp = StampPartAt(candidate, stampAt, word);
        if (stamp == 0) continue;
        const std::string_view rest = std::string_view(candidate).substr(stampAt + stamp);
        if (rest == ending || rest.empty()) return true;
    }
    return false;
}

bool DatedCopyIsOlder(const std::string& a, const std::string& b)
{
    const std::string_view first = StampOf(a), second = StampOf(b);
    return first != second ? first < second : a < b;
}
