#pragma once

#include <string>
#include <string_view>

namespace fwtest {

// The text as a file written in UTF-16LE with its byte-order mark.
inline std::string utf16leWithMark(std::u16string_view text)
{
    std::string bytes("\xFF\xFE", 2);
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

}  // namespace fwtest
