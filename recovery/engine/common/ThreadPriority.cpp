#include "recovery/engine/common/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace recovery {

void LowerThreadPriority()
{
    // On Linux a thread id given to setpriority names that thread alone.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
}

}  // namespace recovery
