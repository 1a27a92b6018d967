#pragma once

// CRC-32 of entry data and the traditional PKWARE encryption of the ZIP
// application note: the three keys, the key-stream byte and the 12-byte
// encryption header. Only encryption is needed; readers check the password
// with the header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TZipStream;

// table[(register ^ byte) & 0xFF] ^ (register >> 8) on the standard table of 0xEDB88320.
std::uint32_t Crc32Step(std::uint32_t crcRegister, std::uint8_t byte);

// Called for each data block instead of the built-in encryption (buffer, length, password).
using TEncryptEvent = std::function<void(std::uint8_t* buffer, std::size_t length, const std::string& password)>;

// The CRC register and the keys of one archive component.
class TZipCrypt {
public:
    // Set to all ones before an entry's data; its complement is the entry's CRC.
    std::uint32_t CrcRegister = 0xFFFFFFFF;

    void ResetCrc() { CrcRegister = 0xFFFFFFFF; }
    void UpdateCrc32(const void* buffer, std::size_t length);
    std::uint32_t Crc32() const { return ~CrcRegister; }

    std::uint32_t Key0 = 0, Key1 = 0, Key2 = 0;

    // The password's bytes as held (UTF-8).
    void InitKeys(const std::string& password);
    void UpdateKeys(std::uint8_t plain);
    std::uint8_t DecryptByte() const;
    std::uint8_t EncryptByte(std::uint8_t plain);
    void EncryptBuffer(std::uint8_t* buffer, std::size_t length);

    // Writes the 12 encrypted header bytes of an entry whose CRC is `crc`:
    // ten random bytes from the system's random source, then bits 16..23 and
    // 24..31 of the CRC. The keys then run on into the entry's data.
    void WriteEncryptionHeader(TZipStream& output, const std::string& password, std::uint32_t crc);
};
