// The task dialog offscreen, opened through EditTaskProperties with a timer
// acting on the modal dialog: the navigator, the OK checks, the refusals,
// Cancel restoring the task and the control-state rules on real controls.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/ui/taskprop/FoldersCheckSelect.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "platform/files/DirectoryListing.h"
#include "platform/core/ProgramFolder.h"
#include "platform/registry/RegExport.h"
#include "platform/security/PasswordHash.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/F1Recorder.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

namespace {

using taskproptest::control;

using platform::ui::MessageAnswer;
using platform::ui::MessageIcon;
using taskproptest::TaskDialogHarness;
using taskproptest::ExportKey;
using taskproptest::MakeValidTask;

// Each test prepares a TTask, hands TaskDialogHarness::Edit a callback that works on the open
// form, and then checks the return value, the recorded message boxes and the task. Edit returns
// once the dialog has ended, so what a test needs from the form is read inside the callback. Some
// state outlives a form: the remembered page, the prefix of the navigator pictures, the language
// file and the global settings. The fixture resets the first two, and the tests that change the
// others put them back at their end. Message texts are compared whole, so the constants below must
// match the dialog letter for letter.
constexpr std::string_view kNoSource =
    "No Source folders configured for the Task - nothing will be copied. Do you want to correct this setting?";
constexpr std::string_view kNoDestination =
    "No Destination folder configured for the Task. Do you want to correct this setting?";
// The two pieces join into one string, so the blank after "of" at the end of the first piece is
// part of the text. The same question is expected when the filters are disabled, when they only
// exclude, and when the list is empty.
constexpr std::string_view kNoFilters =
    "No enabling File Filters configured for the Task - nothing will be copied. Please add at least one filter of "
    "the type 'Include files matching the wildcard \"*.*\"'. Do you want to correct the File Filter settings?";
// Expected for a plain backup whose destination lies in a source folder. The opposite nesting,
// kSourceUnder, is expected only when the action is a synchronisation; as a backup the same
// folders pass.
constexpr std::string_view kDestinationUnder = "Destination folder can't be placed under Source folder path!";
constexpr std::string_view kSourceUnder = "Source folder can't be placed under Destination folder path!";
constexpr std::string_view kArchiveMismatch =
    "The two archive passwords entries do not match. Please reenter passwords.";
constexpr std::string_view kCryptMismatch =
    "The two encryption passwords entries do not match. Please reenter passwords.";
constexpr std::string_view kCryptEmpty = "The encryption password is not specified. Please enter password.";
constexpr std::string_view kNameEmpty = "The Task name is empty. Please enter a name for the Task.";
constexpr std::string_view kTaskPasswordMismatch =
    "The two Task's passwords entries do not match. Please reenter passwords.";

// A task that passes every OK check.
class TaskPropForm : public testing::Test {
protected:
    // The remembered page belongs to no form, so without this a test would open on the page an
    // earlier test left with OK.
    TaskPropForm() { ResetRememberedTaskPropPage(); }
    ~TaskPropForm() override
    {
        ResetRememberedTaskPropPage();
        // The prefix is set through a static call and would stay changed for later tests.
        // Restoring it in the destructor also covers a test that ends early at a failed ASSERT.
        TTaskPropertiesForm::SetNavigatorImagesPrefix(":/icons/taskprops/ICON_TaskPropsImageList_");
    }

    // Members are built in this order and destroyed in reverse, so the scoped registry exists
    // before the harness and outlasts it. Keep it first.
    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
};

// Ties three orders together: the nodes of the navigator, the pages of the stack and the entries
// of TaskPropPages(). A page added to one of them alone breaks the walk below or the count after
// it.
TEST_F(TaskPropForm, NavigatorHoldsThePagesUnderTheirParents)
{
    fwtest::TempDir program;
    platform::setProgramFolderOverride(program.path());
    // Just two keys are given, so the test can tell a translated node from one whose key is
    // missing. The section and key names must match what the navigator looks up.
    fwtest::writeFile(program / "Test.lng", "[Misc]\nstrTaskPropSource=Quellen\nstrTaskPropAdvancedLogSettings=Protokoll\n");
    ASSERT_NE(LoadLanguageFile("Test.lng"), nullptr);

    TTask task;
    MakeValidTask(task);
    // The callback never closes the form. The harness ends such a dialog itself and notes it in
    // leftOpen.
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        QTreeWidget* tree = form.NavigatorTree();
        EXPECT_EQ(tree->topLevelItemCount(), 12);
        EXPECT_EQ(tree->topLevelItem(10)->childCount(), 5);
        EXPECT_EQ(tree->topLevelItem(11)->childCount(), 10);
        EXPECT_FALSE(tree->rootIsDecorated());
        // A right click selects, and shows the page.
        QTreeWidgetItem* power = tree->topLevelItem(11)->child(8);
        // The click goes to the viewport because visualItemRect answers in viewport coordinates;
        // sent to the tree itself it could land beside the item.
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(power).center());
        EXPECT_EQ(tree->currentItem(), power);
        EXPECT_EQ(form.PageControl()->currentIndex(), tpPower);
        EXPECT_EQ(tree->topLevelItem(1)->text(0), "Quellen");
        EXPECT_EQ(tree->topLevelItem(11)->child(5)->text(0), "Protokoll");
        // A language file without the key leaves the node blank, as every text of the program.
        EXPECT_EQ(tree->topLevelItem(11)->child(9)->text(0), "");
        EXPECT_FALSE(tree->topLevelItem(0)->icon(0).isNull());
        EXPECT_EQ(form.PageControl()->count(), kTaskPropPageCount);

