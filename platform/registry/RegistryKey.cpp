/*
 * Holds one position in a Database, made up of a hive, an optional open key with its path, and a
 * read-only flag, and runs key and value calls against it. openKey and openKeyReadOnly set the
 * key, path and flag together, and closeKey resets them together. Typed writers turn their
 * argument into bytes and end in writeValue, which asks writable() first. Typed readers start from
 * readValue, check the stored type and, for fixed-size data, the length, and only then decode.
 * Calls that fail answer with false or an empty optional.
 */
#include "platform/registry/RegistryKey.h"

#include <cstring>

namespace platform::registry {
namespace {

bool isAbsolute(std::string_view path)
{
    return !path.empty() && path.front() == '\\';
}

// Joins and normalises "\"-separated paths (no leading or doubled separators).
std::string joinPath(std::string_view base, std::string_view rest)
{
    std::string out;
    auto append = [&out](std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = text.find('\\', start);
            const auto part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
            if (!part.empty()) {
                if (!out.empty()) out += '\\';
                out += part;
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    };
    append(base);
    append(rest);
    return out;
}

}  // namespace

RegistryKey::RegistryKey() : RegistryKey(Database::openDefault()) {}

// The methods that reach the database use db_ without a null check, so the pointer passed in must
// not be null.
RegistryKey::RegistryKey(std::shared_ptr<Database> database) : db_(std::move(database)) {}

RegistryKey::~RegistryKey() = default;

void RegistryKey::setRootKey(Hive hive)
{
    // The open key and its path belong to the old hive, so they go before root_ changes.
    closeKey();
    root_ = hive;
}

// Finds a key without opening it. A relative path starts at the open key, or at the hive root when
// none is open.
std::optional<KeyId> RegistryKey::resolve(std::string_view path) const
{
    if (!isAbsolute(path) && current_) return db_->findKey(*current_, path);
    return db_->findKey(db_->hiveRoot(root_), path);
}

bool RegistryKey::openKey(std::string_view path, bool canCreate)
{
    const bool relative = !isAbsolute(path) && current_;
    const KeyId base = relative ? *current_ : db_->hiveRoot(root_);
    // The base and the new path are worked out before closeKey(), which clears the current_ and
    // currentPath_ they come from. With "Software\Vendor" open, "App" gives "Software\Vendor\App",
    // while "\App" gives "App".
    const std::string newPath = relative ? joinPath(currentPath_, path) : joinPath({}, path);
    closeKey();
    // With canCreate a missing key is made. Without it a missing key ends the call with nothing
    // open, since the earlier key is already closed.
    const auto key = canCreate ? db_->createKey(base, path) : db_->findKey(base, path);
    if (!key) return false;
    current_ = key;
    currentPath_ = newPath;
    readOnly_ = false;
    return true;
}

// Works like openKey but has no way to create the key, and sets the flag that makes createKey,
// deleteKey, deleteValue and writeValue refuse.
bool RegistryKey::openKeyReadOnly(std::string_view path)
{
    const bool relative = !isAbsolute(path) && current_;
    const KeyId base = relative ? *current_ : db_->hiveRoot(root_);
    const std::string newPath = relative ? joinPath(currentPath_, path) : joinPath({}, path);
    closeKey();
    const auto key = db_->findKey(base, path);
    if (!key) return false;
    current_ = key;
    currentPath_ = newPath;
    readOnly_ = true;
    return true;
}

void RegistryKey::closeKey()
{
    current_.reset();
    currentPath_.clear();
    readOnly_ = false;
}

// Makes the key but does not open it; the current key stays as it was. The read-only flag blocks
// this even for an absolute path outside the open key, while having no key open does not.
bool RegistryKey::createKey(std::string_view path)
{
    if (readOnly_) return false;
    const KeyId base = !isAbsolute(path) && current_ ? *current_ : db_->hiveRoot(root_);
    return db_->createKey(base, path).has_value();
}

bool RegistryKey::keyExists(std::string_view path) const
{
    return resolve(path).has_value();
}

bool RegistryKey::deleteKey(std::string_view path)
{
    if (readOnly_) return false;
    const auto key = resolve(path);
    // current_ is left alone even when the deleted tree holds the open key; liveKey() is what
    // notices that for the name lists.
    return key && db_->deleteKeyTree(*key);
}

// The open key if the database still has it. An id in current_ can outlive its key, for example
// after a deletion through the same Database, and the name lists then come back empty.
std::optional<KeyId> RegistryKey::liveKey() const
{
    if (!current_ || !db_->keyAlive(*current_)) return std::nullopt;
    return current_;
}

bool RegistryKey::writable() const
{
    return current_ && !readOnly_;
}

std::vector<std::string> RegistryKey::getKeyNames() const
{
    const auto key = liveKey();
    return key ? db_->subKeyNames(*key) : std::vector<std::string>{};
}

bool RegistryKey::hasSubKeys() const
{
    return !getKeyNames().empty();
}

bool RegistryKey::valueExists(std::string_view name) const
{
    return readValue(name).has_value();
}

std::vector<std::string> RegistryKey::getValueNames() const
{
    const auto key = liveKey();
    return key ? db_->valueNames(*key) : std::vector<std::string>{};
}

bool RegistryKey::deleteValue(std::string_view name)
{
    // writable() has to come first: it makes sure current_ holds a key before it is dereferenced.
    return writable() && db_->deleteValue(*current_, name);
}

std::optional<Value> RegistryKey::readValue(std::string_view name) const
{
    if (!current_) return std::nullopt;
    return db_->readValue(*current_, name);
}

std::optional<std::uint32_t> RegistryKey::getDataType(std::string_view name) const
{
    const auto v = readValue(name);
    return v ? std::optional(v->type) : std::nullopt;
}

// Counts stored bytes, not characters: a text stored by writeString includes its closing NUL, so
// "abc" counts 4.
std::optional<std::size_t> RegistryKey::getDataSize(std::string_view name) const
{
    const auto v = readValue(name);
    return v ? std::optional(v->data.size()) : std::nullopt;
}

bool RegistryKey::writeValue(std::string_view name, std::uint32_t type, const Bytes& data)
{
    return writable() && db_->writeValue(*current_, name, Value{type, data});
}

std::optional<std::string> RegistryKey::readString(std::string_view name) const
{
    const auto v = readValue(name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
    return decodeString(v->data);
}

std::optional<std::int32_t> RegistryKey::readInteger(std::string_view name) const
{
    const auto v = readValue(name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
    std::uint32_t u = 0;
    // The lowest byte is stored first, so the loop runs from the last byte down: 2A 01 00 00
    // builds 0x12A, which is 298. The cast below turns FF FF FF FF into -1.
    for (int i = 3; i >= 0; --i) u = (u << 8) | v->data[static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(u);
}

// Any non-zero DWORD reads as true, not just the 1 that writeBool stores.
std::optional<bool> RegistryKey::readBool(std::string_view name) const
{
    const auto i = readInteger(name);
    return i ? std::optional(*i != 0) : std::nullopt;
}

std::optional<Bytes> RegistryKey::readBinary(std::string_view name) const
{
    const auto v = readValue(name);
    if (!v || v->type == REG_SZ || v->type == REG_EXPAND_SZ || v->type == REG_DWORD) return std::nullopt;
    return v->data;
}

std::optional<double> RegistryKey::readDateTime(std::string_view name) const
{
    const auto v = readValue(name);
    if (!v || v->type != REG_BINARY || v->data.size() != 8) return std::nullopt;
    std::uint64_t bits = 0;
    // Rebuilds the 64 bits from the lowest byte up, mirroring writeDateTime, and copies them into
    // the double unchanged. The bytes 00 00 00 00 00 00 F8 3F give 1.5.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | v->data[static_cast<std::size_t>(i)];
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::optional<std::vector<std::string>> RegistryKey::readMultiString(std::string_view name) const
{
    const auto v = readValue(name);
    if (!v || v->type != REG_MULTI_SZ) return std::nullopt;
    return decodeMultiString(v->data);
}

bool RegistryKey::writeString(std::string_view name, std::string_view value)
{
    return writeValue(name, REG_SZ, encodeString(value));
}

bool RegistryKey::writeExpandString(std::string_view name, std::string_view value)
{
    return writeValue(name, REG_EXPAND_SZ, encodeString(value));
}

bool RegistryKey::writeInteger(std::string_view name, std::int32_t value)
{
    return writeValue(name, REG_DWORD, encodeDword(static_cast<std::uint32_t>(value)));
}

bool RegistryKey::writeBool(std::string_view name, bool value)
{
    return writeInteger(name, value ? 1 : 0);
}

bool RegistryKey::writeBinary(std::string_view name, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // With size 0 the pointer is not used, so it may be null; the value is then stored with no
    // bytes.
    return writeValue(name, REG_BINARY, size ? Bytes(p, p + size) : Bytes());
}

bool RegistryKey::writeDateTime(std::string_view name, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Bytes data(8);
    // Shifting fixes the stored order as lowest byte first, whatever order the machine uses in
    // memory.
    for (std::size_t i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return writeValue(name, REG_BINARY, data);
}

bool RegistryKey::writeMultiString(std::string_view name, const std::vector<std::string>& items)
{
    return writeValue(name, REG_MULTI_SZ, encodeMultiString(items));
}

}  // namespace platform::registry
