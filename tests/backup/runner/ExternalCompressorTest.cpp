// The external archiver runner: template expansion into arguments and list
// files, and real archivers (tar, 7z, zip, arj) run through it, each archive
// checked by its own tool.

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/archive/ExternalCompressor.h"
#include "tests/backup/runner/FakeRunContext.h"
#include "tests/backup/runner/ToolTestSupport.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/backup/runner/ReplaceAll.h"

namespace fs = std::filesystem;
using runnertest::FakeRunContext;
using runnertest::ToolResult;
using runnertest::runTool;

namespace {

// The three level switches differ from each other, so a test can tell from the result which of
// them a level picked. Both templates are passed in because CompressFile() works from AddFiles and
// CompressFiles() from AddFilesAndFolders.
TExternalCompressorCommands definition(const std::string& name, const std::string& addFiles,
                                       const std::string& addFilesAndFolders, const std::string& extension)
{
    TExternalCompressorCommands commands;
    commands.Name = name;
    commands.AddFiles = addFiles;
    commands.AddFilesAndFolders = addFilesAndFolders;
    commands.ArchiveExtension = extension;
    commands.LevelMin = "-m1";
    // The outer blanks and the double blank inside are deliberate test data: LevelSwitch() gives
    // "-mx=5  -mmt=on", trimmed outside but unchanged inside, while expansion splits the same text
    // into two arguments.
    commands.LevelMid = " -mx=5  -mmt=on ";
    commands.LevelMax = "-m5";
    return commands;
}

// The result refers into the container DefaultExternalCompressors() gives, so that container must
// outlive the call. Tests that change a definition copy it first.
const TExternalCompressorCommands& builtin(std::string_view name)
{
    for (const auto& commands : DefaultExternalCompressors())
        if (commands.Name == name) return commands;
    // A misspelt name ends the test with an exception instead of letting it go on with some other
    // definition.
    throw std::logic_error("no such built-in definition");
}

// Each test gets its own temporary folder, with archives and list file under work_ and the files
// to pack under src_. All compressors a test makes share task_, and unless another run is handed
// in they log to run_.
class ExternalCompressorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(work_);
        fs::create_directories(src_);
        // The closing "/" is part of the contract here: the expected texts join workFolder and a
        // file name directly.
        run_.workFolder = work_.string() + "/";
        task_.CompressUse = true;
        task_.CompressType = "TEST";
    }

    // A compressor for the definition, with the task's password and level.
    std::unique_ptr<TExternalCompressor> make(TExternalCompressorCommands commands, const std::string& password = {},
                                              int level = 7, TRunContext* run = nullptr)
    {
        // The settings are built afresh for each call and hold only this definition, so
        // CompressType must carry the same name for the lookup to find it. Any other name ends in
        // the ZIP fallback.
        auto settings = std::make_shared<TGlobalSettings>();
        task_.CompressType = commands.Name;
        auto item = std::make_unique<TExternalCompressorSettings>();
        item->SetCommands(commands);
        settings->ExternalCompressors.Add(std::move(item));
        // Pinning has to come before the construction, because the compressor copies its
        // definition then and does not see settings pinned later. A later make() overwrites the
        // settings, password and level on the same task_.
        task_.PinSettings(settings);
        task_.CompressPassword = password;
        task_.CompressLevel = level;
        return std::make_unique<TExternalCompressor>(task_, run ? run : &run_);
    }

    // The relative name may contain folders, which are created on the way, and even a line feed.
    fs::path put(const std::string& relative, const std::string& content)
    {
        const fs::path file = src_ / relative;
        fs::create_directories(file.parent_path());
        fwtest::writeFile(file, content);
        return file;
    }

    std::string workPath(const std::string& name) const { return (work_ / name).string(); }
    // The list file has one fixed name in the work folder, so this one check tells whether a run
    // cleaned up after itself. A folder of that name counts as well.
    bool listFileLeft() const { return fs::exists(work_ / "filelist.lst"); }

    // No line of the run holds the text anywhere.
    void expectNowhereInLog(const std::string& secret) const
    {
        // Lines of all types are searched, including the archiver's own console output. The text
        // must not be empty, since an empty string is found at position 0 of any line.
        for (const auto& line : run_.lines) EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    }

    // dir_ must stay declared before work_ and src_, whose initializers use it; members are
    // initialized in order of declaration.
    fwtest::TempDir dir_;
    fs::path work_ = dir_ / "work";
    fs::path src_ = dir_ / "src";
    FakeRunContext run_;
    TTask task_;
};