        // Depth first: node i shows page i.
        int index = 0;
        // A std::function, because the lambda calls itself and needs a name to do so. It counts in
        // index, which it shares with the test by reference.
        std::function<void(QTreeWidgetItem*)> visit = [&](QTreeWidgetItem* item) {
            tree->setCurrentItem(item);
            EXPECT_EQ(form.PageControl()->currentIndex(), index);
            // Comparing the object name with the table catches two pages that were swapped in the
            // stack, which the index alone would not show.
            EXPECT_EQ(form.PageControl()->currentWidget()->objectName().toStdString(),
                      TaskPropPages()[static_cast<std::size_t>(index)].tabSheet);
            EXPECT_EQ(form.SelectedPageIndex(), index);
            // Counted up before the children are visited, so a parent comes directly before its
            // first child: if the parent shows page 11, that child must show page 12.
            ++index;
            for (int i = 0; i < item->childCount(); ++i) visit(item->child(i));
        };
        for (int i = 0; i < tree->topLevelItemCount(); ++i) visit(tree->topLevelItem(i));
        // The walk must end exactly at the page count. A smaller number would mean a page that no
        // node leads to.
        EXPECT_EQ(index, kTaskPropPageCount);
        // The loaded language file has no entry for this label, yet it keeps its English text,
        // unlike the navigator node that went blank.
        EXPECT_EQ(form.ControlAs<QLabel>("FilesFilterTopLabel")->text(),
                  "Which files are to be included (excluded) in your Backup?");
    });
    // The loaded language and the folder override are not tied to this test, so both are dropped
    // before the next one runs.
    FreeLanguageFile();
    platform::setProgramFolderOverride({});
}

TEST_F(TaskPropForm, WithoutImagesTheDialogStillOpens)
{
    // Must be set before Edit, because the form is built inside that call.
    TTaskPropertiesForm::SetNavigatorImagesPrefix(":/no/such/picture_");
    TTask task;
    MakeValidTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        EXPECT_TRUE(form.NavigatorTree()->topLevelItem(0)->icon(0).isNull());
        form.reject();
    });
    EXPECT_TRUE(harness_.opened);
    // An ASSERT, since the next lines index the first box. The size also shows that the missing
    // pictures are reported once, not once for each node.
    ASSERT_EQ(harness_.boxes->shown.size(), 1u);
    EXPECT_EQ(harness_.boxes->shown[0].text, "Application images were not loaded.");
    EXPECT_EQ(harness_.boxes->shown[0].icon, MessageIcon::Error);
}

// One row of the OK table. The task callback changes a valid task before the dialog opens, the
// controls callback works on the open form just before the click on OK, and the remaining fields
// say what must come of it. Since the start is valid, a row shows just the faults it brings in
// itself.
struct OkCase {
    const char* what;
    std::function<void(TTask&)> task;
    std::function<void(TTaskPropertiesForm&)> controls;
    // One answer for each Warning! question, in the order they appear. In the table Yes stays to
    // correct the setting, No goes on to the next check and Cancel stops without changing the
    // page. Error boxes ask nothing, so their rows leave this empty.
    std::vector<MessageAnswer> answers;
    // Every box shown: caption and text.
    std::vector<std::pair<std::string, std::string_view>> boxes;
    // The expected result of Edit: true when OK was accepted. With false the dialog must still be
    // open after the click.
    bool closed;
    int page = -1;            // the page shown afterwards (-1: not checked)
    const char* focus = "";  // the control focused afterwards
};

