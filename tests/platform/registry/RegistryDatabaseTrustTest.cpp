// Whoever can change the settings decides what the program runs: a database
// another user prepared, or could change, is refused with a message.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::registry::Database;

namespace {

// The message of the refusal, or "" when the database opened.
std::string refusal(const fs::path& file)
{
    try {
        Database db(file);
        return {};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

}  // namespace

TEST(RegistryDatabaseTrust, ASettingsFileOthersPreparedOrCanChangeIsRefused)
{
    fwtest::TempDir dir;
    const fs::path folder = dir / "settings";
    const fs::path file = folder / "registry.db";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* problem;
    };
    std::vector<Case> cases{
        {"a link", [&] { fs::create_symlink(dir / "elsewhere.db", file); }, "it is a link"},
        {"group-writable file", [&] { fwtest::writeFile(file, ""); fs::permissions(file, fs::perms::group_write,
                                                                                  fs::perm_options::add); },
         "give other users access"},
        {"world-writable folder", [&] { fs::permissions(folder, fs::perms::all); }, "give other users access"},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's file", [&] {
                             fwtest::writeFile(file, "");
                             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                         },
                         "belongs to another user"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        c.prepare();
        const std::string message = refusal(file);
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        EXPECT_NE(message.find("Make it yours"), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(dir / "elsewhere.db")) << "nothing created through the link";

    // The user's own private folder and file open as always.
    fs::remove_all(folder);
    EXPECT_EQ(refusal(file), "");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {

// Whether another process would find the byte range SQLite's shared lock
// covers locked against writing: asked from a child, since any close of a
// descriptor of the file in this process would itself drop the locks.
bool sharedLockHeld(const fs::path& file)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000002;  // the shared range past the pending byte
        probe.l_len = 510;
        const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::_exit(locked ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Another process that closes its last connection checkpoints and removes
// the write-ahead log when it finds nobody else's shared lock on the file:
// checking a second opening of the file must not drop this one's locks.
TEST(RegistryDatabaseTrust, OpeningTheFileAgainKeepsTheLocksOfConnectionsOpenOnIt)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "registry.db";
    Database first(file);
    ASSERT_TRUE(first.createKey(first.hiveRoot(platform::registry::Hive::CurrentUser), "Software\\Kept"));
    ASSERT_TRUE(sharedLockHeld(file));
    for (const auto access : {platform::registry::Access::ReadWrite, platform::registry::Access::ReadOnly}) {
        Database second(file, access);
        EXPECT_TRUE(sharedLockHeld(file));
    }
    EXPECT_TRUE(sharedLockHeld(file));
    EXPECT_TRUE(first.findKey(first.hiveRoot(platform::registry::Hive::CurrentUser), "Software\\Kept"));
}
