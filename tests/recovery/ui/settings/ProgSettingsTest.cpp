/*
 * Tests the program settings dialog by opening it on a page, working its controls and then
 * checking what has reached the settings block. The usual path is to set fields in the block, open
 * a page, change controls, press OK or Cancel, then read the block and often reopen the sheet.
 * Controls are found by page and number, so the tables of numbers here tie the layout of the pages
 * to the fields they edit. Edits wait in the open pages until OK, while a language choice takes
 * effect at once and survives Cancel. Saving to the registry is a separate step, done by the idle
 * handler after OK has changed the block.
 */
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <cstring>

#include "platform/registry/RegistryKey.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/recovery/ui/settings/SettingsTestSupport.h"

namespace recovery::ui::settings_test {
namespace {

// Reads four bytes at the offset as a little-endian signed number, starting with the highest byte.
// For example 0A 00 00 00 gives 10 and FF FF FF FF gives -1. Bounds are checked by at(), which
// throws if the four bytes run past the end.
std::int32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + static_cast<std::size_t>(i));
    return static_cast<std::int32_t>(value);
}

// Adds nothing to the fixture. Tests that need known values in the block set them themselves,
// unlike those of SettingsRoundTrip.
class SettingsSheet : public SettingsFixture {};

TEST_F(SettingsSheet, EachSettingsCommandOpensTheModalSheetOnItsPage)
{
    struct Case {
        int command;
        int page;
    };
    // Several commands may lead to the same page: 32792, 32798 and 32802 all land on kCommon.
    const Case cases[] = {{32800, pages::kDriveAccess}, {32792, pages::kCommon},     {32798, pages::kCommon},
                          {32802, pages::kCommon},      {32799, pages::kConfirms},   {32829, pages::kSearchFileTypes},
                          {32810, pages::kTemporary},   {32811, pages::kLogging},    {32801, pages::kLanguage}};
    QWidget owner;
    owner.resize(800, 600);
    owner.move(100, 100);
    owner.show();
    owner.activateWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Stays -1 if the sheet never appears, which matches no page, so the comparison after
        // ShowSettings fails.
        int shownPage = -1;
        // The handler has to be registered before ShowSettings is called, and it must end the
        // sheet itself so that the loop can go on to the next command.
        fwtest::whenShown(CProgSettings::kSection, [&](QDialog& shown) {
            auto& sheet = static_cast<CProgSettings&>(shown);
            shownPage = sheet.GetActiveIndex();
            EXPECT_EQ(sheet.windowTitle(), "Settings");
            EXPECT_TRUE(sheet.isModal());
            EXPECT_TRUE(sheet.IsCentred());
            EXPECT_EQ(sheet.SheetControl(pui::kApplyButtonId), nullptr);
            EXPECT_NE(sheet.SheetControl(pui::kHelpButtonId), nullptr);
            EXPECT_EQ(sheet.minimumSize(), sheet.maximumSize());  // not resizable
            EXPECT_EQ(sheet.TabBar()->tabText(sheet.GetActiveIndex()), sheet.GetCurrentPage()->Title());
            sheet.PressCancel();
        });
        app_.ShowSettings(c.command);
        EXPECT_EQ(shownPage, c.page);
    }
}

TEST_F(SettingsSheet, EveryPageHasItsCaptionPictureAndHelpFlag)
{
    struct Case {
        const char* caption;
        int dialog;
        int iconControl;
    };
    // Rows stand in page order, because the loop uses the page index to pick the row. A page added
    // or moved needs the same change here.
    const Case cases[] = {{"Common Settings", 291, 1241}, {"Confirmations", 288, 1241},   {"File Types", 351, 1241},
                          {"Temporary Folder", 293, 1241}, {"Drive Access", 290, 1241},  {"Logging", 292, 1241},
                          {"Interface Language", 287, 1121}};
    CProgSettings& sheet = open(pages::kCommon);
    // Stops the test on a wrong page count, before the loop indexes pages that may not exist.
    ASSERT_EQ(sheet.PageCount(), pages::kCount);
    for (int index = 0; index < pages::kCount; ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.caption);
        // Brings the page to the front first, since the last check in the loop reads the geometry
        // of the current page.
        page(index);
        auto& made = *static_cast<CProgSettingsPage*>(sheet.Page(index));
        EXPECT_EQ(made.Title(), c.caption);
        EXPECT_EQ(sheet.TabBar()->tabText(index), c.caption);
        EXPECT_EQ(made.objectName(), QString::number(c.dialog));
        EXPECT_TRUE(made.Flags() & pui::PSP_HASHELP);
        auto* icon = control<QLabel>(index, c.iconControl);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->pixmap().size(), QSize(48, 48));
        // The icon's top left corner is mapped into sheet coordinates, so a picture placed outside
        // the page area is caught. Its other corners are not compared.
        EXPECT_TRUE(sheet.GetCurrentPage()->geometry().contains(icon->mapTo(&sheet, QPoint(0, 0))));
    }
}