// Order matters to the callers, who compare the stored flags by position. An entry ending in "/"
// stands for a folder, as in "/s/dir/".
TFilesList listOf(const std::vector<std::string>& entries)
{
    TFilesList list;
    for (const std::string& entry : entries) list.Add(entry);
    return list;
}

}  // namespace

// ---- Expansion ----

TEST_F(ExternalCompressorTest, TemplatesExpandIntoArgumentsListLinesAndExitCodes)
{
    // One row is one expansion: template, entries, archive, password, level and index go in, and
    // the remaining fields say what must come out.
    struct Case {
        std::string what;
        std::string templ;
        std::vector<std::string> entries;
        std::string archive;  // file name in the work folder
        std::string password;
        int level;
        // Picks the entry that %%F takes. The row with index 3 has a single entry, so its %%F
        // stays in the command as plain text.
        long index;
        // <W> stands for the work folder with its "/", <L> for the list file.
        std::vector<std::string> args;
        std::vector<std::string> lines;  // of the list file; none: no list file
        // The command as the log shows it: names with a blank are put in quotes, and the password
        // becomes a row of asterisks whose length does not depend on it ("pw" and "a" give the
        // same row).
        std::string shown;
        // Empty means that no second command is expected; only a folder given to %%F with both M
        // and N produces one here.
        std::vector<std::string> second = {};
        int maxExitCode = 0;
    };
    const std::string file = "/s/a.txt";
    // A single quote, double quotes, a backslash, a line feed and a two-byte UTF-8 letter in one
    // name. It must arrive as one unchanged argument; in the shown text it is only wrapped in
    // quotes, with nothing inside escaped.
    const std::string odd = "/s/it's a \"q\" b\\c\nd \xC3\xBC.txt";
    // Some results are easy to misread. The archive is set with its full path but appears as its
    // bare name, and "-x.tar" becomes "./-x.tar" so that it cannot pass for a switch. An argument
    // whose placeholder yields nothing disappears whole: "-x%%S" at level 12 and "-x%%E1" leave no
    // "-x" behind. Masking goes by where the password was inserted, not by its text, so password
    // "a" leaves "a.rar" readable. An exit code limit of 99999999999 is cut to INT_MAX.
    const std::vector<Case> cases = {
        {"built-in RAR add, no password, level 9", builtin("RAR").AddFiles, {file}, "x.rar", "", 9, 0,
         {"rar", "a", "-y", "-w<W>", "-m5", "--", "x.rar", "@<L>"}, {file},
         "rar a -y -w<W> -m5 -- x.rar @<L>"},
        {"a folder with @%%LNM gives two lines", "arc a %%A @%%LNM", {"/s/dir/", file}, "x.a", "", 7, 0,
         {"arc", "a", "x.a", "@<L>"}, {"/s/dir", "/s/dir/*", file}, "arc a x.a @<L>"},
        {"M alone and N alone", "arc %%A @%%LM", {"/s/dir/", file}, "x.a", "", 7, 0,
         {"arc", "x.a", "@<L>"}, {"/s/dir/*", file}, "arc x.a @<L>"},
        {"Q quotes names with a blank, q every name", "arc %%A @%%LQ", {"/s/a b.txt", file}, "x.a", "", 7, 0,
         {"arc", "x.a", "@<L>"}, {"\"/s/a b.txt\"", file}, "arc x.a @<L>"},
        {"q", "arc %%A !%%Lq", {"/s/a b.txt", file}, "x.a", "", 7, 0,
         {"arc", "x.a", "!<L>"}, {"\"/s/a b.txt\"", "\"" + file + "\""}, "arc x.a !<L>"},
        {"%%E1 lets exit code 1 pass", "arc -x%%E1 %%A", {file}, "x.a", "", 7, 0,
         {"arc", "x.a"}, {}, "arc x.a", {}, 1},
        {"%%E past 2^31-1", "arc %%E99999999999 %%A", {file}, "x.a", "", 7, 0,
         {"arc", "x.a"}, {}, "arc x.a", {}, INT_MAX},
        {"the password masked in the log, whole in the arguments", "7z a {-p%%P} %%A", {file}, "x.7z", "pw", 7, 0,
         {"7z", "a", "-ppw", "x.7z"}, {}, "7z a -p************ x.7z"},
        {"a password that also occurs in the archive name", "rar a {-p%%P} %%A", {file}, "a.rar", "a", 7, 0,
         {"rar", "a", "-pa", "a.rar"}, {}, "rar a -p************ a.rar"},
        {"a value is never expanded again", "zip %%A {-P%%P}", {file}, "x%%P%%S.zip", "pw", 9, 0,
         {"zip", "x%%P%%S.zip", "-Ppw"}, {}, "zip x%%P%%S.zip -P************"},
        {"odd names stay one argument", "tar --force-local -rf %%A %%FSq32768", {odd}, "my arch.tar", "", 7, 0,
         {"tar", "--force-local", "-rf", "my arch.tar", odd}, {},
         "tar --force-local -rf \"my arch.tar\" \"" + odd + "\""},
        {"a quoted program path with a blank", "\"/opt/my tools/arc\" a %%A", {file}, "x.a", "", 7, 0,
         {"/opt/my tools/arc", "a", "x.a"}, {}, "\"/opt/my tools/arc\" a x.a"},
        {"the level text splits at blanks", "7z a {%%S} %%A", {file}, "x.7z", "", 5, 0,
         {"7z", "a", "-mx=5", "-mmt=on", "x.7z"}, {}, "7z a -mx=5 -mmt=on x.7z"},
        {"a level outside 0 to 9 has no switch", "7z a -x%%S %%A", {file}, "x.7z", "", 12, 0,
         {"7z", "a", "x.7z"}, {}, "7z a x.7z"},
        {"an archive name like a switch", "tar -rf %%A", {file}, "-x.tar", "", 7, 0,
         {"tar", "-rf", "./-x.tar"}, {}, "tar -rf ./-x.tar"},
        {"%%F outside the list stays as written", "tar -rf %%A %%FSq32768", {file}, "x.tar", "", 7, 3,
         {"tar", "-rf", "x.tar", "%%FSq32768"}, {}, "tar -rf x.tar %%FSq32768"},
        {"a folder given to %%F with M and N makes a second command", "arc {%%S} %%A -i%%FMN %%E2", {"/s/dir/"},
         "x.a", "", 1, 0, {"arc", "-m1", "x.a", "-i/s/dir"}, {}, "arc -m1 x.a -i/s/dir",
         {"arc", "-m1", "x.a", "-i/s/dir/*"}, 2},
        {"only upper-case placeholders, only the first of each", "arc %%fq %%A %%A", {file}, "x.a", "", 7, 0,
         {"arc", "%%fq", "x.a", "%%A"}, {}, "arc %%fq x.a %%A"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new compressor per row keeps the exit code limit and list file name of one row out of
        // the next.
        auto compressor = make(definition("T", c.templ, c.templ, "a"), c.password, c.level);
        compressor->SetFileList(listOf(c.entries));
        compressor->SetArchiveName(workPath(c.archive));
        // Files and archive name must be set before this call, which fills the placeholders from
        // them. It also writes the list file when the template asks for one, so the checks below
        // can read it from disk.
        const auto expansion = compressor->ExpandCommand(c.templ, c.index);

        // The inner replacement has to run first because it produces a new <W>: "@<L>" becomes
        // "@<W>filelist.lst" and then "@", the work folder and "filelist.lst".
        const auto resolve = [&](std::vector<std::string> args) {
            for (std::string& arg : args)
                arg = runnertest::replaceAll(runnertest::replaceAll(arg, "<L>", "<W>filelist.lst"), "<W>", run_.workFolder);
            return args;
        };
        EXPECT_EQ(expansion.First.Arguments(), resolve(c.args));
        EXPECT_EQ(expansion.First.Shown(), resolve({c.shown}).front());
        // A missing second command is compared as an empty argument list, which lets the rows
        // leave that field out.
        EXPECT_EQ(expansion.Second ? expansion.Second->Arguments() : std::vector<std::string>{}, resolve(c.second));
        EXPECT_EQ(compressor->MaxExitCode(), c.maxExitCode);
        EXPECT_EQ(compressor->NoFileParam(), c.templ.find("%%F") == std::string::npos);

        if (c.lines.empty()) {
            EXPECT_TRUE(compressor->ListFileName().empty());
        } else {
            EXPECT_EQ(compressor->ListFileName(), run_.workFolder + "filelist.lst");
            std::string expected;
            // The last line ends with a line feed too.
            for (const std::string& line : c.lines) expected += line + "\n";
            EXPECT_EQ(fwtest::readFile(compressor->ListFileName()), expected);
            // ExpandCommand() alone leaves the list file behind; removing it keeps a later row
            // from finding an old one.
            fs::remove(compressor->ListFileName());
        }
    }
}

// Guards the built-in definitions against a placeholder the expansion does not know or leaves in
// place. One entry is a folder and the other has a blank in its name, the two forms that need
// special treatment.
TEST_F(ExternalCompressorTest, EveryBuiltInAddTemplateExpandsWithoutLeftovers)
{
    for (const auto& commands : DefaultExternalCompressors()) {
        for (const std::string* templ : {&commands.AddFiles, &commands.AddFilesAndFolders}) {
            SCOPED_TRACE(commands.Name + ": " + *templ);
            // A password and a valid level are given so that the optional parts of a template are
            // filled in and checked as well, rather than dropped.
            auto compressor = make(commands, "s3cr3t", 9);
            compressor->SetFileList(listOf({"/s/dir/", "/s/a b.txt"}));
            compressor->SetArchiveName(workPath("x." + commands.ArchiveExtension));
            const auto expansion = compressor->ExpandCommand(*templ, 0);
            const auto args = expansion.First.Arguments();
            ASSERT_FALSE(args.empty());
            for (const std::string& arg : args) {
                EXPECT_FALSE(arg.empty());
                for (const TParamDef& param : TExternalCompressor::Params())
                    EXPECT_EQ(arg.find(param.Text), std::string::npos) << arg;
            }
            const bool hasPassword = templ->find("%%P") != std::string::npos;
            // Checked in both directions: the mask must appear if the template has %%P and must be
            // absent if it has not.
            EXPECT_EQ(expansion.First.Shown().find("************") != std::string::npos, hasPassword);
            EXPECT_EQ(expansion.First.Shown().find("s3cr3t"), std::string::npos);
            // For a template without a list file there is nothing to remove, which fs::remove
            // reports by its result and not by an exception.
            fs::remove(work_ / "filelist.lst");
        }
    }
}

TEST_F(ExternalCompressorTest, TheLevelSwitchFollowsTheTasksLevel)
{
    // The bands are 0 to 1 for LevelMin, 2 to 7 for LevelMid and 8 to 9 for LevelMax. The values
    // on either side of each border are listed, and 10 and -1 show that a level outside gives no
    // switch.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "-m1"}, {1, "-m1"}, {2, "-mx=5  -mmt=on"}, {7, "-mx=5  -mmt=on"}, {8, "-m5"}, {9, "-m5"}, {10, ""}, {-1, ""}};
    for (const auto& [level, expected] : cases)
        EXPECT_EQ(make(definition("T", "a", "a", "a"), "", level)->LevelSwitch(), expected) << level;
}

TEST_F(ExternalCompressorTest, TheDefinitionIsCopiedAtConstructionAndUnknownNamesFallBackToZip)
{
    auto compressor = make(definition("T", "tar -rf %%A %%F", "x", "tar"));
    // From here on the task's settings hold no definitions, so the template read below can only
    // come from the compressor's own copy.
    task_.PinSettings(std::make_shared<TGlobalSettings>());  // later edits do not reach it
    EXPECT_EQ(compressor->Commands().AddFiles, "tar -rf %%A %%F");

    task_.CompressType = "no such archiver";
    EXPECT_EQ(TExternalCompressor(task_, &run_).Commands(), builtin("ZIP"));
}

// ---- Real archivers ----

TEST_F(ExternalCompressorTest, BuiltInTarAsWrittenPacksOneFileAndAListEntryByEntry)
{
    // The blank in the name shows that it reaches tar as a single argument.
    const fs::path a = put("a file.txt", "alpha");
    const fs::path b = put("sub/b.txt", "beta");
    auto compressor = make(builtin("TAR"));

    const std::string one = workPath("a file.txt.tar");
    ASSERT_TRUE(compressor->CompressFile(a.string(), one)) << run_.lines.back().text;
    // tar drops the leading "/" from stored names, hence the comparison with relative_path().
    EXPECT_EQ(runTool({"tar", "-tf", one}).output, a.relative_path().string() + "\n");

    const std::string all = workPath("all.tar");
    std::vector<bool> stored;
    // b.txt is packed twice, through its folder and as an entry of its own. The three entries make
    // three runs, which with the single file above gives the four summary lines expected below.
    ASSERT_TRUE(compressor->CompressFiles(listOf({a.string(), (src_ / "sub/").string(), b.string()}), all, stored));
    EXPECT_EQ(stored, (std::vector<bool>{true, true, true}));
    const std::string listing = runTool({"tar", "-tf", all}).output;
    EXPECT_NE(listing.find(a.relative_path().string()), std::string::npos);
    EXPECT_NE(listing.find(b.relative_path().string()), std::string::npos);
    // One run per entry, each logged.
    EXPECT_EQ(run_.texts(ltSummary).size(), 4u);
    EXPECT_EQ(run_.texts(ltError).size(), 0u);
    EXPECT_FALSE(listFileLeft());
}

TEST_F(ExternalCompressorTest, SevenZipWithPasswordAndListFileMakesAnArchiveOnlyThePasswordOpens)
{
    const fs::path a = put("a b.txt", "alpha");
    const fs::path c = put("\xC3\xBC/c.txt", "gamma");
    // The blank must not split the switch: 7z has to receive "-ps3cret word" as one argument,
    // unlike the level text, which does split at blanks.
    const std::string password = "s3cret word";
    TExternalCompressorCommands sevenZip = definition("7Z", "7z a -y -scsUTF-8 {-p%%P} {%%S} %%A @%%LN",
                                                      "7z a -y -scsUTF-8 {-p%%P} {%%S} %%A @%%LN", "7z");
    // Level 9 selects LevelMax, so this is the switch that appears in the logged command.
    sevenZip.LevelMax = "-mx=9";
    auto compressor = make(sevenZip, password, 9);

    const std::string archive = workPath("all.7z");
    std::vector<bool> stored;
    ASSERT_TRUE(compressor->CompressFiles(listOf({a.string(), (src_ / "\xC3\xBC/").string(), c.string()}), archive,
                                          stored))
        << (run_.lines.empty() ? "" : run_.lines.back().text);
    EXPECT_EQ(stored, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(runTool({"7z", "t", "-p" + password, archive}).exitCode, 0);
    // Without this check an archive that was never encrypted would pass, since the test with the
    // right password succeeds on it too.
    EXPECT_NE(runTool({"7z", "t", "-pwrong", archive}).exitCode, 0);
    EXPECT_NE(runTool({"7z", "l", "-p" + password, archive}).output.find("\xC3\xBC/c.txt"), std::string::npos);

    // The text is matched only up to the "@", after which the path of the list file follows.
    EXPECT_TRUE(run_.logged(ltSummary, "Command executed (7z a -y -scsUTF-8 -p************ -mx=9 all.7z @"));
    // Console lines must exist for the password search that follows to cover the archiver's output
    // as well as the logged command.
    EXPECT_FALSE(run_.texts(ltConsole).empty());
    expectNowhereInLog(password);
    EXPECT_FALSE(listFileLeft());
}

TEST_F(ExternalCompressorTest, ZipOnPercentFRunsOncePerEntry)
{
    const fs::path a = put("a b.txt", "alpha");
    const fs::path b = put("sub/b.txt", "beta");
    // The templates differ by "-r", so the logged commands prove that CompressFiles() took the
    // second one.
    auto compressor = make(definition("ZIPF", "zip -q %%A %%F", "zip -q -r %%A %%FN", "zip"));

    const std::string archive = workPath("all.zip");
    std::vector<bool> stored;
    ASSERT_TRUE(compressor->CompressFiles(listOf({a.string(), (src_ / "sub/").string(), b.string()}), archive, stored));
    EXPECT_EQ(stored, (std::vector<bool>{true, true, true}));
    const ToolResult test = runTool({"unzip", "-t", archive});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    for (const fs::path& file : {a, b})
        EXPECT_NE(test.output.find(file.relative_path().string()), std::string::npos) << test.output;
    // Comparing the whole list fixes the number and order of the runs. The folder appears without
    // its closing "/", and only the name with a blank is quoted.
    EXPECT_EQ(run_.texts(ltSummary), (std::vector<std::string>{
                                         "Command executed (zip -q -r all.zip \"" + a.string() + "\")!",
                                         "Command executed (zip -q -r all.zip " + (src_ / "sub").string() + ")!",
                                         "Command executed (zip -q -r all.zip " + b.string() + ")!"}));

    // One file alone.
    const std::string single = workPath("a.zip");
    ASSERT_TRUE(compressor->CompressFile(a.string(), single));
    EXPECT_EQ(runTool({"unzip", "-t", single}).exitCode, 0);
}

TEST_F(ExternalCompressorTest, ArjWithItsListFileAndGarbledPassword)
{
    const fs::path a = put("a b.txt", "alpha");
    const fs::path b = put("sub/b.txt", "beta");
    // Works on a copy of the built-in definition, with arj32 replaced by arj, the program that
    // also checks the result below.
    TExternalCompressorCommands arj = builtin("ARJ");
    arj.AddFiles = runnertest::replaceAll(arj.AddFiles, "arj32", "arj");
    arj.AddFilesAndFolders = runnertest::replaceAll(arj.AddFilesAndFolders, "arj32", "arj");
    auto compressor = make(arj, "pw");

    const std::string archive = workPath("all.arj");
    std::vector<bool> stored;
    ASSERT_TRUE(compressor->CompressFiles(listOf({a.string(), (src_ / "sub/").string()}), archive, stored))
        << (run_.lines.empty() ? "" : run_.lines.back().text);
    EXPECT_EQ(stored, (std::vector<bool>{true, true}));
    const ToolResult test = runTool({"arj", "t", "-gpw", archive});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_NE(test.output.find("a b.txt"), std::string::npos) << test.output;
    EXPECT_NE(test.output.find("b.txt"), std::string::npos) << test.output;
    // Only the end of the command is compared, up to the "!" that introduces the list file's name.
    EXPECT_TRUE(run_.logged(ltSummary, " -g************ -w" + run_.workFolder + " -p -- all.arj !"));
    EXPECT_FALSE(listFileLeft());
}

TEST_F(ExternalCompressorTest, FailuresAreLoggedAndLeaveNoListFile)
{
    const fs::path a = put("a.txt", "alpha");
    // Makes its archive ($1) and ends with the exit code $2.
    const fs::path maker = fwtest::writeScript(dir_ / "maker", "echo made > \"$1\"\necho done\nexit \"$2\"\n");
    const std::string file = a.string();
    // An empty line means that only the result is checked, not the log.
    struct Case {
        std::string what, templ;
        bool success;
        TLogType type;
        std::string line;
    };
    // The maker script creates its archive in each of its rows, so there the exit code alone
    // decides: under %%E1 a 1 passes and a 2 fails, and without %%E already a 1 fails. "true" is
    // the reverse, ending with 0 but leaving no archive, which is reported as error 2, no such
    // file.
    const std::vector<Case> cases = {
        {"exit 1 under %%E1", maker.string() + " %%A 1 %%E1 @%%L", true, ltSummary, ""},
        {"exit 2 under %%E1", maker.string() + " %%A 2 %%E1 @%%L", false, ltError,
         "Command executed, but abnormal exit code returned: 2."},
        {"exit 1 without %%E", maker.string() + " %%A 1 @%%L", false, ltError,
         "Command executed, but abnormal exit code returned: 1."},
        {"a program that is not found", "no-such-archiver-for-vellumkeep a %%A @%%L", false, ltError,
         "Error compressing file \"" + file + "\"! (Description: No such file or directory; System error code: 2)."},
        {"exit 0 without an archive", "true %%A @%%L", false, ltError,
         "Error compressing file \"" + file + "\"! (Description: No such file or directory; System error code: 2)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_.lines.clear();
        auto compressor = make(definition("T", c.templ, c.templ, "a"));
        const std::string archive = workPath("a.txt.a");
        // The script rows leave an archive under this very name; if it stayed, the "true" row
        // would find it and count as a success.
        fs::remove(archive);
        EXPECT_EQ(compressor->CompressFile(file, archive), c.success);
        if (!c.line.empty()) {
            EXPECT_EQ(run_.lines.back().type, c.type);
            EXPECT_EQ(run_.lines.back().text, c.line);
        }
        EXPECT_FALSE(listFileLeft());
    }

    // The whole-list form names no file.
    run_.lines.clear();
    // The "x" is a filler: CompressFiles() uses the second template only.
    auto compressor = make(definition("T", "x", "true %%A @%%LN", "a"));
    std::vector<bool> stored;
    EXPECT_FALSE(compressor->CompressFiles(listOf({file}), workPath("all.a"), stored));
    EXPECT_EQ(stored, std::vector<bool>{false});
    EXPECT_EQ(run_.lines.back().text,
              "Error compressing files! (Description: No such file or directory; System error code: 2).");
    EXPECT_FALSE(listFileLeft());

    // A list file that cannot be written fails the call before anything runs.
    run_.lines.clear();
    // A folder in the place of the list file makes opening it for writing fail with EISDIR,
    // whatever rights the user has.
    fs::create_directory(work_ / "filelist.lst");
    auto blocked = make(definition("T", maker.string() + " %%A 0 @%%L", "x", "a"));
    EXPECT_FALSE(blocked->CompressFile(file, workPath("blocked.a")));
    // The script would have created this file, so its absence shows that the script was not
    // started.
    EXPECT_FALSE(fs::exists(workPath("blocked.a")));
    EXPECT_TRUE(run_.texts(ltSummary).empty());
    EXPECT_EQ(run_.lines.back().text, "Error compressing file \"" + file + "\"! (Description: " +
                                          std::generic_category().message(EISDIR) + "; System error code: " +
                                          std::to_string(EISDIR) + ").");
    // The cleanup must not remove something the call did not write itself.
    EXPECT_TRUE(fs::is_directory(work_ / "filelist.lst"));
    fs::remove(work_ / "filelist.lst");

    // An empty list runs nothing.
    run_.lines.clear();
    EXPECT_FALSE(compressor->CompressFiles(TFilesList(), workPath("all.a"), stored));
    EXPECT_TRUE(run_.lines.empty());
}

TEST_F(ExternalCompressorTest, PerEntryRunsGoOnPastAFailedEntry)
{
    const fs::path a = put("a.txt", "a"), bad = put("bad.txt", "b"), c = put("c.txt", "c");
    // Appends the entry's name to the archive, failing on "bad".
    const fs::path arc = fwtest::writeScript(dir_ / "arc", "case \"$2\" in *bad*) exit 3;; esac\necho \"$2\" >> \"$1\"\n");
    // %%F makes one run per entry, each passing the archive as $1 and the entry as $2 to the
    // script.
    auto compressor = make(definition("T", "x", arc.string() + " %%A %%F", "a"));
    const std::string archive = workPath("all.a");
    std::vector<bool> stored;
    // One failed entry does not fail the call; the flags tell the caller which entries are missing
    // from the archive.
    ASSERT_TRUE(compressor->CompressFiles(listOf({a.string(), bad.string(), c.string()}), archive, stored));
    EXPECT_EQ(stored, (std::vector<bool>{true, false, true}));
    // c.txt comes after the failing entry, so its line proves that the loop went on.
    EXPECT_EQ(fwtest::readFile(archive), a.string() + "\n" + c.string() + "\n");
    EXPECT_EQ(run_.texts(ltError), std::vector<std::string>{"Command executed, but abnormal exit code returned: 3."});

    // Every entry failing: no archive, false.
    fs::remove(archive);
    auto failing = make(definition("T", "x", arc.string() + " %%A %%F", "a"));
    EXPECT_FALSE(failing->CompressFiles(listOf({bad.string()}), archive, stored));
    EXPECT_EQ(stored, std::vector<bool>{false});
}

TEST_F(ExternalCompressorTest, ANameWithALineFeedStaysOutOfTheListFile)
{
    const fs::path a = put("a.txt", "a");
    // Written to a list file, this name would take two lines, the second being the full path of
    // a.txt, so an archiver would pack a file under the wrong entry.
    const fs::path odd = put("x\n" + a.string(), "odd");  // would read as a second name: a.txt
    // Copies the list file into the archive.
    const fs::path arc = fwtest::writeScript(dir_ / "arc", "cp \"${2#@}\" \"$1\"\n");
    // The script strips the "@" and copies the list file, so the archive's content is the very
    // list the archiver was given.
    auto compressor = make(definition("T", arc.string() + " %%A @%%L", arc.string() + " %%A @%%L", "a"));

    std::vector<bool> stored;
    const std::string archive = workPath("all.a");
    ASSERT_TRUE(compressor->CompressFiles(listOf({a.string(), odd.string()}), archive, stored));
    // The odd entry is left out and flagged, while the rest of the list is still packed and the
    // call succeeds.
    EXPECT_EQ(stored, (std::vector<bool>{true, false}));
    EXPECT_EQ(fwtest::readFile(archive), a.string() + "\n");
    EXPECT_TRUE(run_.logged(ltError, "Error compressing file \"" + odd.string() +
                                         "\"! (Description: Invalid argument; System error code: 22)."));

    // Alone it is not run at all.
    EXPECT_FALSE(compressor->CompressFile(odd.string(), workPath("odd.a")));
    EXPECT_FALSE(fs::exists(workPath("odd.a")));
    EXPECT_FALSE(listFileLeft());
}

TEST_F(ExternalCompressorTest, AStopEndsTheWaitForASleepingArchiver)
{
    const fs::path a = put("a.txt", "a");
    const fs::path pidFile = dir_ / "pid";
    // The pid is written before "working" is printed, so it is on disk once that text is seen.
    // exec keeps the shell's pid for the sleep, so the recorded pid is that of the sleeping
    // process.
    const fs::path slow =
        fwtest::writeScript(dir_ / "slow", "echo $$ > '" + pidFile.string() + "'\necho working\nexec sleep 60\n");
    runnertest::StoppingRun stopping("working");
    stopping.workFolder = run_.workFolder;
    auto compressor = make(definition("T", slow.string() + " %%A @%%L", slow.string() + " %%A %%F", "a"), "", 7,
                           &stopping);

    EXPECT_FALSE(compressor->CompressFile(a.string(), workPath("a.a")));
    EXPECT_TRUE(stopping.logged(ltError, "(Description: The operation was cancelled; System error code: -1)."));
    EXPECT_FALSE(listFileLeft());
    const pid_t pid = fwtest::waitForPid(pidFile);
    // The check must stop the test before kill(): a pid of 0 would signal the test's own process
    // group, and -1 all processes it may signal.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);

    // A stopped run starts no further entry.
    std::vector<bool> stored;
    // stopping stays stopped after the first call. Were an entry still started, the script would
    // sleep for 60 seconds.
    EXPECT_FALSE(compressor->CompressFiles(listOf({a.string(), a.string()}), workPath("all.a"), stored));
    EXPECT_EQ(stored, (std::vector<bool>{false, false}));
}
