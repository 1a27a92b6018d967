// libFuzzer entry for encrypted files opened with a fixed key: the header
// and every chunk after it, without the cost of a key derivation per input.

#include <cstddef>
#include <cstdint>

#include "tests/backup/crypt/CryptFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzCryptStream(data, size);
    return 0;
}