// A field of the block, the control that edits it and a new value.
struct IntRow {
    int page;
    int control;
    SettingsInt field;
    // Byte position of the field in block().Bytes(), which pins the stored layout as well as the
    // value.
    std::size_t offset;
    // Value the SettingsRoundTrip constructor puts into the block.
    std::int32_t before;
    // Must differ from the value before, or a control that writes nothing would still pass.
    std::int32_t after;
};
// Control numbers are unique only within a page: 1112 is the splash box on kCommon and the log
// file box on kLogging. Order matters too. SaveLogInFile has to come before ClearLogOnStart,
// because box 1124 is disabled while logging to a file is off and click() does nothing on a
// disabled box. The earlier row leaves SaveLogInFile at 1, so the later one can be clicked.
const IntRow kIntRows[] = {
    {pages::kCommon, 1112, SettingsInt::ShowSplash, 76, 1, 0},
    {pages::kCommon, 316, SettingsInt::UpdateCheckIntervalDays, 128, 30, 45},
    {pages::kConfirms, 1116, SettingsInt::ConfirmExit, 84, 1, 0},
    {pages::kConfirms, 1113, SettingsInt::ConfirmScanAbort, 88, 1, 0},
    {pages::kConfirms, 1114, SettingsInt::ConfirmRecoveryAbort, 92, 1, 0},
    {pages::kConfirms, 1115, SettingsInt::ConfirmOverwrite, 96, 1, 0},
    {pages::kConfirms, 1126, SettingsInt::NoTryOpenWarning, 100, 0, 1},
    {pages::kDriveAccess, 1146, SettingsInt::ReadRetries, 176, 10, 1000000},
    {pages::kDriveAccess, 1118, SettingsInt::RetryPauseMs, 180, 0, 250},
    {pages::kLogging, 1112, SettingsInt::SaveLogInFile, 112, 0, 1},
    {pages::kLogging, 1124, SettingsInt::ClearLogOnStart, 116, 1, 0},
    {pages::kLogging, 1125, SettingsInt::LogToDebugOutput, 120, 1, 0},
    {pages::kLogging, 1147, SettingsInt::MaxLogSizeKb, 124, 10240, 1},
};

class SettingsRoundTrip : public SettingsFixture {
protected:
    // Puts the block into a known state before a sheet is opened. The temporary folder is set to
    // the system one, so the Temporary Folder page opens with the system choice selected.
    SettingsRoundTrip()
    {
        for (const IntRow& row : kIntRows) block().Set(row.field, row.before);
        block().SetText(SettingsText::LogFileName, "Fernwright Pro.log");
        block().SetText(SettingsText::CustomTempFolder, systemTemp_.string());
    }

    // Edits the control as the row asks. A click toggles a box, so it is sent only when the state
    // differs from the wanted one; a spin box takes the number directly. Any other kind of
    // control, or none, is reported as a failure.
    void change(const IntRow& row)
    {
        QWidget* widget = control(row.page, row.control);
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            if (box->isChecked() != (row.after != 0)) box->click();
        } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            spin->setValue(row.after);
        } else {
            ADD_FAILURE() << "control " << row.control << " is neither a check box nor a spin box";
        }
    }

    // Reads the control back as a number, with a box giving 1 or 0. The result -99 for another
    // kind of control occurs in no row, so the caller's comparison fails.
    std::int32_t shown(const IntRow& row)
    {
        QWidget* widget = control(row.page, row.control);
        if (auto* box = qobject_cast<QCheckBox*>(widget)) return box->isChecked() ? 1 : 0;
        if (auto* spin = qobject_cast<QSpinBox*>(widget)) return spin->value();
        return -99;
    }
};

