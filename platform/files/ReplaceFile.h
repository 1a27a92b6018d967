#pragma once

// Writing a file so that a reader sees the old content or the new, never
// part of either: the bytes go to a temporary name beside the file, which is
// then renamed over it. On failure the old file is left as it was and the
// temporary one is gone.

#include <filesystem>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace platform::files {

std::error_code replaceFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0644);

// The same for a symbolic link: `link` ends up pointing to `target`.
std::error_code replaceSymlink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace platform::files
