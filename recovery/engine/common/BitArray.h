#pragma once

// A fixed number of bits over a byte buffer that the array owns or that a
// caller lends it; bit n is bit (n mod 8) of byte n / 8. Indexes are 64-bit:
// a large volume has more clusters than 2^31.

#include <cstdint>
#include <memory>
#include <span>

namespace recovery {

class CBitArray {
public:
    static constexpr std::int64_t kNotFound = -1;

    CBitArray() = default;
    CBitArray(std::uint64_t bitCount, bool fill) { Init({}, bitCount, fill); }
    CBitArray(std::span<std::uint8_t> buffer, std::uint64_t bitCount, bool fill) { Init(buffer, bitCount, fill); }
    CBitArray(CBitArray&& other) noexcept;
    CBitArray& operator=(CBitArray&& other) noexcept;
    CBitArray(const CBitArray&) = delete;
    CBitArray& operator=(const CBitArray&) = delete;
    ~CBitArray() = default;

    // Rounds the count up to whole bytes. With a lent buffer (which must hold
    // the bytes) the array uses it without owning it; with none it allocates.
    // The whole buffer is then filled with 0x00 or 0xFF. True when the array
    // ends up with a writable, non-empty buffer.
    bool Init(std::span<std::uint8_t> buffer, std::uint64_t bitCount, bool fill);
    bool Resize(std::uint64_t bitCount, bool fill) { return Init({}, bitCount, fill); }

    // Out-of-range indexes are ignored (set) or read as clear (get).
    void SetBit(std::uint64_t n, bool value);
    bool GetBit(std::uint64_t n) const;
    // The first index i >= from with GetBit(i) == value, or kNotFound.
    std::int64_t FindNext(std::uint64_t from, bool value) const;

    std::uint64_t GetBitCount() const { return bitCount_; }
    std::uint64_t GetByteLength() const { return byteLength_; }
    std::uint8_t* GetData() { return data_; }
    const std::uint8_t* GetData() const { return data_; }
    bool OwnsBuffer() const { return owned_ != nullptr; }

private:
    void reset();

    std::unique_ptr<std::uint8_t[]> owned_;
    std::uint8_t* data_ = nullptr;
    std::uint64_t byteLength_ = 0;
    std::uint64_t bitCount_ = 0;
};

}  // namespace recovery
