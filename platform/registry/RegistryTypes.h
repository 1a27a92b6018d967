#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { ClassesRoot, CurrentUser, LocalMachine };

// Windows value type numbers; any other number is kept as it is.
enum ValueType : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_QWORD = 11,
};

using Bytes = std::vector<std::uint8_t>;

struct Value {
    std::uint32_t type = REG_NONE;
    Bytes data;
    bool operator==(const Value&) const = default;
};

std::string_view hiveName(Hive hive);                   // "HKEY_CURRENT_USER"
std::optional<Hive> hiveFromName(std::string_view name);  // also "HKCU", "HKLM", "HKCR"; without case

// Case folding used for key and value names (Unicode simple upper case).
std::string foldName(std::string_view name);
bool namesEqual(std::string_view a, std::string_view b);

// Stored forms of the text types: UTF-8 with one terminating NUL; readers
// stop at the first NUL.
Bytes encodeString(std::string_view text);
std::string decodeString(const Bytes& data);
Bytes encodeMultiString(const std::vector<std::string>& items);
std::vector<std::string> decodeMultiString(const Bytes& data);
Bytes encodeDword(std::uint32_t value);

}  // namespace platform::registry
