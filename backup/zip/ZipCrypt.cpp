/*
 * Computes CRC-32 and applies the traditional ZIP cipher for entries being written. InitKeys
 * derives three running keys from the password. Each encrypted byte then takes a key-stream byte
 * from them and advances them with its plain value, so bytes must go through in file order. The
 * CRC register is separate state, and WriteEncryptionHeader needs the finished CRC before any data
 * is encrypted.
 */
#include "backup/zip/ZipCrypt.h"

#include <sodium.h>
#include <zlib.h>

#include <array>
#include <limits>
#include <stdexcept>

#include "backup/zip/ZipStream.h"

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // For n = 128 seven shifts leave 1, and the eighth step yields 0xEDB88320, which becomes
        // table[128].
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::uint32_t Crc32Step(std::uint32_t crcRegister, std::uint8_t byte)
{
    return kCrcTable[(crcRegister ^ byte) & 0xFF] ^ (crcRegister >> 8);
}

void TZipCrypt::UpdateCrc32(const void* buffer, std::size_t length)
{
    // zlib's crc32 computes the same CRC on the complemented register.
    const auto* bytes = static_cast<const Bytef*>(buffer);
    uLong crc = ~CrcRegister;
    // crc32 takes its length as uInt, so a longer buffer goes through in pieces; length 0 leaves
    // the register unchanged.
    while (length > 0) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        length -= chunk;
    }
    CrcRegister = ~static_cast<std::uint32_t>(crc);
}

void TZipCrypt::InitKeys(const std::string& password)
{
    Key0 = 0x12345678;
    Key1 = 0x23456789;
    Key2 = 0x34567890;
    for (const char c : password) UpdateKeys(static_cast<std::uint8_t>(c));
}

void TZipCrypt::UpdateKeys(std::uint8_t plain)
{
    Key0 = Crc32Step(Key0, plain);
    // Uses the Key0 just updated, as Key2 uses the new Key1; the product wraps modulo 2^32.
    Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1u;
    Key2 = Crc32Step(Key2, static_cast<std::uint8_t>(Key1 >> 24));
}

std::uint8_t TZipCrypt::DecryptByte() const
{
    // Unsigned 32-bit: two 16-bit values would multiply as int and overflow.
    const std::uint32_t t = (Key2 & 0xFFFFu) | 2u;
    return static_cast<std::uint8_t>((t * (t ^ 1u)) >> 8);
}

std::uint8_t TZipCrypt::EncryptByte(std::uint8_t plain)
{
    // Taken before the keys move on: a reader knows the plain byte only after decrypting it.
    const std::uint8_t t = DecryptByte();
    UpdateKeys(plain);
    return static_cast<std::uint8_t>(plain ^ t);
}

void TZipCrypt::EncryptBuffer(std::uint8_t* buffer, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) buffer[i] = EncryptByte(buffer[i]);
}

void TZipCrypt::WriteEncryptionHeader(TZipStream& output, const std::string& password, std::uint32_t crc)
{
    if (sodium_init() < 0) throw std::runtime_error("The system's random source is not available");
    InitKeys(password);
    std::array<std::uint8_t, 12> header{};
    randombytes_buf(header.data(), 10);
    header[10] = static_cast<std::uint8_t>(crc >> 16);
    header[11] = static_cast<std::uint8_t>(crc >> 24);
    EncryptBuffer(header.data(), header.size());
    output.Write(header.data(), header.size());
}
