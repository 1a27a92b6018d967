/*
 * Builds and queries an index that narrows down which file types need a full match at a position.
 * Each type is one bit, numbered by its place in the list. A signature is filed under the first
 * byte it requires, by offset and value, or in always_ if it has none. The candidates may include
 * types that do not match but must not miss one that does.
 */
#include "recovery/engine/carving/CompiledTypeList.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace recovery {

namespace {

using EK = SignatureElementKind;

// The offset and value of a byte the element requires, when it has one.
std::optional<std::pair<std::int32_t, std::uint8_t>> requiredByte(const CSignatureElement& element)
{
    switch (static_cast<EK>(element.Kind())) {
    case EK::ByteValue:
    case EK::WordValue:
    case EK::DwordValue:
    case EK::QwordValue:
        return std::pair{element.Offset(), element.Data()[0]};
    case EK::ExactBytes:
        if (element.Length() == 0) return std::nullopt;
        return std::pair{element.Offset(), element.Data()[0]};
    default:
        return std::nullopt;
    }
}

// Type 70 is bit 6 of word 1 in its row.
void setBit(std::vector<std::uint64_t>& bits, std::size_t offset, std::size_t index)
{
    bits[offset + index / 64] |= std::uint64_t{1} << (index % 64);
}

}  // namespace

CompiledTypeList::CompiledTypeList(std::span<const CFileType> types)
    : types_(types), words_((types.size() + 63) / 64), always_(words_, 0)
{
    for (std::size_t index = 0; index < types.size(); ++index) {
        for (const auto& signature : types[index].Signatures()) {
            std::optional<std::pair<std::int32_t, std::uint8_t>> anchor;
            for (const auto& element : signature.Elements()) {
                if ((anchor = requiredByte(element))) break;
            }
            if (!anchor) {
                setBit(always_, 0, index);
                continue;
            }
            auto it = std::ranges::find(anchors_, anchor->first, &Anchor::offset);
            if (it == anchors_.end()) {
                anchors_.push_back({anchor->first, std::vector<std::uint64_t>(256 * words_, 0)});
                // push_back can move the vector's storage, so the iterator is taken anew.
                it = anchors_.end() - 1;
            }
            // With two words per row, byte value 80 starts at word 160.
            setBit(it->table, anchor->second * words_, index);
        }
    }
}

// One buffer per thread, so a found callback must not start another ForEachMatch on its thread.
std::vector<std::uint64_t>& CompiledTypeList::scratch() const
{
    thread_local std::vector<std::uint64_t> bits;
    return bits;
}

void CompiledTypeList::candidates(std::span<const std::uint8_t> data, std::size_t position,
                                  std::vector<std::uint64_t>& out) const
{
    out.assign(always_.begin(), always_.end());
    for (const auto& anchor : anchors_) {
        const std::int64_t at = static_cast<std::int64_t>(position) + anchor.offset;
        // A required byte outside the data cannot be met, so this anchor adds no types.
        if (at < 0 || static_cast<std::uint64_t>(at) >= data.size()) continue;
        const std::uint64_t* row = anchor.table.data() + data[static_cast<std::size_t>(at)] * words_;
        for (std::size_t w = 0; w < words_; ++w) out[w] |= row[w];
    }
}

}  // namespace recovery
