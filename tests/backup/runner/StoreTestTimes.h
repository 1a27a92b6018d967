#pragma once

#include <cstdint>

#include "platform/core/DateTime.h"

namespace runnertest {

// A day, and the same moment in nanoseconds, for files' times in store tests.
inline constexpr platform::TDateTime kDay = 45000;
inline constexpr std::int64_t kSecond = 1'000'000'000;
inline constexpr std::int64_t kNanos = 1'700'000'000 * kSecond;

} // namespace runnertest
