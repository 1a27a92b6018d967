#pragma once

namespace platform {

// Descriptors the process opens once and keeps until it ends by design (a
// long-lived thread's wake-up, the end-signal pipe). The one who makes such
// a descriptor notes it here, so that a check for descriptors left open can
// tell them from a leak by their number.
void keepForProcess(int fd) noexcept;
bool isKeptForProcess(int fd) noexcept;

}  // namespace platform
