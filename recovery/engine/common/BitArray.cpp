/*
 * Stores bits in a buffer that is either allocated here or lent, with data_ pointing at it in both
 * cases. Init sets up the buffer and the two lengths, and the other methods check indexes against
 * bitCount_, so an empty array needs no null test.
 */
#include "recovery/engine/common/BitArray.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace recovery {

CBitArray::CBitArray(CBitArray&& other) noexcept
    : owned_(std::move(other.owned_)), data_(other.data_), byteLength_(other.byteLength_),
      bitCount_(other.bitCount_)
{
    // Moving owned_ does not clear the raw pointer and lengths; left as they were, the source
    // would still reach the buffer it gave up.
    other.data_ = nullptr;
    other.byteLength_ = other.bitCount_ = 0;
}

CBitArray& CBitArray::operator=(CBitArray&& other) noexcept
{
    if (this != &other) {
        owned_ = std::move(other.owned_);
        data_ = other.data_;
        byteLength_ = other.byteLength_;
        bitCount_ = other.bitCount_;
        other.data_ = nullptr;
        other.byteLength_ = other.bitCount_ = 0;
    }
    return *this;
}

void CBitArray::reset()
{
    owned_.reset();
    data_ = nullptr;
    byteLength_ = bitCount_ = 0;
}

bool CBitArray::Init(std::span<std::uint8_t> buffer, std::uint64_t bitCount, bool fill)
{
    // Dropping the old buffer first means that a failed Init leaves an empty array, not the
    // previous content.
    reset();
    // Dividing before rounding up cannot overflow, as bitCount + 7 could near the top of the
    // range.
    const std::uint64_t bytes = bitCount / 8 + (bitCount % 8 != 0);
    // Bit indexes are signed 64-bit in FindNext's answer.
    if (bytes == 0 || bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 8) ||
        bytes > std::numeric_limits<std::size_t>::max())
        return false;
    if (buffer.data()) {
        if (buffer.size() < bytes) return false;
        data_ = buffer.data();
    } else {
        owned_.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (!owned_) return false;
        data_ = owned_.get();
    }
    byteLength_ = bytes;
    // Asking for 10 bits gives 2 bytes and a count of 16, so FindNext can also return the padding
    // indexes 10 to 15.
    bitCount_ = bytes * 8;
    std::memset(data_, fill ? 0xFF : 0x00, static_cast<std::size_t>(bytes));
    return true;
}

void CBitArray::SetBit(std::uint64_t n, bool value)
{
    if (n >= bitCount_) return;
    const auto mask = static_cast<std::uint8_t>(1u << (n % 8));
    if (value) data_[n / 8] |= mask;
    else data_[n / 8] &= static_cast<std::uint8_t>(~mask);
}

bool CBitArray::GetBit(std::uint64_t n) const
{
    return n < bitCount_ && (data_[n / 8] >> (n % 8)) & 1u;
}

std::int64_t CBitArray::FindNext(std::uint64_t from, bool value) const
{
    if (from >= bitCount_) return kNotFound;
    // Words that hold no bit of the wanted value are skipped whole.
    const std::uint64_t skip = value ? 0 : ~std::uint64_t{0};
    std::uint64_t byte = from / 8;
    std::uint8_t bits = static_cast<std::uint8_t>(value ? data_[byte] : ~data_[byte]);
    // Drops the bits below the start: from = 10 begins in byte 1 with mask 0xFC, which hides bits
    // 8 and 9.
    bits = static_cast<std::uint8_t>(bits & (0xFFu << (from % 8)));
    while (bits == 0) {
        ++byte;
        // Stops at a word holding a wanted bit or when fewer than 8 bytes remain; the outer loop
        // then goes on byte by byte. memcpy allows the unaligned loads.
        for (std::uint64_t word; byte + 8 <= byteLength_; byte += 8) {
            std::memcpy(&word, data_ + byte, sizeof word);
            if (word != skip) break;
        }
        if (byte >= byteLength_) return kNotFound;
        bits = static_cast<std::uint8_t>(value ? data_[byte] : ~data_[byte]);
    }
    // Byte 1 with lowest wanted bit 3 gives 11.
    return static_cast<std::int64_t>(byte * 8 + static_cast<std::uint64_t>(std::countr_zero(bits)));
}

}  // namespace recovery
