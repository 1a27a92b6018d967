#include "platform/registry/RegistryDatabase.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/ProgramFolder.h"

namespace fs = std::filesystem;

namespace platform::registry {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(0, 0, '', '');
)sql";

// A prepared statement that finalises itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int i, std::int64_t v)
    {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, std::string_view v)
    {
        if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const Bytes& v)
    {
        if (stmt_) sqlite3_bind_blob(stmt_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                                     static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    bool run() { return step() == SQLITE_DONE; }
    std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) const
    {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    Bytes blob(int col) const
    {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p ? Bytes(p, p + n) : Bytes();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('\\', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::mutex defaultMutex;
std::map<fs::path, std::shared_ptr<Database>> defaultDatabases;

}  // namespace

fs::path Database::defaultPath()
{
    if (const char* env = std::getenv(kDatabaseEnvironmentVariable); env && *env) return env;
    return userConfigHome() / "fernwright" / "registry.db";
}

std::shared_ptr<Database> Database::openDefault()
{
    const fs::path path = defaultPath();
    std::lock_guard lock(defaultMutex);
    auto& slot = defaultDatabases[path];
    if (!slot) slot = std::make_shared<Database>(path);
    return slot;
}

void Database::resetDefault()
{
    std::lock_guard lock(defaultMutex);
    defaultDatabases.clear();
}

Database::Database(const fs::path& file) : file_(file)
{
    const fs::path folder = file.parent_path();
    if (!folder.empty() && !fs::exists(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    // Whoever can change the settings decides what the program runs, so the
    // folder and the file must be the user's own; run as root, anything
    // another user prepared is refused.
    const auto refuse = [&](const fs::path& what, const std::string& problem) {
        throw std::runtime_error("The settings in " + what.string() + " are not used: " + problem
                                 + ". Make it yours and writable by you only (chown, chmod go-w), or remove it.");
    };
    struct stat status {};
    if (!folder.empty() && ::stat(folder.c_str(), &status) == 0) {
        if (auto problem = ownershipProblem(status, S_IWGRP | S_IWOTH); !problem.empty()) refuse(folder, problem);
    }
    // Created here, so it is never readable by others; never through a link.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0 && errno == ELOOP) refuse(file, "it is a link");
    if (fd >= 0) {
        const bool read = ::fstat(fd, &status) == 0;
        ::close(fd);
        if (read && !S_ISREG(status.st_mode)) refuse(file, "it is not a regular file");
        if (read) {
            if (auto problem = ownershipProblem(status, S_IWGRP | S_IWOTH); !problem.empty()) refuse(file, problem);
        }
    }

    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open registry database " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("PRAGMA foreign_keys=ON");
    if (!exec(kSchema)) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot initialise registry database " + file.string());
    }
}

Database::~Database()
{
    sqlite3_close(db_);
}

bool Database::exec(const char* sql)
{
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

KeyId Database::hiveRoot(Hive hive)
{
    const std::string name(hiveName(hive));
    if (auto id = findKey(0, name)) return *id;
    return createKey(0, name).value_or(-1);
}

std::optional<KeyId> Database::findKey(KeyId base, std::string_view path)
{
    std::lock_guard lock(mutex_);
    KeyId current = base;
    if (!keyAlive(current)) return std::nullopt;
    for (const auto part : splitPath(path)) {
        Statement q(db_, "SELECT id FROM keys WHERE parent=? AND fold=? AND id<>0");
        q.bind(1, current).bind(2, foldName(part));
        if (q.step() != SQLITE_ROW) return std::nullopt;
        current = q.int64(0);
    }
    return current;
}

std::optional<KeyId> Database::createKey(KeyId base, std::string_view path)
{
    std::lock_guard lock(mutex_);
    if (!exec("SAVEPOINT create_key")) return std::nullopt;
    KeyId current = base;
    bool ok = keyAlive(current);
    for (const auto part : splitPath(path)) {
        if (!ok) break;
        const std::string fold = foldName(part);
        Statement insert(db_, "INSERT OR IGNORE INTO keys(parent, name, fold) VALUES(?, ?, ?)");
        insert.bind(1, current).bind(2, part).bind(3, fold);
        Statement q(db_, "SELECT id FROM keys WHERE parent=? AND fold=? AND id<>0");
        q.bind(1, current).bind(2, fold);
        ok = insert.run() && q.step() == SQLITE_ROW;
        if (ok) current = q.int64(0);
    }
    if (!ok) {
        exec("ROLLBACK TO create_key");
        exec("RELEASE create_key");
        return std::nullopt;
    }
    if (!exec("RELEASE create_key")) return std::nullopt;
    return current;
}

bool Database::keyAlive(KeyId key)
{
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT 1 FROM keys WHERE id=?");
    q.bind(1, key);
    return q.step() == SQLITE_ROW;
}

std::optional<std::string> Database::keyName(KeyId key)
{
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT name FROM keys WHERE id=?");
    q.bind(1, key);
    if (q.step() != SQLITE_ROW) return std::nullopt;
    return q.text(0);
}

std::vector<std::string> Database::subKeyNames(KeyId key)
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    Statement q(db_, "SELECT name FROM keys WHERE parent=? AND id<>0 ORDER BY fold");
    q.bind(1, key);
    while (q.step() == SQLITE_ROW) names.push_back(q.text(0));
    return names;
}

bool Database::deleteKeyTree(KeyId key)
{
    if (key == 0) return false;
    std::lock_guard lock(mutex_);
    Statement q(db_, "DELETE FROM keys WHERE id=?");
    q.bind(1, key);
    return q.run() && sqlite3_changes(db_) > 0;
}

std::vector<std::string> Database::valueNames(KeyId key)
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    Statement q(db_, "SELECT name FROM vals WHERE key=? ORDER BY seq");
    q.bind(1, key);
    while (q.step() == SQLITE_ROW) names.push_back(q.text(0));
    return names;
}

std::optional<Value> Database::readValue(KeyId key, std::string_view name)
{
    std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT type, data FROM vals WHERE key=? AND fold=?");
    q.bind(1, key).bind(2, foldName(name));
    if (q.step() != SQLITE_ROW) return std::nullopt;
    return Value{static_cast<std::uint32_t>(q.int64(0)), q.blob(1)};
}

bool Database::writeValue(KeyId key, std::string_view name, const Value& value)
{
    std::lock_guard lock(mutex_);
    // An existing value keeps its name's case and its place in the list.
    Statement q(db_,
                "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    q.bind(1, key).bind(2, name).bind(3, foldName(name)).bind(4, static_cast<std::int64_t>(value.type)).bindBlob(5, value.data);
    return q.run();
}

bool Database::deleteValue(KeyId key, std::string_view name)
{
    std::lock_guard lock(mutex_);
    Statement q(db_, "DELETE FROM vals WHERE key=? AND fold=?");
    q.bind(1, key).bind(2, foldName(name));
    return q.run() && sqlite3_changes(db_) > 0;
}

Database::Transaction::Transaction(Database& db) : db_(db)
{
    db_.mutex_.lock();
    open_ = db_.exec("BEGIN IMMEDIATE");
}

Database::Transaction::~Transaction()
{
    if (open_) db_.exec("ROLLBACK");
    db_.mutex_.unlock();
}

bool Database::Transaction::commit()
{
    if (!open_) return false;
    open_ = false;
    if (db_.exec("COMMIT")) return true;
    db_.exec("ROLLBACK");
    return false;
}

}  // namespace platform::registry
