// The NetworkManager binding against a stand-in "nmcli": a shell script that
// records its arguments and answers from files, as the real client would.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "platform/dialup/NetworkManagerDialUp.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::dialup;

namespace {

// Profiles in "profiles", active connections in "active" (terse lines as
// nmcli prints them); "up" activates a listed plain name, and the file
// "stopped" makes it answer as when NetworkManager does not run.
constexpr const char* kClient = R"SH(#!/bin/sh
cd "$(dirname "$0")"
{ printf '%s\n' "$@"; echo ---; } >> calls
[ -e stopped ] && exit 8
shift 3
case "$*" in
"--fields NAME connection show") cat profiles; exit 0;;
"--fields NAME,ACTIVE-PATH connection show --active") cat active; exit 0;;
esac
if [ "$1 $2 $3" = "connection up id" ]; then
  grep -qxF -- "$4" profiles || exit 10
  [ -e fail-up ] && exit 4
  n=$(wc -l < active)
  echo "$4:/org/freedesktop/NetworkManager/ActiveConnection/$((n + 7))" >> active
  exit 0
fi
if [ "$1 $2 $3" = "connection down apath" ]; then
  grep -v -F -- ":$4" active > active.new; mv active.new active
  exit 0
fi
exit 2
)SH";

// Gives each test its own directory holding the script and the files it answers from. The script
// changes into its own directory first, so the relative names in it resolve there, and a test
// steers it by writing more files, such as "stopped" or "fail-up".
class NetworkManagerDialUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_ = dir_ / "nmcli";
        // The script logs its arguments before "shift 3" drops the leading three, so the log shows
        // them but the matching below does not. A command it does not know ends with exit code 2.
        fwtest::writeFile(client_, kClient);
        ::chmod(client_.c_str(), 0755);
        // The names are stored escaped, as terse output has them: a backslash before the colon,
        // and two for one backslash. The script looks up a dialled name by its whole raw line, so
        // only names without escapes can be brought up.
        fwtest::writeFile(dir_ / "profiles", "Office VPN\nwired\ndial\\:up\nback\\\\slash\nit's \"my\" dial\n");
        // With this one line present, the first connection brought up gets number 8: the script
        // counts one line and adds 7.
        fwtest::writeFile(dir_ / "active", "wired:/org/freedesktop/NetworkManager/ActiveConnection/1\n");
        fwtest::writeFile(dir_ / "calls", "");
    }

    // The log grows over the whole test, one argument to a line and "---" after each call.
    std::string calls() const { return fwtest::readFile(dir_ / "calls"); }

    fwtest::TempDir dir_;
    fs::path client_;
};

}  // namespace

TEST(NmcliTerseOutput, FieldsSplitOnUnescapedColons)
{
    // A colon ends a field even at the end of the line, which leaves an empty last field, and an
    // empty line is one empty field. A backslash makes the next character literal; with nothing
    // after it, it stands for itself.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"plain", {"plain"}},
        {"a:b", {"a", "b"}},
        {"a\\:b:c", {"a:b", "c"}},
        {"back\\\\slash:", {"back\\slash", ""}},
        {"", {""}},
        {"trailing\\", {"trailing\\"}},
    };
    for (const auto& [line, fields] : cases) EXPECT_EQ(splitTerseLine(line), fields) << line;
}

TEST_F(NetworkManagerDialUpTest, ListsProfilesAndActiveConnections)
{
    NetworkManagerDialUp service(client_.string());
    // Filled beforehand to show that listEntries replaces the content instead of adding to it.
    std::vector<std::string> names{"stale"};
    ASSERT_EQ(service.listEntries(names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Office VPN", "wired", "dial:up", "back\\slash", "it's \"my\" dial"}));

    std::vector<ActiveConnection> active;
    ASSERT_EQ(service.listActive(active), 0);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].name, "wired");
    EXPECT_EQ(active[0].handle, "/org/freedesktop/NetworkManager/ActiveConnection/1");

    EXPECT_EQ(service.checkEntry("dial:up"), 0);
    // Names are compared with their case, so this does not match "Office VPN".
    EXPECT_EQ(service.checkEntry("office vpn"), kEntryNotFound);
    // The first 54 characters are the call made by listEntries, up to its closing dashes:
    // 8+9+4+9+5+11+5+3, counting each line end.
    EXPECT_EQ(calls().substr(0, 54), "--terse\n--escape\nyes\n--fields\nNAME\nconnection\nshow\n---");
}

