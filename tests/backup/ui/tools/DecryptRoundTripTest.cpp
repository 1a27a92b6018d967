// Files a real backup run stored encrypted come back through the wizard:
// the worker encrypts with gpg or openssl (plain copies and its own ZIP
// archives), the wizard adds the destination folder, takes the task's
// settings and decrypts.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/dialogs/TaskSelect.h"
#include "backup/ui/tools/DecryptWizard.h"
#include "platform/core/ProgramFolder.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/backup/runner/ToolTestSupport.h"
#include "tests/backup/ui/tools/DecryptTestSupport.h"
#include "tests/support/Requirements.h"

namespace {

using namespace decrypttest;
using runnertest::runTool;

// One external program as command templates. In these %%S stands for the source file, %%D for the
// file to write and %%P for the password.
struct EncryptorDefinition {
    std::string name;
    std::vector<std::string> probe;  // a command that succeeds when the program is there
    std::string crypt;
    std::string decrypt;
};

// Ends in a blank so that -c or -d and the source can be appended. Batch mode with loopback
// pinentry makes gpg take the passphrase from the command line; without it gpg could wait for a
// prompt nobody answers.
const std::string kGpg = "gpg --batch --yes --quiet --pinentry-mode loopback --passphrase %%P -o %%D ";
// Encrypts as it stands and decrypts with -d added. Both directions have to use the same cipher
// and -pbkdf2, or the derived keys differ.
const std::string kOpenssl = "openssl enc -aes-256-cbc -pbkdf2 -in %%S -out %%D -pass pass:%%P";
// GPG has to stay first, because the wrong password test checks element 0 before it uses the
// definition called "GPG".
const std::vector<EncryptorDefinition> kEncryptors{
    {"GPG", {"gpg", "--version"}, kGpg + "-c %%S", kGpg + "-d %%S"},
    {"AES", {"openssl", "version"}, kOpenssl, kOpenssl + " -d"},
};

// Runs the probe command and goes by its exit code, so a program that is there but fails to start
// counts as not installed.
bool installed(const EncryptorDefinition& encryptor)
{
    return runTool(encryptor.probe).exitCode == 0;
}

// Paths below the source folder and their bytes: nested folders, a blank and UTF-8 in names.
const std::map<std::string, std::string> kTree{
    {"top.txt", "top level\n"},
    {"deep/with blank.doc", std::string(5000, 'x')},
    {"deep/er/Gr\xC3\xBC\xC3\x9F" "e.bin", std::string("\x01\x02\xff\0tail", 8)},
};

// Gives the user's Software branch as one text, so two states can be compared with ==. An export
// without a result counts as empty text.
std::string registryDump()
{
    return platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                             platform::registry::Hive::CurrentUser, "Software")
        .value_or("");
}

// Fixture for a full round trip. The constructor registers the encryptors and writes the plain
// tree; a test then calls makeTask(), backUp() and decrypt() in that order, since each works on
// what the one before left behind. The folders plain, stored and target hold the three stages of
// the files.
class DecryptRoundTrip : public DecryptFixture {
protected:
    DecryptRoundTrip()
    {
        for (const EncryptorDefinition& e : kEncryptors) addDefinition(e.name, e.decrypt, e.crypt);
        for (const auto& [name, bytes] : kTree) {
            fs::create_directories((plain / name).parent_path());
            fwtest::writeFile(plain / name, bytes);
        }
    }
    // decrypt() installs a selection that holds a reference to a task of this fixture. It has to
    // be cleared here, or it would outlive the task list and point to a destroyed task.
    ~DecryptRoundTrip() override { InstallTaskSelection({}); }

    // A task that backs the tree up into `stored`, encrypted with the definition.
    TTask& makeTask(const std::string& encryptor)
    {
        auto task = std::make_unique<TTask>();
        // Numbered by the tasks already in the list, so the first is "Task 1" and tests that make
        // several get different names.
        task->Name = "Task " + std::to_string(tasks.Count() + 1);
        task->SourceFolders.Add(plain.string());
        task->DestLocal = stored.string();
        // Has to take in names without a dot too: BuiltInRoundTrip adds "deep/empty file" and
        // expects it back.
        task->Filters.Add().fnWildcard = "*.*";
        task->CryptUse = true;
        task->CryptType = encryptor;
        task->CryptPassword = "right pass";
        return tasks.Add(std::move(task));
    }

