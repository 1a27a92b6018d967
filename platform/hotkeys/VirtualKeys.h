#pragma once

// The keys a hot key can use, as Windows virtual-key codes: their X keysyms
// (what is grabbed), their Qt keys (what a hot-key box records) and the names
// a hot-key box shows. One table serves all three, so a box offers exactly
// the keys the desktop can grab.

#include <cstdint>
#include <string>

namespace platform::hotkeys {

// The X keysym of a Windows virtual key; 0 for a key without one.
std::uint32_t keysymForVirtualKey(std::uint16_t virtualKey);

// The virtual key of a Qt key (a keypad key with `keypad`); 0 for a key no
// hot key can use.
std::uint16_t virtualKeyForQtKey(int qtKey, bool keypad);

// "B", "5", "F5", "Space", "Num 7"; empty for an unknown key.
std::string virtualKeyName(std::uint16_t virtualKey);

// Whether the key may be taken from the whole desktop: with Ctrl or Alt, or
// a function key (F1 to F24). Any other key, with Shift or alone, is one
// that other programs' windows are typed or moved around with.
bool isGlobalHotKeyAllowed(unsigned modifiers, std::uint16_t virtualKey);

}  // namespace platform::hotkeys
