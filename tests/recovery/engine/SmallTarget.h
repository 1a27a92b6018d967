#pragma once

// A tmpfs of a given size mounted over a test's folder, where the system
// lets the test mount one: a destination that fills up.

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace recovery {

class SmallTarget {
public:
    SmallTarget(const std::filesystem::path& where, const std::string& size) : where_(where)
    {
        std::filesystem::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallTarget()
    {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallTarget(const SmallTarget&) = delete;
    SmallTarget& operator=(const SmallTarget&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace recovery
