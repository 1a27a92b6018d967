#include "platform/registry/RegistryTypes.h"

#include <array>
#include <clocale>
#include <cwctype>
#include <locale.h>

namespace platform::registry {
namespace {

struct HiveNameEntry {
    Hive hive;
    std::string_view longName;
    std::string_view shortName;
};

constexpr std::array kHiveNames{
    HiveNameEntry{Hive::ClassesRoot, "HKEY_CLASSES_ROOT", "HKCR"},
    HiveNameEntry{Hive::CurrentUser, "HKEY_CURRENT_USER", "HKCU"},
    HiveNameEntry{Hive::LocalMachine, "HKEY_LOCAL_MACHINE", "HKLM"},
};

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

locale_t unicodeLocale()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Decodes one UTF-8 sequence; returns 0 length for a malformed one.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp)
{
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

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
    std::string out;
    out.reserve(name.size());
    const locale_t loc = unicodeLocale();
    for (std::size_t i = 0; i < name.size();) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            out += asciiUpper(name[i]);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = decodeUtf8(name, i, cp);
        if (len == 0) {  // keep stray bytes as they are
            out += name[i];
            ++i;
            continue;
        }
        if (loc != static_cast<locale_t>(nullptr)) cp = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
        appendUtf8(out, cp);
        i += len;
    }
    return out;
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

std::string decodeString(const Bytes& data)
{
    std::string out;
    for (const auto b : data) {
        if (b == 0) break;
        out += static_cast<char>(b);
    }
    return out;
}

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
        current.clear();
    }
    if (!current.empty()) items.push_back(std::move(current));
    return items;
}

Bytes encodeDword(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace platform::registry