// As the user does it, so that the rules run.
void tickBox(TTaskPropertiesForm& form, const char* name)
{
    auto* box = form.ControlAs<QAbstractButton>(name);
    // Clicks only when needed, since a second click would take the tick away again. click() also
    // sends clicked, which setChecked does not, and it does nothing on a disabled button, so the
    // control must be enabled at this point.
    if (!box->isChecked()) box->click();
}

// Replaces the whole text in one step without key presses. It works on a disabled box too, so a
// row can fill a box that the user could not reach at that moment.
void setText(TTaskPropertiesForm& form, const char* name, const char* text)
{
    form.ControlAs<QLineEdit>(name)->setText(text);
}

// The rows also fix the order of the checks: the name comes before the sources, and the row that
// answers No three times sees sources, destination and filters in turn. A check moved elsewhere in
// the OK handler changes which boxes appear.
TEST_F(TaskPropForm, OkChecks)
{
    // The auto& parameter lets this one lambda stand in both callback columns, for a TTask and for
    // a form.
    const auto none = [](auto&) {};
    const auto noSource = [](TTask& t) { t.SourceFolders.Clear(); };
    // Starts the row away from the page a refusal should show. Otherwise a page that was current
    // already could pass for one the check had brought up.
    const auto onLog = [](TTaskPropertiesForm& f) { f.SelectPage(tpLog); };
    const OkCase cases[] = {
        // A task without a name cannot be told apart in the list, its alerts or its log.
        {"empty name", [](TTask& t) { t.Name.clear(); }, onLog, {}, {{"Error", kNameEmpty}}, false, tpGeneral,
         "GeneralNameEdit"},
        {"name cleared to blanks just before OK, before the other checks", noSource,
         [](TTaskPropertiesForm& f) { setText(f, "GeneralNameEdit", "  "); }, {}, {{"Error", kNameEmpty}}, false,
         tpGeneral, "GeneralNameEdit"},
        {"name typed just before OK", [](TTask& t) { t.Name.clear(); },
         [](TTaskPropertiesForm& f) { setText(f, "GeneralNameEdit", "Daily"); }, {}, {}, true},
        {"no source, Yes: the Source page with the folder box", noSource, onLog, {MessageAnswer::Yes},
         {{"Warning!", kNoSource}}, false, tpSource, "SourceFolderEdit"},
        {"no source, No: the next checks", noSource, none, {MessageAnswer::No}, {{"Warning!", kNoSource}}, true},
        {"no source, Cancel: the page stays", noSource, onLog, {MessageAnswer::Cancel}, {{"Warning!", kNoSource}},
         false, tpLog},
        {"blank local destination, Yes", [](TTask& t) { t.DestLocal = "  "; }, none, {MessageAnswer::Yes},
         {{"Warning!", kNoDestination}}, false, tpDest, "DestLocalFolderEdit"},
        // OK reads the box as it is, not the copy its timer makes later.
        {"destination typed just before OK", [](TTask& t) { t.DestLocal.clear(); },
         [](TTaskPropertiesForm& f) { setText(f, "DestLocalFolderEdit", "/mnt/backup"); }, {}, {}, true},
        {"destination cleared just before OK", none,
         [](TTaskPropertiesForm& f) { setText(f, "DestLocalFolderEdit", ""); }, {MessageAnswer::Yes},
         {{"Warning!", kNoDestination}}, false, tpDest, "DestLocalFolderEdit"},
        // Folders in one another, as the box shows them at OK.
        {"destination inside the source", none,
         [](TTaskPropertiesForm& f) { setText(f, "DestLocalFolderEdit", "/home/alice/Documents/../Documents/old"); },
         {}, {{"Error", kDestinationUnder}}, false, tpDest, "DestLocalFolderEdit"},
        {"source inside the destination of a synchronisation", none,
         [](TTaskPropertiesForm& f) {
             // Index 1 is Synchronization. The next row uses the same parent folder with the
             // action left alone and is accepted, so this line alone makes the difference.
             f.ControlAs<QComboBox>("GeneralActionComboBox")->setCurrentIndex(1);
             setText(f, "DestLocalFolderEdit", "/home/alice/");
         },
         {}, {{"Error", kSourceUnder}}, false, tpDest, "DestLocalFolderEdit"},
        {"source inside the destination of a backup", none,
         [](TTaskPropertiesForm& f) { setText(f, "DestLocalFolderEdit", "/home/alice"); }, {}, {}, true},
        {"FTP destination: no folder check",
         [](TTask& t) {
             // The local folder is emptied as well, so the row also shows that an FTP task is not
             // asked for one.
             t.DestLocal.clear();
             t.DestType = dstFtp;
         },
         none, {}, {}, true},
        {"all filters disabled", [](TTask& t) { t.Filters[0].Enabled = false; }, none, {MessageAnswer::Yes},
         {{"Warning!", kNoFilters}}, false, tpFileFilter, "FilesFilterAddButton"},
        {"only exclude filters", [](TTask& t) { t.Filters[0].FilterType = fitExclude; }, none, {MessageAnswer::No},
         {{"Warning!", kNoFilters}}, true},
        {"every warning answered No",
         [](TTask& t) {
             // Three faults at once: each No moves on to the next question, so three boxes appear,
             // use up the three answers in order, and the dialog still closes with OK.
             t.SourceFolders.Clear();
             t.DestLocal.clear();
             t.Filters.Clear();
         },
         none, {MessageAnswer::No, MessageAnswer::No, MessageAnswer::No},
         {{"Warning!", kNoSource}, {"Warning!", kNoDestination}, {"Warning!", kNoFilters}}, true},
        {"archive passwords differ with compression", none,
         [](TTaskPropertiesForm& f) {
             // The tick comes first because it is what makes the comparison count; the next row
             // leaves it out and passes. "one" and "One" differ in case alone, so the comparison
             // must respect case.
             tickBox(f, "CompressUseCheckBox");
             setText(f, "CompressPasswordEdit", "one");
             setText(f, "CompressPasswordReenterEdit", "One");
         },
         {}, {{"Error", kArchiveMismatch}}, false, tpCompress, "CompressPasswordEdit"},
        {"archive passwords differ without compression", none,
         [](TTaskPropertiesForm& f) { setText(f, "CompressPasswordEdit", "one"); }, {}, {}, true},
        {"archive passwords differ, compression ticked but disabled by Synchronization", none,
         [](TTaskPropertiesForm& f) {
             // Ticked while the box can still be clicked. After the action changes it is disabled,
             // and click() would have no effect.
             tickBox(f, "CompressUseCheckBox");
             f.ControlAs<QComboBox>("GeneralActionComboBox")->setCurrentIndex(1);
             // A change of index made from code does not send activated, the signal of a user's
             // choice, so the rules are run here directly.
             f.CheckState();
             // Confirms the situation the row is about: disabled but still ticked. The refusal
             // that follows shows that the check goes by the tick, not by whether the box is
             // enabled.
             EXPECT_FALSE(f.Control("CompressUseCheckBox")->isEnabled());
             setText(f, "CompressPasswordEdit", "one");
         },
         {}, {{"Error", kArchiveMismatch}}, false, tpCompress},
        {"encryption with both boxes empty", none, [](TTaskPropertiesForm& f) { tickBox(f, "CryptUseCheckBox"); },
         {}, {{"Error", kCryptEmpty}}, false, tpCrypt, "CryptPasswordEdit"},
        {"encryption passwords differ", none,
         [](TTaskPropertiesForm& f) {
             // Both boxes are filled, and differently, which gives the mismatch text. The row
             // before leaves both empty: equal entries, but refused with the other text.
             tickBox(f, "CryptUseCheckBox");
             setText(f, "CryptPasswordEdit", "a");
             setText(f, "CryptPasswordReenterEdit", "b");
         },
         {}, {{"Error", kCryptMismatch}}, false, tpCrypt, "CryptPasswordEdit"},
        {"task passwords differ with custom chosen", none,
         [](TTaskPropertiesForm& f) {
             // Only the first of the two boxes is filled, which is enough to make them differ. The
             // next row types the same with the default password chosen and is accepted.
             tickBox(f, "PasswordUseCustomRadioButton");
             setText(f, "PasswordNewEdit", "a");
         },
         {}, {{"Error", kTaskPasswordMismatch}}, false, tpPassword, "PasswordNewEdit"},
        {"task passwords differ with default chosen", none,
         [](TTaskPropertiesForm& f) {
             tickBox(f, "PasswordUseDefaultRadioButton");
             setText(f, "PasswordNewEdit", "a");
         },
         {}, {}, true},
    };
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTask task;
        MakeValidTask(task);
        // Must follow MakeValidTask, which would otherwise undo the fault the row puts in.
        c.task(task);
        harness_.boxes->shown.clear();
        // assign replaces the whole queue, so an answer that a failed row left over cannot answer
        // a question in the next one.
        harness_.boxes->answers.assign(c.answers.begin(), c.answers.end());
        int page = -1;
        std::string focus;
        const bool result = harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            c.controls(form);
            // The recorded boxes answer at once, so click() comes back when the checks are
            // through, and the page and the focus can be read in the next lines.
            form.OkButton()->click();
            page = form.PageControl()->currentIndex();
            // For a window, focusWidget gives the child that will have the focus once the window
            // is active, so this works offscreen too. It can be null, and then the name stays
            // empty.
            if (QWidget* focused = form.focusWidget()) focus = focused->objectName().toStdString();
        });
        EXPECT_EQ(result, c.closed);
        EXPECT_EQ(harness_.leftOpen, !c.closed);
        // Stops before the loop below would index a box that was never shown.
        ASSERT_EQ(harness_.boxes->shown.size(), c.boxes.size());
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(harness_.boxes->shown[i].caption, c.boxes[i].first);
            EXPECT_EQ(harness_.boxes->shown[i].text, c.boxes[i].second);
            EXPECT_EQ(harness_.boxes->shown[i].icon,
                      c.boxes[i].first == "Error" ? MessageIcon::Error : MessageIcon::Warning);
        }
        if (c.page >= 0) {
            EXPECT_EQ(page, c.page);
        }
        // An empty name means that the row does not check the focus, as -1 does for the page.
        if (*c.focus) {
            EXPECT_EQ(focus, c.focus);
        }
        // The editing mark must be gone however the dialog ended; a mark left behind would make
        // the task look as if it were still open.
        EXPECT_FALSE(task.Editing);
    }
}

