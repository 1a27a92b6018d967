// Global hot keys on X11: a passive key grab on the root window for every
// keycode of the key's keysym, under every combination of Caps Lock and Num
// Lock, on a connection of the program's own (whatever Qt itself uses).

#include "platform/hotkeys/X11HotKeys.h"

#include <QSocketNotifier>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace platform::hotkeys {

namespace {

// readEvents masks a key press with these bits, which strips Caps Lock, Num Lock and mouse button
// state. Control+Alt with Caps Lock on arrives as 4 + 8 + 2 = 14 and is compared as 12.
constexpr std::uint16_t kRelevantModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// A modifier mapped here must also be in kRelevantModifiers, or its grab would succeed and its
// presses would never match. Other bits are dropped.
std::uint16_t xModifiers(unsigned modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & kModShift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kModControl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kModAlt) mask |= XCB_MOD_MASK_1;
    return mask;
}

}  // namespace

struct X11HotKeys::Connection {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;
    std::uint16_t numLock = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection()
    {
        // The notifier watches the connection's descriptor, so it goes before xcb_disconnect
        // closes that descriptor. The symbol table was allocated on the connection and is freed
        // before it too.
        notifier.reset();
        if (symbols) xcb_key_symbols_free(symbols);
        if (conn) xcb_disconnect(conn);
    }
};

X11HotKeys::X11HotKeys(const char* display) : x_(std::make_unique<Connection>())
{
    const char* name = display ? display : std::getenv("DISPLAY");
    // An empty x_ is the mark of an unsupported instance, which isSupported reports and the public
    // calls test before they touch the connection.
    if (!name || !*name) {
        std::fputs("Vellumkeep: no X display, so global hot keys are not available.\n", stderr);
        x_.reset();
        return;
    }
    int screenNumber = 0;
    x_->conn = xcb_connect(name, &screenNumber);
    // xcb_connect reports failure through the connection's error state rather than a null pointer.
    // The reset still disconnects it, which also frees a failed connection.
    if (xcb_connection_has_error(x_->conn)) {
        std::fprintf(stderr, "Vellumkeep: cannot open X display %s, so global hot keys are not available.\n", name);
        x_.reset();
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x_->conn));
    // Steps to the screen chosen by the display name: ":0.1" gives screenNumber 1, so one step
    // from the first root.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    x_->root = it.data->root;
    x_->symbols = xcb_key_symbols_alloc(x_->conn);
    readNumLock();

    x_->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x_->conn), QSocketNotifier::Read);
    // The notifier is also the context object, so the connection to this lambda ends with it,
    // before x_ is gone.
    QObject::connect(x_->notifier.get(), &QSocketNotifier::activated, x_->notifier.get(), [this] { readEvents(); });
}

X11HotKeys::~X11HotKeys()
{
    if (!x_) return;
    // While suspended the server holds none of these grabs, so there is nothing to give back.
    if (!suspended_)
        for (const auto& [id, grab] : grabs_) ungrab(grab);
    xcb_flush(x_->conn);
}

bool X11HotKeys::isSupported() const
{
    return x_ != nullptr;
}

// Finds which modifier bit Num Lock sits on, since that differs between keyboard mappings. It
// stays 0 when no key carries Num Lock or the mapping cannot be read.
void X11HotKeys::readNumLock()
{
    x_->numLock = 0;
    const std::uint32_t numLockSym = XK_Num_Lock;
    xcb_keycode_t* numCodes = xcb_key_symbols_get_keycode(x_->symbols, numLockSym);
    if (!numCodes) return;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(x_->conn, xcb_get_modifier_mapping(x_->conn), nullptr);
    if (reply) {
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8; ++mod)
            for (int k = 0; k < perModifier; ++k) {
                // The reply is one flat table with perModifier keycodes for each of the eight
                // modifiers. With 4 per modifier, entries 16 to 19 belong to modifier 4, and a
                // match there gives 1 << 4 = 16.
                const xcb_keycode_t code = map[mod * perModifier + k];
                if (code == XCB_NO_SYMBOL) continue;
                for (const xcb_keycode_t* n = numCodes; *n != XCB_NO_SYMBOL; ++n)
                    if (*n == code) x_->numLock = static_cast<std::uint16_t>(1u << mod);
            }
        std::free(reply);
    }
    std::free(numCodes);
}