TEST_F(SettingsRoundTrip, OKWritesEachFieldAndReopeningShowsIt)
{
    for (const IntRow& row : kIntRows) {
        SCOPED_TRACE(row.control);
        // Resets just this row's field. Fields of earlier rows keep their new values, which the
        // log rows rely on.
        block().Set(row.field, row.before);
        open(row.page);
        EXPECT_EQ(shown(row), row.before);
        change(row);
        sheet_->PressOk();
        ASSERT_TRUE(sheet_->HasEnded());
        EXPECT_EQ(block().Get(row.field), row.after);
        // Checks the raw bytes besides the accessor, since Get and Set could agree on a wrong
        // position. For MaxLogSizeKb the bytes from 124 on must read 01 00 00 00, which is 1.
        EXPECT_EQ(wordAt(block().Bytes(), row.offset), row.after);
        // A new sheet has to load its controls from the block, so this shows that the value can be
        // read back as well as written.
        open(row.page);
        EXPECT_EQ(shown(row), row.after);
        sheet_->PressCancel();
    }

    open(pages::kLogging);
    // The file name edit depends on this box, so it is ticked before the name is typed.
    control<QCheckBox>(pages::kLogging, 1112)->setChecked(true);
    control<QLineEdit>(pages::kLogging, 1062)->setText("run/recovery.log");
    sheet_->PressOk();
    EXPECT_EQ(block().GetText(SettingsText::LogFileName), "run/recovery.log");
    open(pages::kLogging);
    EXPECT_EQ(control<QLineEdit>(pages::kLogging, 1062)->text(), "run/recovery.log");
}

TEST_F(SettingsRoundTrip, CancelLeavesEveryByteOfTheBlockAsItWas)
{
    // A copy of the whole block, so a stray write to a field that no row names is noticed too.
    const std::vector<std::uint8_t> before = block().Bytes();
    open(pages::kCommon);
    for (const IntRow& row : kIntRows) {
        page(row.page);
        change(row);
    }
    page(pages::kTemporary);
    // Switches to the custom folder, types one and switches back, so both radio buttons and the
    // edit have been used before Cancel.
    control<QRadioButton>(pages::kTemporary, 1085)->click();
    control<QLineEdit>(pages::kTemporary, 1148)->setText("/srv/scratch");
    control<QRadioButton>(pages::kTemporary, 1122)->click();
    page(pages::kLogging);
    // The rows above left this box ticked. The first click clears it and disables the name edit,
    // the second ticks it again, so Cancel also follows a change of the dependent controls.
    control<QCheckBox>(pages::kLogging, 1112)->click();
    control<QLineEdit>(pages::kLogging, 1062)->setText("other.log");
    control<QCheckBox>(pages::kLogging, 1112)->click();
    sheet_->PressCancel();
    EXPECT_TRUE(sheet_->HasEnded());
    EXPECT_TRUE(block().Bytes() == before);
}

// A page takes its values from the block when it is opened and writes them back on OK. ReadRetries
// keeps the 7 because its page was never shown; had that page been applied, the 10 from the
// constructor would have come back.
TEST_F(SettingsRoundTrip, APageNeverOpenedIsNotAppliedAndAnOpenedOneWritesItsCopy)
{
    open(pages::kCommon);
    // Changed underneath while the sheet is open.
    block().Set(SettingsInt::ReadRetries, 7);
    // The Common page has already loaded 1, so OK overwrites this 0.
    block().Set(SettingsInt::ShowSplash, 0);
    sheet_->PressOk();
    EXPECT_EQ(block().Get(SettingsInt::ReadRetries), 7);
    // The opened page wrote what it loaded.
    EXPECT_EQ(block().Get(SettingsInt::ShowSplash), 1);
}

