#pragma once

// A folder shown at a second place for one test: a bind mount, detached when
// the test ends. Only root may mount; `mounted()` tells whether it took.

#include <sys/mount.h>

#include <filesystem>

namespace fwtest {

class BindMount {
public:
    BindMount(const std::filesystem::path& folder, const std::filesystem::path& at) : at_(at)
    {
        std::filesystem::create_directories(at);
        mounted_ = ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace fwtest
