#include "recovery/engine/SafeName.h"

namespace recovery {
namespace {

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string_view CutAtBoundary(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && isContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

std::string SafeFileName(std::string_view name)
{
    std::string safe(name);
    // Control characters (C0 and DEL) would reach terminals and scripts that list the folder.
    for (char& c : safe)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == '\x7F') c = '_';
    if (safe.empty() || safe == "." || safe == "..") safe.insert(0, "_");
    if (safe.size() <= kMaxNameBytes) return safe;

    const auto dot = safe.rfind('.');
    const std::string_view whole(safe);
    // An extension that leaves no room for a name is not kept apart.
    if (dot == std::string::npos || dot == 0 || safe.size() - dot > kMaxNameBytes / 2)
        return std::string(CutAtBoundary(whole, kMaxNameBytes));
    const std::string_view extension = whole.substr(dot);
    return std::string(CutAtBoundary(whole.substr(0, dot), kMaxNameBytes - extension.size())) + std::string(extension);
}

}  // namespace recovery
