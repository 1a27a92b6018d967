// The General and Source pages through EditTaskProperties: loading and
// storing, the action refusals, both source modes and the expand timer.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/taskprop/FoldersCheckSelect.h"
#include "backup/ui/taskprop/TaskPropPages.h"
#include "platform/registry/RegExport.h"
#include "platform/ui/FakeFileChooser.h"
#include "tests/backup/model/RecordingMainWindow.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::ui::MessageAnswer;
using taskproptest::TaskDialogHarness;

constexpr const char* kOneSource =
    "Synchronization is possible only with single source folder. Please remove unnecessary folders from the list.";
constexpr const char* kLocalOnly = "Synchronization is possible only with local or LAN destination folder.";

// Leaves the source folders empty, because they are what the tests vary. Clicking OK on this task
// without adding one brings up the warning that EmptySingleBoxStoresOneEmptyFolderAndWarns
// expects.
void makeValidGeneralTask(TTask& task)
{
    task.Name = "Documents";
    task.GenerateID();
    task.DestLocal = "/srv/backup";
    task.Filters.Add();
}

// Flattens the list into pairs so that one EXPECT_EQ compares paths, subfolder settings and order
// together.
std::vector<std::pair<std::string, bool>> sources(const TTask& task)
{
    std::vector<std::pair<std::string, bool>> out;
    for (std::size_t i = 0; i < task.SourceFolders.Count(); ++i)
        out.emplace_back(task.SourceFolders[i].Folder, task.SourceFolders[i].IncludeSubfolders);
    return out;
}

class GeneralPages : public testing::Test {
protected:
    // The body runs once both members exist and before the test itself, so no test starts on a
    // page that an earlier one left behind.
    GeneralPages() { ResetRememberedTaskPropPage(); }

    QLineEdit* box(TTaskPropertiesForm& form, const char* name) { return form.ControlAs<QLineEdit>(name); }
    QPushButton* button(TTaskPropertiesForm& form, const char* name) { return form.ControlAs<QPushButton>(name); }
    // Acts like a user's choice. Qt emits activated only for user interaction, so setCurrentIndex
    // alone would skip whatever listens to that signal. A refusal may set the index back, so
    // callers read currentIndex afterwards instead of relying on the index they passed.
    void chooseAction(TTaskPropertiesForm& form, int index)
    {
        auto* action = form.ControlAs<QComboBox>("GeneralActionComboBox");
        action->setCurrentIndex(index);
        emit action->activated(index);
    }

    // Declared before harness_, so it is constructed first and destroyed last: the harness lives
    // entirely within the scoped registry.
    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
};

TEST_F(GeneralPages, ActionsLoadAndStoreBack)
{
    // The 7 stands for a stored action that the combo box has no entry for. It must load without a
    // selection and come back from OK as taBackup, while 0 to 2 survive the round trip unchanged.
    const std::pair<int, TTaskAction> cases[] = {{0, taBackup}, {1, taSynchronize}, {2, taMove}, {7, taBackup}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        TTask task;
        makeValidGeneralTask(task);
        task.SourceFolders.Add("/home/alice");
        task.TaskAction = static_cast<TTaskAction>(stored);
        task.AuthUser = "backup";
        task.AuthPassword = "pw";
        // Neither a real index nor Qt's -1 for "no selection", so a lambda that never ran cannot
        // pass the check below.
        int shown = -2;
        EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            shown = form.ControlAs<QComboBox>("GeneralActionComboBox")->currentIndex();
            EXPECT_EQ(box(form, "GeneralIdEdit")->text().toStdString(), task.ID);
            EXPECT_TRUE(box(form, "GeneralIdEdit")->isReadOnly());
            EXPECT_EQ(box(form, "GeneralAuthPasswordEdit")->echoMode(), QLineEdit::Password);
            // The title is checked right after the text changes, with no OK or focus change in
            // between, so it has to follow the box directly.
            box(form, "GeneralNameEdit")->setText("Renamed");
            EXPECT_EQ(form.windowTitle(), "Vellumkeep Task Properties - [Renamed]");
            form.OkButton()->click();
        }));
        // Stored 2 shows index 2; stored 7 shows -1.
        EXPECT_EQ(shown, stored <= 2 ? stored : -1);
        EXPECT_EQ(task.TaskAction, expected);
        EXPECT_EQ(task.Name, "Renamed");
        EXPECT_EQ(task.AuthUser, "backup");
        EXPECT_EQ(task.AuthPassword, "pw");
    }
}

