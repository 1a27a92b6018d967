#pragma once

// CRC-32 of a whole file (the zlib/ZIP polynomial), read in blocks of
// 65521 bytes. A file that cannot be opened or read gives no value, so that
// two unreadable files never compare equal. With `length`, only the
// file's first `length` bytes are summed, and a file shorter than that
// gives no value.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform::files {

std::optional<std::uint32_t> fileCrc32(const std::filesystem::path& path, std::error_code* error = nullptr,
                                       std::optional<std::int64_t> length = std::nullopt);

}  // namespace platform::files