// Three reasons not to open, each in its own block with a fresh task. In all of them Edit returns
// false, the form never appears and the task is not left marked as being edited.
TEST_F(TaskPropForm, RefusedOpenings)
{
    {
        SCOPED_TRACE("running task");
        TSafeRegistry reg;
        ASSERT_TRUE(reg.openKey(kEditTaskKey, true));
        // Planted under the key where Edit keeps its snapshot. If the refusal came after the
        // snapshot was started, this value would be lost.
        reg.WriteStringSafe("Marker", "earlier");
        reg.closeKey();
        TTask task;
        MakeValidTask(task);
        task.Running = true;
        EXPECT_FALSE(harness_.Edit(task, [](auto&) {}));
        EXPECT_FALSE(harness_.opened);
        EXPECT_FALSE(task.Editing);
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        EXPECT_EQ(harness_.boxes->shown[0].caption, "Error");
        EXPECT_EQ(harness_.boxes->shown[0].text,
                  "You can't modify properties of the running task. Please wait while task's work finished and then "
                  "try again.");
        ASSERT_TRUE(reg.openKeyReadOnly(kEditTaskKey));
        EXPECT_EQ(reg.ReadStringDef("Marker", ""), "earlier");
        reg.closeKey();
        // Removes the planted key, since the next block checks that no snapshot key exists after
        // its own refusal.
        ASSERT_TRUE(TSafeRegistry().deleteKey(kEditTaskKey));
    }
    {
        SCOPED_TRACE("protection password not given");
        TTask task;
        MakeValidTask(task);
        // The lowest hash limits are enough here, as the prompt is scripted and the strength of
        // the hash plays no part.
        ASSERT_TRUE(task.SetProtectionPassword("secret", platform::security::PasswordHashLimits::minimum()));
        task.ProtectionUseDefault = false;
        // A single false answer stands for a prompt that was not passed. The size checked below
        // shows that it is not asked a second time.
        harness_.prompt->answers = {false};
        EXPECT_FALSE(harness_.Edit(task, [](auto&) {}));
        EXPECT_FALSE(harness_.opened);
        EXPECT_EQ(harness_.prompt->asked.size(), 1u);
        EXPECT_FALSE(task.Editing);
        // The password is asked before anything is written, so a refusal leaves no snapshot
        // behind.
        EXPECT_FALSE(TSafeRegistry().keyExists(kEditTaskKey));
    }
    {
        SCOPED_TRACE("snapshot that cannot be written");
        harness_.boxes->shown.clear();
        // Aimed at the database of the fixture's own registry and limited to this block. It must
        // be set up before Edit, so that writing the snapshot meets the failing value.
        fwtest::RegistryFaults faults(registry_.databasePath());
        faults.failValueWrites("CompressLevel");
        TTask task;
        MakeValidTask(task);
        task.Name = "Untouched";
        EXPECT_FALSE(harness_.Edit(task, [](auto&) {}));
        EXPECT_FALSE(harness_.opened);
        EXPECT_FALSE(task.Editing);
        // The failed snapshot must not be read back into the task, where it could replace good
        // values with missing ones.
        EXPECT_EQ(task.Name, "Untouched");
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        EXPECT_EQ(harness_.boxes->shown[0].caption, "Error");
    }
}

