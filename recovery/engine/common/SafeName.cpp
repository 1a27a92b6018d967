#include "recovery/engine/common/SafeName.h"

namespace recovery {

std::string SafeFileName(std::string_view name)
{
    // Control characters (C0, DEL and C1, U+0080..U+009F) would reach
    // terminals and scripts that list the folder.
    std::string safe;
    safe.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80;
        if (c1) ++i;
        safe += c == '/' || c < 0x20 || c == 0x7F || c1 ? '_' : name[i];
    }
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
