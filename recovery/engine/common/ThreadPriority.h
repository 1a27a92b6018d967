#pragma once

namespace recovery {

// Puts the calling thread (not the whole process) at the lowest priority, so
// long engine work leaves the machine to the user.
void LowerThreadPriority();

}  // namespace recovery