TEST_F(GeneralPages, ActionChangeRefusals)
{
    struct Case {
        const char* what;
        int folders;      // source folders of the task
        int destination;  // DestSelComboBox
        int chosen;
        const char* message;  // nothing: accepted
        // The combo box index after the choice. In the refused cases it is 0, the index the dialog
        // opened with, so a refusal has to undo the selection as well as show its message.
        int result;
    };
    // Both refusals concern synchronization. Moving from two folders is accepted, which shows that
    // the single-source rule does not depend on the folder count alone.
    const Case cases[] = {
        {"Synchronization with several sources", 2, 0, 1, kOneSource, 0},
        {"Synchronization with FTP", 1, 1, 1, kLocalOnly, 0},
        {"Move with several sources", 2, 0, 2, nullptr, 2},
        {"Synchronization, one local source", 1, 0, 1, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTask task;
        makeValidGeneralTask(task);
        for (int i = 0; i < c.folders; ++i) task.SourceFolders.Add("/src/" + std::to_string(i));
        // The recorder belongs to the fixture and is shared by all cases; without clearing it, the
        // count of one below would include boxes from earlier cases.
        harness_.boxes->shown.clear();
        int result = -1;
        harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            // The destination has to be in place first, because the choice of action is judged
            // against it at the moment it is made.
            form.ControlAs<QComboBox>("DestSelComboBox")->setCurrentIndex(c.destination);
            chooseAction(form, c.chosen);
            result = form.ControlAs<QComboBox>("GeneralActionComboBox")->currentIndex();
            // The rules ran: compression follows the action.
            EXPECT_EQ(form.Control("CompressUseCheckBox")->isEnabled(), result != 1);
        });
        EXPECT_EQ(result, c.result);
        if (c.message) {
            // An ASSERT, since the next line reads the first element and would run past an empty
            // list.
            ASSERT_EQ(harness_.boxes->shown.size(), 1u);
            EXPECT_EQ(harness_.boxes->shown[0].text, c.message);
        } else {
            EXPECT_TRUE(harness_.boxes->shown.empty());
        }
    }
}

TEST_F(GeneralPages, SourceFoldersLoadInTheirMode)
{
    // No folder and one folder both open in single mode; two or more open the list. Three folders
    // also leave a middle row to check.
    for (int count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        TTask task;
        makeValidGeneralTask(task);
        // Added in descending order, so rows in ascending order prove that loading sorts them. The
        // condition i != 2 gives only "/src/2" a false subfolder setting, which makes its row
        // recognisable after the sort.
        for (int i = count; i > 0; --i) task.SourceFolders.Add("/src/" + std::to_string(i), i != 2);
        harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            TSourcePage& page = form.GetPage<TSourcePage>();
            EXPECT_EQ(page.InMultipleMode(), count >= 2);
            EXPECT_EQ(button(form, "SourceMultiSwitchOnButton")->isHidden(), count >= 2);
            EXPECT_EQ(box(form, "SourceFolderEdit")->text(), count == 1 ? "/src/1" : "");
            // With no stored folder to take the setting from, the box has to start out checked.
            if (count == 0) {
                EXPECT_TRUE(form.ControlAs<QCheckBox>("SourceIncSubfoldersCheckBox")->isChecked());
            }
            if (count == 3) {
                EXPECT_EQ(page.RowFolders(), (std::vector<std::string>{"/src/1", "/src/2", "/src/3"}));
                auto* list = form.ControlAs<QTreeWidget>("SourceMultiFoldersList");
                // Row 1 is "/src/2", the one added with false. Its neighbour reads "Yes", so the
                // setting has moved together with its path.
                EXPECT_EQ(list->topLevelItem(1)->text(1), "No");
                EXPECT_EQ(list->topLevelItem(2)->text(1), "Yes");
            }
        });
    }
}

