#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "platform/registry/RegistryTypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry {

// Environment variable naming the database file (tests point it at a temporary one).
inline constexpr const char* kDatabaseEnvironmentVariable = "FW_REGISTRY_DB";

using KeyId = std::int64_t;

// A database step that did not succeed: a damaged or foreign file, a missing
// permission, a writer busy beyond the time-out. It always reaches the caller;
// it is never taken for "no rows". The message names the file and the cause.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // SQLite's primary result code (SQLITE_CORRUPT, SQLITE_BUSY, SQLITE_READONLY ...).
    int code() const noexcept { return code_; }
    bool busy() const noexcept;

private:
    int code_;
};

enum class Access { ReadWrite, ReadOnly };

// One SQLite file holding the three hives. Every write commits when its call
// returns, so several key objects may be open at once and another process
// (the second program, a second instance) sees the change. Lookups give
// nothing for a key or value that does not exist, a change refused by a
// constraint (its key deleted meanwhile) gives false, and everything else
// throws DatabaseError.
class Database {
public:
    // The per-user database: $FW_REGISTRY_DB, else $XDG_CONFIG_HOME/fernwright/registry.db
    // (folder 0700, file 0600). Opened once per process and file; read-only when
    // the file exists and may not be written by this user.
    static std::shared_ptr<Database> openDefault();
    // Forgets the cached connections (tests switch files between cases).
    static void resetDefault();
    static std::filesystem::path defaultPath();

    // While one lives, openDefault() gives its database instead of the
    // per-user file: a save the file refused is run into it.
    class DefaultStandIn {
    public:
        explicit DefaultStandIn(std::shared_ptr<Database> database);
        ~DefaultStandIn();
        DefaultStandIn(const DefaultStandIn&) = delete;
        DefaultStandIn& operator=(const DefaultStandIn&) = delete;

    private:
        std::shared_ptr<Database> previous_;
    };

    // A writer creates a missing file and its tables; a reader writes nothing
    // and needs the file to exist. Both refuse a damaged file.
    explicit Database(const std::filesystem::path& file, Access access = Access::ReadWrite);
    // A private database in memory, gone with the object (scratch work that
    // must not reach the file).
    static std::shared_ptr<Database> openInMemory();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::filesystem::path& file() const { return file_; }
    Access access() const { return access_; }

    // Whether the file is still the one this connection opened (not deleted,
    // not replaced by another file or a folder), the user's own and whole;
    // throws DatabaseError when it is not, and from then on every write is
    // refused and the connection's close leaves the file as it is. Every
    // write outside a transaction, and each transaction, asks it first; a
    // save asks it before its first write. The integrity check runs only
    // when the file changed since it was last looked at.
    void verifyFile();
    // Why writes are refused for good (damage met, or the file changed
    // under the connection); nothing while they are taken.
    std::optional<DatabaseError> writesRefused() const;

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

    // A transaction for bulk work (REGEDIT4 import, a group of keys written
    // together). Holders must not call into other code while it is open.
    // Beginning throws when the database stays busy beyond the time-out.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();  // rolls back unless committed
        void commit();   // throws DatabaseError; the changes are then rolled back
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

    private:
        Database& db_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool open_ = false;
    };

    // The reads of one bulk load (and any write among them) in one
    // transaction: the file's locks are taken once instead of once per value,
    // which is most of a load's time. Begins only when no transaction is open
    // and no other program is writing at that moment; otherwise each step
    // takes its own locks as before. While it is open other threads wait
    // for the registry, so holders must not wait for them. What was written stays,
    // also when the load throws.
    class BulkLoad {
    public:
        explicit BulkLoad(Database& db);
        ~BulkLoad();  // commits what is still open, quietly
        // Commits; throws DatabaseError when the writes made in it cannot be kept.
        void finish();
        BulkLoad(const BulkLoad&) = delete;
        BulkLoad& operator=(const BulkLoad&) = delete;

    private:
        Database& db_;
        std::unique_lock<std::recursive_mutex> lock_;
        bool open_ = false;
    };

private:
    class Statement;
    struct InMemory {};
    explicit Database(InMemory);

    void openForWriting();
    void openForReading();
    void openConnection(const std::string& name, int flags);
    void checkTrusted(int openFlags);
    void checkIntact();
    void verifyFileLocked();
    [[noreturn]] void refuseChanged(const std::string& reason);
    bool hasTables();
    void exec(const char* sql);
    void requireWritable();
    [[noreturn]] void fail(int code, std::string_view reason = {});
    void finalizePrepared();

    std::filesystem::path file_;
    Access access_;
    sqlite3* db_ = nullptr;
    mutable std::recursive_mutex mutex_;
    // Statements not in use, by their text; taken and given back under mutex_.
    std::vector<std::pair<const char*, sqlite3_stmt*>> prepared_;
    // The first sign of damage met after opening; writes are refused from then on.
    std::optional<DatabaseError> damage_;
    // The file as the connection opened it, and its last change looked at
    // (a change of another program, or of a checkpoint, is checked whole once).
    struct FileSeen {
        std::filesystem::path path;  // absolute: a later change of the working folder changes nothing
        dev_t device = 0;
        ino_t inode = 0;
        struct timespec changed {};
        off_t size = 0;
    };
    std::optional<FileSeen> seen_;
};

// Runs `load` inside a BulkLoad of the per-user database; what `load`
// throws goes on to the caller. A database that cannot be opened is left to
// `load`, which meets the failure itself. Gives the reason when what was
// written inside could not be kept, else an empty text.
std::string loadInOneTransaction(const std::function<void()>& load);

}  // namespace platform::registry
