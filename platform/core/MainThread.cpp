#include "platform/core/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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

}  // namespace

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app) return std::this_thread::get_id() == g_processMainThread;
    return QThread::currentThread() == app->thread();
}

void runInMainThread(const std::function<void()>& call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    auto completion = std::make_shared<Completion>();
    QCoreApplication::postEvent(&receiverFor(*app), new CallEvent([&call] { call(); }, completion));
    completion->wait();
}

void postToMainThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        call();
        return;
    }
    QCoreApplication::postEvent(&receiverFor(*app), new CallEvent(std::move(call), nullptr));
}

}  // namespace platform