// One field holds both the switch and the interval: -1 means off, and 0 or more is the number of
// days with the check on.
TEST_F(SettingsSheet, TheUpdateCheckTurnedOffStoresMinusOneAndReopensOff)
{
    block().Set(SettingsInt::UpdateCheckIntervalDays, 30);
    open(pages::kCommon);
    EXPECT_TRUE(control<QCheckBox>(pages::kCommon, 1158)->isChecked());
    control<QCheckBox>(pages::kCommon, 1158)->click();
    sheet_->PressOk();
    EXPECT_EQ(block().Get(SettingsInt::UpdateCheckIntervalDays), -1);

    open(pages::kCommon);
    EXPECT_FALSE(control<QCheckBox>(pages::kCommon, 1158)->isChecked());
    // The spin box shows the stored -1 itself, which is why its range has to start at -1.
    EXPECT_EQ(control<QSpinBox>(pages::kCommon, 316)->value(), -1);
    // Back on with an interval of 0 days: 0 counts as on.
    control<QCheckBox>(pages::kCommon, 1158)->click();
    // Zero is the edge next to the off value. A test for "greater than 0" in the page would reopen
    // with the box cleared.
    control<QSpinBox>(pages::kCommon, 316)->setValue(0);
    sheet_->PressOk();
    EXPECT_EQ(block().Get(SettingsInt::UpdateCheckIntervalDays), 0);
    open(pages::kCommon);
    EXPECT_TRUE(control<QCheckBox>(pages::kCommon, 1158)->isChecked());
}

// Checks the limits of each spin box and that emptying its text does not lose the number. The
// maximum is set first, so the value expected afterwards is known.
TEST_F(SettingsSheet, SpinBoxesHoldOnlyNumbersOfTheirRange)
{
    struct Case {
        int page;
        int id;
        int minimum;
        int maximum;
    };
    const Case cases[] = {{pages::kCommon, 316, -1, 32767},
                          {pages::kDriveAccess, 1146, 0, 1000000},
                          {pages::kDriveAccess, 1118, 0, 1000000},
                          {pages::kLogging, 1147, 1, 102400}};
    open(pages::kCommon);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        page(c.page);
        auto* spin = control<QSpinBox>(c.page, c.id);
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->minimum(), c.minimum);
        EXPECT_EQ(spin->maximum(), c.maximum);
        spin->setValue(c.maximum);
        // Emptied and left: it shows its number again.
        spin->setFocus();
        spin->findChild<QLineEdit*>()->clear();
        spin->findChild<QLineEdit*>()->setFocus();
        // The signal is raised by hand, so the end of editing does not depend on the window really
        // having the focus.
        emit spin->findChild<QLineEdit*>()->editingFinished();
        EXPECT_EQ(spin->value(), c.maximum);
    }
    sheet_->PressOk();
    EXPECT_TRUE(sheet_->HasEnded());
    // The largest log size also passes through OK without being cut.
    EXPECT_EQ(block().Get(SettingsInt::MaxLogSizeKb), 102400);
}

TEST_F(SettingsSheet, LogFileControlsFollowSaveLogInFile)
{
    block().Set(SettingsInt::SaveLogInFile, 0);
    open(pages::kLogging);
    // The name edit, the clear box, the size box and their three labels. All are checked in both
    // directions, since enabling and disabling could go wrong separately.
    const int dependent[] = {1062, 1124, 1147, 4242, 4243, 4244};
    for (const int id : dependent) EXPECT_FALSE(control(pages::kLogging, id)->isEnabled()) << id;
    // Logging to the debug output does not need a file, so its box stays usable.
    EXPECT_TRUE(control(pages::kLogging, 1125)->isEnabled());
    control<QCheckBox>(pages::kLogging, 1112)->click();
    for (const int id : dependent) EXPECT_TRUE(control(pages::kLogging, id)->isEnabled()) << id;
    control<QCheckBox>(pages::kLogging, 1112)->click();
    for (const int id : dependent) EXPECT_FALSE(control(pages::kLogging, id)->isEnabled()) << id;
}

