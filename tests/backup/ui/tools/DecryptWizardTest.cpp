/*
 * Drives the decrypt wizard as a user would and checks its four steps: the file list, the
 * settings, the report and the finish page. Controls are looked up by object name, and answers for
 * the file chooser are queued before the click that asks for them. Going from step 2 to step 3
 * does the decrypting, and it is over when the click returns, so results are read straight away.
 * Where a test sets a mount table, it does so before FormCreate. Files on disk, recorded requests
 * and shown boxes are compared with what the window says.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/dialogs/TaskSelect.h"
#include "backup/ui/tools/DecryptWizard.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/MountTable.h"
#include "platform/shell/FakeShell.h"
#include "platform/shell/Shell.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/model/RecordingMainWindow.h"
#include "tests/backup/ui/tools/DecryptTestSupport.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/F1Recorder.h"
#include "tests/support/ScreenshotSupport.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

using namespace decrypttest;

// Adds the removal of the installed task selection. The callback a test installs refers to that
// test's local variables, so it must not stay installed after the test.
class DecryptWindow : public DecryptFixture {
protected:
    ~DecryptWindow() override { InstallTaskSelection({}); }
};

// ---- The window ----

// Hidden files and folders are the user's as much as any: only links to
// folders, pipes and other extensions are left out.
TEST_F(DecryptWindow, AddingFilesAndFolders)
{
    // Four of the five names count: the extension is matched without regard to case, and c.txt
    // does not have it.
    for (const char* name : {"a.CRYPT", "b.crypt", "c.txt", ".hidden.crypt", ".svn/x.crypt"}) encrypted(name);
    // The link points back at its own parent, so a walk that followed it would meet the same files
    // again under longer paths.
    fs::create_directory_symlink(source, source / "loop");
    // The pipe has the right extension, so only its file type can keep it off the list.
    ASSERT_EQ(::mkfifo((source / "pipe.crypt").c_str(), 0600), 0);
    const fs::path elsewhere = dir / "elsewhere" / "y.crypt";
    fs::create_directories(elsewhere.parent_path());
    fwtest::writeFile(elsewhere, "y");

    TDecryptWizardForm form(nullptr);
    form.FormCreate();
    auto* files = form.findChild<QTreeWidget*>("FilesListView");
    const auto listed = [&] {
        std::vector<std::string> rows;
        for (int row = 0; row < files->topLevelItemCount(); ++row)
            rows.push_back((files->topLevelItem(row)->text(1) + files->topLevelItem(row)->text(0)).toStdString());
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    form.AddFolder(source.string());
    // Written in sorted order, as listed() sorts its rows: the dot comes before the letters.
    const std::vector<std::string> inSource{(source / ".hidden.crypt").string(), (source / ".svn" / "x.crypt").string(),
                                            (source / "a.CRYPT").string(), (source / "b.crypt").string()};
    EXPECT_EQ(listed(), inSource);
    // The same folder again adds no rows, since files already listed are passed over.
    form.AddFolder(source.string());
    EXPECT_EQ(files->topLevelItemCount(), 4);

    // Through the buttons: the remembered folder, several files at once.
    DecryptLastFolder().clear();
    // One inner list is one answer of the chooser: the first goes to the file button, the second
    // to the folder button.
    chooser->answers = {{(source / "c.txt").string(), elsewhere.string()}, {source.string()}};
    auto* found = form.findChild<QLabel*>("FilesFoundLabel");
    form.findChild<QPushButton*>("FilesAddFileButton")->click();
    // Only y.crypt is new, 4 + 1 = 5. The extension rule holds for files picked by hand too, so
    // c.txt is refused.
    EXPECT_EQ(files->topLevelItemCount(), 5);
    EXPECT_EQ(found->text(), "1 file with the extension .crypt found");
    // The two picked files lie in different folders, and the folder of the first is remembered,
    // although that file was not taken.
    EXPECT_EQ(DecryptLastFolder(), source.string());
    EXPECT_TRUE(chooser->requests.back().multiple);
    form.findChild<QPushButton*>("FilesAddFolderButton")->click();
    EXPECT_EQ(chooser->requests.back().title, "Specify folder with encrypted files");
    // The folder chooser starts in the folder the file button has just remembered, here with a
    // closing slash.
    EXPECT_EQ(chooser->requests.back().startPath, source.string() + "/");
    EXPECT_FALSE(chooser->requests.back().newFolderButton);
    EXPECT_EQ(files->topLevelItemCount(), 5);
    // The label counts the files this adding brought in, not those it came across: the four in the
    // folder were listed already.
    EXPECT_EQ(found->text(), "0 files with the extension .crypt found");

    // Remove and Select All follow the selection.
    auto* remove = form.findChild<QPushButton*>("FilesRemoveButton");
    EXPECT_FALSE(remove->isEnabled());
    ASSERT_GT(files->topLevelItemCount(), 0);
    files->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
    // Row 0 came from the source folder, as y.crypt was added last, so adding that folder again
    // brings the row back.
    const QString removed = files->topLevelItem(0)->text(0);
    remove->click();
    EXPECT_EQ(files->topLevelItemCount(), 4);
    // A removed file can be added again; the others stay listed once.
    chooser->answers = {{source.string()}};
    form.findChild<QPushButton*>("FilesAddFolderButton")->click();
    ASSERT_EQ(files->topLevelItemCount(), 5);
    EXPECT_EQ(found->text(), "1 file with the extension .crypt found");
    // New rows go to the end, so the file that comes back has index 4 of five.
    EXPECT_EQ(files->topLevelItem(4)->text(0), removed);
    files->topLevelItem(4)->setSelected(true);
    remove->click();
    // With that row removed once more, four rows are left to select.
    form.FilesMiSelectAllClick();
    EXPECT_EQ(files->selectedItems().size(), 4);
}

TEST_F(DecryptWindow, FilesOfTheChosenDecryptorsExtensionAreTakenAndCounted)
{
    addDefinition("Own", "cp %%S %%D", "cp %%S %%D");
    // addDefinition gives each definition the extension "crypt", so it is changed afterwards and
    // the settings are published a second time.
    GlobalSettings().ExternalEncryptors.FindByName("Own")->SetExtension("gpg");
    PublishSettings();
    // Two names end in gpg, whatever the case or the depth, one in crypt, and d.txt matches
    // neither definition.
    for (const char* name : {"a.gpg", "sub/b.GPG", "c.crypt", "d.txt"}) encrypted(name);

    TDecryptWizardForm form(nullptr);
    form.FormCreate();
    auto* files = form.findChild<QTreeWidget*>("FilesListView");
    auto* found = form.findChild<QLabel*>("FilesFoundLabel");
    auto* decryptor = form.findChild<QComboBox*>("SettingsDecryptOrComboBox");
    auto* addFolder = form.findChild<QPushButton*>("FilesAddFolderButton");

    // Before a decryptor is chosen, the extensions of every definition count.
    chooser->answers = {{source.string()}};
    addFolder->click();
    EXPECT_EQ(files->topLevelItemCount(), 3);
    EXPECT_EQ(found->text(), "3 files with the extensions .crypt, .gpg found");

    // Restart empties the list, so the next count starts from nothing and not from the three rows
    // above.
    form.FinishRestartButtonClick();
    decryptor->setCurrentIndex(decryptor->findText("Own"));
    chooser->answers = {{source.string()}};
    addFolder->click();
    // With "Own" chosen only its extension counts: a.gpg and sub/b.GPG are taken, c.crypt no
    // longer is.
    EXPECT_EQ(files->topLevelItemCount(), 2);
    EXPECT_EQ(found->text(), "2 files with the extension .gpg found");
    chooser->answers = {{source.string()}};
    addFolder->click();
    // Both files are listed by now, so the second adding finds nothing new, and the label still
    // names the extension.
    EXPECT_EQ(found->text(), "0 files with the extension .gpg found");
}

TEST_F(DecryptWindow, AFolderThatCannotBeListedIsNamedInAWarning)
{
    // Below a path longer than the system takes, opening fails even for root.
    encrypted("a.crypt");
    int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 200 characters fit in one file name, but 24 such levels with their slashes make 24 x 201 =
    // 4824, more than the 4096 bytes Linux takes for a path.
    const std::string part(200, 'd');
    fs::path deep = source;
    for (int level = 0; level < 24; ++level) {
        // Each level is made relative to the open folder above it, so a call passes only the short
        // name and the path limit does not apply while the chain is built.
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        // The parent's descriptor is closed as soon as the child is open, so just one is held at a
        // time.
        fd = next;
        deep /= part;
    }
    ::close(fd);

    TDecryptWizardForm form(nullptr);
    form.FormCreate();
    form.AddFolder(source.string());
    // The file beside the deep chain is still listed: a folder that fails does not undo the rest
    // of the walk.
    EXPECT_EQ(form.findChild<QTreeWidget*>("FilesListView")->topLevelItemCount(), 1);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Warning!");
    // Only the start of the message is compared. How deep the walk gets before the limit depends
    // on the length of the temporary folder's own path.
    EXPECT_EQ(boxes->shown[0].text.rfind("Can't read folder:\n\"" + source.string() + "/" + part, 0), 0u);

    boxes->shown.clear();
    // A starting folder that does not exist is reported in the same way as one met on the walk.
    form.AddFolder(source.string() + "/missing");
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_NE(boxes->shown[0].text.find(source.string() + "/missing"), std::string::npos);
}

TEST_F(DecryptWindow, SettingsFromATaskAndThePreferences)
{
    TTasksList tasks;
    auto plainTask = std::make_unique<TTask>();
    plainTask->Name = "Plain";
    // The list takes over the task, so a plain pointer is kept for the answers below. It stays
    // valid as long as the list holds the task.
    TTask* plain = plainTask.get();
    tasks.Add(std::move(plainTask));
    auto cryptTask = std::make_unique<TTask>();
    cryptTask->Name = "Secret";
    cryptTask->CryptUse = true;
    cryptTask->CryptType = kStandIn;
    cryptTask->CryptPassword = "task pass";
    TTask* crypt = cryptTask.get();
    tasks.Add(std::move(cryptTask));

    TDecryptWizardForm form(&tasks);
    form.FormCreate();
    auto* password = form.findChild<QLineEdit*>("SettingsDecryptPasswordEdit");
    auto* decryptor = form.findChild<QComboBox*>("SettingsDecryptOrComboBox");
    // Nothing is preselected although a definition exists, so the user has to choose a decryptor.
    EXPECT_EQ(decryptor->currentIndex(), -1);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // A value typed beforehand shows whether a refused or cancelled selection touches the fields.
    password->setText("typed");

    TTask* answer = nullptr;
    // The stub returns whatever answer points to at the time of the call, so each step below only
    // changes that variable.
    InstallTaskSelection([&](const TTasksList&, QWidget*) { return answer; });
    form.SettingsDecryptGetSettingsButtonClick();  // no choice
    EXPECT_EQ(password->text(), "typed");
    EXPECT_TRUE(boxes->shown.empty());
    // A task without encryption brings a warning and leaves both the password and the decryptor as
    // they were.
    answer = plain;
    form.SettingsDecryptGetSettingsButtonClick();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Warning!");
    EXPECT_EQ(boxes->shown[0].text, "The Task selected don't use encryption.");
    EXPECT_EQ(password->text(), "typed");
    EXPECT_EQ(decryptor->currentIndex(), -1);
    answer = crypt;
    form.SettingsDecryptGetSettingsButtonClick();
    // Only a task that uses encryption is copied, and then the password and the decryptor come
    // together.
    EXPECT_EQ(password->text(), "task pass");
    EXPECT_EQ(decryptor->currentText(), kStandIn);

    modeltest::RecordingMainWindow window;
    MainFormRegistration registration(window);
    form.SettingsDecryptSettingsButtonClick();
    // The recorded call ends with the index of the decryptor now selected, so the preferences are
    // asked for that very entry.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"ShowPreferences 5 " + std::to_string(decryptor->currentIndex())}));
}

// The user's road: a good run, Back, a run with a wrong password into a new
// folder. The last page says what the last run did, and that run leaves no
// folder behind.
TEST_F(DecryptWindow, TheFinishPageShowsWhatTheLastRunDid)
{
    // Each file holds its own name, so the decrypted copy can be traced back to its source by its
    // content.
    for (const char* name : {"a.txt.crypt", "b.txt.crypt", "c.txt.crypt", "sub/d.txt.crypt", "sub/e.txt.crypt"})
        encrypted(name, name);
    TDecryptWizardForm form(nullptr);
    form.SetMountTable(std::make_shared<MountTable>(MountTable({MountEntry{"root", "/", "ext4", "rw"}})));
    form.FormCreate();
    form.show();
    const auto click = [&](const char* name) {
        auto* button = form.findChild<QPushButton*>(name);
        // A failed ASSERT in a lambda leaves the lambda only and the test goes on, so the button's
        // name is printed to tell which click failed.
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    const auto type = [&](const char* name, const QString& text) {
        auto* edit = form.findChild<QLineEdit*>(name);
        // The field may hold the text of the earlier run, so everything in it is selected and
        // deleted before typing.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    };
    const auto label = [&](const char* name) { return form.findChild<QLabel*>(name); };

    chooser->answers = {{source.string()}};
    click("FilesAddFolderButton");
    auto* files = form.findChild<QTreeWidget*>("FilesListView");
    ASSERT_EQ(files->topLevelItemCount(), 5);
    // The file in the first row is remembered now, because the finish page is expected to name it
    // as the first failure.
    const std::string first = (files->topLevelItem(0)->text(1) + files->topLevelItem(0)->text(0)).toStdString();
    click("BottomNextButton");
    type("SettingsDestinationEdit", QString::fromStdString(target.string()));
    type("SettingsDecryptPasswordEdit", "pw");
    auto* decryptor = form.findChild<QComboBox*>("SettingsDecryptOrComboBox");
    decryptor->setFocus();
    // Typing the name selects the entry by the combo box's keyboard search, and the next line
    // makes sure the search found it.
    QTest::keyClicks(decryptor, kStandIn);
    ASSERT_EQ(decryptor->currentText(), kStandIn);
    // QTest clicks the middle of a control by default, which in a wide check box can lie beyond
    // its text. A point near the corner hits the box itself.
    QTest::mouseClick(form.findChild<QCheckBox*>("SettingsDestinationCheckBox"), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(form.findChild<QCheckBox*>("SettingsDestinationCheckBox")->isChecked());
    QTest::keyClick(&form, Qt::Key_Return);  // "Next" is the default button
    EXPECT_EQ(form.Step(), 3);
    // From the report to the finish page; nothing is decrypted by this step.
    click("BottomNextButton");
    EXPECT_EQ(label("FinishDecryptedLabel")->text(), "5");
    EXPECT_EQ(label("FinishNotDecryptedLabel")->text(), "0");
    EXPECT_FALSE(label("FinishFirstFailureLabel")->isVisible());

    // Two steps back, from 4 over 3 to 2, where the settings can be changed while the list of
    // files stays.
    click("BottomBackButton");
    click("BottomBackButton");
    EXPECT_EQ(form.Step(), 2);
    // This folder does not exist yet, so whatever is found there later was made by the failed run.
    const fs::path second = dir / "second target";
    type("SettingsDestinationEdit", QString::fromStdString(second.string()));
    type("SettingsDecryptPasswordEdit", "guess");
    click("BottomNextButton");
    click("BottomNextButton");
    EXPECT_EQ(form.Step(), 4);
    EXPECT_EQ(label("FinishDecryptedLabel")->text(), "0");
    // The script compares the password before it looks at the file, so all five fail and none of
    // the first run's successes is carried over.
    EXPECT_EQ(label("FinishNotDecryptedLabel")->text(), "5");
    EXPECT_TRUE(label("FinishFirstFailureLabel")->isVisible());
    // The reason is the line the script wrote to its error output, without the exit code.
    EXPECT_EQ(label("FinishFirstFailureLabel")->text().toStdString(),
              "First failure: \"" + first + "\": stand-in: wrong password");
    // On failure the folders found there are printed, to show what was left behind.
    EXPECT_FALSE(fs::exists(second)) << testing::PrintToString(foldersBelow(second));
    // The first run's files are where it put them.
    EXPECT_EQ(fwtest::readFile(fs::path(target.string() + source.string()) / "sub" / "d.txt"), "sub/d.txt.crypt");

    // Back to the list: nothing is said about a run until the next one.
    click("BottomBackButton");
    click("BottomBackButton");
    click("BottomBackButton");
    // Three steps back lead from 4 to 1, and there the counts of the last run are cleared.
    EXPECT_EQ(form.LastRun().notDecrypted, 0);
    EXPECT_EQ(form.DecryptedCount(), 0);
}

// Two files of one name, the structure not kept: both are in the target,
// the second beside the first under a free name the report gives, and the
// finish page counts what the target holds; a user's file of that name
// already there is left as it was.
TEST_F(DecryptWindow, SameNamedFilesFlatAreAllKeptAndCountedAsTheTargetHoldsThem)
{
    // Without their folders and the .crypt ending, the first two both become readme.txt, and the
    // third meets the notes.txt put into the target below.
    encrypted("readme.txt.crypt", "top");
    encrypted("visible/sub/readme.txt.crypt", "deep");
    encrypted("visible/notes.txt.crypt", "notes");
    fs::create_directories(target);
    fwtest::writeFile(target / "notes.txt", "the user's own");
    TDecryptWizardForm form(nullptr);
    form.SetMountTable(std::make_shared<MountTable>(MountTable({MountEntry{"root", "/", "ext4", "rw"}})));
    form.FormCreate();
    form.show();
    const auto click = [&](const char* name) {
        auto* button = form.findChild<QPushButton*>(name);
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    chooser->answers = {{source.string()}};
    click("FilesAddFolderButton");
    ASSERT_EQ(form.findChild<QTreeWidget*>("FilesListView")->topLevelItemCount(), 3);
    click("BottomNextButton");
    auto* destination = form.findChild<QLineEdit*>("SettingsDestinationEdit");
    destination->setFocus();
    QTest::keyClicks(destination, QString::fromStdString(target.string()));
    auto* password = form.findChild<QLineEdit*>("SettingsDecryptPasswordEdit");
    password->setFocus();
    QTest::keyClicks(password, "pw");
    auto* decryptor = form.findChild<QComboBox*>("SettingsDecryptOrComboBox");
    decryptor->setFocus();
    QTest::keyClicks(decryptor, kStandIn);
    // Keeping the structure is off unless the user ticks it, and this test needs it off for the
    // names to meet.
    ASSERT_FALSE(form.findChild<QCheckBox*>("SettingsDestinationCheckBox")->isChecked());
    click("BottomNextButton");
    ASSERT_EQ(form.Step(), 3);
    click("BottomNextButton");

    // The names are read from the disk and not from the report, so the label is checked against
    // what is really there.
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator(target)) held.push_back(entry.path().filename().string());
    std::sort(held.begin(), held.end());
    // Three decrypted files and the user's own make four. The space sorts before the dot, so
    // "notes (2).txt" comes first.
    EXPECT_EQ(held, (std::vector<std::string>{"notes (2).txt", "notes.txt", "readme (2).txt", "readme.txt"}));
    EXPECT_EQ(form.findChild<QLabel*>("FinishDecryptedLabel")->text(), "3");
    EXPECT_EQ(form.findChild<QLabel*>("FinishNotDecryptedLabel")->text(), "0");
    EXPECT_EQ(fwtest::readFile(target / "notes.txt"), "the user's own");
    EXPECT_EQ(fwtest::readFile(target / "notes (2).txt"), "notes");
    // Whichever came first keeps the name; the other is where the report says.
    const std::string report = form.findChild<QPlainTextEdit*>("DecryptRichEdit")->toPlainText().toStdString();
    // Which of the two is decrypted first depends on the order in which the folder was listed, so
    // both outcomes are accepted, but each content must be there once.
    const std::string first = fwtest::readFile(target / "readme.txt");
    EXPECT_TRUE((first == "top" && fwtest::readFile(target / "readme (2).txt") == "deep") ||
                (first == "deep" && fwtest::readFile(target / "readme (2).txt") == "top"))
        << first;
    // The report must name the full path of the renamed file and the name that was taken, for the
    // clash inside the run and for the one with the user's file alike.
    for (const char* name : {"readme", "notes"})
        EXPECT_NE(report.find("Kept as \"" + (target / (std::string(name) + " (2).txt")).string() + "\": the name \"" +
                              name + ".txt\" was taken."),
                  std::string::npos)
            << report;
}

// A long name and its reason are read within the report's width: nothing
// to scroll sideways, and the whole line is there.
TEST_F(DecryptWindow, TheReportShowsLongLinesWithinItsWidth)
{
    // The relative name is 60 + 1 + 60 + 1 + 80 + 6 = 208 characters, without a space to break at,
    // while each part stays below the 255 bytes a file name may have.
    const std::string deep = std::string(60, 'f') + "/" + std::string(60, 'g') + "/" + std::string(80, 'n') + ".crypt";
    encrypted(deep);
    TDecryptWizardForm form(nullptr);
    form.SetMountTable(std::make_shared<MountTable>(MountTable({MountEntry{"root", "/", "ext4", "rw"}})));
    form.FormCreate();
    // A set size keeps the report narrower than the line, whatever size the form would take by
    // itself.
    form.resize(640, 480);
    form.show();
    chooser->answers = {{source.string()}};
    form.FilesAddFolderButtonClick();
    form.BottomNextButtonClick();
    form.findChild<QLineEdit*>("SettingsDestinationEdit")->setText(QString::fromStdString(target.string()));
    // The wrong password is wanted here: the error line holds the whole path and the reason as
    // well.
    form.findChild<QLineEdit*>("SettingsDecryptPasswordEdit")->setText("guess");
    form.findChild<QComboBox*>("SettingsDecryptOrComboBox")->setCurrentText(kStandIn);
    form.BottomNextButtonClick();
    ASSERT_EQ(form.Step(), 3);

    auto* report = form.findChild<QPlainTextEdit*>("DecryptRichEdit");
    // The layout and the scroll bar's range are settled by pending events, so these are handled
    // before the range is read.
    QApplication::processEvents();
    EXPECT_EQ(report->horizontalScrollBar()->maximum(), 0);
    // The text is searched without added line breaks: wrapping changes only the display, and
    // toPlainText gives the line in one piece.
    const std::string error = "Error decrypting file \"" + (source / deep).string() + "\". (stand-in: wrong password)";
    EXPECT_TRUE(report->toPlainText().toStdString().find(error) != std::string::npos) << report->toPlainText().toStdString();
}

TEST_F(DecryptWindow, BackAndNextDecryptAgainAndRestartClears)
{
    const fs::path file = encrypted("a.txt.crypt", "A");
    TDecryptWizardForm form(nullptr);
    form.FormCreate();
    form.AddCryptFile(file.string());
    // The controls of the later pages exist from the start, so they can be filled in while the
    // form is still at step 1.
    form.findChild<QLineEdit*>("SettingsDestinationEdit")->setText(QString::fromStdString(target.string()));
    form.findChild<QLineEdit*>("SettingsDecryptPasswordEdit")->setText("pw");
    auto* decryptor = form.findChild<QComboBox*>("SettingsDecryptOrComboBox");
    decryptor->setCurrentIndex(decryptor->findText(kStandIn));
    auto* next = form.findChild<QPushButton*>("BottomNextButton");
    next->click();
    // The first click goes to the settings, the second starts the run and ends at step 3.
    next->click();
    EXPECT_EQ(form.DecryptedCount(), 1);
    // Decrypted again: the count is the last run's.
    form.BottomBackButtonClick();
    next->click();
    // The same file went through twice, so a count that added up would be 2 here.
    EXPECT_EQ(form.DecryptedCount(), 1);
    next->click();
    EXPECT_EQ(form.Step(), 4);
    EXPECT_EQ(form.findChild<QLabel*>("FinishDecryptedLabel")->text(), "1");
    // The form is not shown in this test, so isVisible would be false for all controls.
    // isVisibleTo asks whether a control would appear if the form did.
    EXPECT_TRUE(form.findChild<QPushButton*>("BottomFinishButton")->isVisibleTo(&form));
    EXPECT_FALSE(next->isVisibleTo(&form));

    auto shell = std::make_shared<platform::shell::FakeShell>();
    auto previous = platform::shell::installShell(shell);
    form.FinishOpenButtonClick();
    // The former shell is put back before the checks, because a failed ASSERT would leave the test
    // at once and skip it.
    platform::shell::installShell(previous);
    ASSERT_EQ(shell->requests.size(), 1u);
    EXPECT_EQ(shell->requests[0].target, target.string());
    // The request names no program: the folder itself is what is to be opened.
    EXPECT_FALSE(shell->requests[0].program);

    form.FinishRestartButtonClick();
    EXPECT_EQ(form.Step(), 1);
    EXPECT_EQ(form.DecryptedCount(), 0);
    EXPECT_EQ(form.findChild<QTreeWidget*>("FilesListView")->topLevelItemCount(), 0);
    // Restart clears the files and the count but keeps the target, so a second batch can go to the
    // same place.
    EXPECT_EQ(form.findChild<QLineEdit*>("SettingsDestinationEdit")->text().toStdString(), target.string());
}

TEST_F(DecryptWindow, MenuItemsTargetBrowseAndHelp)
{
    encrypted("a.crypt");
    encrypted("b.crypt");
    TDecryptWizardForm form(nullptr);
    form.FormCreate();
    auto* files = form.findChild<QTreeWidget*>("FilesListView");
    // The actions belong to the popup menu and carry object names of their own, so the menu need
    // not be opened to trigger them.
    const auto item = [&](const char* name) { return form.FilesPopupMenu()->findChild<QAction*>(name); };

    // The menu items do what the buttons do, under the same rules.
    chooser->answers = {{source.string()}};
    item("FilesMiAddFolder")->trigger();
    EXPECT_EQ(chooser->requests.back().kind, platform::ui::ChooserKind::Folder);
    ASSERT_EQ(files->topLevelItemCount(), 2);
    EXPECT_FALSE(item("FilesMiRemove")->isEnabled());
    // Select All is off as well while no row is selected, even with two rows in the list, so a row
    // is selected before it is used.
    EXPECT_FALSE(item("FilesMiSelectAll")->isEnabled());
    files->topLevelItem(0)->setSelected(true);
    EXPECT_TRUE(item("FilesMiRemove")->isEnabled());
    item("FilesMiSelectAll")->trigger();
    EXPECT_EQ(files->selectedItems().size(), 2);
    item("FilesMiRemove")->trigger();
    EXPECT_EQ(files->topLevelItemCount(), 0);
    // With an empty list there is nothing to go on with, so Next is off.
    EXPECT_FALSE(form.findChild<QPushButton*>("BottomNextButton")->isEnabled());
    chooser->answers = {{(source / "a.crypt").string()}};
    item("FilesMiAddFile")->trigger();
    EXPECT_TRUE(chooser->requests.back().multiple);
    EXPECT_EQ(files->topLevelItemCount(), 1);

    // The target's "Browse...": a chosen folder replaces the text, a cancel keeps it.
    struct Case {
        // The text before the click, the chooser's answer (empty for a cancel), the start path
        // expected in the request and the text expected afterwards.
        QString text;
        std::vector<std::string> answer;
        std::string start;
        QString after;
    };
    // A text of blanks counts as no folder: "   " gives an empty start path, and the chosen folder
    // then replaces it. With "/out" the chooser starts there, and a cancel leaves "/out" in the
    // field.
    const std::vector<Case> cases{
        {"", {}, "", ""},
        {"   ", {"/chosen"}, "", "/chosen"},
        {"/out", {}, "/out", "/out"},
        {"/out", {"/new folder"}, "/out", "/new folder"},
    };
    auto* destination = form.findChild<QLineEdit*>("SettingsDestinationEdit");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        destination->setText(c.text);
        chooser->answers = {c.answer};
        form.findChild<QPushButton*>("SettingsDestinationBrowseButton")->click();
        // The reference points into the recorded requests, so it is used only until the next click
        // records another.
        const platform::ui::ChooserRequest& request = chooser->requests.back();
        EXPECT_EQ(request.kind, platform::ui::ChooserKind::Folder);
        EXPECT_EQ(request.title, "Specify target folder");
        EXPECT_TRUE(request.newFolderButton);
        EXPECT_EQ(request.startPath, c.start);
        EXPECT_EQ(destination->text(), c.after);
    }

    // Help presses F1 on the focused control, or on the window when none has the focus.
    fwtest::F1Recorder recorder;
    // A filter on the application sees the events of each object, so the recorder learns which one
    // got the key without knowing it beforehand.
    qApp->installEventFilter(&recorder);
    form.show();
    QApplication::processEvents();
    // Taken before the click, since pressing a button can move the focus, and the key belongs to
    // the control that had it.
    QObject* focused = form.focusWidget() ? static_cast<QObject*>(form.focusWidget()) : &form;
    form.findChild<QPushButton*>("BottomHelpButton")->click();
    QApplication::processEvents();
    qApp->removeEventFilter(&recorder);
    ASSERT_FALSE(recorder.targets.empty());
    // The first receiver is compared, because an unhandled key is passed on to the parents and may
    // be recorded for them too.
    EXPECT_EQ(recorder.targets.front(), focused);
}

TEST_F(DecryptWindow, Screenshot)
{
    // Pictures are made only when the variable names a folder for them; an ordinary run skips the
    // test.
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS not set";
    for (const char* name : {"report.doc.crypt", "budget.xls.crypt", "photos/summer.jpg.crypt"}) encrypted(name);
    TDecryptWizardForm form(nullptr);
    form.FormCreate();
    chooser->answers = {{source.string()}};
    form.FilesAddFolderButtonClick();
    fwtest::shoot(form, QString("%1/DecryptWizardForm-Files.png").arg(folder));
    // This target is there for the picture alone and is replaced before the run, so nothing is
    // written to it.
    form.findChild<QLineEdit*>("SettingsDestinationEdit")->setText("/home/user/Decrypted");
    form.findChild<QLineEdit*>("SettingsDecryptPasswordEdit")->setText("secret");
    // Whichever definition comes first is good enough for the picture of the settings page; the
    // run below chooses the script by name.
    form.findChild<QComboBox*>("SettingsDecryptOrComboBox")->setCurrentIndex(0);
    form.BottomNextButtonClick();
    fwtest::shoot(form, QString("%1/DecryptWizardForm-Settings.png").arg(folder));
    // A run with a password the stand-in refuses.
    form.findChild<QLineEdit*>("SettingsDestinationEdit")->setText(QString::fromStdString(target.string()));
    form.findChild<QComboBox*>("SettingsDecryptOrComboBox")->setCurrentText(kStandIn);
    // This step starts the run, so the picture shows the report with its error lines, and the next
    // one shows the finish page with its failures.
    form.BottomNextButtonClick();
    fwtest::shoot(form, QString("%1/DecryptWizardForm-Decrypting.png").arg(folder));
    form.BottomNextButtonClick();
    fwtest::shoot(form, QString("%1/DecryptWizardForm-Finish.png").arg(folder));
}

}  // namespace
