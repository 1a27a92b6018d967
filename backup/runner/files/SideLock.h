#pragma once

// A lock file a run holds in a folder for as long as it runs: a second run
// (another process) that asks for it while it is held is told so at once.
// The file goes when the lock is let go; one a killed run left behind is
// taken over, since the system let go of its lock with the process.

#include <string>
#include <system_error>

#include "platform/core/UniqueFd.h"

class TSideLock {
public:
    enum class Outcome { Held, HeldElsewhere, Failed };

    TSideLock() = default;
    ~TSideLock() { Release(); }
    TSideLock(const TSideLock&) = delete;
    TSideLock& operator=(const TSideLock&) = delete;

    // `folder`: a descriptor of the folder the lock lies in (kept as a copy
    // of its own); `name`: the lock file's name there, one component.
    Outcome Take(int folder, const std::string& name);
    bool Held() const { return static_cast<bool>(lock_); }
    // Why Take failed.
    const std::error_code& Error() const { return error_; }
    // Removes the file and lets go of it.
    void Release();

private:
    platform::UniqueFd folder_;
    platform::UniqueFd lock_;
    std::string name_;
    std::error_code error_;
};