TEST_F(SettingsSheet, TheTemporaryFolderChoiceFollowsTheStoredFolder)
{
    struct Case {
        std::string stored;
        bool custom;
    };
    const std::string system = systemTemp_.string();
    // The page compares the stored folder with the system one. A trailing slash makes no
    // difference, but a folder below the system one counts as custom.
    const Case cases[] = {{system, false}, {system + "/", false}, {"/srv/scratch", true}, {system + "/sub", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        block().SetText(SettingsText::CustomTempFolder, c.stored);
        // Stores the opposite of the expected choice, so a page that trusted the flag would fail
        // in every case.
        block().Set(SettingsInt::UseCustomTempFolder, c.custom ? 0 : 1);  // what was stored does not count
        open(pages::kTemporary);
        EXPECT_EQ(control<QRadioButton>(pages::kTemporary, 1085)->isChecked(), c.custom);
        EXPECT_EQ(control<QRadioButton>(pages::kTemporary, 1122)->isChecked(), !c.custom);
        EXPECT_EQ(control(pages::kTemporary, 1148)->isEnabled(), c.custom);
        EXPECT_EQ(control(pages::kTemporary, 1034)->isEnabled(), c.custom);
        // The edit shows the stored text unchanged, including a trailing slash.
        EXPECT_EQ(control<QLineEdit>(pages::kTemporary, 1148)->text().toStdString(), c.stored);
        sheet_->PressCancel();
    }
}

TEST_F(SettingsSheet, OKStoresTheChoiceAndTheSystemChoiceTheSystemFolder)
{
    block().SetText(SettingsText::CustomTempFolder, systemTemp_.string());
    open(pages::kTemporary);
    control<QRadioButton>(pages::kTemporary, 1085)->click();
    EXPECT_TRUE(control(pages::kTemporary, 1148)->isEnabled());
    // A folder that does not exist is taken as typed.
    control<QLineEdit>(pages::kTemporary, 1148)->setText("/no/such/folder");
    sheet_->PressOk();
    EXPECT_EQ(block().Get(SettingsInt::UseCustomTempFolder), 1);
    EXPECT_EQ(block().GetText(SettingsText::CustomTempFolder), "/no/such/folder");

    open(pages::kTemporary);
    // This text must be lost: the system button is chosen next, and OK then stores the system
    // folder in place of what the edit holds.
    control<QLineEdit>(pages::kTemporary, 1148)->setText("/srv/other");
    control<QRadioButton>(pages::kTemporary, 1122)->click();
    EXPECT_FALSE(control(pages::kTemporary, 1148)->isEnabled());
    sheet_->PressOk();
    EXPECT_EQ(block().Get(SettingsInt::UseCustomTempFolder), 0);
    EXPECT_EQ(block().GetText(SettingsText::CustomTempFolder), systemTemp_.string());
}

TEST_F(SettingsSheet, BrowsePutsTheChosenFolderIntoTheEdit)
{
    block().SetText(SettingsText::CustomTempFolder, "/srv/scratch");
    open(pages::kTemporary);
    auto* edit = control<QLineEdit>(pages::kTemporary, 1148);
    // Answers are used in order. The empty one stands for a folder prompt that was cancelled,
    // which must leave the edit as it was.
    prompt_->QueueFolder(std::nullopt);
    prompt_->QueueFolder("/mnt/big/tmp");
    control<QPushButton>(pages::kTemporary, 1034)->click();
    EXPECT_EQ(edit->text(), "/srv/scratch");
    control<QPushButton>(pages::kTemporary, 1034)->click();
    EXPECT_EQ(edit->text(), "/mnt/big/tmp");
    const std::vector<FolderRequest> requests = prompt_->FolderRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The prompt starts at the folder now in the edit. The cancelled request is recorded as well,
    // hence two requests for two clicks.
    EXPECT_EQ(requests[0], (FolderRequest{"Select New Temporary Folder", "/srv/scratch"}));
    // Nothing reaches the block before OK.
    EXPECT_EQ(block().GetText(SettingsText::CustomTempFolder), "/srv/scratch");
    sheet_->PressOk();
    EXPECT_EQ(block().GetText(SettingsText::CustomTempFolder), "/mnt/big/tmp");
}

// OK changes only the block in memory. The idle handler compares the checksums, saves when they
// differ and so brings them back together.
TEST_F(SettingsSheet, OKChangesTheChecksumAndTheIdleHandlerSavesTheBlockOnce)
{
    ASSERT_TRUE(block().Save());
    block().Set(SettingsInt::ReadRetries, 10);
    // Saves the value 10 first, so that the stored checksum matches the block and only the edit
    // below can make them differ.
    app_.OnIdle();
    const std::uint32_t saved = block().StoredChecksum();
    open(pages::kDriveAccess);
    control<QSpinBox>(pages::kDriveAccess, 1146)->setValue(3);
    sheet_->PressOk();
    EXPECT_NE(block().ComputeChecksum(), saved);

    app_.OnIdle();
    EXPECT_EQ(block().StoredChecksum(), block().ComputeChecksum());
    {
        // A second block loaded from the registry shows that the 3 was really saved and not just
        // held in memory.
        ProgramSettingsBlock stored;
        ASSERT_TRUE(stored.Load());
        EXPECT_EQ(stored.Get(SettingsInt::ReadRetries), 3);
    }
    // Once: with nothing changed, the next idle pass writes nothing.
    platform::registry::RegistryKey key;
    ASSERT_TRUE(key.openKey(kProgramRegistryKey, false));
    // The value is removed so that a further save would show by its return. Comparing contents
    // could not tell a repeated write from none.
    ASSERT_TRUE(key.deleteValue(ProgramSettingsBlock::kValueName));
    app_.OnIdle();
    EXPECT_FALSE(key.valueExists(ProgramSettingsBlock::kValueName));
}

TEST_F(SettingsSheet, OKSavesTheSearchFlagsOfTheFileTypesAndCancelDoesNot)
{
    CFileTypeDB& types = computer_.FileTypes();
    open(pages::kSearchFileTypes);
    auto* tree = control<QTreeWidget>(pages::kSearchFileTypes, 1042);
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->topLevelItemCount(), 0);
    QTreeWidgetItem* item = tree->topLevelItem(0)->child(0);
    ASSERT_NE(item, nullptr);
    CFileType* type = CFileTypeTreeView::TypeOf(item);
    ASSERT_NE(type, nullptr);
    // Later lookups go by this number, so they ask the database itself and do not rely on the
    // object behind an item of a closed sheet.
    const std::int32_t id = type->TypeId();
    // The type has to start out kept, otherwise clearing its box would change nothing and both
    // halves would prove nothing.
    ASSERT_TRUE(type->KeepFinds());
    item->setCheckState(0, Qt::Unchecked);
    sheet_->PressCancel();
    EXPECT_TRUE(types.FindById(id)->KeepFinds());
    {
        // A separate database loaded afresh shows what was stored, while the check above covers
        // the one in memory.
        CFileTypeDB fresh;
        ASSERT_TRUE(fresh.LoadFileTypes());
        EXPECT_TRUE(fresh.FindById(id)->KeepFinds());
    }

    open(pages::kSearchFileTypes);
    // The sheet has been opened anew, so the tree and its item are fetched again.
    tree = control<QTreeWidget>(pages::kSearchFileTypes, 1042);
    item = tree->topLevelItem(0)->child(0);
    EXPECT_EQ(item->checkState(0), Qt::Checked);
    item->setCheckState(0, Qt::Unchecked);
    sheet_->PressOk();
    EXPECT_FALSE(types.FindById(id)->KeepFinds());
    // With OK, the cleared flag has to be in memory and in the stored types, without waiting for
    // the idle handler.
    CFileTypeDB fresh;
    ASSERT_TRUE(fresh.LoadFileTypes());
    EXPECT_FALSE(fresh.FindById(id)->KeepFinds());
}

