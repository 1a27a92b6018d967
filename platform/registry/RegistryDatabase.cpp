#include "platform/registry/RegistryDatabase.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/ProgramFolder.h"
#include "platform/core/TextEncoding.h"
#include "platform/registry/LockDescription.h"

namespace fs = std::filesystem;

namespace platform::registry {
namespace {

// Long enough for the largest import the tool accepts (kMaxRegFileBytes), so
// a program saving its settings waits for an import rather than failing.
constexpr int kBusyTimeoutMs = 180'000;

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

bool isDamage(int code)
{
    switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FORMAT:
        return true;
    default:
        return false;
    }
}

// A file name as an SQLite URI path ("file:" form), so '?', '#' and '%' stay part of the name.
std::string uriPath(const fs::path& file)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (const char c : fs::absolute(file).string()) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || std::strchr("/-._~", c)) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

bool writableByUs(const fs::path& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

fs::path folderOf(const fs::path& file)
{
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

fs::path sideFile(const fs::path& file, const char* suffix)
{
    return fs::path(file.string() + suffix);
}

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
std::shared_ptr<Database> defaultStandIn;

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool DatabaseError::busy() const noexcept
{
    return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED;
}

// A prepared statement that finalises itself. Every result but a row or the
// end of the rows is an error of the database.
class Database::Statement {
public:
    // A statement of the same text prepared before is taken again: loading
    // settings asks the same few questions hundreds of times.
    Statement(Database& db, const char* sql) : db_(db), sql_(sql)
    {
        auto& kept = db.prepared_;
        const auto found = std::find_if(kept.begin(), kept.end(),
                                        [sql](const auto& entry) { return std::strcmp(entry.first, sql) == 0; });
        if (found != kept.end()) {
            stmt_ = found->second;
            kept.erase(found);
            return;
        }
        const int rc = sqlite3_prepare_v3(db.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
        if (rc != SQLITE_OK) db.fail(rc);
    }
    ~Statement()
    {
        if (!stmt_) return;
        // Reset, it holds no read lock and no bound text.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        db_.prepared_.emplace_back(sql_, stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::int64_t v)
    {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement& bind(int i, std::string_view v)
    {
        check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindBlob(int i, const Bytes& v)
    {
        check(sqlite3_bind_blob(stmt_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                                static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // True for a row, false at the end of the rows.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        db_.fail(rc);
    }
    // Runs a change; false when a constraint refuses it (the key is gone, a
    // trigger says no), which concerns this change only.
    bool run()
    {
        for (;;) {
            const int rc = sqlite3_step(stmt_);
            if (rc == SQLITE_DONE) return true;
            if ((rc & 0xFF) == SQLITE_CONSTRAINT) return false;
            if (rc != SQLITE_ROW) db_.fail(rc);
        }
    }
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
    void check(int rc)
    {
        if (rc != SQLITE_OK) db_.fail(rc);
    }

    Database& db_;
    const char* sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

void Database::finalizePrepared()
{
    for (const auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
    prepared_.clear();
}

fs::path Database::defaultPath()
{
    if (const char* env = std::getenv(kDatabaseEnvironmentVariable); env && *env) return env;
    return userConfigHome() / "fernwright" / "registry.db";
}

std::shared_ptr<Database> Database::openDefault()
{
    const fs::path path = defaultPath();
    std::lock_guard lock(defaultMutex);
    if (defaultStandIn) return defaultStandIn;
    auto& slot = defaultDatabases[path];
    if (!slot) {
        std::error_code ec;
        const bool readOnly = fs::exists(path, ec) && (!writableByUs(path) || !writableByUs(folderOf(path)));
        slot = std::make_shared<Database>(path, readOnly ? Access::ReadOnly : Access::ReadWrite);
    }
    return slot;
}

void Database::resetDefault()
{
    std::lock_guard lock(defaultMutex);
    defaultDatabases.clear();
}

Database::DefaultStandIn::DefaultStandIn(std::shared_ptr<Database> database)
{
    std::lock_guard lock(defaultMutex);
    previous_ = std::exchange(defaultStandIn, std::move(database));
}

Database::DefaultStandIn::~DefaultStandIn()
{
    std::lock_guard lock(defaultMutex);
    defaultStandIn = std::move(previous_);
}

Database::Database(const fs::path& file, Access access) : file_(file), access_(access)
{
    try {
        if (access == Access::ReadWrite)
            openForWriting();
        else
            openForReading();
        checkIntact();
        // A writer looks at the file again before it writes: the change time
        // and size it opened, so only a later change costs an integrity check.
        struct stat status {};
        if (seen_ && ::stat(seen_->path.c_str(), &status) == 0) {
            seen_->changed = status.st_ctim;
            seen_->size = status.st_size;
        }
    } catch (...) {
        // Damage met at the open: the log holds nothing of this connection's,
        // and its close tidies up as always.
        if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        finalizePrepared();
        sqlite3_close(db_);
        throw;
    }
}

Database::Database(InMemory) : file_(":memory:"), access_(Access::ReadWrite)
{
    try {
        openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        exec("PRAGMA foreign_keys=ON");
        exec(kSchema);
    } catch (...) {
        finalizePrepared();
        sqlite3_close(db_);
        throw;
    }
}

std::shared_ptr<Database> Database::openInMemory()
{
    return std::shared_ptr<Database>(new Database(InMemory{}));
}

Database::~Database()
{
    finalizePrepared();
    sqlite3_close(db_);
}

void Database::openConnection(const std::string& name, int flags)
{
    try {
        holdLocksInOwnDescription();
    } catch (const std::exception& error) {
        fail(SQLITE_CANTOPEN, error.what());
    }
    const int rc = sqlite3_open_v2(name.c_str(), &db_,
                                   flags | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

void Database::openForWriting()
{
    const fs::path folder = folderOf(file_);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    checkTrusted(O_RDWR | O_CREAT);
    // SQLite would quietly fall back to reading and leave journal files with
    // the database's mode behind; say why instead.
    if (!writableByUs(folder)) fail(SQLITE_READONLY, "its folder is read-only");

    openConnection(uriPath(file_) + "?mode=rw", SQLITE_OPEN_READWRITE);
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA synchronous=NORMAL");
    if (!hasTables()) {
        // A new file: switching to WAL and creating the tables are the only
        // writes an open makes.
        exec("PRAGMA journal_mode=WAL");
        exec("BEGIN IMMEDIATE");
        try {
            exec(kSchema);
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

void Database::openForReading()
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec))) fail(SQLITE_CANTOPEN, "no such file");
    checkTrusted(O_RDONLY);
    std::string name = uriPath(file_) + "?mode=ro";
    if (!writableByUs(file_) || !writableByUs(folderOf(file_))) {
        // SQLite would create the -wal and -shm files with the database's mode,
        // and read-only ones keep writers out later. With no log beside it the
        // file alone holds the data; an existing log is read as it is.
        name += fs::exists(sideFile(file_, "-wal"), ec) ? "&readonly_shm=1" : "&immutable=1";
    }
    openConnection(name, SQLITE_OPEN_READONLY);
    if (!hasTables()) fail(SQLITE_NOTADB, "not a registry database");
}

// Whoever can change the settings decides what the program runs, so the
// folder and the file must be the user's own; run as root, anything another
// user prepared is refused. Opening the file here (never through a link)
// also creates a new one private to the user.
void Database::checkTrusted(int openFlags)
{
    const auto refuse = [&](const fs::path& what, const std::string& problem) {
        fail(SQLITE_CANTOPEN, "The settings in " + what.string() + " are not used: " + problem +
                                  ". Make it yours and writable by you only (chown, chmod go-w), or remove it.");
    };
    const fs::path folder = folderOf(file_);
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (auto problem = ownershipProblem(status, S_IWGRP | S_IWOTH); !problem.empty()) refuse(folder, problem);
    }
    // Looked at through a path descriptor, which reads nothing; only a file
    // that does not exist yet is opened for real, to create it private to
    // the user.
    int fd = ::open(file_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && (openFlags & O_CREAT)) {
        const int made = ::open(file_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made >= 0) ::close(made);
        fd = ::open(file_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == EISDIR) refuse(file_, "it is not a regular file");
        fail(error == EACCES || error == EROFS || error == EPERM ? SQLITE_READONLY : SQLITE_CANTOPEN,
             std::string("cannot open: ") + std::strerror(error));
    }
    const bool read = ::fstat(fd, &status) == 0;
    ::close(fd);
    if (!read) fail(SQLITE_CANTOPEN, "cannot read its status");
    if (S_ISLNK(status.st_mode)) refuse(file_, "it is a link");
    if (!S_ISREG(status.st_mode)) refuse(file_, "it is not a regular file");
    if (auto problem = ownershipProblem(status, S_IWGRP | S_IWOTH); !problem.empty()) refuse(file_, problem);
    if (access_ == Access::ReadWrite) seen_ = FileSeen{fs::absolute(file_), status.st_dev, status.st_ino, {}, 0};
    const int wanted = (openFlags & O_ACCMODE) == O_RDONLY ? R_OK : R_OK | W_OK;
    if (::access(file_.c_str(), wanted) != 0) {
        const int error = errno;
        fail(error == EACCES || error == EROFS || error == EPERM ? SQLITE_READONLY : SQLITE_CANTOPEN,
             std::string("cannot open: ") + std::strerror(error));
    }
}

bool Database::hasTables()
{
    Statement q(*this, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys', 'vals')");
    return q.step() && q.int64(0) == 2;
}

// Damage is refused at the door rather than met half-way through a load.
void Database::checkIntact()
{
    Statement q(*this, "PRAGMA quick_check(1)");
    if (!q.step()) return;
    const std::string verdict = q.text(0);
    if (verdict != "ok") fail(SQLITE_CORRUPT, "database disk image is malformed (" + verdict + ")");
}

void Database::exec(const char* sql)
{
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

void Database::requireWritable()
{
    if (access_ == Access::ReadOnly) fail(SQLITE_READONLY, "opened for reading only (the file or its folder may not be written)");
    if (damage_) throw *damage_;
    // Inside a transaction the file was looked at when it began.
    if (sqlite3_get_autocommit(db_)) verifyFileLocked();
}

void Database::verifyFile()
{
    std::lock_guard lock(mutex_);
    verifyFileLocked();
}

std::optional<DatabaseError> Database::writesRefused() const
{
    std::lock_guard lock(mutex_);
    return damage_;
}

void Database::verifyFileLocked()
{
    if (damage_) throw *damage_;
    if (!seen_) return;  // in memory, or read only
    struct stat now {};
    if (::lstat(seen_->path.c_str(), &now) != 0) {
        const int error = errno;
        if (error == ENOENT) refuseChanged("it was deleted since it was opened");
        refuseChanged(std::string("its status cannot be read: ") + std::strerror(error));
    }
    if (S_ISDIR(now.st_mode)) refuseChanged("it was replaced by a folder since it was opened");
    if (now.st_dev != seen_->device || now.st_ino != seen_->inode)
        refuseChanged("it was replaced by another file since it was opened");
    if (auto problem = ownershipProblem(now, S_IWGRP | S_IWOTH); !problem.empty())
        refuseChanged(problem + ", which it did not when it was opened");
    if (!sameTime(now.st_ctim, seen_->changed) || now.st_size != seen_->size) {
        // Pages this connection holds would hide bytes changed behind SQLite's back.
        sqlite3_db_release_memory(db_);
        checkIntact();
        seen_->changed = now.st_ctim;
        seen_->size = now.st_size;
    }
}

void Database::refuseChanged(const std::string& reason)
{
    damage_ = DatabaseError(SQLITE_CANTOPEN, escapeControlBytes("registry database " + file_.string() + ": " + reason));
    // The last close would otherwise copy the write-ahead log into whatever is there now.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    throw *damage_;
}

void Database::fail(int code, std::string_view reason)
{
    const int primary = code & 0xFF;
    std::string message = "registry database " + file_.string() + ": ";
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        message += "busy: another program is writing to it (waited " + std::to_string(kBusyTimeoutMs / 1000) +
                   " seconds)";
    } else if (!reason.empty()) {
        message += reason;
    } else {
        message += db_ && sqlite3_extended_errcode(db_) == code ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    }
    DatabaseError error(primary, escapeControlBytes(message));
    if (isDamage(primary) && !damage_) {
        damage_ = error;
        if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    throw error;
}

KeyId Database::hiveRoot(Hive hive)
{
    const std::string name(hiveName(hive));
    if (auto id = findKey(0, name)) return *id;
    if (access_ == Access::ReadOnly) return -1;  // nothing below it: every lookup gives nothing
    return createKey(0, name).value_or(-1);
}

std::optional<KeyId> Database::findKey(KeyId base, std::string_view path)
{
    std::lock_guard lock(mutex_);
    KeyId current = base;
    if (!keyAlive(current)) return std::nullopt;
    for (const auto part : splitPath(path)) {
        Statement q(*this, "SELECT id FROM keys WHERE parent=? AND fold=? AND id<>0");
        q.bind(1, current).bind(2, foldName(part));
        if (!q.step()) return std::nullopt;
        current = q.int64(0);
    }
    return current;
}

std::optional<KeyId> Database::createKey(KeyId base, std::string_view path)
{
    std::lock_guard lock(mutex_);
    requireWritable();
    // Outside a transaction a savepoint would begin a deferred one: its first
    // read takes a snapshot, and the insert after it then fails at once as
    // busy when another program writes, without waiting. Take the write lock
    // first, waiting for it like any other write.
    const bool outermost = sqlite3_get_autocommit(db_) != 0;
    exec(outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT create_key");
    const auto undo = [&] {
        sqlite3_exec(db_, outermost ? "ROLLBACK" : "ROLLBACK TO create_key; RELEASE create_key", nullptr, nullptr,
                     nullptr);
    };
    try {
        KeyId current = base;
        bool alive = keyAlive(current);
        for (const auto part : splitPath(path)) {
            if (!alive) break;
            const std::string fold = foldName(part);
            Statement insert(*this, "INSERT OR IGNORE INTO keys(parent, name, fold) VALUES(?, ?, ?)");
            if (!insert.bind(1, current).bind(2, part).bind(3, fold).run()) {
                alive = false;
                break;
            }
            Statement q(*this, "SELECT id FROM keys WHERE parent=? AND fold=? AND id<>0");
            q.bind(1, current).bind(2, fold);
            alive = q.step();
            if (alive) current = q.int64(0);
        }
        if (!alive) {
            undo();
            return std::nullopt;
        }
        exec(outermost ? "COMMIT" : "RELEASE create_key");
        return current;
    } catch (...) {
        undo();
        throw;
    }
}

bool Database::keyAlive(KeyId key)
{
    std::lock_guard lock(mutex_);
    Statement q(*this, "SELECT 1 FROM keys WHERE id=?");
    q.bind(1, key);
    return q.step();
}

std::optional<std::string> Database::keyName(KeyId key)
{
    std::lock_guard lock(mutex_);
    Statement q(*this, "SELECT name FROM keys WHERE id=?");
    q.bind(1, key);
    if (!q.step()) return std::nullopt;
    return q.text(0);
}

std::vector<std::string> Database::subKeyNames(KeyId key)
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    Statement q(*this, "SELECT name FROM keys WHERE parent=? AND id<>0 ORDER BY fold");
    q.bind(1, key);
    while (q.step()) names.push_back(q.text(0));
    return names;
}

bool Database::deleteKeyTree(KeyId key)
{
    if (key == 0) return false;
    std::lock_guard lock(mutex_);
    requireWritable();
    Statement q(*this, "DELETE FROM keys WHERE id=?");
    return q.bind(1, key).run() && sqlite3_changes(db_) > 0;
}

std::vector<std::string> Database::valueNames(KeyId key)
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    Statement q(*this, "SELECT name FROM vals WHERE key=? ORDER BY seq");
    q.bind(1, key);
    while (q.step()) names.push_back(q.text(0));
    return names;
}

std::optional<Value> Database::readValue(KeyId key, std::string_view name)
{
    std::lock_guard lock(mutex_);
    Statement q(*this, "SELECT type, data FROM vals WHERE key=? AND fold=?");
    q.bind(1, key).bind(2, foldName(name));
    if (!q.step()) return std::nullopt;
    return Value{static_cast<std::uint32_t>(q.int64(0)), q.blob(1)};
}

bool Database::writeValue(KeyId key, std::string_view name, const Value& value)
{
    std::lock_guard lock(mutex_);
    requireWritable();
    // An existing value keeps its name's case and its place in the list.
    Statement q(*this,
                "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    q.bind(1, key).bind(2, name).bind(3, foldName(name)).bind(4, static_cast<std::int64_t>(value.type)).bindBlob(5, value.data);
    return q.run();
}

bool Database::deleteValue(KeyId key, std::string_view name)
{
    std::lock_guard lock(mutex_);
    requireWritable();
    Statement q(*this, "DELETE FROM vals WHERE key=? AND fold=?");
    return q.bind(1, key).bind(2, foldName(name)).run() && sqlite3_changes(db_) > 0;
}

Database::Transaction::Transaction(Database& db) : db_(db), lock_(db.mutex_)
{
    db_.requireWritable();
    db_.exec("BEGIN IMMEDIATE");
    open_ = true;
}

Database::Transaction::~Transaction()
{
    if (open_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::Transaction::commit()
{
    if (!open_) return;
    const int rc = sqlite3_exec(db_.db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        open_ = false;
        return;
    }
    db_.fail(rc);
}

Database::BulkLoad::BulkLoad(Database& db) : db_(db), lock_(db.mutex_)
{
    if (!db_.damage_ && sqlite3_get_autocommit(db_.db_)) {
        // A writer keeps the write lock throughout, so no write inside can meet
        // a changed file; a reader's snapshot needs no lock of its own. Another
        // program writing now is not waited for: the load then goes step by step.
        const bool writer = db_.access_ == Access::ReadWrite;
        if (writer) sqlite3_busy_timeout(db_.db_, 0);
        open_ = sqlite3_exec(db_.db_, writer ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (writer) sqlite3_busy_timeout(db_.db_, kBusyTimeoutMs);
    }
    // Without a transaction of its own it keeps no other thread waiting.
    if (!open_) lock_.unlock();
}

Database::BulkLoad::~BulkLoad()
{
    if (open_ && sqlite3_exec(db_.db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::BulkLoad::finish()
{
    if (!open_) return;
    open_ = false;
    const int rc = sqlite3_exec(db_.db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    db_.fail(rc);
}

std::string loadInOneTransaction(const std::function<void()>& load)
{
    std::shared_ptr<Database> db;
    try {
        db = Database::openDefault();
    } catch (const DatabaseError&) {
        load();
        return {};
    }
    Database::BulkLoad bulk(*db);
    load();
    try {
        bulk.finish();
    } catch (const DatabaseError& error) {
        return error.what();
    }
    return {};
}

}  // namespace platform::registry
