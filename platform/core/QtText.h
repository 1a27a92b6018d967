#pragma once

#include <string_view>

#include <QString>

namespace platform {

// Our strings are UTF-8 throughout.
inline QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace platform
