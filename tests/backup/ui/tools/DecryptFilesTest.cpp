/*
 * Checks the decryption tool at two levels. The first tests call its rules directly with tables of
 * inputs: which wizard buttons a step allows, which folder a decrypted file goes to and what name
 * it gets. The tests on the fixture create encrypted files, pass them to run() and compare three
 * things: the count returned, the report lines with the outcome, and what is on disk afterwards.
 * The disk checks matter most, because a failed file must leave no output, no staging data and no
 * folder made for it, while files and folders that were there before stay untouched.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "backup/ui/tools/DecryptFiles.h"
#include "backup/model/FileUtils.h"
#include "platform/core/NumberedName.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/MountTable.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/runner/ToolTestSupport.h"
#include "tests/backup/ui/tools/DecryptTestSupport.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

using namespace decrypttest;
using Decrypt = DecryptFixture;
using platform::NumberedName;

// ---- Rules without the window ----

TEST(DecryptRules, CheckStateByStep)
{
    // One case: the wizard's input and the button states expected for it. The fields after the
    // input follow the order of the columns in the table below, so a new field has to be added to
    // every row.
    struct Row {
        TDecryptWizardInput in;
        bool back, nextVisible, finish, next, remove, reset;
    };
    // In step 1 the second number decides whether Next is enabled (0 gives no, 2 gives yes) and
    // the third whether Remove is. In step 2 Next needs a password, the flag and a target
    // together; a password or target of blanks counts as missing. Step 4 swaps the Next button for
    // Finish.
    const Row rows[] = {
        {{1, 0, 0, "", false, ""}, false, true, false, false, false, true},
        {{1, 2, 0, "", false, ""}, false, true, false, true, false, true},
        {{1, 2, 1, "", false, ""}, false, true, false, true, true, true},
        {{2, 2, 0, "pw", true, "/out"}, true, true, false, true, false, false},
        {{2, 2, 0, "   ", true, "/out"}, true, true, false, false, false, false},
        {{2, 2, 0, "pw", false, "/out"}, true, true, false, false, false, false},
        {{2, 2, 0, "pw", true, "  "}, true, true, false, false, false, false},
        {{3, 2, 0, "pw", true, "/out"}, true, true, false, true, false, false},
        {{4, 2, 0, "pw", true, "/out"}, true, false, true, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "step " << row.in.step << " password '" << row.in.password << "'");
        const TDecryptWizardState s = DecryptWizardCheckState(row.in);
        EXPECT_EQ(s.backEnabled, row.back);
        EXPECT_EQ(s.nextVisible, row.nextVisible);
        EXPECT_EQ(s.finishVisible, row.finish);
        EXPECT_EQ(s.nextEnabled, row.next);
        EXPECT_EQ(s.removeEnabled, row.remove);
        // Select all shares the column of Remove: both need step 1 and a third number above 0.
        EXPECT_EQ(s.selectAllEnabled, row.remove);
        EXPECT_EQ(s.resetCount, row.reset);
        // Worked out from the step instead of a column, since the count belongs to the last page
        // alone.
        EXPECT_EQ(s.showCount, row.in.step == 4);
    }
}

TEST(DecryptRules, TargetFolderAndNames)
{
    // The second mount lies below the first, so a path under /media/usb matches both and the
    // longer mount point has to win. Its part of the path is then dropped, as a drive root would
    // be.
    const MountTable mounts({MountEntry{"root", "/", "ext4", "rw"}, MountEntry{"usb", "/media/usb", "vfat", "rw"}});
    struct Row {
        const char* target;
        const char* source;
        bool keep;
        const char* expected;
    };
    // The expected folder ends in exactly one slash, whether or not the target had one. Dots are
    // resolved before the path is joined: /home/u/../v/. becomes /home/v, so ".." can't climb out
    // of the target.
    const Row rows[] = {
        {"/out", "/home/u/Work/Sub/a.doc.crypt", true, "/out/home/u/Work/Sub/"},
        {"/out", "/home/u/Work/Sub/a.doc.crypt", false, "/out/"},
        {"/out/", "/home/u/a.crypt", true, "/out/home/u/"},
        {"/out", "/a.crypt", true, "/out/"},                    // a file in the root of its mount
        {"/out", "/media/usb/a.crypt", true, "/out/"},          // the root of a second mount
        {"/out", "/media/usb/x/y/a.crypt", true, "/out/x/y/"},  // below a second mount
        {"/out", "/home/u/../v/./a.crypt", true, "/out/home/v/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(DecryptTargetFolder(row.target, row.source, row.keep, mounts), row.expected);
    }
    // Only the last extension goes, in upper or lower case. "...crypt" without ".crypt" would be
    // "..", which names the parent folder, so the result is empty just as for ".crypt". A name
    // without an extension is kept.
    const std::pair<const char*, const char*> names[] = {
        {"/a/report.doc.crypt", "report.doc"}, {"/a/b.CRYPT", "b"}, {"/a/...crypt", ""}, {"/a/.crypt", ""},
        {"/a/noext", "noext"}};
    for (const auto& [path, name] : names) EXPECT_EQ(DecryptedFileName(path), name) << path;
    // Case doesn't matter, and a name that is nothing but the extension counts too, although
    // std::filesystem would see ".crypt" as a stem without one.
    for (const char* yes : {"a.crypt", "a.CRYPT", "a.CrYpT", "/x/.y/b.crypt", ".crypt"})
        EXPECT_TRUE(HasFileExtension(yes, "crypt")) << yes;
    // The extension has to end the last path component: a folder called x.crypt or a trailing
    // slash doesn't count, nor does the word without its dot.
    for (const char* no : {"a.crypt.txt", "crypt", "a.cryp", "a.crypt/", "acrypt", "/x.crypt/a"})
        EXPECT_FALSE(HasFileExtension(no, "crypt")) << no;
    EXPECT_TRUE(HasFileExtension("a.tar.GPG", "gpg"));
    // An empty extension matches nothing, not even a name that ends in a dot.
    EXPECT_FALSE(HasFileExtension("a.", ""));
}

// ---- The run ----

TEST_F(Decrypt, FailuresLeaveNothingBehindAndTheOldFileAlone)
{
    // The rows are set up alike apart from the file's name, so the name selects how the decryptor
    // behaves.
    struct Row {
        const char* name;
        bool decrypted;
    };
    const Row rows[] = {
        {"ok.txt.crypt", true},
        {"fail.txt.crypt", false},   // exit code above the allowed one
        {"empty.txt.crypt", false},  // exit 0 and nothing written
        {"half.txt.crypt", false},   // part of a file, then failure
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = encrypted(row.name, std::string("new ") + row.name);
        const std::string decryptedName = DecryptedFileName(file.string());
        fs::create_directories(target);
        // Takes the name the decrypted file would get, so a success has to choose another and a
        // failure has something it could destroy.
        fwtest::writeFile(target / decryptedName, "old bytes");
        const Result result = run({file});
        EXPECT_EQ(result.count, row.decrypted ? 1 : 0);
        // Another program's result too goes beside the file already there, never over it.
        EXPECT_EQ(fwtest::readFile(target / decryptedName), "old bytes");
        // The number goes before the extension: "ok.txt" with 2 becomes "ok (2).txt".
        const fs::path beside = target / NumberedName(decryptedName, 2);
        EXPECT_EQ(fs::exists(beside), row.decrypted);
        if (row.decrypted) {
            EXPECT_EQ(fwtest::readFile(beside), std::string("new ") + row.name);
        }
        // Stops at the opening bracket because the reason after it differs between the kinds of
        // failure; the lines are compared by this prefix.
        const std::string error = "Error decrypting file \"" + file.string() + "\". (";
        EXPECT_EQ(std::count_if(result.lines.begin(), result.lines.end(),
                                [&](const std::string& line) { return line.rfind(error, 0) == 0; }),
                  row.decrypted ? 0 : 1);
        EXPECT_EQ(result.outcome.notDecrypted, row.decrypted ? 0 : 1);
        // A failed file doesn't change the closing line; the failure shows in the error line and
        // in notDecrypted.
        EXPECT_EQ(result.lines.back(), "Decryption finished.");
        EXPECT_TRUE(stagingLeft(target).empty());
        EXPECT_TRUE(fs::exists(file));  // the encrypted file stays
    }
}

// The failing file stands in the middle to show that the run goes on after it, and the report is
// compared as a whole so that the order of its lines is fixed too.
TEST_F(Decrypt, ThreeFilesOfWhichTheSecondFails)
{
    const fs::path a = encrypted("a.txt.crypt", "A"), b = encrypted("fail.txt.crypt"), c = encrypted("c.txt.crypt", "C");
    const Result result = run({a, b, c});
    EXPECT_EQ(result.count, 2);
    const std::vector<std::string> expected{
        "Using decryption algorithm Stand-in.",
        "Decrypting to " + target.string() + "/.",
        "Decryption started.",
        "Decrypting file \"" + a.string() + "\".",
        "Decrypting file \"" + b.string() + "\".",
        "Error decrypting file \"" + b.string() + "\". (the decryptor gave no decrypted file)",
        "Decrypting file \"" + c.string() + "\".",
        "Decryption finished.",
    };
    EXPECT_EQ(result.lines, expected);
    EXPECT_EQ(result.outcome.notDecrypted, 1);
    // The outcome keeps the path and bare reason of the first failure, the same reason the report
    // puts in brackets.
    EXPECT_EQ(result.outcome.firstFailedFile, b.string());
    EXPECT_EQ(result.outcome.firstReason, "the decryptor gave no decrypted file");
    EXPECT_EQ(fwtest::readFile(target / "a.txt"), "A");
    EXPECT_EQ(fwtest::readFile(target / "c.txt"), "C");
    EXPECT_FALSE(fs::exists(target / "fail.txt"));
    for (const std::string& line : result.lines) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

TEST_F(Decrypt, TargetThatCannotBeMadeEndsTheRun)
{
    // A regular file at this path makes creating the folder fail whatever rights the test runs
    // with, even as root.
    fwtest::writeFile(target, "a file in the folder's place");
    const Result result = run({encrypted("a.txt.crypt"), encrypted("b.txt.crypt")});
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(result.outcome.notDecrypted, 2);  // the file not reached counts too
    // Compared up to the bracket only, since the system's own error text follows. The report line
    // checked next carries no reason.
    EXPECT_EQ(result.outcome.firstReason.rfind("Can't create folder " + target.string() + "/ (", 0), 0u)
        << result.outcome.firstReason;
    EXPECT_EQ(result.lines.back(), "Can't create folder " + target.string() + "/");
    // The closing line is missing when a run is cut short, which tells it apart from a run that
    // finished with failures.
    EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), "Decryption finished."), 0);
    EXPECT_EQ(fwtest::readFile(target), "a file in the folder's place");
}

TEST_F(Decrypt, ALinkLeadingOutOfTheTargetIsNotFollowed)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::create_directories(target);
    // With the structure kept the file goes to <target>/<its folder without "/">;
    // the first component of that is a link out.
    const fs::path file = encrypted("a.txt.crypt", "A");
    // For a source folder like /tmp/t/source the path without its root is tmp/t/source, so the
    // first component is "tmp" and the link becomes <target>/tmp.
    const std::string first = fs::path(ExtractPathNoRoot(file.parent_path().string(),
                                                         MountTable({MountEntry{"root", "/", "ext4", "rw"}})))
                                  .begin()
                                  ->string();
    fs::create_directory_symlink(outside, target / first);
    // Both files lie in the same source folder and so meet the same link. Each is refused by
    // itself and the run still reaches its end, unlike a target that can't be created.
    const Result result = run({file, encrypted("b.txt.crypt", "B")}, true);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(std::count_if(result.lines.begin(), result.lines.end(),
                            [](const std::string& line) { return line.rfind("Error decrypting file", 0) == 0; }),
              2);
    EXPECT_EQ(result.lines.back(), "Decryption finished.");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Decrypt, ASourceWithoutAName)
{
    // Taking ".crypt" off this name leaves "..", so the file is refused for its name instead of
    // being written to a parent folder.
    const fs::path file = encrypted("...crypt");
    const Result result = run({file});
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(),
                         "Error decrypting file \"" + file.string() +
                             "\". (its name leaves no name for the decrypted file)"),
              1);
    EXPECT_TRUE(stagingLeft(target).empty());
}

TEST_F(Decrypt, FoldersMadeForFilesThatFailedGoAgainThoseThatWereThereStay)
{
    // With the structure kept, each file's folder is its source folder below the target.
    const auto below = [&](const std::string& folder) {
        // Joined as strings on purpose: the / operator would drop the target because the source
        // path is absolute. /t/out and /t/src give /t/out/t/src.
        return (fs::path(target.string() + source.string()) / folder).lexically_normal();
    };
    const fs::path kept = below(""), okFile = encrypted("x/z/ok.txt.crypt", "OK");
    // The first file needs x/y/deeper, where x is shared with the good file but y and deeper serve
    // only the failure. The second goes to a folder that will already exist.
    const fs::path failDeep = encrypted("x/y/deeper/fail1.txt.crypt"), failThere = encrypted("w/fail2.txt.crypt");
    fs::create_directories(below("w"));  // there before the run, empty
    const Result mixed = run({failDeep, okFile, failThere}, true);
    EXPECT_EQ(mixed.count, 1);
    EXPECT_EQ(mixed.outcome.notDecrypted, 2);
    EXPECT_EQ(mixed.outcome.firstFailedFile, failDeep.string());
    EXPECT_EQ(fwtest::readFile(below("x/z/ok.txt")), "OK");
    // Cleaning up stops at x, because the good file put x/z there.
    EXPECT_FALSE(fs::exists(below("x/y")));
    EXPECT_TRUE(fs::is_directory(below("w")));

    // A run where every file fails leaves no folder it made, the target included.
    fs::remove_all(target);
    const Result failed = run({failDeep, failThere}, true);
    EXPECT_EQ(failed.outcome.notDecrypted, 2);
    EXPECT_FALSE(fs::exists(target)) << testing::PrintToString(foldersBelow(target));
    // With a wrong password the good file fails as well, and the decryptor's own message becomes
    // the reason.
    const Result wrong = run({okFile}, true, kStandIn, "guess");
    EXPECT_EQ(wrong.outcome.firstReason, "stand-in: wrong password");
    EXPECT_FALSE(fs::exists(target));

    // A run that stops at a folder it cannot make takes back what it made before.
    fs::create_directories(below("x"));
    fwtest::writeFile(below("x/z"), "a file where the folder would go");
    // The first file makes x/y/deeper and fails, the second stops the run at x/z, and the third is
    // never reached but still counts, which gives 3.
    const Result stopped = run({failDeep, okFile, failThere}, true);
    EXPECT_EQ(stopped.outcome.notDecrypted, 3);
    EXPECT_EQ(stopped.lines.back(), "Can't create folder " + below("x/z").string() + "/");
    // Only x, made by the test itself, is left; y and deeper, made by the run, are gone again.
    EXPECT_EQ(foldersBelow(kept), std::vector<std::string>{"x"});
    EXPECT_EQ(fwtest::readFile(below("x/z")), "a file where the folder would go");

    // Folders made on the way to a target that did not exist go as well.
    const fs::path parent = dir / "new";
    // Now two levels are missing, "new" and "deeper", and the run has to remove both and not just
    // the target.
    target = parent / "deeper";
    EXPECT_EQ(run({failThere}, true).outcome.notDecrypted, 1);
    EXPECT_FALSE(fs::exists(parent));
}

}  // namespace
