/*
 * Plays the dial-up service from lists in memory, which the setters fill and the service calls
 * read or change. A service call is recorded before the missing check, so one answered with
 * kServiceMissing still shows in calls(). One mutex guards the state; dial() lets go of it around
 * the hook and the progress callback.
 */
#include "platform/dialup/FakeDialUp.h"

#include <algorithm>

namespace platform::dialup {

void FakeDialUp::setMissing(bool missing)
{
    std::lock_guard lock(mutex_);
    missing_ = missing;
}

void FakeDialUp::addEntry(const std::string& name)
{
    std::lock_guard lock(mutex_);
    entries_.push_back(name);
}

void FakeDialUp::connect(const std::string& name)
{
    std::lock_guard lock(mutex_);
    // The counter is shared with dial() and never goes back, so no two handles are alike:
    // "/active/1", then "/active/2".
    active_.push_back({name, "/active/" + std::to_string(nextHandle_++)});
}

void FakeDialUp::disconnect(const std::string& name)
{
    std::lock_guard lock(mutex_);
    // Drops every connection of that name, where hangUp() goes by the handle.
    std::erase_if(active_, [&](const ActiveConnection& c) { return c.name == name; });
}

void FakeDialUp::setDialResult(const std::string& name, int error, bool leavesHandle)
{
    std::lock_guard lock(mutex_);
    dialResults_[name] = DialResult{error, leavesHandle};
}

void FakeDialUp::setDialHook(std::function<void(const std::string&)> hook)
{
    std::lock_guard lock(mutex_);
    dialHook_ = std::move(hook);
}

std::vector<std::string> FakeDialUp::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeDialUp::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Takes no lock: the caller already holds mutex_, which can't be locked twice by one thread. The
// same goes for hasEntry().
void FakeDialUp::record(std::string call)
{
    calls_.push_back(std::move(call));
}

bool FakeDialUp::hasEntry(const std::string& name) const
{
    return std::find(entries_.begin(), entries_.end(), name) != entries_.end();
}

int FakeDialUp::listEntries(std::vector<std::string>& names)
{
    std::lock_guard lock(mutex_);
    record("entries");
    names.clear();
    if (missing_) return kServiceMissing;
    names = entries_;
    return 0;
}

int FakeDialUp::listActive(std::vector<ActiveConnection>& connections)
{
    std::lock_guard lock(mutex_);
    record("active");
    connections.clear();
    if (missing_) return kServiceMissing;
    connections = active_;
    return 0;
}

int FakeDialUp::checkEntry(const std::string& name)
{
    std::lock_guard lock(mutex_);
    record("check " + name);
    if (missing_) return kServiceMissing;
    return hasEntry(name) ? 0 : kEntryNotFound;
}

int FakeDialUp::dial(const std::string& name, std::string& handle, const DialProgress& progress)
{
    handle.clear();
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        record("dial " + name);
        if (missing_) return kServiceMissing;
        // A copy, so the hook can run unlocked even if setDialHook() replaces it meanwhile.
        hook = dialHook_;
    }
    if (hook) hook(name);
    int result = 0;
    {
        std::lock_guard lock(mutex_);
        // Looked up after the hook, so entries and results the hook sets count for this very dial.
        const auto scripted = dialResults_.find(name);
        const DialResult outcome = scripted != dialResults_.end() ? scripted->second : DialResult{};
        // A missing entry outranks the script: a result of 0 set for an unknown name still gives
        // kEntryNotFound.
        result = hasEntry(name) ? outcome.error : kEntryNotFound;
        if (result == 0) {
            handle = "/active/" + std::to_string(nextHandle_++);
            active_.push_back({name, handle});
        } else if (outcome.leavesHandle) {
            handle = "/half/" + std::to_string(nextHandle_++);
        }
    }
    // Called with the lock released, so the callback may use the fake itself.
    if (progress) progress(result == 0 ? kDialConnected : kDialDisconnected, result);
    return result;
}

int FakeDialUp::hangUp(const std::string& handle)
{
    std::lock_guard lock(mutex_);
    record("hangup " + handle);
    if (missing_) return kServiceMissing;
    // The size before tells whether the handle matched anything.
    const auto before = active_.size();
    std::erase_if(active_, [&](const ActiveConnection& c) { return c.handle == handle; });
    return active_.size() < before ? 0 : kEntryNotFound;
}

}  // namespace platform::dialup
