#include "platform/files/FileCrc32.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/core/UniqueFd.h"

namespace platform::files {

std::optional<std::uint32_t> fileCrc32(const std::filesystem::path& path, std::error_code* error)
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
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (n == 0) break;
        crc = ::crc32(crc, buffer.data(), static_cast<uInt>(n));
    }
    if (error) error->clear();
    return static_cast<std::uint32_t>(crc);
}

}  // namespace platform::files
