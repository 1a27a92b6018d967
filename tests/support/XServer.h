#pragma once

// A private X server for tests (Xvfb, which tells its display number through
// -displayfd) and key presses sent to it through the XTEST extension, as a
// user's keyboard would.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace fwtest {

class XvfbServer {
public:
    // Starts the server; display() is empty when Xvfb is missing or fails.
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }  // ":5"

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A client of its own on the display that presses keys by keysym.
class XTestKeyboard {
public:
    explicit XTestKeyboard(const std::string& display);
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool connected() const { return conn_ != nullptr; }
    // Presses the modifiers (keysyms) in order, taps the key, releases them.
    void tap(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers = {});
    // Taps Caps Lock, switching it.
    void toggleCapsLock();
    // Gives the keyboard to the topmost window on the screen, as a window
    // manager does with a window it maps; false when none is shown. Without
    // one the keys follow the pointer, which a window need not be under.
    bool focusTopWindow();
    // Asks the topmost shown window to close, as a window manager's close
    // button does (WM_DELETE_WINDOW); false when none is shown.
    bool closeTopWindow();
    // The focus, the pointer and the shown windows, for a failure's message.
    std::string describe();
    // Grabs a key on the root window as another program would; false when refused.
    bool grabAsAnotherClient(std::uint32_t keysym, std::uint16_t modifierMask);

private:
    std::uint8_t keycode(std::uint32_t keysym) const;
    void send(std::uint8_t type, std::uint8_t keycode);

    xcb_connection_t* conn_ = nullptr;
    std::uint32_t root_ = 0;
};

}  // namespace fwtest
