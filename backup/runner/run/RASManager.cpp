/*
 * Dials a phonebook entry through the dial-up service and times the connection it makes. Whether
 * an entry is connected is asked of the service anew each time; the state kept here only holds the
 * current entry and the handle that HangUp needs. Public calls that dial take the turn first and
 * then use the private lower-case methods, which take none, because the semaphore would block a
 * second acquire on the same thread. A dial that ends connected restarts the tick count and turns
 * on the timer, whose ticks lead to OnTimeout.
 */
#include "backup/runner/run/RASManager.h"

#include "backup/model/TaskTimer.h"
#include "platform/core/MainThread.h"
#include "platform/ui/MessageBox.h"

using platform::dialup::ActiveConnection;
using platform::dialup::DialUpService;

TRASManager::TRASManager(DialUpService& service) : service_(service), timer_(std::make_shared<TTaskTimer>())
{
    timer_->SetInterval(1000);
    timer_->SetOnTimer([this] { TimerTick(); });
}

TRASManager::~TRASManager() = default;

void TRASManager::SetEntryName(const std::string& name)
{
    setEntryName(name);
}

std::string TRASManager::EntryName() const
{
    return state().entry;
}

std::string TRASManager::ConnectionHandle() const
{
    return state().handle;
}

bool TRASManager::IsConnected()
{
    return isConnected(state().entry);
}

void TRASManager::Dial()
{
    DialTurn turn(dialTurn_);
    dial(state().entry);
}

void TRASManager::HangUp()
{
    const std::string entry = state().entry;
    if (!isConnected(entry)) return;
    // Read again, since isConnected may just have filled in the handle. If another entry was set
    // meanwhile, the handle is that entry's and must not be hung up.
    const State current = state();
    if (current.entry == entry && !current.handle.empty()) service_.hangUp(current.handle);
    enableTimer(false);
}

TRASManager::TRunDialResult TRASManager::ConnectForRun(const std::string& entry,
                                                       const std::function<void()>& beforeDial)
{
    DialTurn turn(dialTurn_);
    setEntryName(entry);
    // setEntryName leaves the state alone when the entry check fails. With "A" set and an unknown
    // "B" asked for, the state still says "A", so nothing is dialled and the answer comes from the
    // active connections alone.
    const bool entryTaken = state().entry == entry;
    if (entryTaken ? isConnected(entry) : IsEntryConnected(service_, entry)) return TRunDialResult::AlreadyConnected;
    if (beforeDial) beforeDial();
    if (entryTaken) dial(entry);
    return IsEntryConnected(service_, entry) ? TRunDialResult::Connected : TRunDialResult::NotConnected;
}

void TRASManager::SetTimeout(int seconds)
{
    if (seconds < 0) {
        platform::ui::showMessage("Error", "RASManager: Invalid Timeout value (0..MaxInt)",
                                  platform::ui::MessageIcon::Error, platform::ui::MessageButtons::Ok);
        return;
    }
    timeout_ = seconds;
}

void TRASManager::TimerTick()
{
    const int ticks = ++tickCount_;
    int timeout = timeout_.load();
    // Swapping the timeout to 0 makes it fire once: with 30, ticks 1 to 29 pass, tick 30 fires,
    // and later ticks see 0. If SetTimeout stores a different value after the load, the exchange
    // fails and the new value stays.
    if (timeout > 0 && ticks >= timeout && timeout_.compare_exchange_strong(timeout, 0) && OnTimeout) OnTimeout(*this);
}

bool TRASManager::TimerEnabled() const
{
    return timer_->Enabled();
}

TRASManager::State TRASManager::state() const
{
    std::lock_guard lock(stateMutex_);
    return state_;
}

void TRASManager::publish(State state)
{
    std::lock_guard lock(stateMutex_);
    state_ = std::move(state);
}

void TRASManager::publishHandle(const std::string& entry, std::string handle)
{
    // The main thread may have set another entry meanwhile; its handle stays.
    std::lock_guard lock(stateMutex_);
    if (state_.entry == entry) state_.handle = std::move(handle);
}

bool TRASManager::getDialParams(const std::string& name)
{
    const int error = service_.checkEntry(name);
    if (error != 0) raiseError(error);
    return error == 0;
}

std::string TRASManager::findConnectionHandle(const std::string& entry)
{
    std::string handle;
    std::vector<ActiveConnection> active;
    // A failed listing gives the same empty handle as no match.
    if (service_.listActive(active) != 0) return handle;
    for (const ActiveConnection& connection : active)
        if (connection.name == entry) handle = connection.handle;
    return handle;
}

bool TRASManager::isConnected(const std::string& entry)
{
    const bool connected = IsEntryConnected(service_, entry);
    // The lookup runs only while no handle is kept, so a known one is not refreshed here.
    if (connected && state().handle.empty()) publishHandle(entry, findConnectionHandle(entry));
    return connected;
}

void TRASManager::setEntryName(const std::string& name)
{
    if (!getDialParams(name)) return;
    publish({name, findConnectionHandle(name)});
}

void TRASManager::dial(const std::string& entry)
{
    // Leaves the tick count of a connection already up running on.
    if (isConnected(entry)) return;
    if (getDialParams(entry)) {
        platform::dialup::DialProgress progress;
        if (DialAsync)
            progress = [this](int state, int error) {
                if (OnConnecting) OnConnecting(*this, kRasDialEvent, state, error);
                if (error != 0) raiseError(error);
            };
        std::string handle;
        const int result = service_.dial(entry, handle, progress);
        // The active connections decide success, not the dial's result, which only serves the
        // error report.
        if (IsEntryConnected(service_, entry)) {
            publishHandle(entry, handle);
        } else {
            // Whatever the failed dial left behind is released.
            if (!handle.empty()) service_.hangUp(handle);
            publishHandle(entry, {});
            raiseError(result);
        }
    }
    if (IsEntryConnected(service_, entry)) {
        tickCount_ = 0;
        enableTimer(true);
    }
}

void TRASManager::raiseError(int error)
{
    if (OnError) OnError(*this, error);
}

void TRASManager::enableTimer(bool enabled)
{
    // The timer belongs to the main thread; it may already be gone when the
    // call gets there at program end.
    platform::postToMainThread([timer = std::weak_ptr<TTaskTimer>(timer_), enabled] {
        if (const auto alive = timer.lock()) alive->SetEnabled(enabled);
    });
}

void GetActiveConnectionNames(DialUpService& service, std::vector<std::string>& list)
{
    list.clear();
    std::vector<ActiveConnection> active;
    // A failed listing looks like no connections, so IsEntryConnected then answers false.
    if (service.listActive(active) != 0) return;
    for (ActiveConnection& connection : active) list.push_back(std::move(connection.name));
}

bool IsEntryConnected(DialUpService& service, const std::string& name)
{
    std::vector<std::string> names;
    GetActiveConnectionNames(service, names);
    for (const std::string& active : names)
        if (active == name) return true;
    return false;
}

bool GetRasPhonebookEntries(DialUpService& service, std::vector<std::string>& strings)
{
    strings.clear();
    if (service.listEntries(strings) == 0) return true;
    // Drops whatever a failed listing had already added.
    strings.clear();
    return false;
}
