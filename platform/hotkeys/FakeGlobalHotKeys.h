#pragma once

#include <map>
#include <set>
#include <utility>

#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/hotkeys/VirtualKeys.h"

namespace platform::hotkeys {

// A desktop in memory: keys in `taken` belong to another program; press()
// delivers a registered key as the desktop would.
class FakeGlobalHotKeys : public GlobalHotKeys {
public:
    using Key = std::pair<unsigned, std::uint16_t>;
    std::map<int, Key> registered;
    std::set<Key> taken;
    bool supported = true;
    bool suspended = false;

    bool isSupported() const override { return supported; }
    bool registerHotKey(int id, unsigned modifiers, std::uint16_t key) override
    {
        registered.erase(id);
        if (!isFree({modifiers, key})) return false;
        registered[id] = {modifiers, key};
        return true;
    }
    void unregisterHotKey(int id) override { registered.erase(id); }
    bool probeHotKey(unsigned modifiers, std::uint16_t key) override { return isFree({modifiers, key}); }
    void setSuspended(bool suspend) override { suspended = suspend; }

    // True when a registration held the key (and was not suspended).
    bool press(unsigned modifiers, std::uint16_t key) const
    {
        if (suspended) return false;
        for (const auto& [id, held] : registered)
            if (held == Key{modifiers, key}) {
                pressed(id);
                return true;
            }
        return false;
    }

private:
    bool isFree(const Key& key) const
    {
        if (!supported || !isGlobalHotKeyAllowed(key.first, key.second) || taken.count(key)) return false;
        for (const auto& [id, held] : registered)
            if (held == key) return false;
        return true;
    }
};

}  // namespace platform::hotkeys
