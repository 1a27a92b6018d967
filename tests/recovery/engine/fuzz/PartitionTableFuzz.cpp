/*
 * Passes each libFuzzer input unchanged to the body that reads partition tables.
 */
#include <cstddef>
#include <cstdint>

#include "tests/recovery/engine/fuzz/PartitionTableFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzPartitionTable(data, size);
    return 0;
}