TEST_F(SettingsSheet, TheTryOpenLinkHelpAndTheHelpKeyReachTheHelpDestination)
{
    CProgSettings& sheet = open(pages::kConfirms);
    auto* link = control<QLabel>(pages::kConfirms, 1160);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), "Read more about the 'Try to open' feature in Help.");
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(help_->calls, (std::vector<std::string>{"topic files/tryopen.html"}));
    // The topic goes to the help destination alone and nothing is asked of the shell.
    EXPECT_TRUE(shell_->requests.empty());

    static_cast<QPushButton*>(sheet.SheetControl(pui::kHelpButtonId))->click();
    sheet.activateWindow();
    // focusWidget() returns null without an active window, and the F1 key would then have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    control(pages::kConfirms, 1116)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    // The button and F1 each add one request for the contents, after the topic opened by the link.
    EXPECT_EQ(help_->calls, (std::vector<std::string>{"topic files/tryopen.html", "contents", "contents"}));
    EXPECT_FALSE(sheet.HasEnded());
}

TEST_F(SettingsSheet, TextsAreTheProgramsOwn)
{
    open(pages::kConfirms);
    // The space at the end belongs to the text and must stay, as it does in the hint below.
    EXPECT_EQ(control<QCheckBox>(pages::kConfirms, 1126)->text(), "Do not show warning message in \"Try to open\" ");
    page(pages::kSearchFileTypes);
    const auto labels = sheet_->Page(pages::kSearchFileTypes)->findChildren<QLabel*>();
    bool hint = false;
    // Looks through all labels of the page and matches the end of the text, so the test needs no
    // control number for the hint.
    for (const QLabel* label : labels) hint = hint || label->text().endsWith("ever been on your computer. ");
    EXPECT_TRUE(hint);
    page(pages::kLogging);
    EXPECT_EQ(control<QLabel>(pages::kLogging, 4242)->text(), "Log file name:");
    EXPECT_EQ(control<QLabel>(pages::kLogging, 4243)->text(), "KB");
    EXPECT_EQ(control<QLabel>(pages::kLogging, 4244)->text(), "Maximum log file size:");
}

