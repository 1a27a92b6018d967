#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryTypes.h"

struct sqlite3;

namespace platform::registry {

// Environment variable naming the database file (tests point it at a temporary one).
inline constexpr const char* kDatabaseEnvironmentVariable = "FW_REGISTRY_DB";

using KeyId = std::int64_t;

// One SQLite file holding the three hives. Every write commits when its call
// returns, so several key objects may be open at once and another process
// (the second program, a second instance) sees the change.
class Database {
public:
    // The per-user database: $FW_REGISTRY_DB, else $XDG_CONFIG_HOME/fernwright/registry.db
    // (folder 0700, file 0600). Opened once per thread.
    static std::shared_ptr<Database> openDefault();
    // Forgets the cached connections (tests switch files between cases).
    static void resetDefault();
    static std::filesystem::path defaultPath();

    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::filesystem::path& file() const { return file_; }

    KeyId hiveRoot(Hive hive);
    // Path components separated by "\"; empty components are skipped.
    std::optional<KeyId> findKey(KeyId base, std::string_view path);
    std::optional<KeyId> createKey(KeyId base, std::string_view path);
    bool keyAlive(KeyId key);
    std::optional<std::string> keyName(KeyId key);
    std::vector<std::string> subKeyNames(KeyId key);  // case-insensitive order
    bool deleteKeyTree(KeyId key);

    std::vector<std::string> valueNames(KeyId key);  // creation order
    std::optional<Value> readValue(KeyId key, std::string_view name);
    bool writeValue(KeyId key, std::string_view name, const Value& value);
    bool deleteValue(KeyId key, std::string_view name);

    // A transaction for bulk work (REGEDIT4 import). Holders must not call
    // into other code while it is open.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();  // rolls back unless committed
        bool commit();
        // False when the transaction could not begin (database busy); writes would then commit one by one.
        bool isOpen() const { return open_; }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        Database& db_;
        bool open_ = false;
    };

private:
    bool exec(const char* sql);
    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
};

}  // namespace platform::registry
