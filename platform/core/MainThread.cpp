#include "platform/core/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {
namespace {

// Statics are made on the thread that runs main().
const std::thread::id g_processMainThread = std::this_thread::get_id();

// Qt hands a posted event over under locks of its own that ThreadSanitizer
// cannot see. These marks show it that what the sender did before posting
// happens before the call runs.
void markHandedOver([[maybe_unused]] void* event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
}

void markTakenOver([[maybe_unused]] void* event)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#endif
}

// The end of a call that a worker waits for.
class Completion {
public:
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        doneChanged_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(mutex_);
        doneChanged_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
};

// One call on its way to the main thread. Qt deletes the event once it has
// been delivered, or unrun when the application ends first; either way a
// worker waiting for it goes on.
class CallEvent final : public QEvent {
public:
    CallEvent(std::function<void()> call, std::shared_ptr<Completion> completion)
        : QEvent(eventType()), call_(std::move(call)), completion_(std::move(completion))
    {
        markHandedOver(this);
    }
    ~CallEvent() override
    {
        if (completion_) completion_->finish();
    }
    CallEvent(const CallEvent&) = delete;
    CallEvent& operator=(const CallEvent&) = delete;

    void run() { call_(); }

    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

private:
    std::function<void()> call_;
    std::shared_ptr<Completion> completion_;
};

// Runs the calls posted to it, on the application object's thread.
class CallReceiver final : public QObject {
public:
    bool event(QEvent* event) override
    {
        markTakenOver(event);  // before even its type is read
        if (event->type() != CallEvent::eventType()) return QObject::event(event);
        static_cast<CallEvent*>(event)->run();
        return true;
    }
};

// Made by whichever thread posts first, and handed to the application's thread.
QObject& receiverFor(QCoreApplication& app)
{
    static std::mutex mutex;
    static std::unique_ptr<CallReceiver> receiver;
    static const QCoreApplication* madeFor = nullptr;
    std::lock_guard lock(mutex);
    if (!receiver || madeFor != &app) {
        receiver = std::make_unique<CallReceiver>();
        receiver->moveToThread(app.thread());
        madeFor = &app;
    }
    return *receiver;
}

using Clock = std::chrono::steady_clock;

// A call posted to run later, while calls are held.
struct DelayedCall {
    Clock::time_point due;
    std::unique_ptr<CallEvent> event;
};

// Calls posted while an announced application object is not made yet.
struct HeldCalls {
    std::mutex mutex;
    std::condition_variable arrived;
    bool held = false;
    std::deque<std::unique_ptr<CallEvent>> calls;
    std::vector<DelayedCall> delayed;  // in the order they are due

    Clock::time_point nextDue() const { return delayed.empty() ? Clock::time_point::max() : delayed.front().due; }
};

HeldCalls& heldCalls()
{
    static HeldCalls held;
    return held;
}

// Queues the event when calls are held; false when they are not.
bool holdIfHeld(std::unique_ptr<CallEvent>& event)
{
    HeldCalls& held = heldCalls();
    std::lock_guard lock(held.mutex);
    if (!held.held) return false;
    held.calls.push_back(std::move(event));
    held.arrived.notify_all();
    return true;
}

// Runs the event's call once the time is due, from the event loop.
void runAfter(QCoreApplication& app, std::chrono::milliseconds delay, std::unique_ptr<CallEvent> event)
{
    std::shared_ptr<CallEvent> later(std::move(event));
    auto start = std::make_unique<CallEvent>(
        [delay, later] { QTimer::singleShot(delay, [later] { later->run(); }); }, nullptr);
    QCoreApplication::postEvent(&receiverFor(app), start.release());
}

}  // namespace

void holdMainThreadCalls()
{
    HeldCalls& held = heldCalls();
    std::lock_guard lock(held.mutex);
    held.held = true;
}

