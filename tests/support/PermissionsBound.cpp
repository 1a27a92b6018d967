/*
 * Runs a piece of work on a fresh thread that has first given up the capabilities to pass file
 * modes. The caller's thread keeps its own rights and waits for the end. An exception from the
 * work, or from dropping the rights, is carried across and thrown again in the caller.
 */
#include "tests/support/PermissionsBound.h"

#include <cerrno>
#include <exception>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fwtest {
namespace {

// Capabilities belong to each thread: only the calling thread's change.
void dropPermissionOverrides()
{
    // Pid 0 names the calling thread. Version 3 of the interface spreads the capabilities over two
    // 32-bit words, hence the array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        throw std::system_error(errno, std::generic_category(), "capget");
    // The two are numbers 1 and 2, so the mask is 0b110 and only data[0] is concerned.
    const unsigned overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~overrides;
    // Cleared from the permitted set too; otherwise the thread could raise them again.
    data[0].permitted &= ~overrides;
    data[0].inheritable &= ~overrides;
    if (::syscall(SYS_capset, &header, data) != 0)
        throw std::system_error(errno, std::generic_category(), "capset");
}

}  // namespace

void runBoundByPermissions(const std::function<void()>& work)
{
    // An exception leaving a thread's function would end the process, so it is stored here. It is
    // read only after join(), when the thread can no longer write it.
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            dropPermissionOverrides();
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace fwtest
