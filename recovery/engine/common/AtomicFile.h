#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace recovery {

// Replaces the file's content through a temporary file beside it that is
// renamed into place, so a failed write never leaves a truncated file.
// True when the new content is in place.
bool ReplaceFileContents(const std::filesystem::path& file, std::span<const std::uint8_t> content);

}  // namespace recovery