// Saves the task, lets the dialog and its pages change it, closes without OK and saves it again
// under the same key. Equal exports mean that every stored value came back. The three ways of
// closing must all take the same road to the restore.
TEST_F(TaskPropForm, CancelRestoresTheTaskByteForByte)
{
    const std::string key = std::string(kSectionTasks) + "\\Cancelled";
    using CloseAction = void (*)(TTaskPropertiesForm&);
    const std::pair<const char*, CloseAction> closes[] = {
        {"Cancel", [](TTaskPropertiesForm& f) { f.findChild<QPushButton*>("CancelButton")->click(); }},
        {"Esc", [](TTaskPropertiesForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
        {"close box", [](TTaskPropertiesForm& f) { f.close(); }},
    };
    for (const auto& [what, closeDialog] : closes) {
        SCOPED_TRACE(what);
        TTask task;
        MakeValidTask(task);
        // The lists get extra entries, and passwords and options are set, so that the export has
        // something to lose in each of these places.
        task.SourceFolders.Add("/srv/photos", false);
        task.Filters.Add().FilterType = fitExclude;
        task.Schedule.Add();
        task.DestType = dstFtp;
        task.FtpServer.Address = "ftp://files.example.org";
        task.FtpServer.Password = "ftp secret";
        task.CompressUse = true;
        task.CompressPassword = "zip secret";
        ASSERT_TRUE(task.SetProtectionPassword("guard", platform::security::PasswordHashLimits::minimum()));
        task.ProtectionUseDefault = false;
        task.ErrorFlag = true;
        ASSERT_TRUE(task.SaveToRegistry(key));
        const std::string before = ExportKey(key);

        // A stale snapshot of another task is gone before the dialog shows.
        TSafeRegistry stale;
        // Sits below the snapshot key under a name the dialog does not write. It disappears only
        // if Edit clears the key before saving, not if it merely writes over it.
        ASSERT_TRUE(stale.openKey(std::string(kEditTaskKey) + "\\Stale", true));
        stale.closeKey();

        // The task has its own protection password here, so without this answer the dialog would
        // not open.
        harness_.prompt->answers = {true};
        const bool result = harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            EXPECT_EQ(form.windowTitle(), "Vellumkeep Task Properties - [Documents]");
            EXPECT_FALSE(TSafeRegistry().keyExists(std::string(kEditTaskKey) + "\\Stale"));
            EXPECT_TRUE(task.Editing);
            // What pages do to the task while the dialog is open.
            task.Schedule.Add();
            task.Filters.Add();
            // Removing the first entry after adding one shifts the rest, so the restore has to
            // rebuild the list; writing old values over the present entries would not do.
            task.Filters.Delete(0);
            task.SourceFolders.Clear();
            task.SourceFolders.Add("/elsewhere");
            task.DestType = dstLocal;
            task.DestLocal = "/mnt/other";
            task.ErrorFlag = false;  // Reset Now
            // From here the changes are made in controls, not in the task. Whatever the rules or
            // timers copy from them must be undone as well.
            tickBox(form, "CryptUseCheckBox");
            setText(form, "CompressPasswordEdit", "typed");
            form.ControlAs<QComboBox>("GeneralActionComboBox")->setCurrentIndex(2);
            closeDialog(form);
        });
        EXPECT_FALSE(result);
        EXPECT_FALSE(harness_.leftOpen);
        EXPECT_FALSE(task.Editing);
        // Reset Now is not taken back by Cancel. The exports still agree below, so the flag is not
        // among the values they compare.
        EXPECT_FALSE(task.ErrorFlag);
        ASSERT_TRUE(task.SaveToRegistry(key));
        EXPECT_EQ(ExportKey(key), before);
    }
}

