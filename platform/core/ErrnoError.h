#pragma once

#include <cerrno>
#include <system_error>

namespace platform {

// The error the last failed system call left in errno.
inline std::error_code errnoError()
{
    return {errno, std::generic_category()};
}

} // namespace platform
