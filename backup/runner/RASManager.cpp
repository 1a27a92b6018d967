/*
 * Connects, watches and hangs up one dial-up entry through the service, for several threads
 * sharing one manager. Public methods that touch the entry or handle take the mutex and call
 * lower-case counterparts, which expect it to be held already. Whether an entry is connected is
 * read afresh from the service's list of active connections, not remembered. A successful dial
 * resets the tick count and starts the timer, whose ticks use only atomics and so need no lock.
 */
#include "backup/runner/RASManager.h"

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
    // The mutex is not recursive, so code under it must call the lower-case setEntryName and never
    // the public one.
    std::lock_guard lock(mutex_);
    setEntryName(name);
}

std::string TRASManager::EntryName() const
{
    std::lock_guard lock(mutex_);
    return entryName_;
}

std::string TRASManager::ConnectionHandle() const
{
    std::lock_guard lock(mutex_);
    return connectionHandle_;
}

bool TRASManager::IsConnected()
{
    std::lock_guard lock(mutex_);
    return isConnected();
}

void TRASManager::Dial()
{
    std::lock_guard lock(mutex_);
    dial();
}

void TRASManager::HangUp()
{
    std::lock_guard lock(mutex_);
    // Besides testing the connection, this looks up a missing handle, so a connection the manager
    // did not dial itself can be hung up too.
    if (!isConnected()) return;
    if (!connectionHandle_.empty()) service_.hangUp(connectionHandle_);
    enableTimer(false);
}

TRASManager::TRunDialResult TRASManager::ConnectForRun(const std::string& entry,
                                                       const std::function<void()>& beforeDial)
{
    std::lock_guard lock(mutex_);
    setEntryName(entry);
    // setEntryName keeps the old name when the phonebook check fails, so this comparison tells
    // whether the requested entry was accepted.
    const bool entryTaken = entryName_ == entry;
    // A refused entry is still looked for by its own name among the active connections, because
    // isConnected would test the previous entry.
    if (entryTaken ? isConnected() : IsEntryConnected(service_, entry)) return TRunDialResult::AlreadyConnected;
    if (beforeDial) beforeDial();
    if (entryTaken) dial();
    // Asked of the service again, since dial returns nothing; a refused entry was not dialled and
    // normally ends as NotConnected.
    return IsEntryConnected(service_, entry) ? TRunDialResult::Connected : TRunDialResult::NotConnected;
}

void TRASManager::SetTimeout(int seconds)
{
    // A refused value leaves the earlier timeout in force.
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
    // Swapping the timeout to 0 makes it fire once: with 3 seconds, ticks 1 and 2 pass, tick 3
    // stores 0 and calls OnTimeout, and tick 4 reads 0. A later connection has no timeout until
    // SetTimeout is called again.
    if (timeout > 0 && ticks >= timeout && timeout_.compare_exchange_strong(timeout, 0) && OnTimeout) OnTimeout(*this);
}

bool TRASManager::TimerEnabled() const
{
    return timer_->Enabled();
}

bool TRASManager::getDialParams(const std::string& name)
{
    const int error = service_.checkEntry(name);
    if (error != 0) raiseError(error);
    return error == 0;
}

void TRASManager::findConnectionHandle()
{
    // Cleared first, so a failed listing or an absent entry leaves an empty handle instead of a
    // stale one.
    connectionHandle_.clear();
    std::vector<ActiveConnection> active;
    if (service_.listActive(active) != 0) return;
    for (const ActiveConnection& connection : active)
        if (connection.name == entryName_) connectionHandle_ = connection.handle;
}

bool TRASManager::isConnected()
{
    const bool connected = IsEntryConnected(service_, entryName_);
    // The service is searched only while no handle is known; a handle already held is kept.
    if (connected && connectionHandle_.empty()) findConnectionHandle();
    return connected;
}

void TRASManager::setEntryName(const std::string& name)
{
    // An unknown name changes neither the entry nor its handle; getDialParams has already reported
    // the error.
    if (!getDialParams(name)) return;
    entryName_ = name;
    findConnectionHandle();
}

void TRASManager::dial()
{
    // Returning here also leaves the tick count of an existing connection running.
    if (isConnected()) return;
    if (getDialParams(entryName_)) {
        platform::dialup::DialProgress progress;
        // Without DialAsync the progress function stays empty, and an error shows only through the
        // check after the dial.
        if (DialAsync)
            progress = [this](int state, int error) {
                if (OnConnecting) OnConnecting(*this, kRasDialEvent, state, error);
                if (error != 0) raiseError(error);
            };
        std::string handle;
        const int result = service_.dial(entryName_, handle, progress);
        connectionHandle_ = handle;
        // Success is judged by the list of active connections, not by the dial's result code.
        if (!IsEntryConnected(service_, entryName_)) {
            // Whatever the failed dial left behind is released.
            if (!connectionHandle_.empty()) service_.hangUp(connectionHandle_);
            connectionHandle_.clear();
            raiseError(result);
        }
    }
    if (IsEntryConnected(service_, entryName_)) {
        tickCount_ = 0;
        enableTimer(true);
    }
}

void TRASManager::raiseError(int error)
{
    if (OnError) OnError(*this, error);
}

// The change is posted, so TimerEnabled may still give the old state right after this returns.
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
    // A failed listing gives an empty list, which IsEntryConnected reads as not connected.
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

void GetRasPhonebookEntries(DialUpService& service, std::vector<std::string>& strings)
{
    strings.clear();
    // Whatever a failed call had already added is dropped.
    if (service.listEntries(strings) != 0) strings.clear();
}
