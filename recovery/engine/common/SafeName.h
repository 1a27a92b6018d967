#pragma once

// Names taken from a disk or from a signature file someone sent become file
// names of a recovery: each must stay one path component inside the
// destination, whatever it holds.

#include <string>
#include <string_view>

#include "platform/core/NumberedName.h"

namespace recovery {

using platform::kMaxNameBytes;
using platform::CutAtBoundary;

// "/", NUL and the other control characters (C0, DEL, C1) become "_"; "", "."
// and ".." get a leading "_"; a name over 255 bytes is cut at a UTF-8
// character boundary, keeping its extension.
std::string SafeFileName(std::string_view name);

}  // namespace recovery