TEST_F(GeneralPages, MultipleModeAddsInByteOrderAndStoresRowsOnly)
{
    TTask task;
    makeValidGeneralTask(task);
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        button(form, "SourceMultiSwitchOnButton")->click();
        ASSERT_TRUE(form.GetPage<TSourcePage>().InMultipleMode());
        // Entered against the expected order. The bytes after the slash decide it: 'B' is 0x42,
        // 'h' is 0x68 and 's' is 0x73, giving "/B", "/home/a", "/srv/b".
        for (const char* folder : {"/srv/b", "/home/a", "/B"}) {
            box(form, "SourceFolderEdit")->setText(folder);
            button(form, "SourceMultiAddButton")->click();
        }
        // A successful add empties the box, and an empty box disables the Add button, so the same
        // folder cannot be added again by a second click.
        EXPECT_TRUE(box(form, "SourceFolderEdit")->text().isEmpty());
        EXPECT_FALSE(button(form, "SourceMultiAddButton")->isEnabled());
        // Left in the box on purpose without pressing Add. In multiple mode only the rows are
        // stored, so this path must not turn up in the task.
        box(form, "SourceFolderEdit")->setText("/typed/not/added");
        form.OkButton()->click();
    }));
    EXPECT_EQ(sources(task), (std::vector<std::pair<std::string, bool>>{
                                 {"/B", true}, {"/home/a", true}, {"/srv/b", true}}));

    // The stored form of the list after OK.
    const std::string key = std::string(kSectionTasks) + "\\Golden";
    ASSERT_TRUE(task.SaveToRegistry(key));
    // The hive is passed separately, so the key goes in without its first character.
    const auto text = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                        platform::registry::Hive::CurrentUser,
                                                        (key + "\\Source").substr(1));
    ASSERT_TRUE(text);
    // Has to point at the source tree, where the expected export is kept. The comparison covers
    // the whole text, so a change to how source folders are stored needs a matching change in
    // Source.reg.
    const char* source = std::getenv("FW_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(*text, fwtest::readFile(std::filesystem::path(source) / "tests/backup/ui/taskprop/golden/Source.reg"));
}

TEST_F(GeneralPages, EmptySingleBoxStoresOneEmptyFolderAndWarns)
{
    TTask task;
    makeValidGeneralTask(task);
    // Answers the warning that OK raises for the empty folder box. Afterwards the task must have
    // no source folders at all, not one entry with an empty path.
    harness_.boxes->answers = {MessageAnswer::Cancel};
    harness_.Edit(task, [&](TTaskPropertiesForm& form) { form.OkButton()->click(); });
    ASSERT_EQ(harness_.boxes->shown.size(), 1u);
    EXPECT_EQ(harness_.boxes->shown[0].caption, "Warning!");
    EXPECT_EQ(sources(task), (std::vector<std::pair<std::string, bool>>{}));  // Cancel restored it
}

