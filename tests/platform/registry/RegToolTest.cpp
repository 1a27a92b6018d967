/*
 * Runs the fwreg command line as a child process and checks its exit code, its two output streams
 * and the files it leaves behind. The child finds its database through an environment variable
 * that the fixture fills from one member, so a test moves to another database by assigning that
 * member before its next run. The codes expected are 0 for success, 1 for a command that failed
 * and 2 for a command line that cannot be used. Round trips write a .reg text, import it and
 * compare what dump or export gives back.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/RegistryDatabase.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"

using namespace platform::registry;

namespace {

// The -1 stays when the child did not end in time, so it matches none of the exit codes the tests
// expect.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the fwreg executable on a private database.
class RegToolTest : public testing::Test {
protected:
    RunResult fwreg(const QStringList& arguments) { return run(FWREG_PATH, arguments); }

    // Runs fwreg through a program such as setpriv that takes the command line after its own options.
    RunResult run(const QString& program, const QStringList& arguments)
    {
        std::vector<std::string> argv{program.toStdString()};
        for (const QString& a : arguments) argv.push_back(a.toStdString());
        // The database member is read at each call, so a test that reassigns it affects the runs
        // that follow, not earlier ones.
        fwtest::TestProcess process(argv, {.environment = {{kDatabaseEnvironmentVariable, database.string()}}});
        const auto code = process.waitForExit(std::chrono::seconds(60));
        // No exit code within 60 seconds gives the default result: -1 and two empty texts.
        if (!code) return {};
        return {*code, process.takeOutput(), process.takeErrors()};
    }

    // Builds the name only: a file to import has to be written first, an export target need not
    // exist.
    QString path(const std::string& name) const { return QString::fromStdString((dir / name).string()); }

    fwtest::TempDir dir;
    // Has to stay below dir, because members are initialised in the order they are declared and
    // this one uses dir.
    std::filesystem::path database = dir / "registry.db";
};

TEST_F(RegToolTest, ImportsDumpsAndExports)
{
    // Written exactly as dump prints it, so one text serves as input and as expected output. In
    // the file, backslashes and quotes inside a string are escaped: the first value stands for
    // C:\x "y". The dword 0000002A is 42, and hex(7) is a multi-string holding "a", whose end and
    // the list's end are the two zero bytes.
    const std::string text =
        "REGEDIT4\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Fern Wright\\Tool]\n"
        "\"Name\"=\"C:\\\\x \\\"y\\\"\"\n"
        "\"Count\"=dword:0000002A\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Fern Wright\\Tool\\Sub]\n"
        "@=hex(7):61,00,00\n";
    fwtest::writeFile(dir / "in.reg", text);
    const auto imported = fwreg({"import", path("in.reg")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;

    Database db(database);
    const auto key = db.findKey(db.hiveRoot(Hive::CurrentUser), "Software\\Fern Wright\\Tool");
    ASSERT_TRUE(key);
    // Asks for "count" though the file says "Count": value names are found without regard to case.
    EXPECT_EQ(db.readValue(*key, "count"), (Value{REG_DWORD, encodeDword(42)}));

    // The short hive name is accepted here, while the dump prints the long one.
    const auto dumped = fwreg({"dump", "HKCU\\Software\\Fern Wright\\Tool"});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(dumped.out, text);

    const auto exported = fwreg({"export", "HKEY_CURRENT_USER\\Software\\Fern Wright\\Tool\\", path("out.reg")});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    // Export ends its lines with CR LF where dump uses LF alone, so the first line grows from 9
    // bytes to 10. The key was also given with a trailing backslash, which must not change the
    // result.
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(fwtest::readFile(dir / "out.reg"), crlf);
}

TEST_F(RegToolTest, HelpAndABareHive)
{
    for (const QString& help : {QString("--help"), QString("-h")}) {
        const auto asked = fwreg({help});
        EXPECT_EQ(asked.exitCode, 0);
        EXPECT_TRUE(asked.out.starts_with("usage: fwreg import FILE")) << asked.out;
        EXPECT_TRUE(asked.err.empty()) << asked.err;
    }
    // Help counts as a request only when it stands alone. With a further argument the usage goes
    // to standard error, leaving standard output empty for whoever reads it.
    const auto wrong = fwreg({"--help", "extra"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.out.empty());
    EXPECT_TRUE(wrong.err.starts_with("usage:")) << wrong.err;

    // The whole hive: its keys in the registry's order, and it imports back as it was.
    const std::string text = "REGEDIT4\n"
                             "\n"
                             "[HKEY_CURRENT_USER]\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Alpha]\n"
                             "\"a\"=\"1\"\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Software]\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Software\\Fern Wright]\n"
                             "\"b\"=dword:00000002\n";
    // Keys without values, such as the hive itself and Software, have header lines too, so the
    // comparison also covers empty keys.
    fwtest::writeFile(dir / "hive.reg", text);
    ASSERT_EQ(fwreg({"import", path("hive.reg")}).exitCode, 0);
    const auto dumped = fwreg({"dump", "HKCU"});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(dumped.out, text);
    const auto exported = fwreg({"export", "HKEY_CURRENT_USER", path("hive-out.reg")});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // The next runs work on a new database, so the dump below can only show what the exported file
    // carried over.
    database = dir / "second.db";
    ASSERT_EQ(fwreg({"import", path("hive-out.reg")}).exitCode, 0);
    EXPECT_EQ(fwreg({"dump", "HKCU\\"}).out, text);
    // An empty hive has its key line alone.
    EXPECT_EQ(fwreg({"dump", "HKLM"}).out, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n");
}

TEST_F(RegToolTest, ReportsFailures)
{
    fwtest::writeFile(dir / "bad.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\X]\n\"a\"=hex:zz\n");
    const auto bad = fwreg({"import", path("bad.reg")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("line 3: bad hex byte"), std::string::npos) << bad.err;

    const auto missing = fwreg({"dump", "HKCU\\Software\\Nowhere"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no such key"), std::string::npos) << missing.err;
    // Checked before the export as well, so the same check after it shows that the failed export
    // created no file.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.reg"));
    EXPECT_EQ(fwreg({"export", "HKEY_USERS\\x", path("nowhere.reg")}).exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.reg"));

    // No command, a command without its argument and an unknown command all end with 2, apart from
    // the 1 of a command that ran and failed.
    EXPECT_EQ(fwreg({}).exitCode, 2);
    EXPECT_EQ(fwreg({"dump"}).exitCode, 2);
    EXPECT_EQ(fwreg({"remove", "HKCU\\Software"}).exitCode, 2);
}

TEST_F(RegToolTest, ADamagedDatabaseIsAnErrorForEveryCommandAndIsNotWritten)
{
    fwtest::writeFile(dir / "small.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\New]\n\"a\"=\"b\"\n");
    const std::string damagedKey = "HKEY_CURRENT_USER\\" + std::string(fwtest::kDamagedKey);
    for (const auto& damage : fwtest::kDamageCases) {
        SCOPED_TRACE(std::string(damage.name));
        fwtest::TempDir home;
        // Each kind of damage gets its own folder. small.reg stays outside it, so the folder holds
        // just the database and whatever the commands might leave.
        database = home / "registry.db";
        fwtest::makeDamagedDatabase(database, damage.kind);
        // Taken after the damage is done and compared once all three commands have run. The export
        // target lies in the same folder, so a partly written export would show up too.
        const auto before = fwtest::folderContents(home.path());

        const QString out = QString::fromStdString((home / "out.reg").string());
        for (const auto& arguments : {QStringList{"dump", QString::fromStdString(damagedKey)},
                                      QStringList{"export", QString::fromStdString(damagedKey), out},
                                      QStringList{"import", path("small.reg")}}) {
            SCOPED_TRACE(arguments.join(' ').toStdString());
            const auto result = fwreg(arguments);
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(result.out.empty()) << result.out.substr(0, 200);
            EXPECT_NE(result.err.find("registry database " + database.string()), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(damage.cause), std::string::npos) << result.err;
        }
        EXPECT_EQ(fwtest::folderContents(home.path()), before);
    }
}

TEST_F(RegToolTest, AReadOnlyDatabaseOfAnotherUserDumpsAndStaysUsable)
{
    fwtest::writeFile(dir / "in.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Shared]\n\"a\"=\"b\"\n");
    fwtest::writeFile(dir / "more.reg", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Shared]\n\"c\"=\"d\"\n");
    // Root reads and writes whatever the modes say: the commands then run as nobody.
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 65534 : ::geteuid();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folderTemplate[] = "/tmp/fwreg-user-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::filesystem::path folder = folderTemplate;
    database = folder / "registry.db";
    // Imported before the owner changes, so the database already exists when it is handed over.
    ASSERT_EQ(fwreg({"import", path("in.reg")}).exitCode, 0);
    fwtest::writeFile(folder / "more.reg", fwtest::readFile(dir / "more.reg"));
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    ASSERT_EQ(::chown(database.c_str(), user, user), 0);
    // Mode 0400 lets the owner read but not write: the dump has to work and the import has to
    // fail.
    ASSERT_EQ(::chmod(database.c_str(), 0400), 0);
    // setpriv sets the user and group, drops the supplementary groups and then runs fwreg with the
    // remaining arguments. Without root the test's own user already is the owner, and a direct run
    // is enough.
    const auto asUser = [&](const QStringList& arguments) {
        if (!root) return fwreg(arguments);
        return run("setpriv", QStringList{"--reuid=" + QString::number(user), "--regid=" + QString::number(user),
                                          "--clear-groups", FWREG_PATH} +
                                  arguments);
    };
    const auto before = fwtest::folderContents(folder);

    const auto dumped = asUser({"dump", "HKCU\\Software\\Shared"});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_NE(dumped.out.find("\"a\"=\"b\""), std::string::npos) << dumped.out;
    const auto refused = asUser({"import", QString::fromStdString((folder / "more.reg").string())});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    EXPECT_EQ(fwtest::folderContents(folder), before);  // no -wal or -shm left with the file's mode

    // With write access back, the same import has to succeed, so the refused attempt must have
    // left nothing that stands in its way.
    ASSERT_EQ(::chmod(database.c_str(), 0600), 0);
    const auto imported = asUser({"import", QString::fromStdString((folder / "more.reg").string())});
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    const auto after = asUser({"dump", "HKCU\\Software\\Shared"});
    EXPECT_NE(after.out.find("\"c\"=\"d\""), std::string::npos) << after.out << after.err;
    // mkdtemp only creates the folder; nothing removes it on its own.
    std::filesystem::remove_all(folder);
}

TEST_F(RegToolTest, ControlBytesInFilesAndNamesAreShownEscaped)
{
    // The value name holds raw escape and bell bytes, a sequence that sets a terminal's title. The
    // message quotes the name, so it has to print those bytes as text.
    fwtest::writeFile(dir / "bad.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\X]\n\"\x1b]0;owned\x07\"=hex:zz\n");
    const auto bad = fwreg({"import", path("bad.reg")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos);
    EXPECT_NE(bad.err.find("\\x1b]0;owned\\x07"), std::string::npos) << bad.err;

    // Puts an escape byte into a key name, a value name and string data, since dump prints all
    // three.
    fwtest::writeFile(dir / "names.reg",
                      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Esc\x1b[2J]\n\"Name\x1b[31m\"=\"text\x1b[0m\"\n");
    ASSERT_EQ(fwreg({"import", path("names.reg")}).exitCode, 0);
    const auto dumped = fwreg({"dump", "HKCU\\Software"});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(dumped.out.find('\x1b'), std::string::npos);
    EXPECT_NE(dumped.out.find("[HKEY_CURRENT_USER\\Software\\Esc\\x1b[2J]"), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("\"Name\\x1b[31m\"=\"text\\x1b[0m\""), std::string::npos) << dumped.out;

    // The argument ends in one backslash and an escape byte. The message shows two backslashes
    // before x1b: the first is the path separator, the second begins the escaped byte.
    const auto missing = fwreg({"dump", "HKCU\\Software\\\x1b[2J"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no such key: HKCU\\Software\\\\x1b[2J"), std::string::npos) << missing.err;
}

}  // namespace
