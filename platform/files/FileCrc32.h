#pragma once

// CRC-32 of a whole file (the zlib/ZIP polynomial), read in blocks of
// 65521 bytes. A file that cannot be opened or read gives no value, so that
// two unreadable files never compare equal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform::files {

std::optional<std::uint32_t> fileCrc32(const std::filesystem::path& path, std::error_code* error = nullptr);

}  // namespace platform::files
