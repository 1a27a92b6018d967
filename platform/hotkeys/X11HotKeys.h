#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/hotkeys/VirtualKeys.h"

namespace platform::hotkeys {

class X11HotKeys : public GlobalHotKeys {
public:
    // Connects to the display ($DISPLAY when none is named).
    explicit X11HotKeys(const char* display = nullptr);
    ~X11HotKeys() override;
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    bool isSupported() const override;
    bool registerHotKey(int id, unsigned modifiers, std::uint16_t virtualKey) override;
    void unregisterHotKey(int id) override;
    bool probeHotKey(unsigned modifiers, std::uint16_t virtualKey) override;
    void setSuspended(bool suspended) override;

    // Reads what the server sent (the socket notifier calls it).
    void readEvents();

private:
    struct Connection;
    struct Grab {
        unsigned modifiers = 0;
        std::uint16_t virtualKey = 0;
        std::uint16_t mask = 0;
        std::vector<std::uint8_t> keycodes;
    };

    void readNumLock();
    std::vector<std::uint16_t> lockCombinations() const;
    bool makeGrab(unsigned modifiers, std::uint16_t virtualKey, Grab& grab);
    bool grab(const Grab& grab);
    void ungrab(const Grab& grab);
    bool heldByUs(const Grab& wanted, int exceptId) const;
    void regrabAll();

    std::unique_ptr<Connection> x_;  // none: unsupported
    std::map<int, Grab> grabs_;  // registered; grabbed on the server unless suspended
    bool suspended_ = false;
};

}  // namespace platform::hotkeys
