/*
 * Holds a signature as a stored header plus a list of elements. The header's size and count are
 * updated with each added element, so the stored form can be written at any time by copying bytes.
 * Matching and its cost are worked out from the elements alone.
 */
#include "recovery/engine/filetypes/Signature.h"

#include <algorithm>

#include "recovery/engine/common/ByteRecord.h"

namespace recovery {

CSignature::CSignature()
{
    storeLe<std::int32_t>(header_.data() + signature_layout::kTotalSize, static_cast<std::int32_t>(signature_layout::kHeaderSize));
}

// Size and count are deliberately not copied. They start as for an empty signature, 20 bytes and 0
// elements, and grow as the reader adds elements; copying them would count everything twice.
CSignature::CSignature(std::span<const std::uint8_t, signature_layout::kHeaderSize> storedHeader) : CSignature()
{
    std::copy_n(storedHeader.begin() + signature_layout::kReserved0, 4, header_.begin() + signature_layout::kReserved0);
    std::copy_n(storedHeader.begin() + signature_layout::kReserved8, 8, header_.begin() + signature_layout::kReserved8);
}

CSignatureElement& CSignature::AddElement(SignatureElementKind kind, std::span<const std::uint8_t> data,
                                          std::int32_t offset, std::uint16_t length, std::uint16_t repeatCount)
{
    return AddElement(CSignatureElement(kind, data, offset, length, repeatCount));
}

CSignatureElement& CSignature::AddElement(CSignatureElement element)
{
    // Must come before the move below, which may empty the element. Adding a 30-byte element to an
    // empty signature gives 20 + 30 = 50.
    storeLe<std::int32_t>(header_.data() + signature_layout::kTotalSize, TotalSize() + element.TotalSize());
    storeLe<std::int32_t>(header_.data() + signature_layout::kElementCount, ElementCount() + 1);
    return elements_.emplace_back(std::move(element));
}

std::int32_t CSignature::TotalSize() const
{
    return loadLe<std::int32_t>(header_.data() + signature_layout::kTotalSize);
}

std::int32_t CSignature::ElementCount() const
{
    return loadLe<std::int32_t>(header_.data() + signature_layout::kElementCount);
}

// Stops at the first element that fails.
bool CSignature::Match(std::span<const std::uint8_t> data, std::size_t position) const
{
    return std::ranges::all_of(elements_, [&](const CSignatureElement& e) { return e.Match(data, position); });
}

std::uint64_t CSignature::MatchCost() const
{
    std::uint64_t cost = 0;  // at most 512 KiB per element: no overflow within any count of elements
    for (const auto& element : elements_) cost += element.MatchCost();
    return cost;
}

bool CSignature::TestsAnyByte() const
{
    return std::ranges::any_of(elements_, [](const CSignatureElement& e) { return e.TestsAnyByte(); });
}

// Appends after what the buffer already holds, elements in the order they were added.
void CSignature::AppendStored(std::vector<std::uint8_t>& out) const
{
    out.insert(out.end(), header_.begin(), header_.end());
    for (const auto& element : elements_) out.insert(out.end(), element.Stored().begin(), element.Stored().end());
}

}  // namespace recovery