// Two languages; the second names the sheet and one confirmation otherwise.
class SettingsLanguages : public SettingsFixture {
protected:
    // Key 0 names the sheet and 1116 is the control number of the exit box. The two sections are
    // spelled differently, and both spellings are needed for the texts to be found. The byte E4 is
    // a single-byte a-umlaut, which the sheet has to show as the character U+00E4.
    SettingsLanguages()
        : SettingsFixture({{"English", "[ProgramSettings]\n0=Settings\n[ProgrammSettings.Confirms]\n"
                                       "1116=Confirm application shutdown\n"},
                           {"Deutsch", "[ProgramSettings]\n0=Einstellungen\n[ProgrammSettings.Confirms]\n"
                                       "1116=Beenden best\xE4tigen\n"}})
    {
        app_.Languages().SelectLanguageByName("English");
        block().Set(SettingsInt::LanguageIndex, englishIndex());
    }

    // Finds the position by name, so the tests do not depend on the order of the list. A name that
    // is missing gives the size of the list, which is no valid index.
    int indexOf(const std::string& name)
    {
        const auto& list = app_.Languages().LanguageList();
        return static_cast<int>(std::find(list.begin(), list.end(), name) - list.begin());
    }
    int englishIndex() { return indexOf("English"); }
    int germanIndex() { return indexOf("Deutsch"); }
};

TEST_F(SettingsLanguages, ChoosingALanguageTranslatesTheOpenSheetAtOnceAndCancelKeepsIt)
{
    ASSERT_EQ(app_.Languages().LanguageList().size(), 2u);
    CProgSettings& sheet = open(pages::kConfirms);
    // This box is on a page that is no longer in front when the language changes. Keeping the
    // pointer shows that pages already made are translated too.
    auto* shutdown = control<QCheckBox>(pages::kConfirms, 1116);
    EXPECT_EQ(shutdown->text(), "Confirm application shutdown");

    page(pages::kLanguage);
    auto* combo = control<QComboBox>(pages::kLanguage, 1045);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), englishIndex());
    // Taken before the choice, because the combo box writes the language to the block at once,
    // without OK.
    const std::vector<std::uint8_t> before = block().Bytes();
    combo->setCurrentIndex(germanIndex());
    EXPECT_EQ(block().Get(SettingsInt::LanguageIndex), germanIndex());
    EXPECT_EQ(sheet.windowTitle(), "Einstellungen");
    EXPECT_EQ(shutdown->text(), "Beenden best\u00e4tigen");

    sheet.PressCancel();
    // Cancel does not bring back the old language, either in the block or in the program.
    EXPECT_EQ(block().Get(SettingsInt::LanguageIndex), germanIndex());
    EXPECT_EQ(app_.Languages().CurrentLanguageName(), "Deutsch");
    // Nothing but the language changed.
    std::vector<std::uint8_t> after = block().Bytes();
    // Puts the old language index, four bytes at 48, back into the copy. With the checksum
    // restored as well, any remaining difference is an unwanted write.
    std::memcpy(after.data() + 48, before.data() + 48, 4);
    std::memcpy(after.data(), before.data(), 4);  // the checksum
    EXPECT_TRUE(after == before);

    open(pages::kLanguage);
    EXPECT_EQ(control<QComboBox>(pages::kLanguage, 1045)->currentIndex(), germanIndex());
}

}  // namespace
}  // namespace recovery::ui::settings_test
