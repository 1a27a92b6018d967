#pragma once

// The dial-up entry a task needs connected before its run. One manager
// serves the whole program; runs on several worker threads share it, so
// the steps of one run (set the entry, test it, dial, test again) happen
// as one operation: one run's turn at a time. Nothing waits for that turn
// but another dial: the entry and connection handle are published under a
// short lock of their own, so queries from the main thread (EntryName,
// ConnectionHandle, IsConnected, HangUp, SetEntryName) never wait for a
// dial, and the handlers run with no lock held.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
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

    // Set these before the manager is shared. The handlers run with no
    // lock held (OnTimeout on the main thread); during a dial they run in
    // that dial's turn, so they may query the manager but must not dial.
    bool DialAsync = false;  // report dial progress through OnConnecting
    TOnConnectingEvent OnConnecting;
    TOnErrorEvent OnError;
    TNotifyEvent OnTimeout;

    // Any thread; none of these waits for a dial under way.
    // Takes the name only when the phonebook has it; else the entry stays.
    void SetEntryName(const std::string& name);
    std::string EntryName() const;
    std::string ConnectionHandle() const;
    bool IsConnected();
    void HangUp();
    // Dials the entry set, in its own turn: waits while a run dials.
    void Dial();

    // The whole dial-up step of a run, in one turn: takes the entry;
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
    // The entry and the handle of its connection, published together.
    struct State {
        std::string entry;
        std::string handle;  // empty: none found
    };
    // One dial at a time; held across a run's whole step, but by no query.
    class DialTurn {
    public:
        explicit DialTurn(std::binary_semaphore& turn) : turn_(turn) { turn_.acquire(); }
        ~DialTurn() { turn_.release(); }
        DialTurn(const DialTurn&) = delete;
        DialTurn& operator=(const DialTurn&) = delete;

    private:
        std::binary_semaphore& turn_;
    };

    State state() const;
    void publish(State state);
    void publishHandle(const std::string& entry, std::string handle);
    bool getDialParams(const std::string& name);
    std::string findConnectionHandle(const std::string& entry);
    bool isConnected(const std::string& entry);
    void setEntryName(const std::string& name);
    void dial(const std::string& entry);
    void raiseError(int error);
    void enableTimer(bool enabled);

    platform::dialup::DialUpService& service_;
    std::binary_semaphore dialTurn_{1};
    mutable std::mutex stateMutex_;  // held only to copy the state
    State state_;
    std::atomic<int> timeout_{0};
    std::atomic<int> tickCount_{0};
    std::shared_ptr<TTaskTimer> timer_;  // lives on the main thread
};

// The entry names of the active connections.
void GetActiveConnectionNames(platform::dialup::DialUpService& service, std::vector<std::string>& list);
// True when a connection of exactly that name is active.
bool IsEntryConnected(platform::dialup::DialUpService& service, const std::string& name);
// Every entry of the phonebook, in the service's order, for the dialogs.
// False (and no entry) when the phonebook could not be listed, which a
// dialog must not take for an empty one.
bool GetRasPhonebookEntries(platform::dialup::DialUpService& service, std::vector<std::string>& strings);
