/*
 * Translates Windows virtual-key codes into X keysyms and display names, and Qt keys back into
 * virtual keys. Letters, digits, keypad digits and function keys are computed as offsets, because
 * their codes run in sequence on each side; other keys come from one table searched from the top.
 * A key found in neither way gives 0 or an empty name. The rule on which combinations may be
 * global is separate and does not look at the table.
 */
#include "platform/hotkeys/VirtualKeys.h"

#include <QtCore/qnamespace.h>
#include <X11/keysym.h>

#include "platform/hotkeys/GlobalHotKeys.h"

namespace platform::hotkeys {

namespace {

// One key in its three forms, with its display name.
struct VirtualKey {
    std::uint16_t vk;
    std::uint32_t keysym;
    // Not unique by itself: Qt::Key_Minus stands in the rows for 0x6D and 0xBD, and only `keypad`
    // tells them apart.
    int qtKey;
    bool keypad;
    const char* name;
};

// Windows virtual keys that are not letters, digits or function keys.
// clang-format off
constexpr VirtualKey kVirtualKeys[] = {
    {0x08, XK_BackSpace,    Qt::Key_Backspace,    false, "BkSp"},
    {0x09, XK_Tab,          Qt::Key_Tab,          false, "Tab"},
    {0x0D, XK_Return,       Qt::Key_Return,       false, "Enter"},
    {0x13, XK_Pause,        Qt::Key_Pause,        false, "Pause"},
    {0x14, XK_Caps_Lock,    Qt::Key_CapsLock,     false, "Caps Lock"},
    {0x1B, XK_Escape,       Qt::Key_Escape,       false, "Esc"},
    {0x20, XK_space,        Qt::Key_Space,        false, "Space"},
    {0x21, XK_Prior,        Qt::Key_PageUp,       false, "PgUp"},
    {0x22, XK_Next,         Qt::Key_PageDown,     false, "PgDn"},
    {0x23, XK_End,          Qt::Key_End,          false, "End"},
    {0x24, XK_Home,         Qt::Key_Home,         false, "Home"},
    {0x25, XK_Left,         Qt::Key_Left,         false, "Left"},
    {0x26, XK_Up,           Qt::Key_Up,           false, "Up"},
    {0x27, XK_Right,        Qt::Key_Right,        false, "Right"},
    {0x28, XK_Down,         Qt::Key_Down,         false, "Down"},
    {0x2C, XK_Print,        Qt::Key_Print,        false, "Print"},
    {0x2D, XK_Insert,       Qt::Key_Insert,       false, "Ins"},
    {0x2E, XK_Delete,       Qt::Key_Delete,       false, "Del"},
    {0x6A, XK_KP_Multiply,  Qt::Key_Asterisk,     true,  "Num *"},
    {0x6B, XK_KP_Add,       Qt::Key_Plus,         true,  "Num +"},
    {0x6D, XK_KP_Subtract,  Qt::Key_Minus,        true,  "Num -"},
    {0x6E, XK_KP_Decimal,   Qt::Key_Period,       true,  "Num Del"},
    {0x6F, XK_KP_Divide,    Qt::Key_Slash,        true,  "Num /"},
    {0x90, XK_Num_Lock,     Qt::Key_NumLock,      false, "Num Lock"},
    {0x91, XK_Scroll_Lock,  Qt::Key_ScrollLock,   false, "Scroll Lock"},
    {0xBA, XK_semicolon,    Qt::Key_Semicolon,    false, ";"},
    {0xBB, XK_equal,        Qt::Key_Equal,        false, "="},
    {0xBC, XK_comma,        Qt::Key_Comma,        false, ","},
    {0xBD, XK_minus,        Qt::Key_Minus,        false, "-"},
    {0xBE, XK_period,       Qt::Key_Period,       false, "."},
    {0xBF, XK_slash,        Qt::Key_Slash,        false, "/"},
    {0xC0, XK_grave,        Qt::Key_QuoteLeft,    false, "`"},
    {0xDB, XK_bracketleft,  Qt::Key_BracketLeft,  false, "["},
    {0xDC, XK_backslash,    Qt::Key_Backslash,    false, "\\"},
    {0xDD, XK_bracketright, Qt::Key_BracketRight, false, "]"},
    {0xDE, XK_apostrophe,   Qt::Key_Apostrophe,   false, "'"},
};
// clang-format on

bool isLetter(std::uint16_t vk) { return vk >= 'A' && vk <= 'Z'; }
// Virtual keys of digits and letters equal their ASCII codes, upper case for letters.
bool isDigit(std::uint16_t vk) { return vk >= '0' && vk <= '9'; }
bool isKeypadDigit(std::uint16_t vk) { return vk >= 0x60 && vk <= 0x69; }
// 0x70 to 0x87 are 24 codes, F1 to F24.
bool isFunctionKey(std::uint16_t vk) { return vk >= 0x70 && vk <= 0x87; }

}  // namespace

std::uint32_t keysymForVirtualKey(std::uint16_t vk)
{
    // Gives the lower-case keysym, the key's symbol without Shift: 'C' is 2 past 'A' and becomes
    // XK_c.
    if (isLetter(vk)) return XK_a + (vk - 'A');
    if (isDigit(vk)) return XK_0 + (vk - '0');
    if (isKeypadDigit(vk)) return XK_KP_0 + (vk - 0x60);
    if (isFunctionKey(vk)) return XK_F1 + (vk - 0x70);
    for (const VirtualKey& entry : kVirtualKeys)
        if (entry.vk == vk) return entry.keysym;
    return 0;
}

std::uint16_t virtualKeyForQtKey(int qtKey, bool keypad)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<std::uint16_t>('A' + (qtKey - Qt::Key_A));
    // Key_7 gives 0x67 from the keypad and 0x37 from the main row.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return static_cast<std::uint16_t>((keypad ? 0x60 : '0') + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<std::uint16_t>(0x70 + (qtKey - Qt::Key_F1));
    // Qt names the keypad's Enter Key_Enter and the main one Key_Return. Both share 0x0D, and the
    // table lists only Key_Return.
    if (qtKey == Qt::Key_Enter) return 0x0D;
    // The first pass wants the keypad flag to match as well: Key_Minus gives 0x6D with it and 0xBD
    // without. Only a keypad key that finds no row falls through to the second pass, where
    // Key_Home gives 0x24.
    for (const VirtualKey& entry : kVirtualKeys)
        if (entry.qtKey == qtKey && entry.keypad == keypad) return entry.vk;
    // A keypad key without a keypad entry of its own (Home, arrows) is the plain key.
    if (keypad)
        for (const VirtualKey& entry : kVirtualKeys)
            if (entry.qtKey == qtKey && !entry.keypad) return entry.vk;
    // Also reached by an asterisk typed off the keypad, as its only row is a keypad one.
    return 0;
}

std::string virtualKeyName(std::uint16_t vk)
{
    if (isLetter(vk) || isDigit(vk)) return std::string(1, static_cast<char>(vk));
    if (isKeypadDigit(vk)) return "Num " + std::to_string(vk - 0x60);
    // 0x74 is 4 past 0x70, and adding 1 gives "F5".
    if (isFunctionKey(vk)) return "F" + std::to_string(vk - 0x70 + 1);
    for (const VirtualKey& entry : kVirtualKeys)
        if (entry.vk == vk) return entry.name;
    return {};
}

bool isGlobalHotKeyAllowed(unsigned modifiers, std::uint16_t vk)
{
    // Shift does not count: Shift+A is 0x0004, which the mask 0x0003 turns to 0, so it is refused,
    // while Ctrl+Shift+A (0x0006) leaves 0x0002 and is allowed. An unknown key with Ctrl or Alt
    // passes too, so a true result does not mean that the key has a keysym.
    return (modifiers & (kModControl | kModAlt)) != 0 || isFunctionKey(vk);
}

}  // namespace platform::hotkeys