void releaseHeldMainThreadCalls()
{
    QCoreApplication* app = QCoreApplication::instance();
    HeldCalls& held = heldCalls();
    std::deque<std::unique_ptr<CallEvent>> calls;
    std::vector<DelayedCall> delayed;
    {
        std::lock_guard lock(held.mutex);
        held.held = false;
        calls.swap(held.calls);
        delayed.swap(held.delayed);
        // Under the lock: a call posted meanwhile queues behind these.
        if (app) {
            for (std::unique_ptr<CallEvent>& event : calls)
                QCoreApplication::postEvent(&receiverFor(*app), event.release());
            const Clock::time_point now = Clock::now();
            for (DelayedCall& call : delayed)
                runAfter(*app,
                         std::max(std::chrono::ceil<std::chrono::milliseconds>(call.due - now),
                                  std::chrono::milliseconds(0)),
                         std::move(call.event));
        }
    }
    // No application object after all: they run here, as later ones will.
    for (std::unique_ptr<CallEvent>& event : calls)
        if (event) event->run();
    for (DelayedCall& call : delayed)
        if (call.event) call.event->run();
}

void serveHeldMainThreadCalls(std::chrono::steady_clock::time_point until, const std::function<bool()>& done)
{
    HeldCalls& held = heldCalls();
    while (!done()) {
        std::unique_ptr<CallEvent> call;
        {
            std::unique_lock lock(held.mutex);
            const auto ready = [&] { return !held.calls.empty() || !held.held || held.nextDue() <= Clock::now(); };
            // A call posted to run earlier than the one waited for wakes the wait.
            while (!ready()) {
                const Clock::time_point wake = std::min(until, held.nextDue());
                if (held.arrived.wait_until(lock, wake) == std::cv_status::timeout && wake == until && !ready())
                    return;
            }
            // Made meanwhile (a call asked for a window): the rest go to its loop.
            if (!held.held || QCoreApplication::instance()) return;
            if (!held.calls.empty()) {
                call = std::move(held.calls.front());
                held.calls.pop_front();
            } else {
                call = std::move(held.delayed.front().event);
                held.delayed.erase(held.delayed.begin());
            }
        }
        markTakenOver(call.get());
        call->run();
    }
}

bool callsReachEventLoop()
{
    if (QCoreApplication::instance()) return true;
    HeldCalls& held = heldCalls();
    std::lock_guard lock(held.mutex);
    return held.held;
}

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app) return std::this_thread::get_id() == g_processMainThread;
    return QThread::currentThread() == app->thread();
}

void runInMainThread(const std::function<void()>& call)
{
    if (isMainThread()) {
        call();
        return;
    }
    auto completion = std::make_shared<Completion>();
    auto event = std::make_unique<CallEvent>([&call] { call(); }, completion);
    if (!holdIfHeld(event)) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            event->run();
            return;
        }
        QCoreApplication::postEvent(&receiverFor(*app), event.release());
    }
    completion->wait();
}

void postToMainThreadAfter(std::chrono::milliseconds delay, std::function<void()> call)
{
    auto event = std::make_unique<CallEvent>(std::move(call), nullptr);
    {
        HeldCalls& held = heldCalls();
        std::lock_guard lock(held.mutex);
        if (held.held) {
            const Clock::time_point due = Clock::now() + delay;
            const auto at = std::upper_bound(held.delayed.begin(), held.delayed.end(), due,
                                             [](Clock::time_point t, const DelayedCall& c) { return t < c.due; });
            // The main thread waits for the earliest: only a new earliest wakes it.
            const bool earliest = at == held.delayed.begin();
            held.delayed.insert(at, DelayedCall{due, std::move(event)});
            if (earliest) held.arrived.notify_all();
            return;
        }
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        event->run();
        return;
    }
    runAfter(*app, delay, std::move(event));
}

void postToMainThread(std::function<void()> call)
{
    auto event = std::make_unique<CallEvent>(std::move(call), nullptr);
    // Held calls first: also the application object's own thread queues
    // behind them until they are handed over.
    if (holdIfHeld(event)) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        event->run();
        return;
    }
    QCoreApplication::postEvent(&receiverFor(*app), event.release());
}

}  // namespace platform