// Three openings in a row: OK on the log page stores it, Cancel on another page does not, and a
// reset leads back to the first page.
TEST_F(TaskPropForm, RememberedPage)
{
    TTask task;
    MakeValidTask(task);
    // No page has this index, so a callback that never ran cannot pass for one that opened a page.
    int opened = -1;
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        form.SelectPage(tpLog);
        form.OkButton()->click();
    }));
    EXPECT_EQ(RememberedTaskPropPage(), tpLog);

    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        opened = form.PageControl()->currentIndex();
        form.SelectPage(tpPower);
        form.reject();
    });
    EXPECT_EQ(opened, tpLog);
    // Closed on tpPower with reject, yet the stored page is still the one from the last OK.
    EXPECT_EQ(RememberedTaskPropPage(), tpLog);

    ResetRememberedTaskPropPage();
    harness_.Edit(task, [&](TTaskPropertiesForm& form) { opened = form.SelectedPageIndex(); });
    EXPECT_EQ(opened, tpGeneral);
}

TEST_F(TaskPropForm, CheckStateReachesTheControls)
{
    // These stand in for blank custom settings further down. They are global, so the last line of
    // the test puts the defaults back.
    GlobalSettings().EmailSmtpServer = "smtp.example.org";
    GlobalSettings().EmailSmtpServerPort = 587;
    TTask task;
    MakeValidTask(task);
    task.ErrorFlag = true;
    task.ErrorTime = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);
    // Starts with custom event alerts, so that the background is solid first and the later click
    // on the default button changes it visibly.
    task.EventAlertsUseDefault = false;
    task.SmtpServerPort = 0;  // blank: custom settings take the default port
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        // The opening ran the rules once.
        auto* panel = control<QWidget>(form, "ErrorFlagPanel");
        EXPECT_EQ(panel->palette().color(QPalette::Window), QColor(255, 0, 0));
        EXPECT_TRUE(control<QLabel>(form, "ErrorFlagErrorStrLabel")->text().startsWith("ERROR! "));
        EXPECT_TRUE(control<QWidget>(form, "ErrorFlagResetNowButton")->isEnabled());

        // A click on a listed control runs them again.
        control<QAbstractButton>(form, "CompressUseCheckBox")->click();
        EXPECT_TRUE(control<QWidget>(form, "CompressPasswordEdit")->isEnabled());
        // Taken from the application palette instead of fixed colours, so the test holds under any
        // style. face is expected on a disabled box, window on an enabled one.
        const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
        const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Base);
        EXPECT_EQ(control<QWidget>(form, "CompressPasswordEdit")->palette().color(QPalette::Base), window);

        control<QAbstractButton>(form, "EmailUseDefaultRadioButton")->click();
        auto* server = control<QLineEdit>(form, "EmailSMTPServerEdit");
        EXPECT_FALSE(server->isEnabled());
        EXPECT_EQ(server->palette().color(QPalette::Base), face);
        // Emptied while disabled, so that the switch to custom settings finds a blank to fill from
        // the global ones. The port is blank already, as the task stores 0, and becomes 587 in the
        // same way.
        server->clear();
        EXPECT_EQ(control<QScrollArea>(form, "EventsScrollBox")->viewport()->palette().brush(QPalette::Window).style(),
                  Qt::SolidPattern);

        control<QAbstractButton>(form, "EmailUseCustomRadioButton")->click();
        EXPECT_TRUE(server->isEnabled());
        EXPECT_EQ(server->text(), "smtp.example.org");
        // The up-down's name finds the number box of its edit.
        EXPECT_EQ(form.Control("EmailSMTPPortUpDown"), form.Control("EmailSMTPPortEdit"));
        EXPECT_EQ(control<QSpinBox>(form, "EmailSMTPPortEdit")->value(), 587);

        control<QAbstractButton>(form, "EventsUseDefaultRadioButton")->click();
        // Read from the viewport, because that is the widget a scroll area paints its background
        // on.
        EXPECT_EQ(control<QScrollArea>(form, "EventsScrollBox")->viewport()->palette().brush(QPalette::Window).style(),
                  Qt::DiagCrossPattern);
        EXPECT_FALSE(control<QWidget>(form, "EventsComboBox")->isEnabled());

        // A stored number beyond the box's range widens it and stays.
        auto* port = control<QSpinBox>(form, "EmailSMTPPortEdit");
        // QSpinBox::setValue alone would cut the number to the box's maximum, and OK would then
        // store a value the user never chose.
        SetSpinValue(port, 70000);
        EXPECT_EQ(port->value(), 70000);

        // Reset Now, as the error page does it.
        task.ErrorFlag = false;
        // The flag was changed in the task, not by a click on a control, so nothing has run the
        // rules yet.
        form.CheckState();
        EXPECT_EQ(control<QLabel>(form, "ErrorFlagErrorStrLabel")->text(), "No error");
        EXPECT_EQ(panel->palette().color(QPalette::Window), face);
        EXPECT_FALSE(control<QWidget>(form, "ErrorFlagResetNowButton")->isEnabled());

        // A handler's exception ends in an error box, not in the modal loop.
        harness_.boxes->shown.clear();
        // Qt does not support exceptions that pass through its event loop, so handlers go through
        // RunHandler, which shows what() as the text of the box.
        form.RunHandler([] { throw std::runtime_error("broken handler"); });
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        EXPECT_EQ(harness_.boxes->shown[0].text, "broken handler");
    });
    // Assigning a fresh object drops the mail server and the port for the tests that follow.
    GlobalSettings() = TGlobalSettings();
}