TEST_F(GeneralPages, EditRemoveAndTheSwitches)
{
    TTask task;
    makeValidGeneralTask(task);
    // All three are stored without subfolders, so the unchecked box seen after Edit must come from
    // the row; for a task without folders the box starts out checked.
    for (const char* folder : {"/a", "/b", "/c"}) task.SourceFolders.Add(folder, false);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto* list = form.ControlAs<QTreeWidget>("SourceMultiFoldersList");
        // Loading selects no row, so there is nothing to remove yet.
        EXPECT_FALSE(button(form, "SourceMultiRemoveButton")->isEnabled());
        list->setCurrentItem(list->topLevelItem(2));
        EXPECT_TRUE(button(form, "SourceMultiRemoveButton")->isEnabled());
        // Removes "/c", the last row. The selection then goes to the first row, "/a", and not to
        // the neighbour "/b".
        button(form, "SourceMultiRemoveButton")->click();
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems().front()->text(0), "/a");

        // Edit moves the selected row into the box instead of copying it: "/a" leaves the list and
        // only "/b" remains. Until Add is pressed, "/a" exists in the box alone.
        button(form, "SourceMultiEditButton")->click();
        EXPECT_EQ(box(form, "SourceFolderEdit")->text(), "/a");
        EXPECT_FALSE(form.ControlAs<QCheckBox>("SourceIncSubfoldersCheckBox")->isChecked());
        EXPECT_EQ(form.GetPage<TSourcePage>().RowFolders(), (std::vector<std::string>{"/b"}));
        // Puts "/a" back, so the list holds two rows again for the refusal that follows.
        button(form, "SourceMultiAddButton")->click();

        // Two rows: the list cannot collapse.
        harness_.boxes->shown.clear();
        button(form, "SourceMultiSwitchOffButton")->click();
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        EXPECT_EQ(harness_.boxes->shown[0].caption, "Error");
        EXPECT_TRUE(form.GetPage<TSourcePage>().InMultipleMode());

        // One row collapses into the box.
        list->setCurrentItem(list->topLevelItem(0));
        // Row 0 is "/a", so "/b" is the single row left. Switching off moves it into the box and
        // empties the list.
        button(form, "SourceMultiRemoveButton")->click();
        button(form, "SourceMultiSwitchOffButton")->click();
        EXPECT_FALSE(form.GetPage<TSourcePage>().InMultipleMode());
        EXPECT_EQ(box(form, "SourceFolderEdit")->text(), "/b");
        EXPECT_EQ(list->topLevelItemCount(), 0);

        // Synchronization refuses the list.
        chooseAction(form, 1);
        // Choosing synchronization came before this, with one folder in the box. Clearing here
        // makes the count below cover only the click on the switch button.
        harness_.boxes->shown.clear();
        button(form, "SourceMultiSwitchOnButton")->click();
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        EXPECT_EQ(harness_.boxes->shown[0].text, kOneSource);
        EXPECT_FALSE(form.GetPage<TSourcePage>().InMultipleMode());
    });
}

TEST_F(GeneralPages, SelectMultipleFolders)
{
    auto selection = std::make_shared<ScriptedFolderSelection>();
    // The installed selection is shared beyond this test, so the earlier one is kept and put back
    // at the end.
    auto previous = InstallFolderSelection(selection);
    TTask task;
    makeValidGeneralTask(task);
    task.SourceFolders.Add("/srv/a", true);
    task.SourceFolders.Add("/srv/b", true);
    // One entry per opening of the dialog. In the first, "/srv/c/d/" lies inside "/srv/c/" and is
    // dropped, and "/srv/b" goes because it was not chosen. That leaves "/srv/a" and "/srv/c"; the
    // second answer leaves "/srv/c" alone.
    selection->answers = {{"/srv/a/", "/srv/c/", "/srv/c/d/"}, {"/srv/c/"}};
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        // Newly chosen folders take their subfolder setting from this box, which is why "/srv/c"
        // ends up stored with false although both original folders had true.
        form.ControlAs<QCheckBox>("SourceIncSubfoldersCheckBox")->setChecked(false);
        button(form, "SourceMultiSelectButton")->click();
        EXPECT_EQ(form.GetPage<TSourcePage>().RowFolders(), (std::vector<std::string>{"/srv/a", "/srv/c"}));
        button(form, "SourceMultiSelectButton")->click();
        // One folder left: single mode with it in the box.
        EXPECT_FALSE(form.GetPage<TSourcePage>().InMultipleMode());
        EXPECT_EQ(box(form, "SourceFolderEdit")->text(), "/srv/c");
        form.OkButton()->click();
    }));
    ASSERT_EQ(selection->shown.size(), 2u);
    // The rows are passed to the dialog without a trailing slash, while the answers come back with
    // one.
    EXPECT_EQ(selection->shown[0], (std::vector<std::string>{"/srv/a", "/srv/b"}));
    EXPECT_EQ(sources(task), (std::vector<std::pair<std::string, bool>>{{"/srv/c", false}}));
    InstallFolderSelection(previous);
}

