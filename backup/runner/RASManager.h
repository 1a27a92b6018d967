#pragma once

// The dial-up entry a task needs connected before its run. One manager
// serves the whole program; runs on several worker threads share it, so
// the steps of one run (set the entry, test it, dial, test again) happen
// as one operation under the manager's lock. The main thread's timer
// counts the seconds of a connection without taking that lock.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialup/DialUpService.h"

class TTaskTimer;

// The message number that dial progress reports carry.
inline constexpr int kRasDialEvent = 0xCCCD;

class TRASManager {
public:
    using TOnConnectingEvent = std::function<void(TRASManager& sender, int message, int state, int error)>;
    using TOnErrorEvent = std::function<void(TRASManager& sender, int error)>;
    using TNotifyEvent = std::function<void(TRASManager& sender)>;

    enum class TRunDialResult { AlreadyConnected, Connected, NotConnected };

    // Made on the main thread, where its timer runs. The service is not owned.
    explicit TRASManager(platform::dialup::DialUpService& service);
    ~TRASManager();
    TRASManager(const TRASManager&) = delete;
    TRASManager& operator=(const TRASManager&) = delete;

    // Set these before the manager is shared. The handlers run under the
    // manager's lock (OnTimeout on the main thread) and must not call back
    // into it.
    bool DialAsync = false;  // report dial progress through OnConnecting
    TOnConnectingEvent OnConnecting;
    TOnErrorEvent OnError;
    TNotifyEvent OnTimeout;

    // Each of these holds the lock for its own length. Not for the main
    // thread while runs may dial: a dial can take long.
    // Takes the name only when the phonebook has it; else the entry stays.
    void SetEntryName(const std::string& name);
    std::string EntryName() const;
    std::string ConnectionHandle() const;
    bool IsConnected();
    void Dial();
    void HangUp();

    // The whole dial-up step of a run, under one lock: takes the entry;
    // answers AlreadyConnected when it is connected; otherwise calls
    // `beforeDial`, dials and answers whether the entry is connected then.
    // An entry the phonebook lacks is never confused with the entry set
    // before, so a run never dials another run's entry.
    TRunDialResult ConnectForRun(const std::string& entry, const std::function<void()>& beforeDial);

    // Seconds of connection after which OnTimeout fires once; 0: never.
    // A negative value is refused with an error box. Main thread.
    int Timeout() const { return timeout_.load(); }
    void SetTimeout(int seconds);
    int TickCount() const { return tickCount_.load(); }
    // The timer's one-second step; main thread.
    void TimerTick();
    bool TimerEnabled() const;

private:
    bool getDialParams(const std::string& name);
    void findConnectionHandle();
    bool isConnected();
    void setEntryName(const std::string& name);
    void dial();
    void raiseError(int error);
    void enableTimer(bool enabled);

    platform::dialup::DialUpService& service_;
    mutable std::mutex mutex_;
    std::string entryName_;
    std::string connectionHandle_;  // empty: none found
    std::atomic<int> timeout_{0};
    std::atomic<int> tickCount_{0};
    std::shared_ptr<TTaskTimer> timer_;  // lives on the main thread
};

// The entry names of the active connections.
void GetActiveConnectionNames(platform::dialup::DialUpService& service, std::vector<std::string>& list);
// True when a connection of exactly that name is active.
bool IsEntryConnected(platform::dialup::DialUpService& service, const std::string& name);
// Every entry of the phonebook, in the service's order, for the dialogs.
void GetRasPhonebookEntries(platform::dialup::DialUpService& service, std::vector<std::string>& strings);
