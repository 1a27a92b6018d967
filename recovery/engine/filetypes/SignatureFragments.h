#pragma once

// The fragments of a file type, as the signature editor shows them: a
// fragment is a signature whose only element is masked (512 pattern bytes,
// then 512 mask bytes, a length that says how many leading bytes are
// compared; its offset and repeat count are kept as they are). Other signatures of the type are stepped over and left as they
// are. The shown fragment is edited in a working copy that Keep writes back,
// so a fragment that was never kept stays as it was.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recovery/engine/filetypes/FileType.h"

namespace recovery {

// The most leading bytes a fragment compares.
inline constexpr std::uint16_t kMaxFragmentLength = 512;

// What the editor's fields say about the shown fragment.
struct FragmentFields {
    std::uint16_t length = 0;
    bool byBits = false;  // "Check by bits": MaskedBits, else MaskedBytes
    bool operator==(const FragmentFields&) const = default;
};

bool IsSignatureFragment(const CSignature& signature);
// A mask that keeps single bits of a byte (some byte other than 0 and 0xFF)
// is compared bit by bit; whole-byte comparison would miss samples.
bool MaskNeedsBits(std::span<const std::uint8_t> mask);
// A fragment signature from 512 pattern bytes and 512 mask bytes.
CSignature MakeFragment(std::span<const std::uint8_t> patternAndMask, const FragmentFields& fields);

class CSignatureFragmentList {
public:
    // Shows the first fragment, when there is one; changes nothing.
    explicit CSignatureFragmentList(CFileType& type);

    int Count() const { return static_cast<int>(fragments_.size()); }
    // The shown fragment's index, -1 while the type has none.
    int Current() const { return current_; }
    // The fields of the shown fragment as it was last kept: its length (at
    // most 512) and whether it compares bits.
    FragmentFields Shown() const;

    // The shown fragment's working bytes, for the editors (empty when none).
    std::span<std::uint8_t> Pattern();
    std::span<std::uint8_t> Mask();

    // Writes the working bytes and the fields into the shown fragment.
    void Keep(const FragmentFields& fields);
    // "+": keeps the shown fragment, then adds and shows one with an all-0
    // pattern, an all-0xFF mask and length 0.
    void Add(const FragmentFields& shown);
    // "-": the shown fragment is dropped and the one before it shown; the
    // first fragment cannot be dropped (false).
    bool Remove();
    // ">" and "<": keep the shown fragment, then show the next or previous
    // one, not beyond the ends (false when there is none).
    bool Next(const FragmentFields& shown);
    bool Previous(const FragmentFields& shown);
    // Shows a fragment without keeping the shown one (false out of range).
    bool Show(int index);

    // The first fragment that compares no byte as it is stored: length 0,
    // or no non-zero mask byte within its length.
    std::optional<int> FirstComparingNothing() const;

    // Puts 512 pattern and 512 mask bytes into the first fragment, its
    // length kept and its kind from `byBits`, adding it (length 0) when the
    // type has none; the shown bytes follow when it is shown.
    void PutIntoFirst(std::span<const std::uint8_t> patternAndMask, bool byBits);

private:
    void index();
    void load();
    const CSignatureElement& element(int index) const;
    CSignatureElement& element(int index);

    CFileType& type_;
    std::vector<std::size_t> fragments_;  // indexes into the type's signatures
    int current_ = -1;
    std::array<std::uint8_t, element_layout::kMaskedDataSize> work_{};
};

}  // namespace recovery
