#pragma once

// The registry key object of the programs (the role of the VCL TRegistry):
// one open key at a time on a chosen root hive. Paths that begin with "\"
// are taken from the root, others from the open key. A failed open leaves
// no key open, so reads give nothing and writes fail rather than landing in
// a key opened earlier.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryTypes.h"

namespace platform::registry {

class RegistryKey {
public:
    // Root HKEY_CURRENT_USER, full access, on the per-user database.
    RegistryKey();
    explicit RegistryKey(std::shared_ptr<Database> database);
    virtual ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    void setRootKey(Hive hive);  // closes the open key
    Hive rootKey() const { return root_; }

    bool openKey(std::string_view path, bool canCreate);
    bool openKeyReadOnly(std::string_view path);
    void closeKey();
    bool hasOpenKey() const { return current_.has_value(); }
    bool isReadOnly() const { return readOnly_; }
    // The open key's path from the root, without leading "\" ("" for the root itself).
    const std::string& currentPath() const { return currentPath_; }

    bool createKey(std::string_view path);
    bool keyExists(std::string_view path) const;
    bool deleteKey(std::string_view path);  // with its subkeys
    std::vector<std::string> getKeyNames() const;
    bool hasSubKeys() const;

    bool valueExists(std::string_view name) const;
    std::vector<std::string> getValueNames() const;
    bool deleteValue(std::string_view name);
    std::optional<Value> readValue(std::string_view name) const;
    std::optional<std::uint32_t> getDataType(std::string_view name) const;
    std::optional<std::size_t> getDataSize(std::string_view name) const;
    bool writeValue(std::string_view name, std::uint32_t type, const Bytes& data);

    // Typed access; a read of the wrong type gives nothing.
    std::optional<std::string> readString(std::string_view name) const;  // REG_SZ or REG_EXPAND_SZ
    std::optional<std::int32_t> readInteger(std::string_view name) const;  // REG_DWORD of 4 bytes
    std::optional<bool> readBool(std::string_view name) const;
    std::optional<Bytes> readBinary(std::string_view name) const;  // any type but text and DWORD
    std::optional<double> readDateTime(std::string_view name) const;  // 8-byte REG_BINARY
    std::optional<std::vector<std::string>> readMultiString(std::string_view name) const;
    bool writeString(std::string_view name, std::string_view value);
    bool writeExpandString(std::string_view name, std::string_view value);
    bool writeInteger(std::string_view name, std::int32_t value);
    bool writeBool(std::string_view name, bool value);
    bool writeBinary(std::string_view name, const void* data, std::size_t size);
    bool writeDateTime(std::string_view name, double value);
    bool writeMultiString(std::string_view name, const std::vector<std::string>& items);

    Database& database() const { return *db_; }

private:
    std::optional<KeyId> resolve(std::string_view path) const;
    std::optional<KeyId> liveKey() const;
    bool writable() const;

    std::shared_ptr<Database> db_;
    Hive root_ = Hive::CurrentUser;
    std::optional<KeyId> current_;
    std::string currentPath_;
    bool readOnly_ = false;
};

}  // namespace platform::registry