TEST_F(NetworkManagerDialUpTest, DialsAndHangsUpByArgumentVector)
{
    NetworkManagerDialUp service(client_.string());
    std::vector<int> states;
    std::string handle;
    // The name holds blanks and both kinds of quotes. It has to reach the client as one argument,
    // which quoting for a shell could easily spoil.
    ASSERT_EQ(service.dial("it's \"my\" dial", handle, [&](int state, int error) {
        states.push_back(state);
        EXPECT_EQ(error, 0);
    }),
              0);
    EXPECT_EQ(handle, "/org/freedesktop/NetworkManager/ActiveConnection/8");
    EXPECT_EQ(states, (std::vector<int>{kDialConnected}));
    EXPECT_NE(calls().find("connection\nup\nid\nit's \"my\" dial\n---"), std::string::npos) << calls();

    // The handle from dial is what hangUp needs; the script drops the active line that ends in it,
    // so just "wired" remains.
    ASSERT_EQ(service.hangUp(handle), 0);
    EXPECT_NE(calls().find("connection\ndown\napath\n" + handle + "\n---"), std::string::npos);
    std::vector<ActiveConnection> active;
    service.listActive(active);
    EXPECT_EQ(active.size(), 1u);

    // A failed activation is reported with the client's code and no handle.
    fwtest::writeFile(dir_ / "fail-up", "");
    states.clear();
    // The handle still holds the path of the first call, so the check below shows that a failed
    // dial clears it. The script tests "fail-up" after looking up the profile, hence 4 here and 10
    // for an unknown name.
    EXPECT_EQ(service.dial("Office VPN", handle, [&](int state, int) { states.push_back(state); }), 4);
    EXPECT_TRUE(handle.empty());
    EXPECT_EQ(states, (std::vector<int>{kDialDisconnected}));
    // Dialling without a callback is allowed, even when it fails.
    EXPECT_EQ(service.dial("not a profile", handle, nullptr), 10);
}

TEST_F(NetworkManagerDialUpTest, WithoutNetworkManagerEveryCallAnswersServiceMissing)
{
    NetworkManagerDialUp absent((dir_ / "no-such-nmcli").string());
    fwtest::writeFile(dir_ / "stopped", "");
    NetworkManagerDialUp stopped(client_.string());
    // One client cannot be run at all, the other exits with 8, and both must give the same answer.
    // The outputs are filled first so that the checks show them being cleared.
    for (NetworkManagerDialUp* service : {&absent, &stopped}) {
        std::vector<std::string> names{"x"};
        std::vector<ActiveConnection> active{{"x", "y"}};
        std::string handle = "h";
        bool heard = false;
        EXPECT_EQ(service->listEntries(names), kServiceMissing);
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(service->listActive(active), kServiceMissing);
        EXPECT_TRUE(active.empty());
        EXPECT_EQ(service->checkEntry("wired"), kServiceMissing);
        EXPECT_EQ(service->dial("wired", handle, [&](int, int) { heard = true; }), kServiceMissing);
        EXPECT_TRUE(handle.empty());
        EXPECT_EQ(service->hangUp("/org/freedesktop/NetworkManager/ActiveConnection/1"), kServiceMissing);
        // Unlike a failed activation, which reports a disconnected state, a missing service does
        // not call back at all.
        EXPECT_FALSE(heard);
    }
}
