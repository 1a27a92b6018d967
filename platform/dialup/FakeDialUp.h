#pragma once

// A scripted phonebook for tests: entries, active connections, the outcome
// of each dial, and a record of every call. Safe to use from several
// threads; the dial hook runs outside the fake's own lock.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialup/DialUpService.h"

namespace platform::dialup {

class FakeDialUp final : public DialUpService {
public:
    // Every call answers kServiceMissing, as without NetworkManager.
    void setMissing(bool missing);
    void addEntry(const std::string& name);
    // Makes the entry active, as if connected by other means.
    void connect(const std::string& name);
    void disconnect(const std::string& name);
    // What dialling the entry answers; 0 (the default) connects it. A failed
    // dial may still hand out a handle that the caller must hang up.
    void setDialResult(const std::string& name, int error, bool leavesHandle = false);
    // Runs inside dial() before it answers, e.g. to hold a dial open.
    void setDialHook(std::function<void(const std::string& name)> hook);

    // The calls so far: "entries", "active", "check NAME", "dial NAME", "hangup HANDLE".
    std::vector<std::string> calls() const;
    void clearCalls();

    int listEntries(std::vector<std::string>& names) override;
    int listActive(std::vector<ActiveConnection>& connections) override;
    int checkEntry(const std::string& name) override;
    int dial(const std::string& name, std::string& handle, const DialProgress& progress) override;
    int hangUp(const std::string& handle) override;

private:
    void record(std::string call);
    bool hasEntry(const std::string& name) const;

    mutable std::mutex mutex_;
    bool missing_ = false;
    std::vector<std::string> entries_;
    std::vector<ActiveConnection> active_;
    struct DialResult {
        int error = 0;
        bool leavesHandle = false;
    };
    std::map<std::string, DialResult> dialResults_;
    std::function<void(const std::string&)> dialHook_;
    std::vector<std::string> calls_;
    int nextHandle_ = 1;
};

}  // namespace platform::dialup
