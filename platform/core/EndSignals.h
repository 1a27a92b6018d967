#pragma once

// The end of the session without a desktop session manager: SIGTERM, and
// SIGHUP unless the starter left it ignored ("nohup"). Both programs take it
// the same way: the handler only writes a byte into a pipe, and the program
// reads it on its main thread (EndSignalNotifier.h), so one that comes
// before the program listens waits there for it.

namespace platform {

// Catches both signals into the pipe and returns its read end (-1 when it
// cannot be made). The pipe is made once per process and kept.
int catchEndSignals();

// Reads what the signals wrote, so that the pipe is readable again only
// once another comes.
void drainEndSignals(int fd);

}  // namespace platform
