#pragma once

// One thread a volume holds for an analysis run. The body holds its volume
// (shared), so the volume lives while the thread works on it. A thread is
// never killed: it is joined before the next run and when the volume goes;
// when the volume's last reference drops on the thread itself, the thread is
// detached instead.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace recovery {

class AnalysisThread {
public:
    AnalysisThread() = default;
    ~AnalysisThread();
    AnalysisThread(const AnalysisThread&) = delete;
    AnalysisThread& operator=(const AnalysisThread&) = delete;

    // Joins the thread held before, then runs `body` on a new one; false
    // when no thread could be started.
    bool Start(std::function<void()> body);
    // Waits for the held thread to end; nothing on the thread itself.
    void Join();
    // True while a started body has not returned.
    bool Running() const;
    // Waits up to `timeout` for the body to return; true when it has.
    bool WaitFor(std::chrono::milliseconds timeout) const;
    // The calling thread is the one held.
    bool IsCurrent() const;

private:
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = true;
    };

    mutable std::mutex mutex_;  // thread_ and done_
    std::thread thread_;
    std::shared_ptr<Done> done_ = std::make_shared<Done>();
    std::atomic<std::thread::id> id_{};
};

}  // namespace recovery