// A passive grab matches the modifier state exactly, so each lock state needs its own grab. With
// Num Lock on 16 the list is 0, 2, 16, 18; without it the last two would repeat the first two and
// are left out.
std::vector<std::uint16_t> X11HotKeys::lockCombinations() const
{
    std::vector<std::uint16_t> combos = {0, XCB_MOD_MASK_LOCK};
    if (x_->numLock) {
        combos.push_back(x_->numLock);
        combos.push_back(static_cast<std::uint16_t>(x_->numLock | XCB_MOD_MASK_LOCK));
    }
    return combos;
}

// Translates a key into server terms without grabbing it. The virtual key and modifiers are kept
// beside the result so that regrabAll can translate them again; false means the key has no keysym
// or no keycode in the current mapping.
bool X11HotKeys::makeGrab(unsigned modifiers, std::uint16_t virtualKey, Grab& grab)
{
    grab = {};
    grab.virtualKey = virtualKey;
    grab.modifiers = modifiers;
    grab.mask = xModifiers(modifiers);
    const std::uint32_t keysym = keysymForVirtualKey(virtualKey);
    if (keysym == 0) return false;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(x_->symbols, keysym);
    if (!codes) return false;
    for (const xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c)
        if (std::find(grab.keycodes.begin(), grab.keycodes.end(), *c) == grab.keycodes.end())
            grab.keycodes.push_back(*c);
    std::free(codes);
    return !grab.keycodes.empty();
}

