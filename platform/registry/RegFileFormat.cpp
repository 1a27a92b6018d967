/*
 * Splits, joins and compares key paths and decides which names can be written. Paths are handled
 * as lists of components, so doubled or trailing backslashes make no difference to parsing or
 * comparing.
 */
#include "platform/registry/RegFileFormat.h"

#include "platform/core/TextEncoding.h"

namespace platform::registry {
namespace {

bool isWritableName(std::string_view name, std::size_t maxChars)
{
    // UTF-8 validity is tested before the length, since utf8Length counts correctly only on valid
    // text.
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos && isValidUtf8(name) &&
           utf8Length(name) <= maxChars;
}

}  // namespace

// The parts are views into `path`, which must outlive them. "\Software\\Vendor\" gives Software
// and Vendor.
std::vector<std::string_view> splitKeyPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t end = path.find('\\');
        const std::string_view part = path.substr(0, end);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return parts;
}

std::optional<KeyName> parseKeyName(std::string_view fullName)
{
    const std::size_t slash = fullName.find('\\');
    const auto hive = hiveFromName(fullName.substr(0, slash));
    if (!hive) return std::nullopt;
    KeyName key{*hive, {}};
    if (slash == std::string_view::npos) return key;
    for (const auto part : splitKeyPath(fullName.substr(slash + 1))) {
        if (!key.path.empty()) key.path += '\\';
        key.path += part;
    }
    return key;
}

std::string fullKeyName(const KeyName& key)
{
    std::string name(hiveName(key.hive));
    if (!key.path.empty()) name.append("\\").append(key.path);
    return name;
}

// Whole components are compared, so Software\Vendor2 is not within Software\Vendor. A root with an
// empty path covers its whole hive.
bool isKeyWithin(const KeyName& key, const KeyName& root)
{
    if (key.hive != root.hive) return false;
    const auto keyParts = splitKeyPath(key.path);
    const auto rootParts = splitKeyPath(root.path);
    if (rootParts.size() > keyParts.size()) return false;
    for (std::size_t i = 0; i < rootParts.size(); ++i)
        if (!namesEqual(keyParts[i], rootParts[i])) return false;
    return true;
}

std::size_t utf8Length(std::string_view text)
{
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped: C3 A9 counts as one.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

bool isWritableKeyName(std::string_view name)
{
    // A backslash would split a key name in two on reading. Value names are quoted, so they may
    // hold one, and they may be empty.
    return !name.empty() && name.find('\\') == std::string_view::npos && isWritableName(name, kMaxKeyNameChars);
}

bool isWritableValueName(std::string_view name)
{
    return isWritableName(name, kMaxValueNameChars);
}

}  // namespace platform::registry
