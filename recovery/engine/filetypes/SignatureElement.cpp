/*
 * Builds, validates, edits and evaluates a single signature test held as one block of bytes, a
 * head with the data behind it. The accessors decode their field from the block at the time of the
 * call, so there is no second copy to keep in step. RequiredDataSize is the central rule: the
 * constructor sizes the block by it, and FromStored, SetKind and SetLength refuse what would need
 * more data than there is. Match relies on this when it reads the stored data without further
 * checks, then hands the work to a helper for the kind.
 */
#include "recovery/engine/filetypes/SignatureElement.h"

#include <algorithm>
#include <cstring>

#include "recovery/engine/common/ByteRecord.h"

namespace recovery {
namespace {
using EK = SignatureElementKind;

// Having a width also serves as the test for an integer kind. Any stored code may be cast, as the
// enum has a fixed underlying type; codes without a case end in the default.
std::optional<std::size_t> valueWidth(std::int32_t kind)
{
    switch (static_cast<EK>(kind)) {
    case EK::ByteValue:
        return 1;
    case EK::WordValue:
        return 2;
    case EK::DwordValue:
        return 4;
    case EK::QwordValue:
        return 8;
    default:
        return std::nullopt;
    }
}

// The bytes at [offset, offset + count) of data, or nothing when they are not
// all there. Offsets count from the tested position and may be negative.
std::optional<std::span<const std::uint8_t>> window(std::span<const std::uint8_t> data, std::int64_t offset,
                                                    std::size_t count)
{
    // A negative offset must go before the conversion, which would turn it into a huge position.
    if (offset < 0) return std::nullopt;
    const auto start = static_cast<std::uint64_t>(offset);
    // Subtracting avoids an overflow in start + count. With 10 bytes, start 8 and count 4, only 2
    // are left, so there is no window.
    if (start > data.size() || data.size() - start < count) return std::nullopt;
    return data.subspan(static_cast<std::size_t>(start), count);
}

std::uint64_t textCompares(std::uint16_t length)
{
    // These lengths are settled by findText without comparing a byte. Otherwise it is starts times
    // length: a text of 4 has 508 starts and costs at most 2032.
    if (length == 0 || length >= element_layout::kTextWindow) return 0;
    return static_cast<std::uint64_t>(element_layout::kTextWindow - length) * length;
}

// Integer and range kinds: the test at offset + k for every k from 0 to the
// repeat count; k moves one byte whatever the width.
template <typename Test>
bool repeated(std::span<const std::uint8_t> data, std::int64_t offset, std::size_t width, std::uint16_t repeat,
              Test test)
{
    // k is wider than the repeat count, since a 16-bit k could never pass 65535 and the loop would
    // not end. A count of 0 still tests once; count 2 at offset 10 with width 4 tests the bytes
    // from 10, 11 and 12.
    for (std::uint32_t k = 0; k <= repeat; ++k) {
        const auto bytes = window(data, offset + k, width);
        if (!bytes || !test(*bytes)) return false;
    }
    return true;
}

// The first of `byte` in [from, end), or end.
const std::uint8_t* findByte(const std::uint8_t* from, const std::uint8_t* end, std::uint8_t byte)
{
    // Returning end for "not found" lets findText take the smaller of two results without a
    // special case.
    if (from >= end) return end;
    const void* at = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return at ? static_cast<const std::uint8_t*>(at) : end;
}

bool findText(std::span<const std::uint8_t> data, std::int64_t offset, std::span<const std::uint8_t> text,
              bool ignoreCase)
{
    const std::size_t length = text.size();
    // An empty text matches even where the offset lies outside the data, so this comes before the
    // range checks.
    if (length == 0) return true;
    if (length >= element_layout::kTextWindow || offset < 0) return false;
    const auto begin = static_cast<std::uint64_t>(offset);
    // This also keeps the subtraction below from wrapping and leaves at least one start. With 100
    // bytes, offset 90 and a text of 4 there are 7 starts, the last one ending on byte 99.
    if (begin > data.size() || data.size() - begin < length) return false;
    // Starts 0 .. 511 - length (a text ending at the window's last byte is
    // not found), as far as the text still lies inside the data.
    const auto starts = static_cast<std::size_t>(
        std::min<std::uint64_t>(element_layout::kTextWindow - length, data.size() - begin - length + 1));
    // Setting bit 0x20 folds "A" (0x41) to "a" (0x61), but also other pairs that differ only in
    // that bit, such as "[" and "{".
    auto equal = [ignoreCase](std::uint8_t a, std::uint8_t b) {
        return ignoreCase ? (a | 0x20) == (b | 0x20) : a == b;
    };
    // Only starts whose first byte can match are compared; ignoring case,
    // two byte values fold to the text's first byte.
    const std::uint8_t* base = data.data() + begin;
    const std::uint8_t* end = base + starts;
    // For a text starting with "R" (0x52), one is 0x72 and other is 0x52. With case respected both
    // are the same byte, and the second search is left at end.
    const std::uint8_t one = ignoreCase ? static_cast<std::uint8_t>(text[0] | 0x20) : text[0];
    const std::uint8_t other = ignoreCase ? static_cast<std::uint8_t>(one ^ 0x20) : one;
    const std::uint8_t* nextOne = findByte(base, end, one);
    const std::uint8_t* nextOther = other == one ? end : findByte(base, end, other);
    // The two searches run side by side and the nearer hit is tried first. Only the search that
    // gave the hit moves on, so the other's result stays usable and no stretch is scanned twice
    // for the same byte.
    while (true) {
        const std::uint8_t* at = std::min(nextOne, nextOther);
        if (at == end) return false;
        if (std::equal(at + 1, at + length, text.begin() + 1, equal)) return true;
        if (at == nextOne) nextOne = findByte(at + 1, end, one);
        else nextOther = findByte(at + 1, end, other);
    }
}

bool masked(std::span<const std::uint8_t> data, std::int64_t offset, std::span<const std::uint8_t> stored,
            std::uint16_t length, bool bitwise)
{
    const std::size_t count = std::min<std::size_t>(length, element_layout::kMaxMaskedCompare);
    const auto pattern = stored.first(element_layout::kMaskedPatternSize);
    const auto mask = stored.subspan(element_layout::kMaskedPatternSize, element_layout::kMaskedPatternSize);
    for (std::size_t j = 0; j < count; ++j) {
        // Skipping comes before the range check, so a position with an empty mask byte may lie
        // outside the data without failing the test.
        if (mask[j] == 0) continue;
        const auto byte = window(data, offset + static_cast<std::int64_t>(j), 1);
        if (!byte) return false;
        // Data 0x43 against pattern 0x41 differs in 0x02. Under mask 0xFD the bitwise kind accepts
        // this, as that bit is masked out, while the bytewise kind refuses it.
        const std::uint8_t differing = (*byte)[0] ^ pattern[j];
        // Masked bytes compare whole bytes; masked bits only the mask's bits.
        if (bitwise ? (differing & mask[j]) != 0 : differing != 0) return false;
    }
    return true;
}

}  // namespace

// The length matters only for exact bytes and texts; the other known kinds have a fixed size. An
// unknown kind gives nothing, which callers must keep apart from a need of 0 bytes.
std::optional<std::size_t> CSignatureElement::RequiredDataSize(std::int32_t kind, std::uint16_t length)
{
    if (auto width = valueWidth(kind)) return width;
    switch (static_cast<EK>(kind)) {
    case EK::ByteRange:
        return 2;
    case EK::WordRange:
        return 4;
    case EK::ExactBytes:
    case EK::TextCase:
    case EK::TextNoCase:
        return length;
    case EK::MaskedBytes:
    case EK::MaskedBits:
        return element_layout::kMaskedDataSize;
    default:
        return std::nullopt;
    }
}

CSignatureElement::CSignatureElement(SignatureElementKind kind, std::span<const std::uint8_t> data,
                                     std::int32_t offset, std::uint16_t length, std::uint16_t repeatCount)
{
    const auto code = static_cast<std::int32_t>(kind);
    // Exact bytes and texts have no length of their own, so for them 0 stays 0 and the element
    // gets no data.
    if (length == 0) {
        if (auto width = valueWidth(code)) length = static_cast<std::uint16_t>(*width);
        else if (kind == EK::ByteRange) length = 2;
        else if (kind == EK::WordRange) length = 4;
        else if (kind == EK::MaskedBytes || kind == EK::MaskedBits) length = element_layout::kMaskedDataSize;
    }
    const std::size_t size = RequiredDataSize(code, length).value_or(0);
    // Zeroing the whole block covers the reserved head bytes and the tail behind data that is too
    // short. A DwordValue gets 32 + 4 = 36 bytes, which is also its total size.
    block_.assign(element_layout::kHeadSize + size, 0);
    storeLe<std::int32_t>(block_.data() + element_layout::kKind, code);
    storeLe<std::int32_t>(block_.data() + element_layout::kTotalSize, static_cast<std::int32_t>(block_.size()));
    storeLe<std::int32_t>(block_.data() + element_layout::kOffset, offset);
    storeLe<std::uint16_t>(block_.data() + element_layout::kRepeatCount, repeatCount);
    storeLe<std::uint16_t>(block_.data() + element_layout::kLength, length);
    if (!data.empty()) std::memcpy(block_.data() + element_layout::kHeadSize, data.data(), std::min(size, data.size()));
}

std::optional<CSignatureElement> CSignatureElement::FromStored(std::span<const std::uint8_t> stored)
{
    if (stored.size() < element_layout::kHeadSize) return std::nullopt;
    const auto total = loadLe<std::int32_t>(stored.data() + element_layout::kTotalSize);
    // The signed comparison comes first, so a negative total is refused before it is converted to
    // an unsigned size.
    if (total < static_cast<std::int32_t>(element_layout::kHeadSize) || static_cast<std::size_t>(total) != stored.size())
        return std::nullopt;
    const auto kind = loadLe<std::int32_t>(stored.data() + element_layout::kKind);
    const auto length = loadLe<std::uint16_t>(stored.data() + element_layout::kLength);
    // Only missing data is refused. Surplus bytes stay in the block, and later SetKind or
    // SetLength may make use of them.
    if (auto needed = RequiredDataSize(kind, length); needed && stored.size() - element_layout::kHeadSize < *needed)
        return std::nullopt;
    return CSignatureElement(std::vector<std::uint8_t>(stored.begin(), stored.end()));
}

std::int32_t CSignatureElement::Kind() const
{
    return loadLe<std::int32_t>(block_.data() + element_layout::kKind);
}

std::int32_t CSignatureElement::TotalSize() const
{
    return loadLe<std::int32_t>(block_.data() + element_layout::kTotalSize);
}

std::int32_t CSignatureElement::Offset() const
{
    return loadLe<std::int32_t>(block_.data() + element_layout::kOffset);
}

std::uint16_t CSignatureElement::RepeatCount() const
{
    return loadLe<std::uint16_t>(block_.data() + element_layout::kRepeatCount);
}

std::uint16_t CSignatureElement::Length() const
{
    return loadLe<std::uint16_t>(block_.data() + element_layout::kLength);
}

std::span<const std::uint8_t> CSignatureElement::Data() const
{
    return std::span<const std::uint8_t>(block_).subspan(element_layout::kHeadSize);
}

std::uint64_t CSignatureElement::MatchCost() const
{
    const std::int32_t kind = Kind();
    // The sum is formed in 64 bits, so a repeat count of 65535 gives 65536 tries. A DwordValue
    // with repeat count 3 costs 4 * 4 = 16.
    const std::uint64_t tries = std::uint64_t{RepeatCount()} + 1;
    if (auto width = valueWidth(kind)) return *width * tries;
    switch (static_cast<EK>(kind)) {
    case EK::ByteRange:
        return tries;
    case EK::WordRange:
        return 2 * tries;
    case EK::ExactBytes:
        return Length();
    case EK::TextCase:
    case EK::TextNoCase:
        return textCompares(Length());
    case EK::MaskedBytes:
    case EK::MaskedBits:
        return std::min<std::size_t>(Length(), element_layout::kMaxMaskedCompare);
    default:
        return 0;
    }
}

bool CSignatureElement::TestsAnyByte() const
{
    switch (static_cast<EK>(Kind())) {
    case EK::ExactBytes:
    case EK::TextCase:
    case EK::TextNoCase:
        return Length() > 0;
    case EK::MaskedBytes:
    case EK::MaskedBits: {
        // Only mask bytes within the compared length count: with length 100, a mask set only from
        // byte 100 on tests nothing.
        const std::size_t count = std::min<std::size_t>(Length(), element_layout::kMaxMaskedCompare);
        const auto mask = Data().subspan(element_layout::kMaskedPatternSize, count);
        return std::ranges::any_of(mask, [](std::uint8_t m) { return m != 0; });
    }
    default:
        return true;
    }
}

bool CSignatureElement::SetKind(SignatureElementKind kind)
{
    const auto code = static_cast<std::int32_t>(kind);
    const auto needed = RequiredDataSize(code, Length());
    // The current length is used and stays unchanged. A DwordValue with 4 data bytes can become a
    // WordRange, but not a QwordValue, which needs 8.
    if (!needed || *needed > Data().size()) return false;
    storeLe<std::int32_t>(block_.data() + element_layout::kKind, code);
    return true;
}

bool CSignatureElement::SetLength(std::uint16_t length)
{
    const auto needed = RequiredDataSize(Kind(), length);
    if (!needed || *needed > Data().size()) return false;
    storeLe<std::uint16_t>(block_.data() + element_layout::kLength, length);
    return true;
}

void CSignatureElement::SetData(std::span<const std::uint8_t> data)
{
    // Shorter input replaces only the front; the stored bytes behind it stay.
    std::copy_n(data.begin(), std::min(data.size(), block_.size() - element_layout::kHeadSize),
                block_.begin() + element_layout::kHeadSize);
}

bool CSignatureElement::Match(std::span<const std::uint8_t> data, std::size_t position) const
{
    const std::int32_t kind = Kind();
    // Signed 64-bit arithmetic lets an offset before the data come out negative, which the helpers
    // then refuse. Position 100 with offset -4 tests from byte 96.
    const std::int64_t offset = static_cast<std::int64_t>(position) + Offset();
    const auto stored = Data();
    const std::uint16_t repeat = RepeatCount();

    if (auto width = valueWidth(kind)) {
        const auto value = stored.first(*width);
        return repeated(data, offset, *width, repeat,
                        [&](std::span<const std::uint8_t> bytes) { return std::ranges::equal(bytes, value); });
    }
    switch (static_cast<EK>(kind)) {
    case EK::ByteRange: {
        // Both ends belong to the range, and a low above high matches nothing.
        const std::uint8_t low = stored[0], high = stored[1];
        return repeated(data, offset, 1, repeat,
                        [&](std::span<const std::uint8_t> b) { return b[0] >= low && b[0] <= high; });
    }
    case EK::WordRange: {
        const auto low = loadLe<std::uint16_t>(stored.data());
        const auto high = loadLe<std::uint16_t>(stored.data() + 2);
        return repeated(data, offset, 2, repeat, [&](std::span<const std::uint8_t> b) {
            const auto v = loadLe<std::uint16_t>(b.data());
            return v >= low && v <= high;
        });
    }
    case EK::ExactBytes: {
        const auto bytes = window(data, offset, Length());
        return bytes && std::ranges::equal(*bytes, stored.first(Length()));
    }
    case EK::TextCase:
    case EK::TextNoCase:
        return findText(data, offset, stored.first(Length()), kind == static_cast<std::int32_t>(EK::TextNoCase));
    case EK::MaskedBytes:
    case EK::MaskedBits:
        return masked(data, offset, stored, Length(), kind == static_cast<std::int32_t>(EK::MaskedBits));
    default:
        return false;
    }
}

}  // namespace recovery
