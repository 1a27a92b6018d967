#pragma once

// The one way a worker thread reaches the main thread: the call is handed
// to the main thread's Qt event loop. Without an application object (plain
// tests, command-line tools) or when already on the main thread, the call
// runs at once on the calling thread.

#include <functional>

namespace platform {

// Runs the call on the main thread and waits until it has run.
// Never call it from the main thread's own waits on a worker.
void runInMainThread(const std::function<void()>& call);

// Queues the call for the main thread and returns at once.
void postToMainThread(std::function<void()> call);

// The application object's thread; without one, the thread that runs main().
bool isMainThread();

}  // namespace platform
