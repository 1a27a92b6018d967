// The JPEG decoder on arbitrary bytes: it must refuse bad data with a
// JpegError, never crash, hang or exhaust memory.

#include <cstddef>
#include <cstdint>

#include "backup/model/UtilsJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const JpegImage image = DecodeJpeg({data, size});
        if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) __builtin_trap();
    } catch (const JpegError&) {
    }
    return 0;
}
