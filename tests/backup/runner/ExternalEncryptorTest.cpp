// The external encryptor runner: expansion, round trips through gpg and
// openssl, a recording script in the encryptor's place, and the decryption
// without a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "platform/core/ProgramFolder.h"
#include "tests/backup/runner/FakeRunContext.h"
#include "tests/backup/runner/ToolTestSupport.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/backup/runner/ReplaceAll.h"

namespace fs = std::filesystem;
using runnertest::FakeRunContext;
using runnertest::runTool;

namespace {

// Each test gets a fresh fixture, so the folder, the log in run_ and the task start clean. The
// encryptors from make() work on task_ itself: a test may change task_.CryptPassword afterwards
// and the next Encrypt or Decrypt goes by the new value.
class ExternalEncryptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work_);
        // TRunContext takes the work folder as a string that ends in a slash, while work_ is a
        // path without one.
        run_.workFolder = work_.string() + "/";
        task_.CryptUse = true;
    }

    // Builds an encryptor from the two command templates by registering them under the name "Test"
    // in new settings and pointing task_ at that name. A second call pins new settings and a new
    // password on the same task_, so an encryptor made earlier in the test shares them from then
    // on. A null run gives an encryptor that works outside a backup run.
    std::unique_ptr<TExternalEncryptor> make(const std::string& crypt, const std::string& decrypt,
                                             const std::string& password, TRunContext* run,
                                             const std::function<void(TGlobalSettings&)>& change = {})
    {
        auto settings = std::make_shared<TGlobalSettings>();
        auto item = std::make_unique<TExternalEncryptorSettings>();
        item->SetCommands({"Test", "", crypt, decrypt, "enc"});
        settings->ExternalEncryptors.Add(std::move(item));
        // The change comes before the pinning, so the task is handed finished settings. The check
        // is needed because calling an empty std::function throws.
        if (change) change(*settings);
        task_.PinSettings(settings);
        task_.CryptType = "Test";
        task_.CryptPassword = password;
        return std::make_unique<TExternalEncryptor>(task_, run);
    }

    // Bytes of every value, a few lines and no line end at the close.
    static std::string sample()
    {
        std::string bytes;
        // 7 and 256 have no common factor, so the values go 0, 7, 14 ... and i = 37 gives 259 %
        // 256 = 3; after 256 steps each byte value has come up once. 3000 steps make eleven full
        // cycles and part of a twelfth, with NUL and line feed bytes among them.
        for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7) % 256);
        return bytes + "\r\nlast line without end";
    }

    // `authenticated`: the tool checks its output, so a wrong password always fails. openssl's CBC mode
    // does not: about one wrong key in 256 ends in valid padding and "succeeds" with garbage.
    void roundTrip(const std::string& crypt, const std::string& decrypt, const std::string& password,
                   bool authenticated)
    {
        // The space in the name shows that a path put in for %%S or %%D stays one argument.
        const fs::path plain = dir_ / "plain file.bin";
        fwtest::writeFile(plain, sample());
        auto encryptor = make(crypt, decrypt, password, &run_);

        std::string encrypted = (work_ / "plain file.bin.enc").string();
        // ASSERT leaves only this helper, not the calling test, so the callers have nothing after
        // roundTrip() that relies on its success. The next line checks that the call left the
        // destination name as it was.
        ASSERT_TRUE(encryptor->Encrypt(plain.string(), encrypted)) << run_.lines.back().text;
        EXPECT_EQ(encrypted, (work_ / "plain file.bin.enc").string());
        EXPECT_NE(fwtest::readFile(encrypted), sample());

        std::string decrypted = (dir_ / "back.bin").string();
        ASSERT_TRUE(encryptor->Decrypt(encrypted, decrypted)) << run_.lines.back().text;
        EXPECT_EQ(fwtest::readFile(decrypted), sample());

        // A wrong password never gives the plain text back.
        fs::remove(decrypted);
        // Changed on the task and not through make(), so the same encryptor and settings are used
        // and only the password differs.
        task_.CryptPassword = "wrong";
        const bool wrongAccepted = encryptor->Decrypt(encrypted, decrypted);
        if (authenticated) {
            EXPECT_FALSE(wrongAccepted);
        }
        if (wrongAccepted) {
            EXPECT_NE(fwtest::readFile(decrypted), sample());
        }
        task_.CryptPassword = password;

        // One summary line for each command that ran: the encryption, the decryption and the
        // attempt with the wrong password. The last one counts even when the tool ends with an
        // error.
        EXPECT_EQ(run_.texts(ltSummary).size(), 3u);
        // The password must not be empty here, as find() would then match at position 0 of any
        // line.
        for (const auto& line : run_.lines) EXPECT_EQ(line.text.find(password), std::string::npos) << line.text;
    }

    // dir_ must stay declared before work_, whose initializer uses it; members are initialized in
    // the order of declaration.
    fwtest::TempDir dir_;
    fs::path work_ = dir_ / "work";
    FakeRunContext run_;
    TTask task_;
};

}  // namespace

