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

// A window manager (openbox) on the display, without any panel and so without
// a system tray: a bare desktop. running() once it manages the screen.
class WindowManager {
public:
    explicit WindowManager(const std::string& display);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return running_; }

private:
    pid_t pid_ = -1;
    bool running_ = false;
};

// A window the window manager manages, as it shows it.
struct ManagedWindow {
    std::uint32_t id = 0;
    std::string title;
    std::uint32_t transientFor = 0;  // 0: none
    bool minimized = false;          // iconic
    int x = 0, y = 0, width = 0, height = 0;  // its frame on the screen
};

// The windows the manager manages, bottom to top.
std::vector<ManagedWindow> managedWindows(const std::string& display);
// The first of them whose title holds the text; nullptr when none does.
const ManagedWindow* findManaged(const std::vector<ManagedWindow>& windows, const std::string& title);
// How far apart the two windows' centres lie, in pixels, on the farther axis.
int centreOffset(const ManagedWindow& a, const ManagedWindow& b);
// "title at x,y widthxheight", for a failure's message.
std::string describe(const ManagedWindow& window);
// Asks the manager to bring the window up and give it the keyboard, as a
// pager or task bar does (a minimized one is restored).
void activateManaged(const std::string& display, std::uint32_t window);
// Asks the manager to close the window, as its close button does.
void closeManaged(const std::string& display, std::uint32_t window);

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
