#pragma once

// A file-type list prepared for the sector search. Testing every type at
// every position costs one full match per type; here each signature that
// needs a fixed byte at a fixed offset is indexed by that byte, so a
// position only runs the full test of the types that can still match.
// The result is the same as CFileType::Match over the list, in list order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recovery/engine/filetypes/FileType.h"

namespace recovery {

class CompiledTypeList {
public:
    // The list must outlive this object and stay unchanged.
    explicit CompiledTypeList(std::span<const CFileType> types);

    // Calls found(index) for every type matching at `position` of `data`,
    // in list order.
    template <class Found>
    void ForEachMatch(std::span<const std::uint8_t> data, std::size_t position, Found&& found) const
    {
        candidates(data, position, scratch());
        const auto& bits = scratch();
        for (std::size_t w = 0; w < bits.size(); ++w) {
            std::uint64_t word = bits[w];
            while (word != 0) {
                const auto bit = static_cast<std::size_t>(__builtin_ctzll(word));
                word &= word - 1;
                const std::size_t index = w * 64 + bit;
                if (types_[index].Match(data, position)) found(index);
            }
        }
    }

    std::size_t size() const { return types_.size(); }

private:
    struct Anchor {
        std::int32_t offset = 0;
        std::vector<std::uint64_t> table;  // 256 rows of `words_` words
    };

    void candidates(std::span<const std::uint8_t> data, std::size_t position, std::vector<std::uint64_t>& out) const;
    std::vector<std::uint64_t>& scratch() const;

    std::span<const CFileType> types_;
    std::size_t words_ = 0;
    std::vector<std::uint64_t> always_;  // types with a signature that has no fixed byte
    std::vector<Anchor> anchors_;
};

}  // namespace recovery
