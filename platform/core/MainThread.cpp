#include "platform/core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <thread>

namespace platform {
namespace {

// Statics are made on the thread that runs main().
const std::thread::id g_processMainThread = std::this_thread::get_id();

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
    QMetaObject::invokeMethod(app, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void postToMainThread(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        call();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

}  // namespace platform
