/*
 * Hands each libFuzzer input to FuzzProfile, which aborts on a failed check.
 */
#include "tests/platform/profile/fuzz/ProfileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzProfile(data, size);
    return 0;
}
