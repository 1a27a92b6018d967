#pragma once

// Names for a file or folder that cannot take the name it would have,
// because something already has it: "name (2).ext", "name (3).ext" and on.
// Both programs number taken names this way.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The most bytes one path component may hold.
inline constexpr std::size_t kMaxNameBytes = 255;

// The longest prefix of at most `limit` bytes that ends at a UTF-8
// character boundary.
std::string_view CutAtBoundary(std::string_view text, std::size_t limit);

// "name (n).ext": the n-th file that would get the same name. The extension
// is what follows the last dot (not a leading one); the name is shortened so
// that the result stays within one component's length.
std::string NumberedName(std::string_view name, int n);
// "name (n)" for a folder, whose dots are part of its name.
std::string NumberedFolderName(std::string_view name, int n);

}  // namespace platform
