#include <gtest/gtest.h>

#include <QProcess>

#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TestEnvironment.h"

using namespace platform::registry;

namespace {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the fwreg executable on a private database.
class RegToolTest : public testing::Test {
protected:
    RunResult fwreg(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kDatabaseEnvironmentVariable, QString::fromStdString(database.string()));
        process.setProcessEnvironment(environment);
        process.start(FWREG_PATH, arguments);
        if (!process.waitForFinished(60000)) return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }

    QString path(const std::string& name) const { return QString::fromStdString((dir / name).string()); }

    fwtest::TempDir dir;
    std::filesystem::path database = dir / "registry.db";
};

TEST_F(RegToolTest, ImportsDumpsAndExports)
{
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
    EXPECT_EQ(db.readValue(*key, "count"), (Value{REG_DWORD, encodeDword(42)}));

    const auto dumped = fwreg({"dump", "HKCU\\Software\\Fern Wright\\Tool"});
    EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(dumped.out, text);

    const auto exported = fwreg({"export", "HKEY_CURRENT_USER\\Software\\Fern Wright\\Tool\\", path("out.reg")});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(fwtest::readFile(dir / "out.reg"), crlf);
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
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.reg"));
    EXPECT_EQ(fwreg({"export", "HKEY_USERS\\x", path("nowhere.reg")}).exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.reg"));

    EXPECT_EQ(fwreg({}).exitCode, 2);
    EXPECT_EQ(fwreg({"dump"}).exitCode, 2);
    EXPECT_EQ(fwreg({"remove", "HKCU\\Software"}).exitCode, 2);
}

}  // namespace
