#pragma once

// One test of a signature on raw data, kept in its stored form: a 32-byte
// head followed by the element's data.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace recovery {

enum class SignatureElementKind : std::int32_t {
    ByteValue = 1,
    WordValue = 2,
    DwordValue = 4,
    QwordValue = 8,
    ByteRange = 16,
    WordRange = 32,
    ExactBytes = 256,
    TextCase = 4096,
    TextNoCase = 8192,
    MaskedBytes = 65536,
    MaskedBits = 131072,
};

namespace element_layout {
inline constexpr std::size_t kKind = 0;
inline constexpr std::size_t kTotalSize = 4;
inline constexpr std::size_t kOffset = 8;
inline constexpr std::size_t kRepeatCount = 12;
inline constexpr std::size_t kLength = 14;
inline constexpr std::size_t kReserved = 16;
inline constexpr std::size_t kReservedSize = 16;
inline constexpr std::size_t kHeadSize = 32;
inline constexpr std::size_t kMaskedPatternSize = 512;       // pattern bytes, then as many mask bytes
inline constexpr std::size_t kMaskedDataSize = 2 * kMaskedPatternSize;
inline constexpr std::size_t kMaxMaskedCompare = 512;
inline constexpr std::size_t kTextWindow = 512;              // text kinds try starts 0 .. 511 - length

static_assert(kTotalSize == kKind + 4 && kOffset == kTotalSize + 4 && kRepeatCount == kOffset + 4);
static_assert(kLength == kRepeatCount + 2 && kReserved == kLength + 2 && kHeadSize == kReserved + kReservedSize);
static_assert(kMaskedDataSize == 1024);
}  // namespace element_layout

class CSignatureElement {
public:
    // A new element. A length of 0 takes the kind's own: the value width for
    // the integer kinds, 1024 for the masked kinds. The data is copied into
    // the stored size of the kind (zero-filled when shorter): the value
    // width, twice that for ranges, the length for exact bytes and texts,
    // 512 pattern and 512 mask bytes for the masked kinds.
    CSignatureElement(SignatureElementKind kind, std::span<const std::uint8_t> data, std::int32_t offset,
                      std::uint16_t length = 0, std::uint16_t repeatCount = 0);

    // An element from its stored form, or nothing when its sizes do not fit
    // the bytes (checked by kind). Unknown kinds are kept byte for byte.
    static std::optional<CSignatureElement> FromStored(std::span<const std::uint8_t> stored);

    // The data bytes a kind needs, or nothing for a kind this program does not know.
    static std::optional<std::size_t> RequiredDataSize(std::int32_t kind, std::uint16_t length);
    static bool IsKnownKind(std::int32_t kind) { return RequiredDataSize(kind, 0).has_value(); }

    std::int32_t Kind() const;
    std::int32_t TotalSize() const;
    std::int32_t Offset() const;
    std::uint16_t RepeatCount() const;
    std::uint16_t Length() const;
    std::span<const std::uint8_t> Data() const;
    std::span<const std::uint8_t> Stored() const { return block_; }

    // The test at `position` of `data`, all of which may be read: a negative
    // offset reads bytes before the position. Reading outside `data` fails
    // the test; an element of an unknown kind never matches.
    bool Match(std::span<const std::uint8_t> data, std::size_t position = 0) const;

    // The bytes one Match compares at most, whatever the data.
    std::uint64_t MatchCost() const;
    // False when the element accepts any bytes at all (an empty text, no
    // mask bit set); an element of an unknown kind tests, as it never matches.
    bool TestsAnyByte() const;

    // Edits that keep the element's stored size, so the signature around it
    // stays consistent: a kind or length that would need more data than is
    // stored is refused (false); SetData copies at most the stored data.
    bool SetKind(SignatureElementKind kind);
    bool SetLength(std::uint16_t length);
    void SetData(std::span<const std::uint8_t> data);

    bool operator==(const CSignatureElement&) const = default;

private:
    explicit CSignatureElement(std::vector<std::uint8_t> block) : block_(std::move(block)) {}
    std::vector<std::uint8_t> block_;
};

}  // namespace recovery
