#pragma once

// Jobs run one after the other on a thread of their own (the task logger
// sends its e-mails so, never on the main thread).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TMailQueue {
public:
    TMailQueue() = default;
    ~TMailQueue();
    TMailQueue(const TMailQueue&) = delete;
    TMailQueue& operator=(const TMailQueue&) = delete;
    void Push(std::function<void()> job);
    void WaitUntilIdle();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};
