/*
 * Passes each libFuzzer input unchanged to the NTFS index-node body.
 */
#include <cstddef>
#include <cstdint>

#include "tests/recovery/engine/fuzz/NtfsFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzNtfsIndexNode(data, size);
    return 0;
}
