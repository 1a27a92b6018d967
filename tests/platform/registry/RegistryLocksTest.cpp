// Other programs learn from the locks on the database and its shared memory
// whether they are the last user of the file, and then checkpoint and remove
// its write-ahead log. Whatever else in this process reads the files must not
// take those locks away.

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::registry::Access;
using platform::registry::Database;
using platform::registry::Hive;

namespace {

struct Range {
    const char* suffix;  // of the file beside the database
    off_t start;
    off_t length;
};
// The readers' range of the database, and the byte of the shared memory
// that says whether anybody still uses it.
constexpr Range kDatabaseShared{"", 0x40000002, 510};
constexpr Range kMemoryInUse{"-shm", 128, 1};

// Whether another process would find the range locked against writing:
// asked from a child, a process of its own.
bool lockedForOthers(const fs::path& database, const Range& range)
{
    const fs::path file = database.string() + range.suffix;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = range.start;
        probe.l_len = range.length;
        const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::_exit(locked ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a backup or a file dialog does with a file: open, read, close.
void readThrough(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file;
    std::array<char, 4096> buffer{};
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

}  // namespace

TEST(RegistryLocks, ReadingAndClosingTheFilesElsewhereInTheProcessKeepsTheLocks)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "registry.db";
    {
        Database db(file);
        const auto root = db.hiveRoot(Hive::CurrentUser);
        ASSERT_TRUE(db.createKey(root, "Software\\Kept"));
        for (const Range& range : {kDatabaseShared, kMemoryInUse}) {
            SCOPED_TRACE(range.suffix);
            ASSERT_TRUE(lockedForOthers(file, range));
        }
        for (const char* suffix : {"", "-wal", "-shm"}) readThrough(file.string() + suffix);
        // A second connection of the process coming and going, a reader
        // and a writer, neither takes them either.
        for (const auto access : {Access::ReadOnly, Access::ReadWrite}) {
            Database other(file, access);
            EXPECT_TRUE(other.findKey(other.hiveRoot(Hive::CurrentUser), "Software\\Kept"));
        }
        for (const Range& range : {kDatabaseShared, kMemoryInUse}) {
            SCOPED_TRACE(range.suffix);
            EXPECT_TRUE(lockedForOthers(file, range));
        }
        // Both connections of the process write and read as one.
        Database second(file);
        ASSERT_TRUE(second.createKey(second.hiveRoot(Hive::CurrentUser), "Software\\Second"));
        EXPECT_TRUE(db.findKey(root, "Software\\Second"));
        ASSERT_TRUE(db.createKey(root, "Software\\Third"));
        EXPECT_TRUE(second.findKey(second.hiveRoot(Hive::CurrentUser), "Software\\Third"));
    }
    // The last connection's close lets the file go, as before.
    for (const Range& range : {kDatabaseShared}) EXPECT_FALSE(lockedForOthers(file, range));
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));
}