// Looks at the widget and then at its parents until one carries the property, so a control without
// its own topic takes that of its page or form. An empty but set keyword also ends the search.
// With none set, or a null widget, the result is an empty string.
QString helpKeywordOf(QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (const QVariant keyword = widget->property(kHelpKeywordProperty); keyword.isValid())
            return keyword.toString();
    return {};
}

TEST_F(TaskPropForm, HelpPressesF1OnTheFocusedControl)
{
    TTask task;
    MakeValidTask(task);
    fwtest::F1Recorder recorder;
    // Installed on the application, the filter sees the key event of each widget, so the recorder
    // learns where F1 really arrives.
    qApp->installEventFilter(&recorder);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        form.ShowPageAndFocus(tpSource, "SourceFolderEdit");
        QWidget* focused = form.focusWidget();
        EXPECT_EQ(focused, form.Control("SourceFolderEdit"));
        form.HelpButtonClick();
        // Lets a key press that was posted rather than sent arrive before the recorder is read.
        QCoreApplication::processEvents();
        ASSERT_FALSE(recorder.targets.empty());
        // The first target counts: a key event that a control does not accept goes on to its
        // parents, and these may be recorded after it.
        EXPECT_EQ(recorder.targets.front(), focused);
        EXPECT_EQ(helpKeywordOf(form.Control("SourceFolderEdit")), "/files/task.source.html");
        EXPECT_EQ(helpKeywordOf(form.Control("CompressUseCheckBox")), "/files/taskproperties.html");
    });
    qApp->removeEventFilter(&recorder);
}

