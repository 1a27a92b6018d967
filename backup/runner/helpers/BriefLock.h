#pragma once

// Locks for the mutexes a run's scan and its helpers share, which are only
// ever held for a moment but taken thousands of times a second. A thread
// that finds one taken spins briefly before it sleeps: waking a sleeping
// thread again takes far longer than the wait (tens of microseconds on a
// virtual machine), and the scan's every file would pay for it.

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Locks `lock` (not holding its mutex yet).
inline void LockBriefly(std::unique_lock<std::mutex>& lock)
{
    constexpr int kTries = 200;
    for (int i = 0; i < kTries; ++i) {
        if (lock.try_lock()) return;
        SpinPause();
    }
    lock.lock();
}

[[nodiscard]] inline std::unique_lock<std::mutex> LockBriefly(std::mutex& mutex)
{
    std::unique_lock lock(mutex, std::defer_lock);
    LockBriefly(lock);
    return lock;
}
