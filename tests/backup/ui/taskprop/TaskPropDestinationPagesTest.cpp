// The Destination, Compression, Encryption, Old Versions and Obsolete Files
// pages through EditTaskProperties: loading and storing, their handlers,
// the rules on the real dialog, the expand timer and the stored form.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/taskprop/TaskPropPages.h"
#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "platform/core/ProgramFolder.h"
#include "platform/registry/RegExport.h"
#include "platform/ui/FakeFileChooser.h"
#include "tests/backup/model/RecordingMainWindow.h"
#include "tests/backup/ui/taskprop/FtpAdvDialogScript.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/TestEnvironment.h"

namespace {

using taskproptest::TaskDialogHarness;
using Form = TTaskPropertiesForm;

// The text of entry 0 of the archiver list. The archivers from the global settings follow it, so
// with this fixture 7-Zip is entry 1 and RAR entry 2.
constexpr const char* kBuiltIn = "Built-in ZIP compressor (WinZIP, PkZIP compatible)";

// The base that the tests share: a name, an ID, one source folder, a local destination and one
// filter entry, enough for OK to accept the task without a message box. Whatever is not set here
// keeps the value TTask starts with, and several tests rely on that, for instance on compression
// being off.
void makeValidDestinationTask(TTask& task)
{
    task.Name = "Documents";
    task.GenerateID();
    task.SourceFolders.Add("/home/alice");
    task.DestLocal = "/srv/backup";
    task.Filters.Add();
}

// Appends to the process-wide list, which takes ownership of the item. The order of calls decides
// the index in the dialog's list, and a definition has to be there before the dialog opens,
// because an open dialog does not fill its lists again.
void defineArchiver(const char* name, const char* extension)
{
    auto item = std::make_unique<TExternalCompressorSettings>();
    item->SetName(name);
    item->SetArchiveExtension(extension);
    GlobalSettings().ExternalCompressors.Add(std::move(item));
}

// The same for encryptors, except that no fixed entry comes first: the first one defined is entry
// 0 of the list. The description is the text that CryptDescLabel shows for the chosen entry.
void defineEncryptor(const char* name, const char* description)
{
    auto item = std::make_unique<TExternalEncryptorSettings>();
    item->SetName(name);
    item->SetDescription(description);
    GlobalSettings().ExternalEncryptors.Add(std::move(item));
}

// Gives each test two known archivers and two known encryptors in the global settings, and helpers
// that reach the dialog's controls by name. The tests set up a TTask, hand it to the harness with
// a callback that acts as the user on the open form, and then check the task. A callback that does
// not click OK ends in Cancel.
class DestinationPages : public testing::Test {
protected:
    // The remembered page and the global lists outlive a single test, so both are reset before the
    // definitions are added. The tests check list positions by number, and a leftover definition
    // would shift them.
    DestinationPages()
    {
        ResetRememberedTaskPropPage();
        TGlobalSettings& settings = GlobalSettings();
        settings.ExternalCompressors.Clear();
        settings.ExternalEncryptors.Clear();
        defineArchiver("7-Zip", "7z");
        defineArchiver("RAR", "rar");
        defineEncryptor("AES", "Strong and fast");
        defineEncryptor("Blowfish", "Older cipher");
    }
    // Clears the lists again for whatever runs next in the same process. The members are still
    // alive here, since they are destroyed after this body.
    ~DestinationPages() override
    {
        GlobalSettings().ExternalCompressors.Clear();
        GlobalSettings().ExternalEncryptors.Clear();
    }

    static QLineEdit* box(Form& form, const char* name) { return form.ControlAs<QLineEdit>(name); }
    static QComboBox* combo(Form& form, const char* name) { return form.ControlAs<QComboBox>(name); }
    static QSpinBox* spin(Form& form, const char* name) { return form.ControlAs<QSpinBox>(name); }
    static QAbstractButton* button(Form& form, const char* name) { return form.ControlAs<QAbstractButton>(name); }
    // In Qt a widget also counts as disabled when one of its parents is, so this covers a rule
    // that greys a whole panel as well as one that greys the control itself.
    static bool enabled(Form& form, const char* name) { return form.Control(name)->isEnabled(); }
    // Asks for isHidden and not for isVisible: a control on a tab that is not in front is
    // invisible in Qt, yet not hidden itself. So the tests can check panels without selecting
    // their page first.
    static bool shown(Form& form, const char* name) { return !form.Control(name)->isHidden(); }
    // A user's choice in a combo box: its change handler runs.
    static void choose(Form& form, const char* name, int index)
    {
        QComboBox* list = combo(form, name);
        // Setting the index in code does not emit activated, which Qt keeps for a user's choice.
        // That is why the signal is emitted by hand on the next line. The handler may move the
        // list to another entry, so the index passed in is not always the one left behind.
        list->setCurrentIndex(index);
        emit list->activated(index);
    }

