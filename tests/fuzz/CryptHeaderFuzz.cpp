// libFuzzer entry for the key derivation parameters of an encrypted file's
// header, checked before any key is derived.

#include <cstddef>
#include <cstdint>

#include "tests/backup/crypt/CryptFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzCryptHeader(data, size);
    return 0;
}
