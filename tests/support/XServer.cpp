/*
 * Gives tests an X display of their own and the means to act on it from outside the program's
 * toolkit. The server class starts Xvfb and learns its display name, which the other parts take to
 * connect; the manager class runs openbox there, and both end their process on destruction. The
 * free functions open a short connection per call, to read the managed windows or to send the
 * manager a request. The keyboard class keeps one connection for its lifetime and fakes key
 * events, sets the focus and grabs keys through it. Requests are buffered by xcb, so several
 * functions end with a round trip that makes the server handle them first.
 */
#include "tests/support/XServer.h"

#include <X11/keysym.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

extern char** environ;

namespace fwtest {

XvfbServer::XvfbServer()
{
    int fds[2];
    // Close-on-exec keeps both ends out of started programs; the child gets the write end only
    // through the duplicate made below.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's copy of the write end under a fixed number, without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"),       const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-nolisten"),  const_cast<char*>("tcp"),        const_cast<char*>("-screen"),
                    const_cast<char*>("0"),          const_cast<char*>("1280x800x24"), nullptr};
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
    // With our write end closed next, an early exit of Xvfb ends the reading loop at once instead
    // of after the poll's time limit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        return;
    }
    // Xvfb writes its number and a newline once it takes connections, so reading it also waits for
    // readiness: "99" and a newline give ":99". The 10 s limit applies to each byte anew. If
    // nothing arrives, display_ is not set.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer()
{
    // The check matters beyond a failed start: kill() with -1 signals every process it may reach,
    // and with 0 the whole process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child, so no zombie stays behind and the server is gone when this returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

namespace {

// A short-lived connection of its own.
class Connection {
public:
    explicit Connection(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr))
    {
        // xcb_connect() returns an object even on failure, and that has to be disconnected too. A
        // null conn_ then marks the failure, so get() must be checked before any other method is
        // used.
        if (xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            return;
        }
        // The root of the first screen, whatever screen the display name asks for.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    }
    ~Connection()
    {
        if (conn_) xcb_disconnect(conn_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return conn_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name) const
    {
        // The 0 makes the server create an atom it does not know yet, so a name can be looked up
        // before the window manager has used it. The reply is allocated by xcb and ours to free.
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    // The property's bytes; empty when it is missing.
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        // The first 0 keeps the property in place after reading. The length counts 4-byte units,
        // so up to 65536 * 4 = 262144 bytes are fetched. A property stored under another type also
        // comes back empty.
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, window, name, type, 0, 1 << 16), nullptr);
        std::string bytes;
        if (reply)
            bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));  // in bytes
        std::free(reply);
        return bytes;
    }

    std::vector<std::uint32_t> words(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        // For properties made of 32-bit items, such as window lists. Bytes beyond the last full
        // item are dropped: 10 bytes give 2 values.
        const std::string bytes = property(window, name, type);
        std::vector<std::uint32_t> values(bytes.size() / 4);
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace

WindowManager::WindowManager(const std::string& display)
{
    // Connecting first means no manager is started for a display that cannot be reached; the same
    // connection later watches for its arrival.
    Connection probe(display);
    if (!probe.get()) return;
    std::vector<std::string> environment;
    // The inherited DISPLAY is left out rather than followed by a second one, as which of two
    // entries wins is not certain.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0) environment.emplace_back(*entry);
    environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, which must not change or go away before
    // the spawn.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("openbox"), nullptr};
    const int rc = posix_spawnp(&pid_, "openbox", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return;
    }
    // Managing once it names its check window on the root.
    const xcb_atom_t check = probe.atom("_NET_SUPPORTING_WM_CHECK");
    // Up to 1000 looks 10 ms apart, so about 10 s. If the property never appears, running_ stays
    // unset while the process is still ours to end.
    for (int tries = 0; tries < 1000 && !running_; ++tries) {
        running_ = !probe.words(probe.root(), check, XCB_ATOM_WINDOW).empty();
        if (!running_) ::usleep(10000);
    }
}

WindowManager::~WindowManager()
{
    // Goes by pid_, not running_, so that a manager which started but did not announce itself in
    // time is ended as well.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::vector<ManagedWindow> managedWindows(const std::string& display)
{
    std::vector<ManagedWindow> windows;
    Connection conn(display);
    if (!conn.get()) return windows;
    const xcb_atom_t utf8 = conn.atom("UTF8_STRING");
    const xcb_atom_t wmState = conn.atom("WM_STATE");
    const xcb_atom_t frameExtents = conn.atom("_NET_FRAME_EXTENTS");
    // The manager lists its windows bottom to top, and the result keeps that order.
    for (const std::uint32_t id : conn.words(conn.root(), conn.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW)) {
        ManagedWindow window;
        window.id = id;
        window.title = conn.property(id, conn.atom("_NET_WM_NAME"), utf8);
        // Older or simpler clients set only the classic title property.
        if (window.title.empty()) window.title = conn.property(id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const std::vector<std::uint32_t> owner = conn.words(id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        window.transientFor = owner.empty() ? 0 : owner[0];
        const std::vector<std::uint32_t> state = conn.words(id, wmState, wmState);
        window.minimized = !state.empty() && state[0] == 3;  // IconicState
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), id), nullptr);
        // The manager may put a window inside a frame, and its geometry is then relative to that
        // frame. Translating its corner 0,0 gives the position on the root.
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            conn.get(), xcb_translate_coordinates(conn.get(), id, conn.root(), 0, 0), nullptr);
        // A window can vanish between the list and these requests; its replies are then null and
        // the rectangle is left as constructed.
        if (g && at) {
            // left, right, top, bottom
            std::vector<std::uint32_t> frame = conn.words(id, frameExtents, XCB_ATOM_CARDINAL);
            // Without the property the list is empty, and the zeros added here stand for no frame.
            frame.resize(4, 0);
            // Grows the client area to the outer frame. A client at 105,130 of 300x200 with
            // extents 5, 5, 25, 5 becomes 100,105 of 310x230.
            window.x = at->dst_x - static_cast<int>(frame[0]);
            window.y = at->dst_y - static_cast<int>(frame[2]);
            window.width = g->width + static_cast<int>(frame[0] + frame[1]);
            window.height = g->height + static_cast<int>(frame[2] + frame[3]);
        }
        std::free(g);
        std::free(at);
        windows.push_back(std::move(window));
    }
    return windows;
}

