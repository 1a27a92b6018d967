/*
 * libFuzzer entry that hands each input unchanged to the shared import body.
 */
#include <cstddef>
#include <cstdint>

#include "tests/backup/ui/tools/import/Import1xFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzImport1x(data, size);
    return 0;
}
