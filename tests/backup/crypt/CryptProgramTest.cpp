// The crypt helper as the backup program starts it: every switch of the
// built-in definitions, the password on standard input or as an argument,
// and one line on standard error for each refusal.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// exitCode keeps -1 when the program could not be started, so a failed start cannot pass for
// success or for one of the refusal codes 1 to 3.
struct Ran {
    int exitCode = -1;
    std::string output;  // standard output and, when asked, standard error
};

// Runs the program to its end and collects what it wrote. Leaving input out means no password line
// is supplied, which is how the "no password" case is made. With withErrors false, standard error
// is not captured, so output then shows standard output alone.
Ran runCrypt(const std::vector<std::string>& arguments, std::optional<std::string> input = std::nullopt,
             bool withErrors = true)
{
    std::vector<std::string> argv{CRYPT_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::process::StartOptions options;
    options.captureOutput = true;
    options.captureErrors = withErrors;
    options.input = std::move(input);
    platform::process::ChildProcess child;
    Ran ran;
    if (child.start(argv, options) != 0) return ran;
    char buffer[4096];
    while (true) {
        // Reading comes before reaping, and repeats while bytes arrive, so a child that fills its
        // pipe is not left blocked while this loop waits for it to exit.
        if (const std::size_t n = child.readOutput(buffer, sizeof buffer)) {
            ran.output.append(buffer, n);
            continue;
        }
        // The child may write its last bytes between the empty read above and its exit. Draining
        // after the reap picks them up; without it a refusal line could be lost.
        if (const auto status = child.tryReap()) {
            ran.output += child.drainOutput();
            ran.exitCode = status->shellCode();
            return ran;
        }
        child.waitForActivity(std::chrono::milliseconds(100));
    }
}

class CryptProgramTest : public ::testing::Test {
protected:
    fwtest::TempDir dir_;
    // The name has UTF-8 bytes and spaces to show that arguments arrive unsplit and unaltered. The
    // literal is broken before the "e" because "e" is a hex digit and would otherwise be read as
    // part of the \x9F escape.
    fs::path plain_ = dir_ / "Gr\xC3\xBC\xC3\x9F" "e und Leerzeichen.txt";
    fs::path sealed_ = dir_ / "sealed.crypt";
    fs::path back_ = dir_ / "back.txt";
};

TEST_F(CryptProgramTest, EverySwitchPairRoundTripsWithThePasswordOnInputOrAsArgument)
{
    // The length is given because construction from a plain C string would stop at the zero byte:
    // 9 bytes for the first line and 12 for the second make 21.
    const std::string bytes = std::string("line one\nzero \0 byte\n", 21);
    fwtest::writeFile(plain_, bytes);
    // Encrypt and decrypt switches; all of them use the one cipher, so any decrypt switch opens any file.
    const std::vector<std::string> encrypts{"-c", "-c3", "-cd"};
    const std::vector<std::string> decrypts{"-e", "-e3", "-ed"};
    for (std::size_t i = 0; i < encrypts.size(); ++i) {
        SCOPED_TRACE(encrypts[i]);
        // Each sealed file is opened with its own switch and the next one in the list. For i = 2
        // these are "-ed" and, wrapping round, "-e".
        for (const std::string& decrypt : {decrypts[i], decrypts[(i + 1) % decrypts.size()]}) {
            // Without this, the file from the round before could satisfy the comparison below.
            fs::remove(back_);
            // The backup program's way: a line on standard input.
            Ran ran = runCrypt({encrypts[i], plain_.string(), sealed_.string()}, "pass word\n");
            ASSERT_EQ(ran.exitCode, 0) << ran.output;
            EXPECT_EQ(ran.output, "");
            // By hand: the same password as the last argument.
            ran = runCrypt({decrypt, sealed_.string(), back_.string(), "pass word"});
            ASSERT_EQ(ran.exitCode, 0) << ran.output;
            EXPECT_EQ(fwtest::readFile(back_), bytes);
        }
    }
}

TEST_F(CryptProgramTest, RefusalsAreOneLineOnStandardErrorWithTheirExitCode)
{
    fwtest::writeFile(plain_, "secret text");
    // Seals a real file under "right", so that the wrong password case fails on the password and
    // not on the file format.
    ASSERT_EQ(runCrypt({"-c", plain_.string(), sealed_.string()}, "right").exitCode, 0);

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::optional<std::string> input;
        int exitCode;
        std::string output;
    };
    // In these cases code 1 means the source's content or the password was refused, 2 means wrong
    // use, and 3 means the source could not be opened.
    const std::vector<Case> cases{
        {"wrong password", {"-e", sealed_.string(), back_.string()}, "wrong\n", 1,
         "crypt: wrong password or damaged file\n"},
        {"no password at all", {"-e", sealed_.string(), back_.string()}, std::nullopt, 2, "crypt: no password given\n"},
        {"unknown switch", {"-x", sealed_.string(), back_.string(), "pw"}, std::nullopt, 2,
         "usage: crypt -c|-c3|-cd|-e|-e3|-ed SOURCE DESTINATION [PASSWORD]\n"},
        {"missing destination", {"-e", sealed_.string()}, std::nullopt, 2,
         "usage: crypt -c|-c3|-cd|-e|-e3|-ed SOURCE DESTINATION [PASSWORD]\n"},
        {"not an encrypted file", {"-e", plain_.string(), back_.string(), "pw"}, std::nullopt, 1,
         "crypt: not a file this program encrypted\n"},
        {"missing source", {"-c", (dir_ / "gone").string(), back_.string(), "pw"}, std::nullopt, 3,
         "crypt: cannot open \"" + (dir_ / "gone").string() + "\": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = runCrypt(c.arguments, c.input);
        EXPECT_EQ(ran.exitCode, c.exitCode);
        EXPECT_EQ(ran.output, c.output);
        // No case creates the destination beforehand, so its absence shows that a refusal leaves
        // no partial file behind.
        EXPECT_FALSE(fs::exists(back_));
    }
}

TEST_F(CryptProgramTest, HelpAskedForIsTheUsageOnStandardOutputAndNoError)
{
    const Ran help = runCrypt({"--help"}, std::nullopt, false);
    EXPECT_EQ(help.exitCode, 0);
    // rfind with start position 0 can match only at the beginning, so further help text may follow
    // the usage line.
    EXPECT_EQ(help.output.rfind("usage: crypt -c|-c3|-cd|-e|-e3|-ed SOURCE DESTINATION [PASSWORD]\n", 0), 0u)
        << help.output;
    // Wrong use stays an error, said on standard error only.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{}, {"--help", "x"}, {"-help"}}) {
        const Ran ran = runCrypt(wrong, std::nullopt, false);
        EXPECT_EQ(ran.exitCode, 2);
        EXPECT_EQ(ran.output, "");
    }
}

}  // namespace
