/*
 * Translates between hives and their names, compares names without regard to case, and converts
 * texts, text lists and 32-bit numbers to the bytes kept in a Value. The encode and decode
 * functions for text work in pairs, so a change to one stored form has to be made on both sides.
 * The functions keep no state.
 */
#include "platform/registry/RegistryTypes.h"

#include <array>

#include "platform/core/TextEncoding.h"

namespace platform::registry {
namespace {

struct HiveNameEntry {
    Hive hive;
    std::string_view longName;
    std::string_view shortName;
};

// Serves both directions of the lookup. The views point at string literals, so what hiveName
// returns stays valid for the whole run.
constexpr std::array kHiveNames{
    HiveNameEntry{Hive::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    HiveNameEntry{Hive::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    HiveNameEntry{Hive::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
};

}  // namespace

std::string_view hiveName(Hive hive)
{
    for (const auto& e : kHiveNames)
        if (e.hive == hive) return e.longName;
    return {};
}

std::optional<Hive> hiveFromName(std::string_view name)
{
    for (const auto& e : kHiveNames)
        if (namesEqual(name, e.longName) || namesEqual(name, e.shortName)) return e.hive;
    return std::nullopt;
}

std::string foldName(std::string_view name)
{
    return toUpperText(name);
}

bool namesEqual(std::string_view a, std::string_view b)
{
    return foldName(a) == foldName(b);
}

Bytes encodeString(std::string_view text)
{
    Bytes out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Data without a NUL is taken whole, and empty data gives "".
std::string decodeString(const Bytes& data)
{
    std::string out;
    for (const auto b : data) {
        if (b == 0) break;
        out += static_cast<char>(b);
    }
    return out;
}

// Each item gets its own NUL and one more closes the list: "a" and "bc" become 61 00 62 63 00 00,
// and an empty list becomes a single 00.
Bytes encodeMultiString(const std::vector<std::string>& items)
{
    Bytes out;
    for (const auto& item : items) {
        out.insert(out.end(), item.begin(), item.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

std::vector<std::string> decodeMultiString(const Bytes& data)
{
    std::vector<std::string> items;
    std::string current;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != 0) {
            current += static_cast<char>(data[i]);
            continue;
        }
        if (current.empty()) break;  // the empty string ends the list
        items.push_back(std::move(current));
        // A moved-from string has no guaranteed content, so it is cleared before the next item is
        // collected.
        current.clear();
    }
    // Keeps a last item whose closing NUL is missing.
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}

Bytes encodeDword(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace platform::registry
