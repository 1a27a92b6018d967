/*
 * Passes each libFuzzer input to FuzzFatImage as a whole volume.
 */
#include <cstddef>
#include <cstdint>

#include "tests/recovery/engine/fuzz/FatFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzFatImage(data, size);
    return 0;
}