// The dialog's picture for the documentation; runs only when
// FW_SHEET_SCREENSHOTS names a folder.
TEST_F(TaskPropForm, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An unset and an empty variable both skip the test; with an empty one the pictures would land
    // in the working folder.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    TTask task;
    MakeValidTask(task);
    task.Name = "Documents to NAS";
    task.AuthUser = "backup";
    task.AuthPassword = "secret";
    task.SourceFolders.Add("/srv/photos", false);
    task.SourceFolders.Add("/home/alice/Music");
    task.SetHotKey(0xC042);  // Ctrl+Alt+B
    const std::pair<int, const char*> pictures[] = {
        {tpGeneral, "TaskPropertiesForm.png"},
        {tpSource, "TaskPropertiesForm-Source.png"},
        {tpHotKey, "TaskPropertiesForm-HotKey.png"},
    };
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        for (const auto& [page, name] : pictures) {
            form.SelectPage(page);
            // Gives the newly selected page the chance to lay itself out and paint before it is
            // grabbed.
            QCoreApplication::processEvents();
            EXPECT_TRUE(form.grab().save(QString::fromStdString((std::filesystem::path(folder) / name).string())));
        }
    });

    // The folder selection over a small tree of our own.
    fwtest::TempDir tree;
    // create_directories also makes the parents, so "Documents/Projects" gives two levels at once.
    for (const char* sub : {"Documents/Projects", "Documents/Letters", "Music", "Pictures/2024", "Videos"})
        std::filesystem::create_directories(tree / sub);
    FolderTreeSources sources;
    // One made-up drive that points at the temporary tree, so the picture does not show the
    // machine's own drives. The lambda refers to tree, which is declared earlier and so outlives
    // the form.
    sources.drives = [&] { return std::vector<FolderTreeSources::Drive>{{tree.path().string(), "Data"}}; };
    sources.lister = [](const std::string& path, std::error_code& error) {
        return platform::files::listSubfolders(path, error);
    };
    sources.watchMounts = false;
    TFoldersCheckSelectForm select(nullptr, sources);
    select.show();
    // One folder two levels down and one at the top, so the picture shows a selection inside a
    // branch as well as a whole branch.
    select.TransferFileListToTree({(tree / "Documents/Projects").string(), (tree / "Music").string()});
    // Keeps the event loop running for half a second so that the tree can fill before the picture
    // is taken.
    QTest::qWait(500);
    EXPECT_TRUE(select.grab().save(
        QString::fromStdString((std::filesystem::path(folder) / "FoldersCheckSelectForm.png").string())));
}

}  // namespace
