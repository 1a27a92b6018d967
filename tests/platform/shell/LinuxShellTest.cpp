// Opening real programs and documents: the "programs" are small scripts that
// write down the arguments they were given.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include "platform/shell/LinuxShell.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Waits.h"

namespace fs = std::filesystem;
using platform::shell::LinuxShell;

namespace {

// The file the script writes, once it is complete (the script renames it
// into place last).
std::string waitForFile(const fs::path& file)
{
    fwtest::pollUntil([&] { return fs::exists(file); }, std::chrono::milliseconds(20));
    return fwtest::readFile(file);
}

// A program that writes each argument on its own line into `out`.
fs::path writeRecorder(const fs::path& script, const fs::path& out)
{
    fwtest::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() +
                                  ".part'\nmv '" + out.string() + ".part' '" + out.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

}  // namespace

TEST(LinuxShell, StartsAProgramWithItsParametersSplitIntoArguments)
{
    fwtest::TempDir dir;
    const fs::path out = dir / "args.txt";
    const fs::path program = writeRecorder(dir / "record args", out);

    LinuxShell shell;
    const auto result = shell.run(program.string(), "/RunTask=\"Daily Job\" plain '$(touch hacked)' ;ls");
    ASSERT_TRUE(result) << result.errorText;
    EXPECT_EQ(waitForFile(out), "/RunTask=Daily Job\nplain\n'$(touch\nhacked)'\n;ls\n");
    EXPECT_FALSE(fs::exists(dir / "hacked"));
}

TEST(LinuxShell, DocumentsAndAddressesGoToTheOpener)
{
    fwtest::TempDir dir;
    const fs::path out = dir / "opened.txt";
    const fs::path opener = writeRecorder(dir / "opener", out);
    const fs::path document = dir / "-report.txt";
    fwtest::writeFile(document, "text");

    LinuxShell shell(opener.string());
    ASSERT_TRUE(shell.open(document.string()));
    EXPECT_EQ(waitForFile(out), document.string() + "\n");

    fs::remove(out);
    ASSERT_TRUE(shell.open("https://example.org/a b"));
    EXPECT_EQ(waitForFile(out), "https://example.org/a b\n");
}

TEST(LinuxShell, MissingTargetFailsWithTheSystemError)
{
    fwtest::TempDir dir;
    LinuxShell shell((dir / "no-opener").string());
    for (const std::string& target : std::vector<std::string>{"", (dir / "missing.txt").string(), "no-such-program-here"}) {
        const auto result = shell.open(target);
        EXPECT_EQ(result.error, ENOENT) << target;
        EXPECT_FALSE(result.errorText.empty());
        EXPECT_FALSE(result.noApplication) << target;
    }
    // A target that exists but whose opener cannot be started is a failure
    // too: there is nothing to open it with.
    fwtest::writeFile(dir / "doc.txt", "x");
    const auto result = shell.open((dir / "doc.txt").string());
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_TRUE(result.noApplication);
    EXPECT_EQ(shell.run("no-such-program-here", "").error, ENOENT);
    EXPECT_EQ(shell.run((dir / "doc.txt").string(), "").error, ENOENT) << "not executable";
}

// A text meant as a document never starts a program, even when it names an
// executable file or a program on PATH: it goes to the opener as one argument.
TEST(LinuxShell, ADocumentThatIsAnExecutableIsOpenedNotRun)
{
    fwtest::TempDir dir;
    const fs::path out = dir / "opened.txt";
    const fs::path opener = writeRecorder(dir / "opener", out);
    const fs::path planted = dir / "report.pdf";
    fwtest::writeFile(planted, "#!/bin/sh\ntouch '" + (dir / "ran").string() + "'\n");
    ::chmod(planted.c_str(), 0755);

    LinuxShell shell(opener.string());
    ASSERT_TRUE(shell.open(planted.string()));
    EXPECT_EQ(waitForFile(out), planted.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(LinuxShell, AddressDetection)
{
    EXPECT_TRUE(platform::shell::looksLikeAddress("https://example.org"));
    EXPECT_TRUE(platform::shell::looksLikeAddress("mailto:ann@example.org"));
    EXPECT_FALSE(platform::shell::looksLikeAddress("C:\\Temp\\a.txt"));
    EXPECT_FALSE(platform::shell::looksLikeAddress("/tmp/a:b"));
    EXPECT_FALSE(platform::shell::looksLikeAddress("report.txt"));
}
