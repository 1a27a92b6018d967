// Whoever can change the settings decides what the program runs: a database
// another user prepared, or could change, is refused with a message.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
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
