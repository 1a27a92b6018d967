#include "backup/runner/storage/DatedNames.h"

#include <array>
#include <cctype>
#include <utility>

#include "backup/model/DatedStamp.h"
#include "backup/model/FileUtils.h"
#include "backup/runner/files/PathHelpers.h"

namespace {

// An ending longer than this is not kept apart when the name must be shortened.
constexpr std::size_t kLongestKeptEnding = 64;

// Endings that name one kind of file together; the stamp goes before the whole.
constexpr std::array<std::string_view, 8> kCompoundEndings = {".tar.gz",  ".tar.bz2",  ".tar.xz",  ".tar.zst",
                                                              ".tar.lz", ".tar.lzma", ".tar.lz4", ".tar.Z"};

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

// The length of the stamp part of the word at `at` in the name, 0 when there is none.
std::size_t StampPartAt(std::string_view name, std::size_t at, std::string_view word)
{
    return DatedStampAt(name, at, word).size;
}

// The name is `base`, a stamp of the word, then `ending`.
bool IsDatedForm(std::string_view candidate, std::string_view base, std::string_view ending, std::string_view word)
{
    if (!candidate.starts_with(base)) return false;
    const std::size_t stamp = StampPartAt(candidate, base.size(), word);
    return stamp != 0 && candidate.substr(base.size() + stamp) == ending;
}

}  // namespace

std::string DatedFileName(const std::string& fileName, std::string_view word, platform::TDateTime time,
                          unsigned serial)
{
    const std::string name = localstorage::NameOf(fileName);
    auto [base, ending] = SplitName(name);
    const std::string stamp = DatedStampText(word, time, serial);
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
    const int order = CompareDatedStamps(LastDatedStamp(a, "*"), LastDatedStamp(b, "*"));
    return order != 0 ? order < 0 : a < b;
}

std::string FreeDatedName(const std::string& folder, const std::string& fileName, std::string_view word,
                          platform::TDateTime time, const std::function<bool(const std::string& path)>& taken,
                          TDatedSerials& serials)
{
    // A copy of the same name within the same second takes the next serial
    // rather than waiting for the clock; the serial last given is kept, so
    // many copies of one name cost one look each.
    const std::string first = folder + DatedFileName(fileName, word, time);
    unsigned& last = serials[first];
    for (unsigned serial = last == 0 ? 1 : last + 1;; ++serial) {
        const std::string candidate = serial == 1 ? first : folder + DatedFileName(fileName, word, time, serial);
        if (!taken(candidate)) {
            last = serial;
            return candidate;
        }
    }
}
