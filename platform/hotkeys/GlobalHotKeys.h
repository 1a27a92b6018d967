#pragma once

// System-wide hot keys: a key with modifiers, registered under an
// identifier, reaches the program whichever window has the focus. Keys are
// given as Windows virtual-key codes with the MOD_* modifier bits, the form
// the programs store. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::hotkeys {

inline constexpr unsigned kModAlt = 0x0001;
inline constexpr unsigned kModControl = 0x0002;
inline constexpr unsigned kModShift = 0x0004;

class GlobalHotKeys {
public:
    virtual ~GlobalHotKeys() = default;

    // False where the desktop offers no global hot keys (no X display).
    virtual bool isSupported() const = 0;
    // False when the key is taken (by another program or under another
    // identifier of ours), unknown, or hot keys are unsupported. An
    // identifier registered again replaces its key.
    virtual bool registerHotKey(int id, unsigned modifiers, std::uint16_t virtualKey) = 0;
    virtual void unregisterHotKey(int id) = 0;
    // Whether registerHotKey would succeed now; leaves every registration as it is.
    virtual bool probeHotKey(unsigned modifiers, std::uint16_t virtualKey) = 0;
    // While suspended, no registered key fires and every key press reaches
    // the focused window (a box where the user types a hot key). The
    // registrations stay, still refuse their keys to other identifiers, and
    // take their keys again on resuming; one another program took meanwhile
    // is dropped.
    virtual void setSuspended(bool suspended) = 0;

    // Called on the main thread with the identifier of a pressed hot key.
    void setHandler(std::function<void(int id)> handler) { handler_ = std::move(handler); }

protected:
    void pressed(int id) const
    {
        if (handler_) handler_(id);
    }

private:
    std::function<void(int)> handler_;
};

// The X11 implementation on a connection of its own to $DISPLAY (or the
// display named); unsupported, with one line on standard error, without one.
std::unique_ptr<GlobalHotKeys> makeGlobalHotKeys(const char* display = nullptr);

}  // namespace platform::hotkeys