// Sends the whole batch before checking it, so the requests do not wait for each other: two
// keycodes under four lock states make eight. The asynchronous modes keep keyboard and pointer
// events flowing while a grab is active.
bool X11HotKeys::grab(const Grab& grab)
{
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : grab.keycodes)
        for (std::uint16_t lock : lockCombinations())
            cookies.push_back(xcb_grab_key_checked(x_->conn, 1, x_->root, static_cast<std::uint16_t>(grab.mask | lock),
                                                   code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool ok = true;
    // The loop goes on after a refusal, because each request can have its own error to collect and
    // free.
    for (xcb_void_cookie_t cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(x_->conn, cookie)) {
            ok = false;  // BadAccess: another client holds the combination
            std::free(error);
        }
    // A refused key keeps none of its grabs. The ones that were ours to
    // take are released; releasing a combination another client holds does
    // nothing to that client's grab.
    if (!ok) ungrab(grab);
    return ok;
}

// The combinations are worked out again from the current numLock, so it must still have the value
// it had when the grab was made.
void X11HotKeys::ungrab(const Grab& grab)
{
    for (xcb_keycode_t code : grab.keycodes)
        for (std::uint16_t lock : lockCombinations())
            xcb_ungrab_key(x_->conn, code, x_->root, static_cast<std::uint16_t>(grab.mask | lock));
    // A round trip: the keys are given back once this returns, so a press
    // that another client sends afterwards reaches the focused window.
    std::free(xcb_get_input_focus_reply(x_->conn, xcb_get_input_focus(x_->conn), nullptr));
}

// The server accepts a repeated grab from the same client, so a clash between two of our own ids
// has to be found here. One shared keycode under the same mask is enough.
bool X11HotKeys::heldByUs(const Grab& wanted, int exceptId) const
{
    for (const auto& [id, held] : grabs_) {
        if (id == exceptId || held.mask != wanted.mask) continue;
        for (xcb_keycode_t code : wanted.keycodes)
            if (std::find(held.keycodes.begin(), held.keycodes.end(), code) != held.keycodes.end()) return true;
    }
    return false;
}

// Whatever id held before is released first, so after a failure id has no hot key at all, not its
// former one.
bool X11HotKeys::registerHotKey(int id, unsigned modifiers, std::uint16_t virtualKey)
{
    if (!x_) return false;
    unregisterHotKey(id);
    if (!isGlobalHotKeyAllowed(modifiers, virtualKey)) return false;
    Grab wanted;
    if (!makeGrab(modifiers, virtualKey, wanted) || heldByUs(wanted, id)) return false;
    if (!grab(wanted)) return false;
    // Suspended: taken to see that it is free, then left to the focused window.
    if (suspended_) ungrab(wanted);
    grabs_[id] = std::move(wanted);
    return true;
}

void X11HotKeys::unregisterHotKey(int id)
{
    const auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    if (x_ && !suspended_) ungrab(it->second);
    grabs_.erase(it);
}

// Takes the key and gives it straight back, which is how it learns whether another client holds
// it. A key registered here counts as taken, even while suspended.
bool X11HotKeys::probeHotKey(unsigned modifiers, std::uint16_t virtualKey)
{
    if (!x_ || !isGlobalHotKeyAllowed(modifiers, virtualKey)) return false;
    Grab wanted;
    if (!makeGrab(modifiers, virtualKey, wanted) || heldByUs(wanted, -1)) return false;
    if (!grab(wanted)) return false;
    ungrab(wanted);
    return true;
}

void X11HotKeys::setSuspended(bool suspended)
{
    if (!x_ || suspended == suspended_) return;
    if (suspended) {
        for (const auto& [id, held] : grabs_) ungrab(held);
        suspended_ = true;
        return;
    }
    suspended_ = false;
    // Another client may have taken a key during the suspension. Such a key is dropped from
    // grabs_, and its id is then no longer registered.
    for (auto it = grabs_.begin(); it != grabs_.end();) {
        if (grab(it->second))
            ++it;
        else
            it = grabs_.erase(it);
    }
}

void X11HotKeys::regrabAll()
{
    // Keycodes of the old mapping are released before the new ones are taken.
    if (!suspended_)
        for (const auto& [id, held] : grabs_) ungrab(held);
    // Symbols and numLock change only after the release above, since ungrab needs the old numLock
    // to name the old combinations.
    xcb_key_symbols_free(x_->symbols);
    x_->symbols = xcb_key_symbols_alloc(x_->conn);
    readNumLock();
    std::map<int, Grab> old = std::move(grabs_);
    grabs_.clear();
    // Each key is checked against those already rebuilt, so if the new mapping makes two ids
    // collide, the lower id keeps the key. While suspended, only the stored keycodes are renewed.
    for (const auto& [id, held] : old) {
        Grab fresh;
        if (makeGrab(held.modifiers, held.virtualKey, fresh) && !heldByUs(fresh, id) && (suspended_ || grab(fresh)))
            grabs_[id] = std::move(fresh);
    }
}

void X11HotKeys::readEvents()
{
    bool remap = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->conn)) {
        // The top bit only marks events sent by another client, so 130 and 2 both read as a key
        // press.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            const std::uint16_t mask = press->state & kRelevantModifiers;
            int found = -1;
            for (const auto& [id, held] : grabs_)
                if (held.mask == mask
                    && std::find(held.keycodes.begin(), held.keycodes.end(), press->detail) != held.keycodes.end())
                    found = id;
            std::free(event);
            // Called once the event is freed and the walk over grabs_ is over, so a handler may
            // register or unregister keys.
            if (found >= 0) pressed(found);
            continue;
        }
        if (type == XCB_MAPPING_NOTIFY) remap = true;
        std::free(event);
    }
    // Waits until the queue is drained, so several mapping notices in a row cost one regrab.
    if (remap) regrabAll();
    // The descriptor of a broken connection can stay readable, which would make the notifier fire
    // again and again.
    if (xcb_connection_has_error(x_->conn)) x_->notifier->setEnabled(false);
}

std::unique_ptr<GlobalHotKeys> makeGlobalHotKeys(const char* display)
{
    return std::make_unique<X11HotKeys>(display);
}

}  // namespace platform::hotkeys