    // The whole run through the worker; false when it did not end or logged an error.
    bool backUp(TTask& task)
    {
        // Tests call this in a loop with different tasks. Files left from an earlier backup would
        // be listed by the wizard and spoil the counts.
        fs::remove_all(stored);
        fs::create_directories(stored);
        runnertest::startRun(task);
        if (!runnertest::waitForEnd(task)) return false;
        return !log.has(task, ltError);
    }

    // Copies of what the wizard showed, because the form is destroyed when decrypt() returns.
    struct WizardRun {
        int count = 0;
        int notDecrypted = 0;
        std::vector<std::string> sources;  // the listed files, in list order
        std::string found;                 // what the list's page said of the folder added
        std::vector<std::string> report;
        bool progressAtEnd = false;
        std::string decryptedLabel, notDecryptedLabel, firstFailureLabel;  // "" when hidden
    };

    // The wizard over `stored` by mouse: the folder added, the settings taken
    // from the task, decrypted, and on to the finish page. `beforeRun` sees the
    // listed files first.
    WizardRun decrypt(TTask& task, bool keep,
                      const std::function<void(const std::vector<std::string>&)>& beforeRun = {})
    {
        // Starts without a target, so no earlier result forces a numbered name like "top (2).txt"
        // and the run has to create the folder itself.
        fs::remove_all(target);
        TDecryptWizardForm form(&tasks);
        form.FormCreate();
        // With only "/" mounted the whole path of the stored folder is kept below the target,
        // whatever the machine really mounts, for example at /tmp. decryptedPath() relies on that.
        form.SetMountTable(std::make_shared<MountTable>(rootOnly()));
        form.show();
        // Clicks as a user could: a button that is hidden or disabled is reported as a failure
        // under its name.
        const auto click = [&](const char* name) {
            auto* button = form.findChild<QPushButton*>(name);
            EXPECT_TRUE(button->isVisible() && button->isEnabled()) << name;
            QTest::mouseClick(button, Qt::LeftButton);
        };
        // The answer has to be ready before the click, which opens the chooser.
        chooser->answers = {{stored.string()}};
        click("FilesAddFolderButton");
        WizardRun result;
        result.found = form.findChild<QLabel*>("FilesFoundLabel")->text().toStdString();
        auto* files = form.findChild<QTreeWidget*>("FilesListView");
        // Column 1 holds the folder and column 0 the name. They are joined without a separator, so
        // the folder text has to end in a slash.
        for (int row = 0; row < files->topLevelItemCount(); ++row)
            result.sources.push_back((files->topLevelItem(row)->text(1) + files->topLevelItem(row)->text(0)).toStdString());
        // Answers the question which task to take with this one instead of showing a dialog;
        // needed before the Get Settings button is clicked.
        InstallTaskSelection([&task](const TTasksList&, QWidget*) { return &task; });
        click("BottomNextButton");
        click("SettingsDecryptGetSettingsButton");
        form.findChild<QLineEdit*>("SettingsDestinationEdit")->setText(QString::fromStdString(target.string()));
        // Clicks near the left edge, on the box itself: the centre of a wide check box can lie
        // beyond its text, where a click does nothing.
        if (keep) QTest::mouseClick(form.findChild<QCheckBox*>("SettingsDestinationCheckBox"), Qt::LeftButton, {}, QPoint(4, 4));
        // Checked for both values of keep, since without a click the box has to start unchecked.
        EXPECT_EQ(form.findChild<QCheckBox*>("SettingsDestinationCheckBox")->isChecked(), keep);
        // Shows that the settings really came from the task, because nothing here selects the
        // algorithm by hand.
        EXPECT_EQ(form.findChild<QComboBox*>("SettingsDecryptOrComboBox")->currentText().toStdString(),
                  task.CryptType);
        // The last moment to change the stored files: the list is complete and nothing has been
        // decrypted yet.
        if (beforeRun) beforeRun(result.sources);
        // The results are read straight after this click, so the run has to be over when it
        // returns.
        click("BottomNextButton");
        EXPECT_EQ(form.Step(), 3);

        result.count = form.DecryptedCount();
        result.notDecrypted = form.LastRun().notDecrypted;
        const auto* progress = form.findChild<QProgressBar*>("DecryptProgressBar");
        // The bar counts from 0, so three files give a maximum of 2, reached with the last file.
        EXPECT_EQ(progress->maximum(), files->topLevelItemCount() - 1);
        result.progressAtEnd = progress->value() == progress->maximum();
        const QString report = form.findChild<QPlainTextEdit*>("DecryptRichEdit")->toPlainText();
        for (const QString& line : report.split('\n')) result.report.push_back(line.toStdString());

        click("BottomNextButton");
        EXPECT_EQ(form.Step(), 4);
        // Returns empty text for a hidden label, so a test can tell "not shown" from a label that
        // shows "0". It works only while the form is visible and on the finish page.
        const auto shown = [&](const char* name) {
            const auto* label = form.findChild<QLabel*>(name);
            return label->isVisible() ? label->text().toStdString() : std::string();
        };
        result.decryptedLabel = shown("FinishDecryptedLabel");
        result.notDecryptedLabel = shown("FinishNotDecryptedLabel");
        result.firstFailureLabel = shown("FinishFirstFailureLabel");
        return result;
    }

