#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "backup/model/MainWindowServices.h"

namespace modeltest {

// A desktop's hot-key table: a key is refused when another identifier holds
// it or when the test marked it as taken by another program.
class RecordingHotKeys : public HotKeyRegistrar {
public:
    using Key = std::pair<unsigned, std::uint16_t>;  // modifiers, virtual key
    std::map<int, Key> registered;
    std::set<Key> takenElsewhere;
    bool supported = true;
    int probes = 0;

    bool RegisterHotKey(int id, unsigned modifiers, std::uint16_t key) override
    {
        if (!free({modifiers, key}) || registered.count(id)) return false;
        registered.emplace(id, Key{modifiers, key});
        return true;
    }
    void UnregisterHotKey(int id) override { registered.erase(id); }
    bool ProbeHotKey(unsigned modifiers, std::uint16_t key) override
    {
        ++probes;
        return free({modifiers, key});
    }
    bool IsSupported() const override { return supported; }

private:
    bool free(const Key& key) const
    {
        if (takenElsewhere.count(key)) return false;
        for (const auto& [id, held] : registered)
            if (held == key) return false;
        return true;
    }
};

}  // namespace modeltest
