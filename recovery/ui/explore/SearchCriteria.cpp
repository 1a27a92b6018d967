/*
 * Decides whether one found object passes the find pane's criteria, by flags, name mask, date
 * range and size bound. Names and masks are decoded from UTF-8 to code points first, so that a
 * wildcard steps over whole characters and not bytes.
 */
#include "recovery/ui/explore/SearchCriteria.h"

#include <vector>

#include "recovery/ui/explore/FoundObjectOrder.h"

namespace recovery::ui {
namespace {

std::u32string codePoints(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    // NextCodePoint moves the position itself, hence the loop has no step of its own.
    for (std::size_t at = 0; at < text.size();) out += NextCodePoint(text, at);
    return out;
}

char32_t foldLetter(char32_t c)
{
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return FoldCodePoint(c);
}

bool same(char32_t a, char32_t b)
{
    return a == b || foldLetter(a) == foldLetter(b);
}

}  // namespace

// Greedy matching that remembers only the last star. With mask "a*b" and name "acbb", the star
// first takes "c", then "cb" once the mask runs out before the name, and the final "b" matches.
bool MatchesMask(std::string_view maskText, std::string_view nameText)
{
    if (maskText.empty()) return true;
    const std::u32string mask = codePoints(maskText);
    const std::u32string name = codePoints(nameText);
    std::size_t m = 0, n = 0;
    std::size_t star = std::u32string::npos, restart = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == U'*') {
            star = m++;
            restart = n;
        } else if (m < mask.size() && (mask[m] == U'?' || same(mask[m], name[n]))) {
            ++m;
            ++n;
        } else if (star != std::u32string::npos) {
            m = star + 1;
            n = ++restart;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    return m == mask.size();
}

bool MatchesCriteria(const SearchCriteria& criteria, const FoundObject& object)
{
    if (criteria.deletedOnly && !object.Is(found_flags::kDeleted)) return false;
    if (criteria.ignoreFolders && object.IsFolder()) return false;
    if (!MatchesMask(criteria.mask, object.name)) return false;
    // The choice only switches the test on; from and to must already hold the range.
    if (criteria.dateChoice != SearchCriteria::kAnyDate &&
        (object.modified < criteria.from || object.modified > criteria.to))
        return false;
    // Folders and objects of size -1 pass whatever the bound.
    if (criteria.sizeChoice != SearchCriteria::kAnySize && !object.IsFolder() && object.size != -1) {
        const std::int64_t size = object.size;
        switch (criteria.comparator) {
        case -1:
            return size < criteria.size;
        case 0:
            return size == criteria.size;
        default:
            return size > criteria.size;
        }
    }
    return true;
}

}  // namespace recovery::ui
