/*
 * Passes each libFuzzer input unchanged to the body that recovers files.
 */
#include <cstddef>
#include <cstdint>

#include "tests/recovery/engine/fuzz/RecoveryPathFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzRecoveryPath(data, size);
    return 0;
}