    // Where the wizard puts the decrypted form of a stored file.
    fs::path decryptedPath(const fs::path& storedFile, bool keep) const
    {
        fs::path name = storedFile.filename();
        // Without an argument this drops the last extension: "top.txt.crypt" becomes "top.txt".
        name.replace_extension();
        // relative_path() takes off the leading slash; joining an absolute path would replace the
        // target. With the structure kept, /t/stored/deep/a.crypt goes to
        // <target>/t/stored/deep/a.
        return keep ? target / storedFile.parent_path().relative_path() / name : target / name;
    }

    static MountTable rootOnly() { return MountTable({MountEntry{"root", "/", "ext4", "rw"}}); }

    // The complete report of a run without failures, one line per source in list order, so it
    // can't be used where a file is expected to fail.
    static std::vector<std::string> expectedReport(const std::string& encryptor, const fs::path& into,
                                                   const std::vector<std::string>& sources)
    {
        std::vector<std::string> lines{"Using decryption algorithm " + encryptor + ".",
                                       "Decrypting to " + into.string() + "/.", "Decryption started."};
        for (const std::string& source : sources) lines.push_back("Decrypting file \"" + source + "\".");
        lines.push_back("Decryption finished.");
        return lines;
    }

    // Declared before the tasks and so destroyed after them: the log is still there while the
    // tasks are taken down.
    runnertest::RecordingLog log;
    // Gives gpg a home folder of its own below the test's folder, so the user's keys and settings
    // play no part.
    runnertest::ScopedGnupgHome gnupg{dir / "gnupg"};
    TTasksList tasks;
    fs::path plain = dir / "plain";
    fs::path stored = dir / "stored";
};

TEST_F(DecryptRoundTrip, EveryFileComesBackByteForByteFlatAndWithTheStructureKept)
{
    for (const EncryptorDefinition& encryptor : kEncryptors) {
        SCOPED_TRACE(encryptor.name);
        // Passes over a program that is missing and goes on with the next one, so the test can
        // also run with just one of them.
        if (!installed(encryptor)) continue;
        TTask& task = makeTask(encryptor.name);
        ASSERT_TRUE(backUp(task)) << log.dump(task);
        for (const auto& [name, bytes] : kTree) {
            ASSERT_TRUE(fs::is_regular_file(stored / (name + ".crypt"))) << name;
            // Without this a backup that merely copied the files under a new name could pass for
            // an encrypted one.
            EXPECT_NE(fwtest::readFile(stored / (name + ".crypt")), bytes) << name;
        }
        // Taken after the backup, so a difference at the end can only come from the wizard runs:
        // decrypting must not save anything in the registry.
        const std::string registryBefore = registryDump();

        // Both runs read the same backup; decrypt() clears the target in between. The flat run
        // needs the three file names to differ without their folders.
        for (bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "structure kept" : "flat");
            const WizardRun wizard = decrypt(task, keep);
            EXPECT_EQ(wizard.count, 3);
            EXPECT_TRUE(wizard.progressAtEnd);
            ASSERT_EQ(wizard.sources.size(), 3u);
            EXPECT_EQ(wizard.report, expectedReport(encryptor.name, target, wizard.sources));
            for (const auto& [name, bytes] : kTree)
                EXPECT_EQ(fwtest::readFile(decryptedPath(stored / (name + ".crypt"), keep)), bytes) << name;
            EXPECT_TRUE(stagingLeft(target).empty());
        }
        EXPECT_EQ(registryDump(), registryBefore);
    }
}

