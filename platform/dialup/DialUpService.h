#pragma once

// Dial-up connections: the named connection entries of the system's
// phonebook, which ones are active, and bringing one up or down. On Linux
// the phonebook is NetworkManager's list of connection profiles; where
// NetworkManager is absent every call answers kServiceMissing and does
// nothing.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::dialup {

// The answer of every call when the system has no dial-up service.
inline constexpr int kServiceMissing = -1;
// The phonebook holds no entry of that name.
inline constexpr int kEntryNotFound = 10;

// Progress states of a dial.
inline constexpr int kDialConnected = 0x2000;
inline constexpr int kDialDisconnected = 0x2001;

struct ActiveConnection {
    std::string name;    // the entry it was made from
    std::string handle;  // names this connection for hanging up; never empty
};

// state: one of the kDial* values; error: 0 or the dial's error code.
using DialProgress = std::function<void(int state, int error)>;

// Each call returns 0 or an error code. Entry names compare exactly.
class DialUpService {
public:
    virtual ~DialUpService() = default;

    // Every entry of the phonebook, in the service's order.
    virtual int listEntries(std::vector<std::string>& names) = 0;
    virtual int listActive(std::vector<ActiveConnection>& connections) = 0;
    // 0 when the phonebook holds the entry with what dialling it needs.
    virtual int checkEntry(const std::string& name) = 0;
    // Brings the entry up and waits for the outcome. `handle` receives the
    // new connection's handle, empty when none was made; `progress`, when
    // given, hears the states on the way.
    virtual int dial(const std::string& name, std::string& handle, const DialProgress& progress) = 0;
    virtual int hangUp(const std::string& handle) = 0;
};

// The system's service: NetworkManager through its command-line client.
std::unique_ptr<DialUpService> makeSystemDialUpService();

}  // namespace platform::dialup
