#pragma once

// The steps of reading a file of CryptFile.h's format on their own, for the
// keyring and for fuzz targets: the header and its key derivation limits are
// checked before any key is derived, and the chunks are opened with a key
// given by the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "backup/crypt/CryptFile.h"

namespace vkcrypt {

inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kKeySize = 32;

// What a reader accepts, so that a damaged header cannot ask for gigabytes.
inline constexpr std::uint32_t kMaxOperations = 8;
inline constexpr std::uint32_t kMaxMemoryKiB = 256 * 1024;

bool limitsAccepted(std::uint32_t operations, std::uint32_t memoryKiB);

// What a key is derived from besides the password: the header's bytes 8 to 31.
struct KeyParams {
    std::uint32_t operations = 0;
    std::uint32_t memoryKiB = 0;
    std::array<unsigned char, kSaltSize> salt{};

    bool operator==(const KeyParams&) const = default;
};

struct Header {
    std::array<unsigned char, kHeaderSize> bytes{};
    KeyParams params;  // within the limits a reader accepts
};

// Reads the header from the start of `in`; `source` names it in messages.
Result readHeader(int in, const std::string& source, Header& header);

// Opens the chunks that follow the header with `key` and writes the plain
// bytes to `out`; fails on the first chunk that does not authenticate, on a
// missing FINAL chunk and on anything after it.
Result decryptChunks(int in, const std::string& source, const Header& header, const unsigned char* key, int out,
                     const std::string& destination);

// Writes the header and the sealed chunks of `in` to `out`; with `look`,
// no further than it says (SourceLook).
Result encryptChunks(int in, const std::string& source, int out, const std::string& destination,
                     const unsigned char* key, const KeyParams& params, const std::function<bool()>& keepGoing = {},
                     SourceLook* look = nullptr);

}  // namespace vkcrypt