TEST_F(DecryptRoundTrip, AWrongGpgPasswordLeavesTheFileThereAndTheRightOneGoesBesideIt)
{
    if (!installed(kEncryptors[0])) FW_SKIP_OR_FAIL() << "gpg is not installed";
    TTask& task = makeTask("GPG");
    ASSERT_TRUE(backUp(task)) << log.dump(task);
    fs::create_directories(target);
    // Takes the name top.txt, so the wrong password could damage it and the right one has to avoid
    // it.
    fwtest::writeFile(target / "top.txt", "kept");

    // Uses run() and not the wizard helper, because decrypt() would delete the target with the
    // file just put there.
    const Result wrong = run({stored / "top.txt.crypt"}, false, "GPG", "wrong pass");
    EXPECT_EQ(wrong.count, 0);
    EXPECT_EQ(fwtest::readFile(target / "top.txt"), "kept");
    EXPECT_TRUE(stagingLeft(target).empty());

    EXPECT_EQ(run({stored / "top.txt.crypt"}, false, "GPG", "right pass").count, 1);
    EXPECT_EQ(fwtest::readFile(target / "top.txt"), "kept");
    EXPECT_EQ(fwtest::readFile(target / "top (2).txt"), "top level\n");
}

// The wizard never unpacks: what comes back is the ZIP the worker's own
// writer made, under the stored file's name.
TEST_F(DecryptRoundTrip, BuiltInZipArchivesComeBackAsArchivesHoldingTheSources)
{
    // One working encryptor is enough, as this test is about the archive inside and not the
    // encryption.
    const auto encryptor = std::find_if(kEncryptors.begin(), kEncryptors.end(),
                                        [](const EncryptorDefinition& e) { return installed(e); });
    if (encryptor == kEncryptors.end()) FW_SKIP_OR_FAIL() << "neither gpg nor openssl is installed";

    // The archive and the members each holds, as paths below the plain tree.
    struct Case {
        bool separate;
        // Maps the name of each stored file to the members expected in it, both as paths below
        // their folders.
        std::map<std::string, std::vector<std::string>> archives;
    };
    const std::vector<Case> cases{
        {false, {{"backup.crypt", {"top.txt", "deep/with blank.doc", "deep/er/Gr\xC3\xBC\xC3\x9F" "e.bin"}}}},
        {true,
         {{"top.txt.crypt", {"top.txt"}},
          {"deep/with blank.doc.crypt", {"deep/with blank.doc"}},
          {"deep/er/Gr\xC3\xBC\xC3\x9F" "e.bin.crypt", {"deep/er/Gr\xC3\xBC\xC3\x9F" "e.bin"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separate ? "an archive per file" : "one archive");
        TTask& task = makeTask(encryptor->name);
        task.CompressUse = true;
        task.CompressType = "BUILTIN";
        task.CompressSeparate = c.separate;
        // Used only for the single archive, where the encrypted file replaces ".zip" and is stored
        // as backup.crypt. With an archive per file the names follow the sources, as in
        // top.txt.crypt.
        task.CompressFilename = "backup.zip";
        ASSERT_TRUE(backUp(task)) << log.dump(task);

        const WizardRun wizard = decrypt(task, true);
        // 1 for the first case and 3 for the second. The second holds only because backUp() has
        // removed backup.crypt from the folder.
        EXPECT_EQ(wizard.count, static_cast<int>(c.archives.size()));
        EXPECT_TRUE(wizard.progressAtEnd);
        for (const auto& [archiveName, members] : c.archives) {
            SCOPED_TRACE(archiveName);
            // The decrypted archive has no .zip ending, for backup.crypt just "backup"; unzip is
            // given the exact path and recognises the content.
            const fs::path archive = decryptedPath(stored / archiveName, true);
            const runnertest::ToolResult test = runTool({"unzip", "-t", archive.string()});
            EXPECT_EQ(test.exitCode, 0) << test.output;
            const fs::path unpacked = dir / "unpacked";
            // Cleared for each archive, or members of the one before would be counted again.
            fs::remove_all(unpacked);
            ASSERT_EQ(runTool({"unzip", "-q", archive.string(), "-d", unpacked.string()}).exitCode, 0);
            std::size_t files = 0;
            // Adds 1 for each regular file and 0 for a folder. Comparing the total shows that the
            // archive holds nothing beyond the members listed.
            for (const auto& entry : fs::recursive_directory_iterator(unpacked)) files += entry.is_regular_file();
            EXPECT_EQ(files, members.size());
            for (const std::string& member : members) {
                // One archive keeps the paths below the source folder; one per file holds the bare name.
                const fs::path inside = c.separate ? fs::path(member).filename() : fs::path(member);
                EXPECT_EQ(fwtest::readFile(unpacked / inside), kTree.at(member)) << member;
            }
        }
    }
}

// The built-in definitions run the helper built beside the program.
class BuiltInRoundTrip : public DecryptRoundTrip {
protected:
    BuiltInRoundTrip()
    {
        // Set after the base fixture is built and before a task runs, so that the helper is found
        // in the build's folder.
        platform::setProgramFolderOverride(FW_RUNTIME_DIR);
        // A file of zero bytes is an edge case of its own: it still has to be stored, listed and
        // written back as an empty file. The folder exists already, made for kTree.
        fwtest::writeFile(plain / "deep" / "empty file", "");
    }
    // The override applies to the whole process, so it is taken back here or later tests would
    // look in the same folder.
    ~BuiltInRoundTrip() override { platform::setProgramFolderOverride({}); }

    // The expected files: kTree and the empty one the constructor adds, four in all. The two
    // places have to be changed together.
    std::map<std::string, std::string> tree() const
    {
        std::map<std::string, std::string> all = kTree;
        all["deep/empty file"] = "";
        return all;
    }
};

TEST_F(BuiltInRoundTrip, EveryBuiltInChoiceComesBackByteForByteThroughTheWizard)
{
    // Goes through the program's own list, so a choice added there is tested without a change
    // here.
    for (const TExternalEncryptorCommands& builtIn : DefaultExternalEncryptors()) {
        SCOPED_TRACE(builtIn.Name);
        TTask& task = makeTask(builtIn.Name);
        ASSERT_TRUE(backUp(task)) << log.dump(task);
        // The password must not turn up in the summary lines the backup logs.
        EXPECT_FALSE(log.has(task, ltSummary, task.CryptPassword)) << log.dump(task);
        // Each stored file starts with this seven-byte mark, the empty one included, which shows
        // that it went through the helper and wasn't just copied.
        for (const auto& [name, bytes] : tree())
            EXPECT_EQ(fwtest::readFile(stored / (name + ".crypt")).substr(0, 7), "VKCRYPT") << name;

        for (bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "structure kept" : "flat");
            const WizardRun wizard = decrypt(task, keep);
            EXPECT_EQ(wizard.count, 4);
            EXPECT_TRUE(wizard.progressAtEnd);
            EXPECT_EQ(wizard.report, expectedReport(builtIn.Name, target, wizard.sources));
            for (const auto& [name, bytes] : tree())
                EXPECT_EQ(fwtest::readFile(decryptedPath(stored / (name + ".crypt"), keep)), bytes) << name;
            EXPECT_TRUE(stagingLeft(target).empty());
        }
    }
}

TEST_F(BuiltInRoundTrip, AWrongPasswordIsSaidOnceAndWritesNothing)
{
    TTask& task = makeTask("3DES (168 Bit)");
    ASSERT_TRUE(backUp(task)) << log.dump(task);
    // Changed after the backup and only in the case of its first letter. The wizard takes its
    // password from the task, so it now tries one that doesn't fit.
    task.CryptPassword = "Right pass";

    const WizardRun wizard = decrypt(task, true);
    EXPECT_EQ(wizard.count, 0);
    ASSERT_EQ(wizard.sources.size(), 4u);
    // No file opens with it: one line for the run, none per file.
    const auto refused = std::count_if(wizard.report.begin(), wizard.report.end(), [](const std::string& line) {
        return line.starts_with("The password was refused");
    });
    EXPECT_EQ(refused, 1) << testing::PrintToString(wizard.report);
    for (const std::string& line : wizard.report) EXPECT_FALSE(line.starts_with("Error decrypting file")) << line;
    // The four files still count as not decrypted, although the report gives them no error lines
    // of their own.
    EXPECT_EQ(wizard.notDecrypted, 4);
    EXPECT_EQ(wizard.decryptedLabel, "0");
    EXPECT_EQ(wizard.notDecryptedLabel, "4");
    // Nor any of the folders the structure would have needed, nor the target the run made.
    EXPECT_FALSE(fs::exists(target)) << testing::PrintToString(foldersBelow(target));
}

TEST_F(BuiltInRoundTrip, ADamagedByteInTheMiddleIsRefusedAndNothingIsWritten)
{
    // Large enough that its middle lies deep in the encrypted data, far from the mark at the
    // start.
    fwtest::writeFile(plain / "big.bin", std::string(300000, 'b'));
    TTask& task = makeTask("DES (56 Bit)");
    ASSERT_TRUE(backUp(task)) << log.dump(task);
    const fs::path sealed = stored / "big.bin.crypt";
    std::string bytes = fwtest::readFile(sealed);
    // XOR with 0x20 flips a single bit, so the byte is sure to change and the length stays the
    // same.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
    fwtest::writeFile(sealed, bytes);

    // Before and behind a file that decrypts: the older copy of the damaged file stays as it was.
    for (const bool damagedFirst : {true, false}) {
        SCOPED_TRACE(damagedFirst ? "damaged first" : "damaged second");
        // Set up afresh for each order, so the second pass can't lean on files the first one
        // wrote. The older copy is also why run() is used here: decrypt() would remove it.
        fs::remove_all(target);
        fs::create_directories(target);
        fwtest::writeFile(target / "big.bin", "older copy");
        const std::vector<fs::path> files = damagedFirst ? std::vector<fs::path>{sealed, stored / "top.txt.crypt"}
                                                         : std::vector<fs::path>{stored / "top.txt.crypt", sealed};
        const Result result = run(files, false, "DES (56 Bit)", "right pass");
        EXPECT_EQ(result.count, 1);
        EXPECT_EQ(fwtest::readFile(target / "big.bin"), "older copy");
        EXPECT_EQ(fwtest::readFile(target / "top.txt"), "top level\n");
        EXPECT_TRUE(stagingLeft(target).empty());
    }
}

// A damaged file is refused as a wrong password is; with the right one the
// other files open, so it costs only itself wherever it stands in the list.
TEST_F(BuiltInRoundTrip, ADamagedFileCostsOnlyItselfWhereverItStands)
{
    fwtest::writeFile(plain / "big.bin", std::string(300000, 'b'));
    TTask& task = makeTask("DES (56 Bit)");
    ASSERT_TRUE(backUp(task)) << log.dump(task);
    std::map<std::string, std::string> all = tree();
    // Makes five expected files: four from tree() and this one.
    all["big.bin"] = std::string(300000, 'b');

    for (const char* where : {"first", "in the middle", "last"}) {
        SCOPED_TRACE(where);
        std::string damaged, kept;
        // The damage is done from inside the wizard run because the list order is known only then.
        // A failed ASSERT in here leaves just this function, not the test.
        const WizardRun wizard = decrypt(task, false, [&](const std::vector<std::string>& listed) {
            ASSERT_EQ(listed.size(), all.size());
            // The first letter of the label picks the place. With five files the index is 0, 2 or
            // 4.
            const std::size_t at = where[0] == 'f' ? 0 : where[0] == 'l' ? listed.size() - 1 : listed.size() / 2;
            damaged = listed[at];
            kept = fwtest::readFile(damaged);
            std::string bytes = kept;
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
            fwtest::writeFile(damaged, bytes);
        });
        const int files = static_cast<int>(all.size());
        // Four of the five files come back wherever the damaged one stands, also when it is the
        // first to be tried.
        EXPECT_EQ(wizard.count, files - 1);
        EXPECT_EQ(wizard.decryptedLabel, std::to_string(files - 1));
        EXPECT_EQ(wizard.notDecryptedLabel, "1");
        EXPECT_EQ(wizard.firstFailureLabel,
                  "First failure: \"" + damaged + "\": crypt: wrong password or damaged file");
        EXPECT_EQ(std::count(wizard.report.begin(), wizard.report.end(),
                             "Error decrypting file \"" + damaged + "\". (crypt: wrong password or damaged file)"),
                  1)
            << testing::PrintToString(wizard.report);
        // The line for a refused password belongs to runs where no file opens. Here the others do,
        // so the failure is put down to the one file.
        for (const std::string& line : wizard.report) EXPECT_FALSE(line.starts_with("The password was refused")) << line;
        EXPECT_EQ(wizard.report.back(), "Decryption finished.");
        for (const auto& [name, bytes] : all) {
            const fs::path out = decryptedPath(stored / (name + ".crypt"), false);
            // Finds the damaged file by its full path, which has to read exactly as the wizard's
            // list wrote it.
            if ((stored / (name + ".crypt")).string() == damaged) {
                EXPECT_FALSE(fs::exists(out)) << name;
            } else {
                EXPECT_EQ(fwtest::readFile(out), bytes) << name;
            }
        }
        EXPECT_TRUE(stagingLeft(target).empty());
        // Puts the good bytes back, since all three passes share one backup and the next damages
        // another file.
        fwtest::writeFile(damaged, kept);
    }
}

// Dotfiles are what people back up: a hidden file at the top, one in a
// subfolder and a hidden folder all come back with the rest.
TEST_F(BuiltInRoundTrip, HiddenFilesAndFoldersAreListedAndComeBack)
{
    std::map<std::string, std::string> all = tree();
    for (const auto& [name, bytes] : std::map<std::string, std::string>{
             {".hidden", "top secret\n"}, {"deep/.hidden2", "deeper\n"}, {".config/app/settings.ini", "[a]\nb=1\n"}}) {
        fs::create_directories((plain / name).parent_path());
        fwtest::writeFile(plain / name, bytes);
        // Added to the expected files as well, which brings them to seven: the four of tree() and
        // these three.
        all[name] = bytes;
    }
    TTask& task = makeTask("RC4 (128 Bit)");
    ASSERT_TRUE(backUp(task)) << log.dump(task);

    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "structure kept" : "flat");
        const WizardRun wizard = decrypt(task, keep);
        const int files = static_cast<int>(all.size());
        // The text expected is "7 files with the extension .crypt found", so hidden entries have
        // to be counted as soon as the folder is added.
        EXPECT_EQ(wizard.found, std::to_string(files) + " files with the extension .crypt found");
        ASSERT_EQ(wizard.sources.size(), all.size()) << testing::PrintToString(wizard.sources);
        EXPECT_EQ(wizard.count, files);
        EXPECT_EQ(wizard.decryptedLabel, std::to_string(files));
        EXPECT_EQ(wizard.notDecryptedLabel, "0");
        // Empty because the label is hidden when nothing failed, while the count of failures stays
        // visible with "0".
        EXPECT_EQ(wizard.firstFailureLabel, "");
        // Only the last extension is dropped, so ".hidden.crypt" comes back as ".hidden" and its
        // leading dot isn't mistaken for the start of one.
        for (const auto& [name, bytes] : all)
            EXPECT_EQ(fwtest::readFile(decryptedPath(stored / (name + ".crypt"), keep)), bytes) << name;
    }
}

}  // namespace