TEST_F(ExternalEncryptorTest, TemplatesExpandIntoArguments)
{
    struct Case {
        std::string templ, password;
        std::vector<std::string> args;
        std::string shown;
        int maxExitCode;
    };
    // With no password the lone %%P vanishes and leaves no empty argument. In the third case the
    // braces go, "-k" and the password "a" join to "-ka", and %%E3 yields no argument but raises
    // the accepted exit code from 0 to 3. The shown text quotes a whole argument that holds a
    // space, "-in=" included, and the mask has the same length for "a" as for "pw", so it does not
    // tell how long the password is.
    const std::vector<Case> cases = {
        {"crypt -e %%S %%D %%P", "", {"crypt", "-e", "/s/a b.txt", "/w/a b.txt.enc"},
         "crypt -e \"/s/a b.txt\" \"/w/a b.txt.enc\"", 0},
        {"crypt -c %%S %%D %%P", "pw", {"crypt", "-c", "/s/a b.txt", "/w/a b.txt.enc", "pw"},
         "crypt -c \"/s/a b.txt\" \"/w/a b.txt.enc\" ************", 0},
        {"enc -in=%%S -out=%%D {-k%%P} %%E3", "a", {"enc", "-in=/s/a b.txt", "-out=/w/a b.txt.enc", "-ka"},
         "enc \"-in=/s/a b.txt\" \"-out=/w/a b.txt.enc\" -k************", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        auto encryptor = make(c.templ, c.templ, c.password, &run_);
        // Supplies the values for %%S and %%D, so it has to come before ExpandCommand. Nothing is
        // started here, so made-up paths will do.
        encryptor->SetFiles("/s/a b.txt", "/w/a b.txt.enc");
        const TCommandArguments command = encryptor->ExpandCommand(c.templ);
        EXPECT_EQ(command.Arguments(), c.args);
        EXPECT_EQ(command.Shown(), c.shown);
        EXPECT_EQ(encryptor->MaxExitCode(), c.maxExitCode);
    }
}

TEST_F(ExternalEncryptorTest, GpgSymmetricRoundTrip)
{
    // Has to outlive roundTrip(), which starts gpg three times.
    const runnertest::ScopedGnupgHome home(dir_ / "gnupg");
    // In batch mode gpg cannot ask anything: loopback lets it take the passphrase from the command
    // line, and --yes lets it overwrite an existing output file. The passphrase used below has
    // spaces and must still arrive as one argument.
    const std::string gpg = "gpg --batch --yes --quiet --pinentry-mode loopback --passphrase %%P -o %%D ";
    roundTrip(gpg + "-c %%S", gpg + "-d %%S", "gpg pass phrase", true);
}

TEST_F(ExternalEncryptorTest, OpensslRoundTrip)
{
    const std::string openssl = "openssl enc -aes-256-cbc -pbkdf2 -in %%S -out %%D -pass pass:%%P";
    // The text "enc " occurs once in the template, so the decryption becomes "openssl enc -d
    // -aes-256-cbc ..." with all other options the same. A differing cipher or key derivation
    // would make the round trip fail.
    roundTrip(openssl, runnertest::replaceAll(openssl, "enc ", "enc -d "), "ssl-Secret", false);
}

TEST_F(ExternalEncryptorTest, TheProgramGetsThePasswordWholeAndTheLogMasked)
{
    const fs::path args = dir_ / "args";
    // Records its arguments, echoes the password and copies source to destination.
    const fs::path script = fwtest::writeScript(
        dir_ / "enc", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + args.string() +
                          "'\necho \"key is ${3#-k} (${3#-k})\"\ncp \"$1\" \"$2\"\n");
    const fs::path plain = dir_ / "a.txt";
    fwtest::writeFile(plain, "data");
    // The space in "p w" lies inside the braces' argument, so the script must receive "-kp w" as
    // its third argument, and ${3#-k} cuts that back to "p w".
    auto encryptor = make(script.string() + " %%S %%D {-k%%P}", "", "p w", &run_);

    std::string destination = (work_ / "a.txt.enc").string();
    ASSERT_TRUE(encryptor->Encrypt(plain.string(), destination));
    EXPECT_EQ(fwtest::readFile(args), "[" + plain.string() + "][" + destination + "][-kp w]");
    // The paths appear without quotes, which holds as long as the temporary folder's path has no
    // space. The last argument does hold one, but it is shown masked and unquoted.
    EXPECT_EQ(run_.texts(ltSummary), std::vector<std::string>{"Command executed (" + script.string() + " " +
                                                              plain.string() + " " + destination + " -k************)!"});
    // What the program prints is logged behind its path, and both occurrences of the password in
    // the one line are masked.
    EXPECT_EQ(run_.texts(ltConsole),
              std::vector<std::string>{script.string() + ": key is ************ (************)"});
}

TEST_F(ExternalEncryptorTest, FailuresAreLoggedOnlyWhileARunExists)
{
    const fs::path plain = dir_ / "a.txt";
    fwtest::writeFile(plain, "data");
    // Copies first and exits afterwards, so the destination exists in both exit code cases and the
    // exit code alone decides the result.
    const fs::path exits = fwtest::writeScript(dir_ / "exits", "cp \"$1\" \"$2\"\nexit \"$3\"\n");
    struct Case {
        std::string what, templ;
        bool encrypt;
        bool success;
        TLogType type;
        std::string line;
    };
    // The built-in commands fail here because this test sets up no folder with the helper. "true"
    // ends with 0 but writes nothing, and the absent destination gives the same error 2 as an
    // absent program. With %%E3 the limit is inclusive: 3 passes, 4 fails although the file was
    // copied. An empty line means that the log is not compared for that case.
    const std::vector<Case> cases = {
        {"built-in program not found", DefaultExternalEncryptors()[0].Crypt, true, false, ltError,
         "Encryption error! (Description: No such file or directory; System error code: 2)."},
        {"decrypting", DefaultExternalEncryptors()[0].Decrypt, false, false, ltError,
         "Decryption error! (Description: No such file or directory; System error code: 2)."},
        {"exit 0 without a destination", "true %%S %%D", true, false, ltError,
         "Encryption error! (Description: No such file or directory; System error code: 2)."},
        {"exit 4 above %%E3", exits.string() + " %%S %%D 4 %%E3", true, false, ltError,
         "Command executed, but abnormal exit code returned: 4."},
        {"exit 3 within %%E3", exits.string() + " %%S %%D 3 %%E3", true, true, ltSummary, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps back() below from finding a line of the previous case.
        run_.lines.clear();
        std::string destination = (work_ / "out.enc").string();
        // A file left by an earlier case would pass for this case's output. Removing a file that
        // does not exist is no error.
        fs::remove(destination);
        auto encryptor = make(c.templ, c.templ, "", &run_);
        EXPECT_EQ(c.encrypt ? encryptor->Encrypt(plain.string(), destination)
                            : encryptor->Decrypt(plain.string(), destination),
                  c.success);
        if (!c.line.empty()) {
            EXPECT_EQ(run_.lines.back().type, c.type);
            EXPECT_EQ(run_.lines.back().text, c.line);
        }

        // Without a run the same call answers the same.
        auto alone = make(c.templ, c.templ, "", nullptr);
        // The first call may have left its copy, which would hide a missing result of the second.
        fs::remove(destination);
        EXPECT_EQ(c.encrypt ? alone->Encrypt(plain.string(), destination) : alone->Decrypt(plain.string(), destination),
                  c.success);
        EXPECT_EQ(alone->GetThread(), nullptr);
    }
}

TEST_F(ExternalEncryptorTest, ADecryptWithoutARunWorksInAFolderItRemovesAfterwards)
{
    const fs::path temp = dir_ / "temp";
    fs::create_directories(temp);
    // Lies outside temp, as the test ends by checking that temp is empty.
    const fs::path seen = dir_ / "seen";
    // Notes its current folder and leaves a file there.
    const fs::path script =
        fwtest::writeScript(dir_ / "dec", "pwd > '" + seen.string() + "'\necho x > left.tmp\ncp \"$1\" \"$2\"\n");
    const fs::path encrypted = dir_ / "a.enc";
    fwtest::writeFile(encrypted, "data");
    // Without a run there is no work folder to use, so the settings name the place for the
    // temporary one.
    auto encryptor = make("", script.string() + " %%S %%D %%P", "pw", nullptr, [&](TGlobalSettings& settings) {
        settings.TempDirDefault = false;
        settings.TempDirCustom = temp.string();
    });

    std::string destination = (dir_ / "a.txt").string();
    ASSERT_TRUE(encryptor->Decrypt(encrypted.string(), destination));
    EXPECT_EQ(fwtest::readFile(destination), "data");
    const std::string folder = fwtest::readFile(seen);
    // rfind with position 0 tests only for a prefix, so the varying rest of the folder name and
    // the line end that pwd prints do not matter.
    EXPECT_EQ(folder.rfind(temp.string() + "/~Vellumkeep-", 0), 0u) << folder;
    EXPECT_TRUE(fs::is_empty(temp)) << "the folder and what the program left there are gone";
}

namespace {

// The program folder holds the bundled helper for the object's lifetime.
class ScopedHelperFolder {
public:
    explicit ScopedHelperFolder(const fs::path& folder = fs::path(CRYPT_PROGRAM).parent_path())
    {
        platform::setProgramFolderOverride(folder);
    }
    // Clears the override and does not bring back an earlier one, so two of these objects must not
    // overlap in time.
    ~ScopedHelperFolder() { platform::setProgramFolderOverride({}); }
    // A copy would clear the override when it is destroyed, while the original still counts on it.
    ScopedHelperFolder(const ScopedHelperFolder&) = delete;
    ScopedHelperFolder& operator=(const ScopedHelperFolder&) = delete;
};

}  // namespace

TEST_F(ExternalEncryptorTest, TheBuiltInDefinitionsRunTheBundledHelperAndRefuseAWrongPassword)
{
    const ScopedHelperFolder helper;
    // A space and a two-byte UTF-8 letter in the name must both get through.
    const fs::path plain = dir_ / "a b \xC3\xA4.txt";
    fwtest::writeFile(plain, sample());
    for (const TExternalEncryptorCommands& builtIn : DefaultExternalEncryptors()) {
        SCOPED_TRACE(builtIn.Name);
        run_.lines.clear();
        auto encryptor = make(builtIn.Crypt, builtIn.Decrypt, "pass word", &run_);
        EXPECT_EQ(encryptor->MissingProgram(), "");

        std::string sealed = (work_ / "a.crypt").string();
        ASSERT_TRUE(encryptor->Encrypt(plain.string(), sealed)) << run_.lines.back().text;
        EXPECT_EQ(fwtest::readFile(sealed).substr(0, 7), "VKCRYPT");
        // Encrypted here: no program ran, so no command is logged; the
        // storage names the work where it stores the file.
        EXPECT_TRUE(run_.texts(ltSummary).empty());
        EXPECT_TRUE(encryptor->EncryptedInProcess());

        std::string back = (dir_ / "back.txt").string();
        ASSERT_TRUE(encryptor->Decrypt(sealed, back)) << run_.lines.back().text;
        EXPECT_EQ(fwtest::readFile(back), sample());

        // Removed so that the check below shows that the refused decryption left no file behind.
        fs::remove(back);
        // Differs from the right password only in the case of one letter.
        task_.CryptPassword = "pass Word";
        EXPECT_FALSE(encryptor->Decrypt(sealed, back));
        EXPECT_FALSE(fs::exists(back));
        // The encryptor keeps the bare message, while the log puts the helper's full path before
        // it. The failure also reads like that of a started program, with exit code 1 above the
        // accepted 0.
        EXPECT_EQ(encryptor->LastConsoleLine(), "crypt: wrong password or damaged file");
        EXPECT_EQ(run_.texts(ltConsole).back(), std::string(CRYPT_PROGRAM) + ": crypt: wrong password or damaged file");
        EXPECT_EQ(run_.texts(ltError).back(), "Command executed, but abnormal exit code returned: 1.");
    }
}

// The bundled helper's work is done in this process: no program starts, so
// the password is in no process's arguments or environment. A template its
// command line does not fit still starts the helper, with the password on
// its standard input only.
TEST_F(ExternalEncryptorTest, TheBundledHelpersWorkRunsHereAndAStartedHelperReadsThePasswordFromItsInput)
{
    // A stand-in for the bundled helper, in its place, notes what it was handed.
    const fs::path folder = dir_ / "program";
    fs::create_directories(folder);
    const fs::path seen = dir_ / "seen";
    // Writes its arguments, environment and standard input to three files next to each other. cat
    // reads until the input ends, so the script finishes only if the encryptor closes the pipe
    // after the password. $1 is the mode, which makes $2 the source and $3 the destination.
    fwtest::writeScript(folder / "crypt", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + seen.string() +
                                              ".args'\nenv > '" + seen.string() + ".env'\ncat > '" + seen.string() +
                                              ".input'\ncp \"$2\" \"$3\"\n");
    const ScopedHelperFolder helper(folder);
    const fs::path plain = dir_ / "a.txt";
    fwtest::writeFile(plain, "data");
    const std::string password = "Sesame-4711";

    auto encryptor = make(DefaultExternalEncryptors()[0].Crypt, DefaultExternalEncryptors()[0].Decrypt, password, &run_);
    std::string sealed = (work_ / "a.txt.crypt").string();
    ASSERT_TRUE(encryptor->Encrypt(plain.string(), sealed)) << run_.lines.back().text;
    // The script would have written this file first, so its absence shows that it was never
    // started.
    EXPECT_FALSE(fs::exists(seen.string() + ".args"));
    EXPECT_EQ(fwtest::readFile(sealed).substr(0, 7), "VKCRYPT");
    // Encrypted here: no program ran, so no command is logged.
    EXPECT_TRUE(run_.texts(ltSummary).empty());
    EXPECT_TRUE(encryptor->EncryptedInProcess());

    // The additional --verbose is what makes this template unfit for the work in this process. The
    // script merely copies, so the test looks at what it was handed and not at the content of
    // back.
    auto unusual = make("crypt -c %%S %%D %%P", "crypt -e %%S %%D --verbose %%P", password, &run_);
    std::string back = (dir_ / "back.txt").string();
    ASSERT_TRUE(unusual->Decrypt(sealed, back)) << run_.lines.back().text;
    // The template ends in %%P, yet no argument stands for it: the password goes to the input
    // instead, followed by a line feed.
    EXPECT_EQ(fwtest::readFile(seen.string() + ".args"), "[-e][" + sealed + "][" + back + "][--verbose]");
    EXPECT_EQ(fwtest::readFile(seen.string() + ".env").find(password), std::string::npos);
    EXPECT_EQ(fwtest::readFile(seen.string() + ".input"), password + "\n");
    for (const auto& line : run_.lines) EXPECT_EQ(line.text.find(password), std::string::npos) << line.text;
}

TEST_F(ExternalEncryptorTest, AMissingProgramIsNamedBeforeAnythingRuns)
{
    // The test's own folder holds no "crypt", so the built-in definition cannot find its program.
    const ScopedHelperFolder empty(dir_.path());
    auto encryptor = make(DefaultExternalEncryptors()[1].Crypt, "", "pw", &run_);
    EXPECT_EQ(encryptor->MissingProgram(), "The program \"crypt\" of the encryptor \"Test\" was not found.");
    // "sh" is not in that folder either but counts as found, so the program folder is not the only
    // place searched. A program given with a path is named in the message with that full path.
    EXPECT_EQ(make("sh -c true", "", "pw", &run_)->MissingProgram(), "");
    EXPECT_EQ(make(dir_.path().string() + "/nothing %%S", "", "pw", &run_)->MissingProgram(),
              "The program \"" + dir_.path().string() + "/nothing\" of the encryptor \"Test\" was not found.");
}

// A keyring primed ahead of a run goes only to an encryptor of the same
// password: the files of another password's run must open with that one.
TEST_F(ExternalEncryptorTest, APrimedKeyGoesOnlyToARunOfItsPassword)
{
    const ScopedHelperFolder helper;
    const fs::path plain = dir_ / "a.txt";
    fwtest::writeFile(plain, sample());
    const TExternalEncryptorCommands& builtIn = DefaultExternalEncryptors()[0];
    // The first pass has a password other than the primed one and must not use the primed key; the
    // second has the same one.
    for (const std::string password : {"another password", "primed password"}) {
        SCOPED_TRACE(password);
        auto encryptor = make(builtIn.Crypt, builtIn.Decrypt, "primed password", &run_);
        // Has to run while task_ still holds "primed password" from make(); the next line then
        // sets the password of the actual work.
        TExternalEncryptor::PrimeKeys(task_);
        task_.CryptPassword = password;

        std::string sealed = (work_ / "a.txt.crypt").string();
        ASSERT_TRUE(encryptor->Encrypt(plain.string(), sealed)) << run_.lines.back().text;
        std::string back = (dir_ / "back.txt").string();
        ASSERT_TRUE(encryptor->Decrypt(sealed, back)) << run_.lines.back().text;
        EXPECT_EQ(fwtest::readFile(back), sample());
        // The round trip above would also succeed if both directions used the same wrong key.
        // Opening the file separately with the password proves that it was sealed with that one.
        ASSERT_EQ(vkcrypt::decryptFile(sealed, (dir_ / "helper.txt").string(), password).status, vkcrypt::Status::Ok);
        EXPECT_EQ(fwtest::readFile(dir_ / "helper.txt"), sample());
        // Both outputs go, so the second pass cannot succeed on files of the first.
        fs::remove(back);
        fs::remove(dir_ / "helper.txt");
    }
}