    // Declared before the harness, so it is built first and destroyed last: the harness and the
    // fixture's constructor and destructor bodies all run while it is in place.
    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
};

// Each row takes a task through the whole round trip: stored values go in, the dialog opens, OK is
// clicked and the task is read back. A row passes only if OK is accepted without any message box,
// so its values must also satisfy the dialog's checks.
TEST_F(DestinationPages, LoadAndStoreTable)
{
    struct Row {
        const char* what;
        // Runs on the base task before the dialog opens and changes just the fields the row is
        // about.
        std::function<void(TTask&)> stored;
        std::function<void(Form&)> opened;  // checks, then the user's changes
        // Gets the same task object after the dialog has closed, so it sees what OK wrote into it.
        std::function<void(const TTask&)> afterOk;
    };
    const Row rows[] = {
        {"CD/DVD kind opens on no entry and is kept",
         [](TTask& t) { t.DestType = dstCdDvd; },
         [](Form& f) {
             // The list offers the local folder as entry 0 and FTP as entry 1. A kind that has no
             // entry leaves it at -1, shows the local panel with its folder box disabled, and must
             // survive OK instead of turning into the local kind.
             EXPECT_EQ(combo(f, "DestSelComboBox")->currentIndex(), -1);
             EXPECT_TRUE(shown(f, "DestLocalPanel"));
             EXPECT_FALSE(enabled(f, "DestLocalFolderEdit"));
             EXPECT_FALSE(shown(f, "DestCdDvdPanel"));
             EXPECT_FALSE(shown(f, "DestFtpPanel"));
         },
         [](const TTask& t) { EXPECT_EQ(t.DestType, dstCdDvd); }},
        {"e-mail kind is kept",
         [](TTask& t) { t.DestType = dstEmail; },
         [](Form& f) {
             EXPECT_EQ(combo(f, "DestSelComboBox")->currentIndex(), -1);
             EXPECT_FALSE(shown(f, "DestEmailPanel"));
         },
         [](const TTask& t) { EXPECT_EQ(t.DestType, dstEmail); }},
        {"FTP settings, passive, a high port",
         [](TTask& t) {
             t.DestType = dstFtp;
             t.FtpServer.Address = "ftp.example.com";
             t.FtpServer.Folder = "/backup/%TASKNAME%";
             // A port above 32767 shows that the value passes through no signed 16-bit step, where
             // 50021 would turn into 50021 - 65536 = -15515.
             t.FtpServer.Port = 50021;
             t.FtpServer.Login = "alice";
             t.FtpServer.Password = "pw";
             t.FtpServer.PassiveMode = true;
         },
         [](Form& f) {
             EXPECT_EQ(combo(f, "DestSelComboBox")->currentIndex(), 1);
             EXPECT_TRUE(shown(f, "DestFtpPanel"));
             EXPECT_TRUE(shown(f, "DestFtpImage"));
             EXPECT_FALSE(shown(f, "DestLocalPanel"));
             EXPECT_EQ(spin(f, "DestFtpPortEdit")->value(), 50021);
             // Two names lead to one widget: a single spin box serves as both the edit field and
             // its up/down buttons, so a rule or a test may use either name.
             EXPECT_EQ(f.Control("DestFtpPortUpDown"), f.Control("DestFtpPortEdit"));
             EXPECT_EQ(box(f, "DestFtpAuthPasswordEdit")->echoMode(), QLineEdit::Password);
         },
         [](const TTask& t) {
             EXPECT_EQ(t.DestType, dstFtp);
             EXPECT_EQ(t.FtpServer.Address, "ftp.example.com");
             EXPECT_EQ(t.FtpServer.Folder, "/backup/%TASKNAME%");
             EXPECT_EQ(t.FtpServer.Port, 50021);
             EXPECT_EQ(t.FtpServer.Login, "alice");
             EXPECT_EQ(t.FtpServer.Password, "pw");
             EXPECT_TRUE(t.FtpServer.PassiveMode);
         }},
        {"port 0 (the address's own) is kept",
         [](TTask& t) { t.FtpServer.Port = 0; },
         [](Form& f) { EXPECT_EQ(spin(f, "DestFtpPortEdit")->value(), 0); },
         [](const TTask& t) { EXPECT_EQ(t.FtpServer.Port, 0); }},
        {"port 21, switched to FTP by the user",
         [](TTask& t) { t.FtpServer.Port = 21; },
         [](Form& f) {
             // 65535 is the highest TCP port. The SMTP box of the e-mail settings is checked here
             // too, so that the two limits cannot drift apart.
             EXPECT_EQ(spin(f, "DestFtpPortEdit")->maximum(), 65535);
             EXPECT_EQ(spin(f, "EmailSMTPPortUpDown")->maximum(), 65535);  // one port rule
             // The task was loaded with its local destination. The handler has to swap the panels,
             // and OK then stores the FTP kind from the list's entry.
             choose(f, "DestSelComboBox", 1);
             EXPECT_TRUE(shown(f, "DestFtpPanel"));
             EXPECT_TRUE(enabled(f, "DestFtpAdvancedSettingsButton"));
         },
         [](const TTask& t) {
             EXPECT_EQ(t.FtpServer.Port, 21);
             EXPECT_EQ(t.DestType, dstFtp);
         }},
        {"BUILTIN opens on the built-in archiver",
         [](TTask& t) { t.CompressType = "BUILTIN"; },
         [](Form& f) {
             // The task stores the fixed word BUILTIN and not the text shown, so the wording of
             // the entry can change without touching stored tasks. Loading maps the word to entry
             // 0 and storing maps entry 0 back to the word.
             EXPECT_EQ(combo(f, "CompressComboBox")->currentIndex(), 0);
             EXPECT_EQ(combo(f, "CompressComboBox")->currentText(), kBuiltIn);
         },
         [](const TTask& t) { EXPECT_EQ(t.CompressType, "BUILTIN"); }},
        {"choosing the built-in archiver stores BUILTIN",
         [](TTask& t) { t.CompressType = "RAR"; },
         [](Form& f) {
             // RAR is the second archiver defined and comes after the built-in entry, which makes
             // it entry 2.
             EXPECT_EQ(combo(f, "CompressComboBox")->currentIndex(), 2);
             choose(f, "CompressComboBox", 0);
         },
         [](const TTask& t) { EXPECT_EQ(t.CompressType, "BUILTIN"); }},
        {"an archiver that no longer exists stores BUILTIN",
         [](TTask& t) { t.CompressType = "ARJ"; },
         [](Form& f) { EXPECT_EQ(combo(f, "CompressComboBox")->currentIndex(), 0); },
         [](const TTask& t) { EXPECT_EQ(t.CompressType, "BUILTIN"); }},
        {"an external archiver is stored by its name; single archive",
         [](TTask& t) {
             t.CompressUse = true;
             t.CompressType = "7-Zip";
             t.CompressSeparate = false;
             t.CompressFilename = "all.7z";
             t.CompressLevel = 9;
         },
         [](Form& f) {
             // CompressSeparate is stored as a flag but shown as a pair of radio buttons, so false
             // has to tick the single-archive one.
             EXPECT_TRUE(button(f, "CompressSingleRadioButton")->isChecked());
             EXPECT_EQ(spin(f, "CompressLevelEdit")->value(), 9);
             // 9 is the upper end for a stored level inside the range. A stored 12, as in a later
             // row, still opens as 12, and since a spin box clamps to its range, the range has to
             // give way there.
             EXPECT_EQ(spin(f, "CompressLevelEdit")->maximum(), 9);
         },
         [](const TTask& t) {
             EXPECT_TRUE(t.CompressUse);
             EXPECT_EQ(t.CompressType, "7-Zip");
             EXPECT_FALSE(t.CompressSeparate);
             EXPECT_EQ(t.CompressFilename, "all.7z");
             EXPECT_EQ(t.CompressLevel, 9);
         }},
        {"the archive password in both boxes passes OK",
         [](TTask& t) {
             t.CompressUse = true;
             t.CompressSeparate = true;
             t.CompressPassword = "zip secret";
         },
         [](Form& f) {
             EXPECT_EQ(box(f, "CompressPasswordEdit")->text(), "zip secret");
             // Loading fills the second box as well. If it stayed empty, the two would differ and
             // a task that nobody touched could not pass OK without a question.
             EXPECT_EQ(box(f, "CompressPasswordReenterEdit")->text(), "zip secret");
             EXPECT_EQ(box(f, "CompressPasswordReenterEdit")->echoMode(), QLineEdit::Password);
         },
         [](const TTask& t) {
             EXPECT_EQ(t.CompressPassword, "zip secret");
             EXPECT_TRUE(t.CompressSeparate);
         }},
        {"an unknown encryptor stores the first one's name",
         [](TTask& t) {
             t.CryptUse = true;
             t.CryptType = "Twofish";
             t.CryptPassword = "crypt secret";
         },
         [](Form& f) {
             // Twofish is not defined, so the list falls back to entry 0, which is AES. Opening
             // such a task and clicking OK therefore changes its encryptor, while the password and
             // the tick stay as they were.
             EXPECT_EQ(combo(f, "CryptComboBox")->currentIndex(), 0);
             EXPECT_EQ(f.ControlAs<QLabel>("CryptDescLabel")->text(), "Strong and fast");
             EXPECT_EQ(box(f, "CryptPasswordReenterEdit")->text(), "crypt secret");
         },
         [](const TTask& t) {
             EXPECT_EQ(t.CryptType, "AES");
             EXPECT_EQ(t.CryptPassword, "crypt secret");
             EXPECT_TRUE(t.CryptUse);
         }},
        {"a chosen encryptor shows its description",
         [](TTask& t) { t.CryptType = "Blowfish"; },
         [](Form& f) {
             // The description must be right as soon as the dialog opens, before any change
             // handler has run for a user's choice. Choosing the other entry then has to replace
             // it.
             EXPECT_EQ(f.ControlAs<QLabel>("CryptDescLabel")->text(), "Older cipher");
             choose(f, "CryptComboBox", 0);
             EXPECT_EQ(f.ControlAs<QLabel>("CryptDescLabel")->text(), "Strong and fast");
         },
         [](const TTask& t) { EXPECT_EQ(t.CryptType, "AES"); }},
        {"'all' loads the count 1 and stores 0",
         [](TTask& t) {
             t.VersionsKeepType = vkSameFolder;
             // A stored count of 0 means that all versions are kept. The box cannot show 0, so
             // loading ticks the unlimited button and puts 1 in the box. The deleted files start
             // from the other side with 12, which ticks the button for a number.
             t.VersionsKeepFilesNum = 0;
             t.DeleteKind = adkMoveArcFolder;
             t.KeepDeletedFilesNum = 12;
         },
         [](Form& f) {
             EXPECT_TRUE(button(f, "VersionsNumUnlimitedRadioButton")->isChecked());
             EXPECT_EQ(spin(f, "VersionsNumEdit")->value(), 1);
             EXPECT_TRUE(button(f, "ObsoleteFolderKeepNumRadioButton")->isChecked());
             EXPECT_EQ(spin(f, "ObsoleteFolderKeepDeletedFilesNumUpDown")->value(), 12);
             // Unlimited wins whatever the box shows.
             spin(f, "VersionsNumEdit")->setValue(7);
             // The click replaces the stored 12: the button alone decides, and OK writes 0
             // although the number box held 12.
             button(f, "ObsoleteFolderKeepUnlimitedRadioButton")->click();
         },
         [](const TTask& t) {
             EXPECT_EQ(t.VersionsKeepType, vkSameFolder);
             // Still 0, although the number box was set to 7 while the dialog was open.
             EXPECT_EQ(t.VersionsKeepFilesNum, 0);
             EXPECT_EQ(t.DeleteKind, adkMoveArcFolder);
             EXPECT_EQ(t.KeepDeletedFilesNum, 0);
         }},
        {"counts, folders and ticks",
         [](TTask& t) {
             t.VersionsKeepType = vkArcFolder;
             t.VersionsKeepArcFolder = "/srv/versions";
             t.VersionsKeepArcFolderKeepStruct = true;
             t.VersionsKeepFilesNum = 6000;  // outside the box's range: opens and is kept
             t.CompressLevel = 12;
             t.DeleteKind = adkDeleteRecycle;
             // The chosen kind is the recycle bin, which has no use for an archive folder. The
             // folder and its tick are set anyway to show that OK keeps the settings of a kind
             // that is not chosen.
             t.ArchiveFolder = "/srv/deleted";
             t.ArchiveFolderKeepStruct = true;
             t.DeleteEmptyFolders = false;
             t.KeepDeletedFilesNum = 3;
         },
         [](Form& f) {
             EXPECT_TRUE(button(f, "VersionsSaveToArchiveFolderRadioButton")->isChecked());
             EXPECT_TRUE(button(f, "ObsoleteDeleteRecycleBinRadioButton")->isChecked());
             EXPECT_EQ(spin(f, "VersionsNumUpDown")->value(), 6000);
             EXPECT_EQ(spin(f, "CompressLevelUpDown")->value(), 12);
             // The usual range is 1 to 5000. The stored 3 lies inside it, so these limits stay as
             // they are, unlike those of the versions box, which had to take 6000.
             EXPECT_EQ(spin(f, "ObsoleteFolderKeepNumEdit")->minimum(), 1);
             EXPECT_EQ(spin(f, "ObsoleteFolderKeepNumEdit")->maximum(), 5000);
         },
         [](const TTask& t) {
             EXPECT_EQ(t.VersionsKeepType, vkArcFolder);
             EXPECT_EQ(t.VersionsKeepArcFolder, "/srv/versions");
             EXPECT_TRUE(t.VersionsKeepArcFolderKeepStruct);
             EXPECT_EQ(t.VersionsKeepFilesNum, 6000);
             EXPECT_EQ(t.CompressLevel, 12);
             EXPECT_EQ(t.DeleteKind, adkDeleteRecycle);
             EXPECT_EQ(t.ArchiveFolder, "/srv/deleted");
             EXPECT_TRUE(t.ArchiveFolderKeepStruct);
             EXPECT_FALSE(t.DeleteEmptyFolders);
             EXPECT_EQ(t.KeepDeletedFilesNum, 3);
         }},
        {"unknown kinds choose nothing and store the archive folder",
         [](TTask& t) {
             // Values outside the named kinds stand for a stored number that the dialog does not
             // know. Loading must not tick a button by guesswork.
             t.VersionsKeepType = static_cast<TVersionsKeepType>(7);
             t.DeleteKind = static_cast<TDeleteKind>(9);
         },
         [](Form& f) {
             for (const char* name : {"VersionsDontSaveRadioButton", "VersionsSaveToSameFolderRadioButton",
                                      "VersionsSaveToArchiveFolderRadioButton", "ObsoleteLeaveRadioButton",
                                      "ObsoleteMoveToArcFolderRadioButton"})
                 EXPECT_FALSE(button(f, name)->isChecked()) << name;
         },
         [](const TTask& t) {
             // With no button ticked, storing ends at the archive folder for both settings, so the
             // unknown numbers 7 and 9 do not survive OK.
             EXPECT_EQ(t.VersionsKeepType, vkArcFolder);
             EXPECT_EQ(t.DeleteKind, adkMoveArcFolder);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh task for each row, so that no setting leaks from one row into the next.
        TTask task;
        makeValidDestinationTask(task);
        row.stored(task);
        // The harness is shared by all rows and its list of shown boxes keeps growing. Emptying it
        // here makes the check after the dialog speak for this row alone.
        harness_.boxes->shown.clear();
        // The row's checks and changes run inside the open dialog, and the click on OK comes last.
        // Edit returns true only if that OK was accepted.
        EXPECT_TRUE(harness_.Edit(task, [&](Form& form) {
            row.opened(form);
            form.OkButton()->click();
        }));
        EXPECT_TRUE(harness_.boxes->shown.empty());
        row.afterOk(task);
    }
}

TEST_F(DestinationPages, TheLastOfTwoEqualArchiverNamesIsChosen)
{
    // The list refuses a second equal name; a definition renamed behind its back still shows twice.
    GlobalSettings().ExternalCompressors[0].SetName("RAR");
    // The search goes on to the end and keeps the last match, so the entries at 1 and 2 give 2.
    // The third argument is the answer when nothing matches, as the next line shows with -1.
    EXPECT_EQ(LastEqualEntry({"a", "RAR", "RAR", "b"}, "RAR", 0), 2);
    EXPECT_EQ(LastEqualEntry({"a"}, "b", -1), -1);
    TTask task;
    makeValidDestinationTask(task);
    task.CompressType = "RAR";
    // Starts at a value that the check below refuses, so the test also fails if the callback does
    // not run.
    int chosen = -1;
    harness_.Edit(task, [&](Form& form) {
        chosen = combo(form, "CompressComboBox")->currentIndex();
        form.OkButton()->click();
    });
    // The list reads built-in, RAR, RAR, and the later of the equal entries wins. Both carry the
    // same name, so the stored text is RAR either way.
    EXPECT_EQ(chosen, 2);
    EXPECT_EQ(task.CompressType, "RAR");
}

// The FTP choice is refused while the task's action is synchronization. The handler puts the list
// back on the local entry and says why, and the same choice goes through once the action is
// backup.
TEST_F(DestinationPages, SynchronizationKeepsTheLocalDestination)
{
    TTask task;
    makeValidDestinationTask(task);
    task.TaskAction = taSynchronize;
    harness_.Edit(task, [&](Form& form) {
        choose(form, "DestSelComboBox", 1);
        // The choice set the list to 1, so finding 0 here proves that the handler moved it back.
        // The panels must follow the restored entry and not the one asked for.
        EXPECT_EQ(combo(form, "DestSelComboBox")->currentIndex(), 0);
        EXPECT_TRUE(shown(form, "DestLocalPanel"));
        EXPECT_FALSE(shown(form, "DestFtpPanel"));
        // Backup takes FTP.
        choose(form, "GeneralActionComboBox", 0);
        choose(form, "DestSelComboBox", 1);
        EXPECT_EQ(combo(form, "DestSelComboBox")->currentIndex(), 1);
        EXPECT_TRUE(shown(form, "DestFtpPanel"));
    });
    // FTP was chosen twice, but only the first choice may raise a box. The second was made under
    // backup.
    ASSERT_EQ(harness_.boxes->shown.size(), 1u);
    EXPECT_EQ(harness_.boxes->shown[0].caption, "Information");
    EXPECT_EQ(harness_.boxes->shown[0].text, "Synchronization is possible only with local or LAN destination folder.");
    EXPECT_EQ(harness_.boxes->shown[0].icon, platform::ui::MessageIcon::Information);
}

// The state rules address controls by name in plain strings, so a misspelt name shows up only at
// run time. This test collects the names that the rules use as output, as click triggers and as
// input, and looks up those of the five pages in a real form.
TEST_F(DestinationPages, EveryRuleNameOfThesePagesExists)
{
    TTaskPropStateInput input;
    std::vector<std::string> names;
    for (const TTaskPropControlState& state : ComputeTaskPropState(input).controls) names.push_back(state.name);
    for (const std::string& name : CheckStateClickNames()) names.push_back(name);
    for (const std::string& name : StateRuleInputNames()) names.push_back(name);
    TTask task;
    makeValidDestinationTask(task);
    int checked = 0;
    harness_.Edit(task, [&](Form& form) {
        for (const std::string& name : names) {
            for (const char* prefix : {"Dest", "Compress", "Crypt", "Versions", "Obsolete"}) {
                // A starts-with test: rfind from position 0 can only match at the very front.
                // Names with other prefixes belong to other pages and are passed over. No prefix
                // here begins another, so a name is looked up at most once per occurrence.
                if (name.rfind(prefix, 0) != 0) continue;
                EXPECT_NE(form.Control(name), nullptr) << name;
                ++checked;
            }
        }
    });
    // Guards against an empty run. If the rule lists came back empty or the prefixes no longer
    // fitted, the loop would check nothing and still pass. A name found in two of the lists counts
    // twice.
    EXPECT_GT(checked, 80);
}

// One dialog is taken through a chain of clicks, and each step starts from the state the previous
// one left. Inserting or moving a step changes what the later checks see.
TEST_F(DestinationPages, RulesOnTheRealDialog)
{
    // Controls of the two pages that have to follow the rules together. They are available for a
    // plain copy and greyed under synchronization, compression or encryption.
    const char* const versionsAndObsolete[] = {"VersionsSaveToArchiveFolderRadioButton",
                                               "VersionsSaveToSameFolderRadioButton", "ObsoleteLeaveRadioButton",
                                               "ObsoleteMoveToSameFolderRadioButton", "ObsoleteSelLabel"};
    auto pagesEnabled = [&](Form& form, bool expected) {
        for (const char* name : versionsAndObsolete) EXPECT_EQ(enabled(form, name), expected) << name;
        // Old versions asked for stay clearable whatever greys the page.
        for (const char* name : {"VersionsDontSaveRadioButton", "VersionsTitleLabel"})
            EXPECT_TRUE(enabled(form, name)) << name;
    };
    TTask task;
    makeValidDestinationTask(task);
    // Neither setting is the default, so the check after compression is switched off again can
    // tell kept choices from reset ones.
    task.VersionsKeepType = vkSameFolder;
    task.DeleteKind = adkMoveSameFolder;
    task.CompressSeparate = true;
    harness_.Edit(task, [&](Form& form) {
        pagesEnabled(form, true);
        // Compression is not ticked yet, so the archiver list has to be greyed although the page
        // itself is available.
        EXPECT_FALSE(enabled(form, "CompressComboBox"));

        // Synchronization: neither compression nor encryption, nor the two pages.
        choose(form, "GeneralActionComboBox", 1);
        EXPECT_FALSE(enabled(form, "CompressUseCheckBox"));
        EXPECT_FALSE(enabled(form, "CryptUseCheckBox"));
        pagesEnabled(form, false);
        choose(form, "GeneralActionComboBox", 0);
        pagesEnabled(form, true);

        // Compression disables the two pages; unticking gives them back with their choices.
        button(form, "CompressUseCheckBox")->click();
        pagesEnabled(form, false);
        EXPECT_TRUE(enabled(form, "CompressComboBox"));
        // Separate archives need no common file name. The box opens up only while the
        // single-archive button is ticked, which the next four lines check in both directions.
        EXPECT_FALSE(enabled(form, "CompressFilenameEdit"));
        button(form, "CompressSingleRadioButton")->click();
        EXPECT_TRUE(enabled(form, "CompressFilenameEdit"));
        button(form, "CompressSeparateRadioButton")->click();
        EXPECT_FALSE(enabled(form, "CompressFilenameEdit"));

        // The built-in archiver has no settings.
        EXPECT_FALSE(enabled(form, "CompressSettingsButton"));
        choose(form, "CompressComboBox", 1);
        EXPECT_TRUE(enabled(form, "CompressSettingsButton"));
        choose(form, "CompressComboBox", 0);
        EXPECT_FALSE(enabled(form, "CompressSettingsButton"));

        button(form, "CompressUseCheckBox")->click();
        pagesEnabled(form, true);
        // Greying must not clear a choice: both buttons set from the task before the dialog opened
        // are still ticked after the pages were disabled and enabled again.
        EXPECT_TRUE(button(form, "VersionsSaveToSameFolderRadioButton")->isChecked());
        EXPECT_TRUE(button(form, "ObsoleteMoveToSameFolderRadioButton")->isChecked());
        EXPECT_FALSE(enabled(form, "ObsoleteFolderKeepNumEdit"));  // "all" chosen

        // Encrypted: the old versions the task asks for are cleared on the greyed page.
        button(form, "CryptUseCheckBox")->click();
        // Clicking a disabled button does nothing in Qt, so without this check the next failure
        // would point at the tick and not at the greyed button. The assertion leaves only the
        // callback, not the test function.
        ASSERT_TRUE(enabled(form, "VersionsDontSaveRadioButton"));
        button(form, "VersionsDontSaveRadioButton")->click();
        EXPECT_TRUE(button(form, "VersionsDontSaveRadioButton")->isChecked());
        // Clearing the old versions does not bring the page back. Encryption is still ticked, so
        // the other buttons stay grey.
        EXPECT_FALSE(enabled(form, "VersionsSaveToSameFolderRadioButton"));
    });
}

TEST_F(DestinationPages, BrowseTitlesOfTheThreeFolderBoxes)
{
    auto chooser = std::make_shared<platform::ui::FakeFileChooser>();
    // Installing returns the chooser that was in place before. It is kept so that the end of the
    // test can put it back, because the chooser is shared by the whole process.
    auto previous = platform::ui::installFileChooser(chooser);
    // One answer for each dialog, used in the order of the clicks below: destination, versions,
    // obsolete files. Three different paths make a mix-up of boxes visible.
    chooser->answers = {{"/mnt/dest"}, {"/mnt/versions"}, {"/mnt/deleted"}};
    TTask task;
    makeValidDestinationTask(task);
    // Both kinds are set to the archive folder because the browse buttons of those pages are
    // needed, and a click on a disabled button would be ignored.
    task.VersionsKeepType = vkArcFolder;
    task.DeleteKind = adkMoveArcFolder;
    harness_.Edit(task, [&](Form& form) {
        button(form, "DestLocalFolderButton")->click();
        button(form, "VersionsBrowseButton")->click();
        button(form, "ObsoleteFolderBrowseButton")->click();
        EXPECT_EQ(box(form, "DestLocalFolderEdit")->text(), "/mnt/dest");
        EXPECT_EQ(box(form, "VersionsFolderEdit")->text(), "/mnt/versions");
        EXPECT_EQ(box(form, "ObsoleteFolderEdit")->text(), "/mnt/deleted");
    });
    ASSERT_EQ(chooser->requests.size(), 3u);
    EXPECT_EQ(chooser->requests[0].title, "Specify destination folder");
    EXPECT_EQ(chooser->requests[1].title, "Specify archive folder for old file versions");
    EXPECT_EQ(chooser->requests[2].title, "Specify archive folder for obsolete files");
    // The folder remembered from browsing is also kept outside the dialog, so it is emptied to
    // keep later tests from starting at one of these paths.
    LastSelectedFolder().clear();
    platform::ui::installFileChooser(previous);
}

TEST_F(DestinationPages, SettingsButtonsOpenThePreferences)
{
    modeltest::RecordingMainWindow window;
    MainFormRegistration registration(window);
    TTask task;
    makeValidDestinationTask(task);
    // Both features are ticked and both use external programs, because the compression button is
    // grey for the built-in archiver and a grey button would ignore the click.
    task.CompressUse = true;
    task.CompressType = "RAR";
    task.CryptUse = true;
    task.CryptType = "Blowfish";
    task.CryptPassword = "pw";
    harness_.Edit(task, [&](Form& form) {
        button(form, "CompressSettingsButton")->click();
        button(form, "CryptSettingsButton")->click();
        // The lists are not filled again afterwards.
        GlobalSettings().ExternalCompressors.Clear();
        button(form, "CompressSettingsButton")->click();
        // Three entries are the built-in one, 7-Zip and RAR. The global list is empty by now, so a
        // refill would have left only one entry and lost the choice of RAR.
        EXPECT_EQ(combo(form, "CompressComboBox")->count(), 3);
        EXPECT_EQ(combo(form, "CompressComboBox")->currentIndex(), 2);
        EXPECT_EQ(combo(form, "CryptComboBox")->count(), 2);
        EXPECT_EQ(combo(form, "CryptComboBox")->currentIndex(), 1);
    });
    std::vector<std::string> preferences;
    // The window may record other calls too. Only the preferences calls are compared, in the order
    // of the clicks: 4 comes from the compression button and 5 from the encryption button.
    for (const std::string& call : window.calls)
        if (call.rfind("ShowPreferences", 0) == 0) preferences.push_back(call);
    EXPECT_EQ(preferences,
              (std::vector<std::string>{"ShowPreferences 4 1", "ShowPreferences 5 1", "ShowPreferences 4 1"}));
}

// Checks the preview labels that show a path with its variables replaced. The timer's handler is
// called directly, so the test needs no waiting and does not depend on the interval.
TEST_F(DestinationPages, ExpandTimerRows)
{
    modeltest::RecordingMainWindow window;
    MainFormRegistration registration(window);
    // Set only for the scope of this test. It is built before the dialog opens and so is in place
    // for every expansion below.
    fwtest::ScopedEnvironmentVariable variable("FWTEST_DEST", "/mnt/nas");
    TTask task;
    makeValidDestinationTask(task);
    task.DestLocal = "%FWTEST_DEST%/docs";
    task.VersionsKeepArcFolder = "%FWTEST_DEST%/versions";
    task.ArchiveFolder = "%FWTEST_DEST%/deleted";
    task.CompressFilename = "%FWTEST_DEST%.zip";
    task.FtpServer.Folder = "/up/%FWTEST_DEST%";
    harness_.Edit(task, [&](Form& form) {
        auto label = [&](const char* name) { return form.ControlAs<QLabel>(name)->text().toStdString(); };
        form.ExpandVariablesTimerTimer();
        // Folder previews get a closing slash, which the text in the box lacks. The archive
        // preview on the next line is a file name and gets none.
        EXPECT_EQ(label("DestLocalFolderLabelExpandTest"), "/mnt/nas/docs/");
        EXPECT_EQ(label("CompressFilenameExpandTestLabel"), "/mnt/nas.zip");
        // The variable's value is put in as it is: "/up/" followed by "/mnt/nas" gives two slashes
        // in a row, and these are not merged.
        EXPECT_EQ(label("DestFtpFolderExpandTestLabel"), "/up//mnt/nas/");
        // No archive folder chosen yet: nothing to show.
        EXPECT_EQ(label("VersionsFolderExpandTestLabel"), "");
        EXPECT_EQ(label("ObsoleteFolderExpandTestLabel"), "");

        button(form, "VersionsSaveToArchiveFolderRadioButton")->click();
        button(form, "ObsoleteMoveToArcFolderRadioButton")->click();
        form.ExpandVariablesTimerTimer();
        EXPECT_EQ(label("VersionsFolderExpandTestLabel"), "/mnt/nas/versions/");
        EXPECT_EQ(label("ObsoleteFolderExpandTestLabel"), "/mnt/nas/deleted/");
        // The form's choices are already in the task while the dialog is still open. Cancel
        // therefore has to undo them, which the check after the dialog confirms for the versions
        // kind.
        EXPECT_EQ(task.VersionsKeepType, vkArcFolder);
        EXPECT_EQ(task.DeleteKind, adkMoveArcFolder);
    });
    EXPECT_EQ(task.VersionsKeepType, vkNone);  // Cancel
}

// The archive name follows the task's name in two places: when the rules meet an empty name on
// opening, and when the user leaves the General page.
TEST_F(DestinationPages, LeavingGeneralNamesTheArchive)
{
    TTask task;
    makeValidDestinationTask(task);
    task.CompressUse = true;
    harness_.Edit(task, [&](Form& form) {
        // Opening runs the rules, which name an empty archive.
        EXPECT_EQ(box(form, "CompressFilenameEdit")->text(), "Documents.zip");
        // General has to be the page in front first. The renaming hangs on leaving it, so a direct
        // jump to Compression from elsewhere would not show it.
        form.SelectPage(tpGeneral);
        box(form, "GeneralNameEdit")->setText("Photos");
        // An existing name with another extension shows that the whole text is replaced: the new
        // task name plus the built-in archiver's zip gives Photos.zip.
        box(form, "CompressFilenameEdit")->setText("old.rar");
        form.SelectPage(tpCompress);
        EXPECT_EQ(box(form, "CompressFilenameEdit")->text(), "Photos.zip");
        form.OkButton()->click();
    });
    EXPECT_EQ(task.CompressFilename, "Photos.zip");
}

// The stored form of the five pages' settings after OK.
TEST_F(DestinationPages, StoredFormAfterOk)
{
    // Joins the exported text of the five sections in this fixed order, so the golden file has to
    // list them in the same order. The first character of the key is cut off before the export.
    auto exportOf = [](const std::string& key) {
        std::string text;
        for (const char* section : {"\\Destination", "\\Compress", "\\Encrypt", "\\Versions", "\\Obsolete"}) {
            const auto part = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                                platform::registry::Hive::CurrentUser,
                                                                (key + section).substr(1));
            // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a
            // function that returns void, and this lambda returns the text.
            EXPECT_TRUE(part) << section;
            if (part) text += *part;
        }
        return text;
    };
    TTask task;
    makeValidDestinationTask(task);
    task.DestType = dstFtp;
    task.FtpServer.Address = "ftp.example.com";
    task.FtpServer.Folder = "/backup/";
    task.FtpServer.Port = 50021;
    task.FtpServer.Login = "alice";
    task.FtpServer.ProxyPort = 8080;
    task.CompressUse = true;
    task.CompressType = "7-Zip";
    task.CompressSeparate = false;
    task.CompressFilename = "Documents.zip";
    task.CryptType = "Blowfish";
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepFilesNum = 4;
    task.DeleteKind = adkMoveSameFolder;
    task.KeepDeletedFilesNum = 2;
    // The task passes through the dialog before it is saved, so the golden text covers what OK
    // writes into the task and not just the values set above.
    ASSERT_TRUE(harness_.Edit(task, [&](Form& form) { form.OkButton()->click(); }));
    const std::string key = std::string(kSectionTasks) + "\\Golden";
    ASSERT_TRUE(task.SaveToRegistry(key));
    // The golden file is found through the source folder named in the environment. Without the
    // variable the test fails here, before a null pointer could reach the path.
    const char* source = std::getenv("FW_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // The whole text is compared, so a renamed value, another number format or a changed order in
    // these sections fails the test, even if loading would still cope with it.
    EXPECT_EQ(exportOf(key),
              fwtest::readFile(std::filesystem::path(source) / "tests/backup/ui/taskprop/golden/Destination.reg"));

    // Passwords read back equal and never show in the stored text.
    TTask secret;
    makeValidDestinationTask(secret);
    secret.FtpServer.Password = "ftp-pass-1";
    secret.CompressPassword = "zip-pass-2";
    secret.CryptPassword = "crypt-pass-3";
    // The archive password is replaced by typing into both boxes, since both were loaded with the
    // old one. The FTP and encryption passwords go through untouched, so the test covers a changed
    // password as well as kept ones.
    ASSERT_TRUE(harness_.Edit(secret, [&](Form& form) {
        box(form, "CompressPasswordEdit")->setText("zip-pass-4");
        box(form, "CompressPasswordReenterEdit")->setText("zip-pass-4");
        form.OkButton()->click();
    }));
    const std::string secretKey = std::string(kSectionTasks) + "\\Secret";
    ASSERT_TRUE(secret.SaveToRegistry(secretKey));
    const std::string text = exportOf(secretKey);
    // Looks for the passwords as they stand after OK, which is why the archive one is zip-pass-4
    // and not the value first set.
    for (const char* password : {"ftp-pass-1", "zip-pass-4", "crypt-pass-3"})
        EXPECT_EQ(text.find(password), std::string::npos) << password;
    // A new object, so that the passwords can only come from the registry and not from what the
    // first task still holds in memory.
    TTask back;
    back.LoadFromRegistry(secretKey);
    EXPECT_EQ(back.FtpServer.Password, "ftp-pass-1");
    EXPECT_EQ(back.CompressPassword, "zip-pass-4");
    EXPECT_EQ(back.CryptPassword, "crypt-pass-3");
}

// Definitions whose programs exist nowhere, beside the first built-in one.
class MissingPrograms : public DestinationPages {
protected:
    // The base constructor has already run, so these definitions are added behind the known ones.
    // The encryptor list becomes AES, Blowfish, the first default one and Gone; the archiver list
    // ends with Lost.
    MissingPrograms()
    {
        // Points the program folder at the directory of the crypt helper, so that the default
        // encryptor finds its program and is the one definition here that raises no warning.
        platform::setProgramFolderOverride(std::filesystem::path(CRYPT_PROGRAM).parent_path());
        auto builtIn = std::make_unique<TExternalEncryptorSettings>();
        builtIn->SetCommands(DefaultExternalEncryptors()[0]);
        GlobalSettings().ExternalEncryptors.Add(std::move(builtIn));
        auto gone = std::make_unique<TExternalEncryptorSettings>();
        // The fields are given by position: the name comes first and the command with the unknown
        // program third. The warning quotes the first word of that command and the name.
        gone->SetCommands({"Gone", "", "no-such-crypt-program -c %%S %%D", "", "gone"});
        GlobalSettings().ExternalEncryptors.Add(std::move(gone));
        auto archiver = std::make_unique<TExternalCompressorSettings>();
        TExternalCompressorCommands commands;
        commands.Name = "Lost";
        // Neither command has a place for a password, and the dialog greys the archive password
        // box for such an archiver.
        commands.AddFiles = "no-such-archiver a %%A %%S";
        commands.AddFilesAndFolders = "no-such-archiver a -r %%A @%%L";
        archiver->SetCommands(commands);
        GlobalSettings().ExternalCompressors.Add(std::move(archiver));
    }
    // An empty path takes the override away, since it would otherwise stay in force for later
    // tests. The base destructor runs after this and clears the lists.
    ~MissingPrograms() override { platform::setProgramFolderOverride({}); }

    // Returns an empty text for a hidden label, whatever text it still holds from an earlier
    // choice. An empty result therefore means that the user sees no warning.
    static std::string warning(Form& form, const char* name)
    {
        auto* label = form.ControlAs<QLabel>(name);
        return label->isHidden() ? std::string() : label->text().toStdString();
    }
};

// Follows a definition with an unknown program through its two stages: the label that appears once
// the feature is ticked, and the question that OK asks. The built-in choices in between must make
// the label go away again.
TEST_F(MissingPrograms, TheyAreSaidWhenTickedAndAtOkWhileTheBuiltInSaysWhatItDoes)
{
    const std::string lostArchiver = "The program \"no-such-archiver\" of the archiver \"Lost\" was not found.";
    const std::string goneCrypt = "The program \"no-such-crypt-program\" of the encryptor \"Gone\" was not found.";
    TTask task;
    makeValidDestinationTask(task);
    // Both definitions are chosen, but neither feature is ticked. That is why the first check on
    // each page expects no warning: a program that will not run is not reported.
    task.CompressType = "Lost";
    task.CryptType = "Gone";
    task.CryptPassword = "pw";
    const bool accepted = harness_.Edit(task, [&](Form& form) {
        form.SelectPage(tpCompress);
        EXPECT_EQ(warning(form, "CompressProgramWarningLabel"), "");
        button(form, "CompressUseCheckBox")->click();
        EXPECT_EQ(warning(form, "CompressProgramWarningLabel"), lostArchiver);
        EXPECT_FALSE(box(form, "CompressPasswordEdit")->isEnabled());  // its commands take none
        choose(form, "CompressComboBox", 0);  // the built-in archiver needs no program
        EXPECT_EQ(warning(form, "CompressProgramWarningLabel"), "");
        EXPECT_TRUE(box(form, "CompressPasswordEdit")->isEnabled());
        // Back to the archiver without a program, so that OK has something to ask about on this
        // page too. The entry is looked up by its text, which does not depend on how many
        // definitions come before it.
        choose(form, "CompressComboBox", combo(form, "CompressComboBox")->findText("Lost"));

        form.SelectPage(tpCrypt);
        EXPECT_EQ(warning(form, "CryptProgramWarningLabel"), "");
        button(form, "CryptUseCheckBox")->click();
        EXPECT_EQ(warning(form, "CryptProgramWarningLabel"), goneCrypt);
        choose(form, "CryptComboBox", combo(form, "CryptComboBox")->findText("RC4 (128 Bit)"));
        EXPECT_EQ(warning(form, "CryptProgramWarningLabel"), "");
        EXPECT_EQ(form.ControlAs<QLabel>("CryptDescLabel")->text().toStdString(),
                  "Runs the bundled crypt helper: XChaCha20-Poly1305 with a key derived from the password by Argon2id.");
        choose(form, "CryptComboBox", combo(form, "CryptComboBox")->findText("Gone"));
        EXPECT_EQ(warning(form, "CryptProgramWarningLabel"), goneCrypt);

        // OK asks about each; Yes shows the page to correct, No goes on.
        form.SelectPage(tpGeneral);
        // The answers are used in the order of the questions. No to the archiver lets the checks
        // go on to the encryptor, and Yes there stops OK and opens its page.
        harness_.boxes->answers = {platform::ui::MessageAnswer::No, platform::ui::MessageAnswer::Yes};
        form.OkButton()->click();
        ASSERT_EQ(harness_.boxes->shown.size(), 2u);
        EXPECT_EQ(harness_.boxes->shown[0].text, lostArchiver + " Do you want to correct this setting?");
        EXPECT_EQ(harness_.boxes->shown[1].text, goneCrypt + " Do you want to correct this setting?");
        EXPECT_TRUE(form.isVisible());
        // General was in front when OK was clicked, so landing on the encryption page shows that
        // Yes itself selected it.
        EXPECT_EQ(form.SelectedPageIndex(), tpCrypt);

        // The settings are unchanged, so OK asks both questions again and needs two new answers.
        // With No to both, the dialog closes as accepted.
        harness_.boxes->answers = {platform::ui::MessageAnswer::No, platform::ui::MessageAnswer::No};
        form.OkButton()->click();
    });
    EXPECT_TRUE(accepted);
    // Going on regardless keeps the user's encryptor. It is not swapped for another one because
    // its program was not found.
    EXPECT_EQ(task.CryptType, "Gone");
}

// Writes pictures of the pages for a person to look at and compares nothing. It is skipped unless
// the environment names a folder, so a normal run leaves no files behind.
TEST_F(MissingPrograms, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    auto save = [folder](QWidget& window, const char* name) {
        // Lets pending layout and paint events run before the grab. Otherwise the picture could
        // show the page as it was before the last change.
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(QString::fromStdString((std::filesystem::path(folder) / name).string())));
    };
    TTask task;
    makeValidDestinationTask(task);
    task.Name = "Documents to NAS";
    task.DestLocal = "/mnt/nas/backup/%Date%";
    task.FtpServer.Address = "ftp.example.com";
    task.FtpServer.Folder = "/backup/";
    task.FtpServer.Login = "alice";
    task.FtpServer.Password = "secret";
    task.FtpServer.PassiveMode = true;
    task.FtpServer.ProxyUse = true;
    task.FtpServer.ProxyAddress = "proxy.example.com";
    task.FtpServer.ProxyPort = 8080;
    task.CompressUse = true;
    task.CompressType = "7-Zip";
    task.CompressFilename = "Documents.7z";
    task.CompressPassword = "secret";
    task.CryptUse = true;
    task.CryptType = "RC4 (128 Bit)";
    task.CryptPassword = "secret";
    task.VersionsKeepType = vkArcFolder;
    task.VersionsKeepFilesNum = 5;
    task.DeleteKind = adkMoveArcFolder;
    modeltest::RecordingMainWindow window;
    MainFormRegistration registration(window);
    harness_.Edit(task, [&](Form& form) {
        form.ExpandVariablesTimerTimer();
        form.SelectPage(tpDest);
        save(form, "TaskPropertiesForm-Destination.png");
        choose(form, "DestSelComboBox", 1);
        save(form, "TaskPropertiesForm-DestinationFtp.png");
        // The callback is handed over before the click that opens the advanced dialog, so that it
        // is ready when that dialog appears. It takes the page in front first and then switches to
        // page 0 for the proxy settings.
        taskproptest::OnFtpAdvDialog([&](TTaskFTPAdvForm& adv) {
            save(adv, "TaskFTPAdvForm-Options.png");
            adv.Pages()->setCurrentIndex(0);
            save(adv, "TaskFTPAdvForm-Proxy.png");
        });
        button(form, "DestFtpAdvancedSettingsButton")->click();
        form.SelectPage(tpCompress);
        save(form, "TaskPropertiesForm-Compression.png");
        form.SelectPage(tpCrypt);
        save(form, "TaskPropertiesForm-Encryption.png");
        choose(form, "CryptComboBox", combo(form, "CryptComboBox")->findText("Gone"));
        save(form, "TaskPropertiesForm-EncryptionMissingProgram.png");
        // The two pages are shown for a plain copy.
        button(form, "CompressUseCheckBox")->click();
        // Both features were ticked in the task, so these clicks untick them. Otherwise the last
        // two pictures would show greyed pages.
        button(form, "CryptUseCheckBox")->click();
        form.SelectPage(tpVersions);
        save(form, "TaskPropertiesForm-OldVersions.png");
        form.SelectPage(tpObsolete);
        save(form, "TaskPropertiesForm-ObsoleteFiles.png");
    });
}

}  // namespace
