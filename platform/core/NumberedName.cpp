/*
 * Builds names like "name (2).ext" in one shared helper that first reserves room for number and
 * extension, then shortens the stem, so the result fits kMaxNameBytes.
 */
#include "platform/core/NumberedName.h"

namespace platform {
namespace {

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string numbered(std::string_view stem, std::string_view extension, int n)
{
    const std::string suffix = " (" + std::to_string(n) + ")";
    const std::size_t room = kMaxNameBytes - suffix.size() - extension.size();
    return std::string(CutAtBoundary(stem, room)) + suffix + std::string(extension);
}

}  // namespace

std::string_view CutAtBoundary(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped; while it continues a character, the cut moves back to
    // that character's lead byte.
    std::size_t end = limit;
    while (end > 0 && isContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

std::string NumberedName(std::string_view name, int n)
{
    auto dot = name.rfind('.');
    // A tail over 127 bytes, dot included, counts as stem, so the subtraction in numbered() cannot
    // wrap.
    if (dot == 0 || dot == std::string_view::npos || name.size() - dot > kMaxNameBytes / 2) dot = name.size();
    return numbered(name.substr(0, dot), name.substr(dot), n);
}

std::string NumberedFolderName(std::string_view name, int n)
{
    return numbered(name, {}, n);
}

}  // namespace platform
