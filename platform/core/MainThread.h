#pragma once

// The one way a worker thread reaches the main thread: the call is handed
// to the main thread's Qt event loop. Without an application object (plain
// tests, command-line tools) or when already on the main thread, the call
// runs at once on the calling thread, unless the program announced its
// application object (holdMainThreadCalls, below): then it waits for it.

#include <chrono>
#include <functional>

namespace platform {

// Runs the call on the main thread and waits until it has run.
// Never call it from the main thread's own waits on a worker.
void runInMainThread(const std::function<void()>& call);

// Queues the call for the main thread and returns at once.
void postToMainThread(std::function<void()> call);
// The same, for a call that is to run once `delay` has passed (also while
// calls are held and served: what the main thread gathers meanwhile is
// handled in one go instead of waking it for each piece).
void postToMainThreadAfter(std::chrono::milliseconds delay, std::function<void()> call);

// The application object's thread; without one, the thread that runs main().
bool isMainThread();

// A program that makes its application object only after its start (its
// windows load beside the first runs) announces it here, on the main
// thread: from now until the object exists, posted calls wait for it
// instead of running at once on the caller, in the order they came.
void holdMainThreadCalls();
// Runs the waiting calls here, on the main thread, as they come, until
// `done` says so or the time is up (or an application object was made
// meanwhile): the main thread serves the first runs before it builds windows.
void serveHeldMainThreadCalls(std::chrono::steady_clock::time_point until, const std::function<bool()>& done);
// Hands the waiting calls to the application object's event loop, in order.
// Main thread, once the object exists.
void releaseHeldMainThreadCalls();
// True when posted calls reach an event loop: an application object exists
// or one was announced. Without, they run at once on the caller.
bool callsReachEventLoop();

}  // namespace platform
