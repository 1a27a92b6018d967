#pragma once

// Names taken from a disk or from a signature file someone sent become file
// names of a recovery: each must stay one path component inside the
// destination, whatever it holds.

#include <string>
#include <string_view>

namespace recovery {

inline constexpr std::size_t kMaxNameBytes = 255;

// "/", NUL and the other control characters (C0, DEL, C1) become "_"; "", "."
// and ".." get a leading "_"; a name over 255 bytes is cut at a UTF-8
// character boundary, keeping its extension.
std::string SafeFileName(std::string_view name);

// The longest prefix of at most `limit` bytes that ends at a UTF-8
// character boundary.
std::string_view CutAtBoundary(std::string_view text, std::size_t limit);

}  // namespace recovery
