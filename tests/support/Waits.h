#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace fwtest {

// How long a test waits for something that must happen before calling it
// lost. Only a lost event reaches it: a sanitised build beside a full
// machine took minutes for what takes a second alone, so it is generous.
inline constexpr int kLostEventMs = 300000;

// Polls the condition every `step` until it holds; false after the limit.
// For waits on other threads or processes, without an event loop.
inline bool pollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds step = std::chrono::milliseconds(2), int limitMs = kLostEventMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace fwtest
