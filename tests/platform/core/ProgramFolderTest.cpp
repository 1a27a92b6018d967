#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "platform/core/ProgramFolder.h"

namespace {

// Sets or unsets one environment variable for the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

}  // namespace

// Without HOME (a program started by a service) the settings must not land
// in a shared folder another user could have prepared.
TEST(ProgramFolder, WithoutHomeTheUsersOwnHomeFolderIsTaken)
{
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        const ScopedVariable unset("HOME", home);
        EXPECT_EQ(platform::homeFolder(), entry->pw_dir);
        EXPECT_EQ(platform::userConfigHome(), std::filesystem::path(entry->pw_dir) / ".config");
    }
    const ScopedVariable set("HOME", "/home/someone");
    EXPECT_EQ(platform::homeFolder(), "/home/someone");
}
