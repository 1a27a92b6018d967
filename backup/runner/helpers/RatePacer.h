#pragma once

// The task's transfer-rate limit over a whole run. The copy of one file
// keeps the rate within that file; this counts every byte the run writes to
// the destination, so that many small files (or work files put in place)
// keep it as one large file does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/files/ThrottledCopy.h"

class TRatePacer {
public:
    // No limit for 0 or less.
    explicit TRatePacer(std::int64_t bytesPerSecond)
        : limit_(bytesPerSecond), clock_(platform::files::CopyClock::system())
    {
    }

    // A copy begins: the run's time counts from its first one.
    void Starting()
    {
        if (limit_ > 0 && !start_) start_ = clock_.now();
    }

    // `bytes` were written: holds back until the run's average is within
    // the limit again, or until `stop` is set.
    void Wrote(std::int64_t bytes, const std::atomic<bool>& stop)
    {
        if (limit_ <= 0 || bytes <= 0) return;
        Starting();
        written_ += bytes;
        const auto due = *start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(written_) / limit_));
        for (auto now = clock_.now(); now < due && !stop.load(); now = clock_.now())
            clock_.sleep(std::min<std::chrono::nanoseconds>(due - now, platform::files::kThrottleSlice));
    }

private:
    const std::int64_t limit_;
    const platform::files::CopyClock clock_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    std::int64_t written_ = 0;
};
