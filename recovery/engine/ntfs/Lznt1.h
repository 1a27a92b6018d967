#pragma once

// LZNT1, the compression of NTFS files: a compression unit's clusters hold
// a series of chunks, each standing for 4096 bytes of the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace recovery {

inline constexpr std::size_t kLznt1ChunkBytes = 4096;

// Decompresses `input` into `output`, chunk i into the 4096 bytes from
// i * 4096 on. What no chunk fills (a short chunk's rest, everything after
// the end marker or the input's end) is zero, as NTFS reads it. Nothing
// when a chunk header or a back-reference does not fit: the unit is damaged.
// Otherwise the bytes the chunks gave, rests excluded.
std::optional<std::size_t> DecompressLznt1(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace recovery
