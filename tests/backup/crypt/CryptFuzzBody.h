#pragma once

// Bodies of the encrypted file format's fuzz targets, shared with the test
// that replays their saved corpora.

#include <array>
#include <cstddef>
#include <cstdint>

// The key the stream target opens every input with (bytes 0, 1, ..., 31),
// and the password the header target derives with where the header asks
// for a cheap derivation.
std::array<unsigned char, 32> FuzzCryptKey();
inline constexpr const char* kFuzzCryptPassword = "fuzz";

// The header and the chunks, opened with the fixed key: refused or
// decrypted, never a fault, and never more bytes out than came in.
void FuzzCryptStream(const std::uint8_t* data, std::size_t size);

// The header's key derivation parameters, checked before any derivation:
// what is accepted stays within the reader's limits (else the target
// aborts). Only a cheap derivation is then done for real, through the
// keyring, with the file written beside a name in a private folder.
void FuzzCryptHeader(const std::uint8_t* data, std::size_t size);