// Matches part of a title and returns the first hit, the lowest in stacking order for a list from
// managedWindows(). The pointer leads into the given vector and is valid only while that stays
// unchanged.
const ManagedWindow* findManaged(const std::vector<ManagedWindow>& windows, const std::string& title)
{
    for (const ManagedWindow& window : windows)
        if (window.title.find(title) != std::string::npos) return &window;
    return nullptr;
}

int centreOffset(const ManagedWindow& a, const ManagedWindow& b)
{
    // Doubled centres, so odd sizes round alike.
    const int dx = (a.x * 2 + a.width) - (b.x * 2 + b.width);
    const int dy = (a.y * 2 + a.height) - (b.y * 2 + b.height);
    // The larger of the two axes, halved and rounded up. Widths 101 and 100 at the same x have
    // doubled centres 1 apart, which gives (1 + 1) / 2 = 1, so even half a pixel counts.
    return (std::max(std::abs(dx), std::abs(dy)) + 1) / 2;
}

std::string describe(const ManagedWindow& window)
{
    return window.title + " at " + std::to_string(window.x) + "," + std::to_string(window.y) + " " +
           std::to_string(window.width) + "x" + std::to_string(window.height);
}

namespace {

// A request to the manager about one of its windows (EWMH root message).
void sendToManager(const std::string& display, std::uint32_t window, const char* type,
                   std::array<std::uint32_t, 2> data)
{
    Connection conn(display);
    if (!conn.get()) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = conn.atom(type);
    message.data.data32[0] = data[0];
    message.data.data32[1] = data[1];
    // Sent to the root with the substructure masks, which is where a window manager listens; the
    // window meant is named inside the message.
    xcb_send_event(conn.get(), 0, conn.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    // Waiting for a reply flushes the message and has the server process it before the connection
    // closes. The manager may still act on it later.
    std::free(xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
}

constexpr std::uint32_t kFromPager = 2;  // the user asked for it

}  // namespace

void activateManaged(const std::string& display, std::uint32_t window)
{
    // This message carries the source first and the time second; the close request below has them
    // the other way round.
    sendToManager(display, window, "_NET_ACTIVE_WINDOW", {kFromPager, XCB_CURRENT_TIME});
}

void closeManaged(const std::string& display, std::uint32_t window)
{
    sendToManager(display, window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, kFromPager});
}

XTestKeyboard::XTestKeyboard(const std::string& display)
{
    int screen = 0;
    conn_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(conn_)) {
        xcb_disconnect(conn_);
        // A null conn_ marks the failure for the destructor. The other methods use the connection
        // without looking.
        conn_ = nullptr;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
}

XTestKeyboard::~XTestKeyboard()
{
    if (conn_) xcb_disconnect(conn_);
}

std::uint8_t XTestKeyboard::keycode(std::uint32_t keysym) const
{
    // The key table is fetched anew on each call, so a changed keyboard mapping is followed. The
    // first key that carries the symbol is taken, and 0 means that no key does.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(conn_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const std::uint8_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    return code;
}

void XTestKeyboard::send(std::uint8_t type, std::uint8_t code)
{
    // Only queues the event; the caller has to flush or make a round trip.
    xcb_test_fake_input(conn_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XTestKeyboard::tap(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers)
{
    // Modifiers go down in the given order and come up in reverse, as from a hand: with Control
    // and Shift the sequence is Control, Shift, key down, key up, Shift, Control.
    for (std::uint32_t m : modifiers) send(XCB_KEY_PRESS, keycode(m));
    send(XCB_KEY_PRESS, keycode(keysym));
    send(XCB_KEY_RELEASE, keycode(keysym));
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) send(XCB_KEY_RELEASE, keycode(*it));
    // A round trip: the server has taken every event before this returns.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

void XTestKeyboard::toggleCapsLock()
{
    // The lock is state of the server, so it stays on for later key events until it is tapped
    // again.
    tap(XK_Caps_Lock);
}

namespace {

// The root's children that are shown, bottom to top.
std::vector<xcb_window_t> shownWindows(xcb_connection_t* conn, xcb_window_t root)
{
    std::vector<xcb_window_t> shown;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
    if (!tree) return shown;
    // The server returns children in stacking order, bottom first, which is why callers take
    // back() for the top window. The array is part of the reply and lives until tree is freed.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr);
        // Input-only windows can be mapped but show nothing, so they are passed over. A child
        // destroyed since the query has no attributes and is skipped.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            shown.push_back(children[i]);
        std::free(attributes);
    }
    std::free(tree);
    return shown;
}

}  // namespace

bool XTestKeyboard::focusTopWindow()
{
    const std::vector<xcb_window_t> shown = shownWindows(conn_, root_);
    if (shown.empty()) return false;
    // Should the window go away, the focus reverts to the pointer root, so keys then follow the
    // pointer instead of being lost.
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, shown.back(), XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    return true;
}

bool XTestKeyboard::closeTopWindow()
{
    const std::vector<xcb_window_t> shown = shownWindows(conn_, root_);
    if (shown.empty()) return false;
    const auto atom = [this](std::string_view name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    };
    // The usual polite request to close: the window's own client receives it and decides. The
    // connection stays open, so nobody is cut off as by a kill.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = shown.back();
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, shown.back(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A flush sends the request but does not wait, so true means that there was a window to ask,
    // not that it has closed.
    xcb_flush(conn_);
    return true;
}

// A line for failure messages. A part whose query gets no reply is left out, and windows are named
// by number, bottom to top.
std::string XTestKeyboard::describe()
{
    std::string text;
    if (xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)) {
        text += "focus " + std::to_string(focus->focus);
        std::free(focus);
    }
    if (xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr)) {
        text += ", pointer " + std::to_string(pointer->root_x) + "," + std::to_string(pointer->root_y);
        std::free(pointer);
    }
    text += ", shown windows:";
    for (const xcb_window_t window : shownWindows(conn_, root_)) {
        text += " " + std::to_string(window);
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr)) {
            text += " (" + std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) + "x" +
                    std::to_string(g->height) + ")";
            std::free(g);
        }
    }
    return text;
}

bool XTestKeyboard::grabAsAnotherClient(std::uint32_t keysym, std::uint16_t modifierMask)
{
    // The checked form lets xcb_request_check() wait for the server's verdict, which is an error
    // when another client already holds this key with these modifiers. The mask must match
    // exactly, so a grab without the lock bit does not fire while Caps Lock is on. The grab lasts
    // as long as this object's connection.
    const xcb_void_cookie_t cookie = xcb_grab_key_checked(conn_, 1, root_, modifierMask, keycode(keysym),
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    std::free(error);
    return error == nullptr;
}

}  // namespace fwtest
