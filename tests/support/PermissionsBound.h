#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace fwtest {

// Runs `work` on a thread of its own that file permissions bind, also when
// the tests run as root: the thread drops root's rights to read, write and
// search past them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), and threads it
// starts inherit that. A file made unreadable with chmod is then unreadable
// to the code under test. Threads started before keep their rights, so the
// work must not hand its reads to them. Throws std::system_error when the
// rights cannot be dropped.
void runBoundByPermissions(const std::function<void()>& work);

template <typename Work>
auto boundByPermissions(Work&& work)
{
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        runBoundByPermissions(std::forward<Work>(work));
    } else {
        std::optional<Result> result;
        runBoundByPermissions([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace fwtest
