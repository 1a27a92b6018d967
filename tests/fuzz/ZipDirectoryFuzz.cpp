/*
 * libFuzzer entry that hands each input unchanged to the shared directory body.
 */
#include <cstddef>
#include <cstdint>

#include "tests/backup/zip/ZipDirectoryFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzZipDirectory(data, size);
    return 0;
}
