/*
 * Presents a file type's masked signatures as a list of fragments, one of which is shown and
 * edited at a time. index() notes which signatures are fragments, Show picks one, and load()
 * copies its bytes into the working copy that Pattern and Mask hand out for editing. Edits reach
 * the type only through Keep, which Add, Next and Previous call first. Adding or removing a
 * signature must be followed by index(), because the noted positions may have shifted.
 */
#include "recovery/engine/filetypes/SignatureFragments.h"

#include <algorithm>

namespace recovery {
namespace {
using EK = SignatureElementKind;

SignatureElementKind kindOf(bool byBits)
{
    return byBits ? EK::MaskedBits : EK::MaskedBytes;
}

std::uint16_t clampedLength(std::uint16_t length)
{
    return std::min(length, kMaxFragmentLength);
}

}  // namespace

bool IsSignatureFragment(const CSignature& signature)
{
    if (signature.Elements().size() != 1) return false;
    const CSignatureElement& element = signature.Elements().front();
    const auto kind = static_cast<EK>(element.Kind());
    // FromStored lets an element carry surplus data, so the exact size is checked here; load()
    // copies a fixed number of bytes from it.
    return (kind == EK::MaskedBytes || kind == EK::MaskedBits) && element.Data().size() == element_layout::kMaskedDataSize;
}

bool MaskNeedsBits(std::span<const std::uint8_t> mask)
{
    // With mask bytes of only 0 and 0xFF both masked kinds give the same answer; a byte such as
    // 0xF0 needs the bitwise kind.
    return std::ranges::any_of(mask, [](std::uint8_t m) { return m != 0 && m != 0xFF; });
}

CSignature MakeFragment(std::span<const std::uint8_t> patternAndMask, const FragmentFields& fields)
{
    CSignature signature;
    CSignatureElement& element = signature.AddElement(kindOf(fields.byBits), patternAndMask, 0);
    element.SetLength(clampedLength(fields.length));
    return signature;
}

CSignatureFragmentList::CSignatureFragmentList(CFileType& type) : type_(type)
{
    index();
    if (!fragments_.empty()) Show(0);
}

void CSignatureFragmentList::index()
{
    fragments_.clear();
    const auto& signatures = type_.Signatures();
    // With fragments at signatures 0 and 2 the list holds {0, 2}, so fragment 1 is signature 2.
    for (std::size_t i = 0; i < signatures.size(); ++i)
        if (IsSignatureFragment(signatures[i])) fragments_.push_back(i);
}

const CSignatureElement& CSignatureFragmentList::element(int index) const
{
    return type_.Signatures().at(fragments_.at(static_cast<std::size_t>(index))).Elements().front();
}

CSignatureElement& CSignatureFragmentList::element(int index)
{
    return type_.SignatureAt(fragments_.at(static_cast<std::size_t>(index))).ElementAt(0);
}

void CSignatureFragmentList::load()
{
    const auto data = element(current_).Data();
    std::copy_n(data.begin(), work_.size(), work_.begin());
}

FragmentFields CSignatureFragmentList::Shown() const
{
    if (current_ < 0) return {};
    const CSignatureElement& shown = element(current_);
    return {clampedLength(shown.Length()), shown.Kind() == static_cast<std::int32_t>(EK::MaskedBits)};
}

std::span<std::uint8_t> CSignatureFragmentList::Pattern()
{
    if (current_ < 0) return {};
    return std::span(work_).first(element_layout::kMaskedPatternSize);
}

std::span<std::uint8_t> CSignatureFragmentList::Mask()
{
    if (current_ < 0) return {};
    return std::span(work_).subspan(element_layout::kMaskedPatternSize);
}

void CSignatureFragmentList::Keep(const FragmentFields& fields)
{
    if (current_ < 0) return;
    CSignatureElement& kept = element(current_);
    // The setters' results need no check: both masked kinds need 1024 data bytes at any length,
    // and a fragment has exactly that many.
    kept.SetData(work_);
    kept.SetLength(clampedLength(fields.length));
    kept.SetKind(kindOf(fields.byBits));
}

void CSignatureFragmentList::Add(const FragmentFields& shown)
{
    // The edits must be kept before Show overwrites the working copy.
    Keep(shown);
    std::array<std::uint8_t, element_layout::kMaskedDataSize> fresh{};
    std::fill(fresh.begin() + element_layout::kMaskedPatternSize, fresh.end(), 0xFF);
    type_.AddSignature(MakeFragment(fresh, {}));
    index();
    Show(Count() - 1);
}

bool CSignatureFragmentList::Remove()
{
    // The first fragment cannot be removed. Edits to a removed one are dropped with it, and
    // fragments before it keep their numbers, so the previous number still holds after index().
    if (current_ <= 0) return false;
    const std::size_t dropped = fragments_[static_cast<std::size_t>(current_)];
    const int previous = current_ - 1;
    type_.RemoveSignature(dropped);
    index();
    return Show(previous);
}

bool CSignatureFragmentList::Next(const FragmentFields& shown)
{
    // The edits are kept even when there is no next fragment and the result is false.
    Keep(shown);
    return current_ >= 0 && current_ + 1 < Count() && Show(current_ + 1);
}

bool CSignatureFragmentList::Previous(const FragmentFields& shown)
{
    Keep(shown);
    return current_ > 0 && Show(current_ - 1);
}

bool CSignatureFragmentList::Show(int index)
{
    // A refused number leaves the shown fragment and its edits alone. An accepted one replaces the
    // working copy without keeping it, which is up to the caller.
    if (index < 0 || index >= Count()) return false;
    current_ = index;
    load();
    return true;
}

std::optional<int> CSignatureFragmentList::FirstComparingNothing() const
{
    for (int i = 0; i < Count(); ++i)
        if (!element(i).TestsAnyByte()) return i;
    return std::nullopt;
}

void CSignatureFragmentList::PutIntoFirst(std::span<const std::uint8_t> patternAndMask, bool byBits)
{
    if (fragments_.empty()) {
        type_.AddSignature(MakeFragment(patternAndMask, {0, byBits}));
        index();
        Show(0);
        return;
    }
    CSignatureElement& first = element(0);
    first.SetData(patternAndMask);
    first.SetKind(kindOf(byBits));
    if (current_ == 0) load();
}

}  // namespace recovery
