/*
 * Streams a file through zlib's crc32 in one fixed buffer, so memory use does not grow with the
 * file.
 */
#include "platform/files/FileCrc32.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/core/UniqueFd.h"

namespace platform::files {

std::optional<std::uint32_t> fileCrc32(const std::filesystem::path& path, std::error_code* error,
                                       std::optional<std::int64_t> length)
{
    const auto fail = [&] {
        if (error) *error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail();

    constexpr std::size_t kBlock = 65521;
    std::vector<unsigned char> buffer(kBlock);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // Without a length the limit is out of reach and the end of the file stops the loop; a length
    // of 0 reads nothing and gives 0.
    std::int64_t left = length.value_or(std::numeric_limits<std::int64_t>::max());
    while (left > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlock));
        const ssize_t n = ::read(fd.get(), buffer.data(), wanted);
        if (n < 0) {
            // A signal arrived before any byte was read, so the same read is simply repeated.
            if (errno == EINTR) continue;
            return fail();
        }
        if (n == 0) break;
        crc = ::crc32(crc, buffer.data(), static_cast<uInt>(n));
        left -= n;
    }
    // The file ended early: length 100 on 60 bytes leaves 40. No call failed, so errno holds no
    // reason and a code is chosen here.
    if (length && left > 0) {
        if (error) *error = std::make_error_code(std::errc::no_message_available);
        return std::nullopt;
    }
    if (error) error->clear();
    return static_cast<std::uint32_t>(crc);
}

}  // namespace platform::files
