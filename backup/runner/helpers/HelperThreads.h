#pragma once

// The threads of one helper pool of a run. Each starts the next before it
// works, so the thread that makes the pool waits for one start, not for
// all of them (a start takes a good part of a millisecond).

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class THelperThreads {
public:
    // Starts the first of `count` threads (at least one); each runs `body`.
    // Throws std::system_error when not even the first can be made.
    THelperThreads(int count, std::function<void()> body);
    ~THelperThreads() { Join(); }
    THelperThreads(const THelperThreads&) = delete;
    THelperThreads& operator=(const THelperThreads&) = delete;

    // Starts no more and waits for those started: the owner has told the
    // bodies to return.
    void Join();

private:
    void StartNext();

    const std::function<void()> body_;
    const std::size_t wanted_;
    std::mutex mutex_;
    bool ended_ = false;
    std::vector<std::thread> threads_;
};
