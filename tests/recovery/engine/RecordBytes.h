#pragma once

// Little helpers to spell out expected record bytes in tests, independent of
// the code under test.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace recovery::testbytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes le16(std::uint16_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

inline Bytes le32(std::int64_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 24)};
}

inline Bytes zeros(std::size_t n)
{
    return Bytes(n, 0);
}

inline Bytes ascii(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void put(Bytes& target, std::size_t offset, const Bytes& value)
{
    std::copy(value.begin(), value.end(), target.begin() + static_cast<std::ptrdiff_t>(offset));
}

// ASCII text as UTF-16LE code units.
inline void putUtf16(Bytes& target, std::size_t offset, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        target[offset + 2 * i] = static_cast<std::uint8_t>(text[i]);
        target[offset + 2 * i + 1] = 0;
    }
}

}  // namespace recovery::testbytes
