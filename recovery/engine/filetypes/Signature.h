#pragma once

// One way of recognising a file type: all of its elements must match.

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "recovery/engine/filetypes/SignatureElement.h"

namespace recovery {

namespace signature_layout {
inline constexpr std::size_t kReserved0 = 0;
inline constexpr std::size_t kTotalSize = 4;
inline constexpr std::size_t kReserved8 = 8;
inline constexpr std::size_t kElementCount = 16;
inline constexpr std::size_t kHeaderSize = 20;
static_assert(kTotalSize == kReserved0 + 4 && kReserved8 == kTotalSize + 4 && kElementCount == kReserved8 + 8);
static_assert(kHeaderSize == kElementCount + 4);
}  // namespace signature_layout

class CSignature {
public:
    CSignature();
    // A signature whose stored header was read: its reserved bytes are kept;
    // the size and count follow the elements added.
    explicit CSignature(std::span<const std::uint8_t, signature_layout::kHeaderSize> storedHeader);

    // References to elements stay valid while elements are added.
    CSignatureElement& AddElement(SignatureElementKind kind, std::span<const std::uint8_t> data, std::int32_t offset,
                                  std::uint16_t length = 0, std::uint16_t repeatCount = 0);
    CSignatureElement& AddElement(CSignatureElement element);

    const std::deque<CSignatureElement>& Elements() const { return elements_; }
    // An element to edit in place; its edits keep its stored size.
    CSignatureElement& ElementAt(std::size_t index) { return elements_.at(index); }
    std::int32_t TotalSize() const;
    std::int32_t ElementCount() const;
    std::span<const std::uint8_t, signature_layout::kHeaderSize> Header() const { return header_; }

    // All elements match at `position` of `data` (a signature without elements matches).
    bool Match(std::span<const std::uint8_t> data, std::size_t position = 0) const;
    // The bytes one Match compares at most.
    std::uint64_t MatchCost() const;
    // False when some data of any content would match.
    bool TestsAnyByte() const;

    void AppendStored(std::vector<std::uint8_t>& out) const;

    bool operator==(const CSignature&) const = default;

private:
    std::array<std::uint8_t, signature_layout::kHeaderSize> header_{};
    std::deque<CSignatureElement> elements_;
};

}  // namespace recovery
