/*
 * Unpacks one compression unit chunk by chunk: DecompressLznt1 zeroes the output, then walks the
 * two-byte chunk headers and gives each chunk its own 4096-byte slot, filled by a plain copy or by
 * decompressChunk. A slot's place comes from the chunk's index, not from the bytes given so far,
 * so a short chunk shifts nothing after it. On failure the output keeps what earlier chunks wrote.
 */
#include "recovery/engine/ntfs/Lznt1.h"

#include <algorithm>

namespace recovery {
namespace {

// The header's low 12 bits hold the body's length less one, the next three the signature, the top
// bit the compressed flag: 0xB0FF starts a compressed chunk with a 256-byte body.
constexpr std::uint16_t kSizeMask = 0x0FFF;
constexpr std::uint16_t kSignatureMask = 0x7000;
constexpr std::uint16_t kSignature = 0x3000;
constexpr std::uint16_t kCompressed = 0x8000;

// One compressed chunk into `out` (at most 4096 bytes); its length, or
// nothing for a back-reference before the chunk's start.
std::optional<std::size_t> decompressChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    std::size_t i = 0;
    std::size_t produced = 0;
    while (i < in.size() && produced < out.size()) {
        const std::uint8_t flags = in[i++];
        for (int bit = 0; bit < 8 && i < in.size() && produced < out.size(); ++bit) {
            if ((flags & (1u << bit)) == 0) {
                out[produced++] = in[i++];
                continue;
            }
            if (in.size() - i < 2) return std::nullopt;
            const std::uint16_t token = static_cast<std::uint16_t>(in[i] | (in[i + 1] << 8));
            i += 2;
            // The more bytes this chunk has given, the more bits the distance takes.
            unsigned lengthBits = 12;
            // After 1 to 16 bytes the length has 12 bits, from 17 on 11, at 4095 only 4. After 100
            // bytes it has 9, so token 0x0A05 means distance 6 and length 8.
            for (std::size_t seen = produced - 1; produced > 0 && seen >= 0x10; seen >>= 1) --lengthBits;
            const std::size_t distance = (token >> lengthBits) + 1u;
            const std::size_t length = (token & ((1u << lengthBits) - 1)) + 3u;
            // The distance is at least 1, so a chunk that begins with a reference fails here.
            if (distance > produced) return std::nullopt;
            // Byte by byte: a reference may overlap the bytes it makes.
            const std::size_t count = std::min(length, out.size() - produced);
            for (std::size_t n = 0; n < count; ++n, ++produced) out[produced] = out[produced - distance];
        }
    }
    return produced;
}

}  // namespace

std::optional<std::size_t> DecompressLznt1(std::span<const std::uint8_t> input, std::span<std::uint8_t> output)
{
    std::fill(output.begin(), output.end(), std::uint8_t{0});
    std::size_t in = 0;
    std::size_t total = 0;
    for (std::size_t chunk = 0; chunk * kLznt1ChunkBytes < output.size() && input.size() - in >= 2; ++chunk) {
        const std::uint16_t header = static_cast<std::uint16_t>(input[in] | (input[in + 1] << 8));
        if (header == 0) break;
        const std::size_t body = (header & kSizeMask) + 1u;
        if ((header & kSignatureMask) != kSignature || input.size() - in - 2 < body) return std::nullopt;
        const auto bytes = input.subspan(in + 2, body);
        in += 2 + body;
        const auto target = output.subspan(chunk * kLznt1ChunkBytes,
                                           std::min(kLznt1ChunkBytes, output.size() - chunk * kLznt1ChunkBytes));
        if ((header & kCompressed) == 0) {
            // A stored body may be longer than the last slot; the excess is dropped.
            const std::size_t n = std::min(bytes.size(), target.size());
            std::copy_n(bytes.begin(), n, target.begin());
            total += n;
            continue;
        }
        const auto produced = decompressChunk(bytes, target);
        if (!produced) return std::nullopt;
        total += *produced;
    }
    return total;
}

}  // namespace recovery
