/*
 * Passes each libFuzzer input to FuzzFileTypeRecord as one type record.
 */
#include <cstddef>
#include <cstdint>

#include "tests/recovery/engine/fuzz/FileTypeRecordFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzFileTypeRecord(data, size);
    return 0;
}