TEST_F(GeneralPages, FolderBrowserFillsTheBox)
{
    auto chooser = std::make_shared<platform::ui::FakeFileChooser>();
    auto previous = platform::ui::installFileChooser(chooser);
    fwtest::TempDir folder;
    // Seeded with a directory that really exists, since the start folder is used only if it can be
    // found. The empty source box makes the browser fall back on this one.
    LastSelectedFolder() = folder.path().string();
    // Only one answer is scripted, so the second click finds none left and counts as cancelled.
    chooser->answers = {{"/srv/chosen"}};
    TTask task;
    makeValidGeneralTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        button(form, "SourceFolderBrowseButton")->click();
        EXPECT_EQ(box(form, "SourceFolderEdit")->text(), "/srv/chosen");
        button(form, "SourceFolderBrowseButton")->click();  // cancelled
        EXPECT_EQ(box(form, "SourceFolderEdit")->text(), "/srv/chosen");
    });
    ASSERT_EQ(chooser->requests.size(), 2u);
    EXPECT_EQ(chooser->requests[0].title, "Specify source folder");
    EXPECT_EQ(chooser->requests[0].kind, platform::ui::ChooserKind::Folder);
    EXPECT_TRUE(chooser->requests[0].newFolderButton);
    EXPECT_EQ(chooser->requests[0].startPath, folder.path().string() + "/");
    EXPECT_EQ(chooser->requests[1].startPath, "");  // "/srv/chosen" does not exist
    // The first choice updated the shared folder and the cancelled second one left it alone.
    EXPECT_EQ(LastSelectedFolder(), "/srv/chosen");
    // The function returns a reference to state that outlives the test, so it must be emptied for
    // later tests.
    LastSelectedFolder().clear();
    platform::ui::installFileChooser(previous);
}

TEST_F(GeneralPages, ExpandTimer)
{
    modeltest::RecordingMainWindow window;
    // Declared after window and therefore destroyed before it, so the registration never outlasts
    // the object it refers to.
    MainFormRegistration registration(window);
    fwtest::ScopedEnvironmentVariable variable("FWTEST_SOURCE", "/data/photos");
    TTask task;
    makeValidGeneralTask(task);
    task.SourceFolders.Add("/data/");
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto* label = form.ControlAs<QLabel>("SourceFolderLabelExpandTest");
        // The handler is called directly, so each step takes effect at a known point without
        // waiting for the real timer.
        form.ExpandVariablesTimerTimer();
        EXPECT_EQ(label->text(), "");  // already ends in "/"
        box(form, "SourceFolderEdit")->setText("%FWTEST_SOURCE%");
        form.ExpandVariablesTimerTimer();
        // The variable expands to "/data/photos" and the missing slash is added. This differs from
        // the typed text, so the preview appears; "/data/" above came out unchanged and gave none.
        EXPECT_EQ(label->text(), "/data/photos/");
        box(form, "DestLocalFolderEdit")->setText("/mnt/new");
        form.ExpandVariablesTimerTimer();
        // The tick writes the controls into the task while the dialog is still open, before any
        // OK.
        EXPECT_EQ(task.DestLocal, "/mnt/new");

        // Empty boxes preview as empty, not as "/".
        box(form, "SourceFolderEdit")->setText("");
        box(form, "DestLocalFolderEdit")->setText("");
        form.ExpandVariablesTimerTimer();
        EXPECT_EQ(label->text(), "");
        EXPECT_EQ(form.ControlAs<QLabel>("DestLocalFolderLabelExpandTest")->text(), "");
        // Returns the task to a known destination, so that a later "/mnt/new" shows that copying
        // stopped.
        box(form, "DestLocalFolderEdit")->setText("/mnt/new");
        form.ExpandVariablesTimerTimer();

        // Synchronization to FTP copies nothing.
        form.ControlAs<QComboBox>("GeneralActionComboBox")->setCurrentIndex(1);
        // Setting the indexes in code emits no activated signal, so the pair that a user's choice
        // would be refused can be set up for the timer.
        form.ControlAs<QComboBox>("DestSelComboBox")->setCurrentIndex(1);
        box(form, "DestLocalFolderEdit")->setText("/mnt/other");
        form.ExpandVariablesTimerTimer();
        // "/mnt/other" and the FTP destination both stay out: the whole copy is skipped, not just
        // the conflicting field. The timer itself keeps running, so copying can resume on a later
        // tick.
        EXPECT_EQ(task.DestLocal, "/mnt/new");
        EXPECT_EQ(task.DestType, dstLocal);
        EXPECT_TRUE(form.ExpandVariablesTimer()->isActive());
    });
    EXPECT_EQ(task.DestLocal, "/srv/backup");  // Cancel
}

}  // namespace
