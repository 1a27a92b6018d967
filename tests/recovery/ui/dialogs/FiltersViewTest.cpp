// The "Filters" sheet over a computer's live filter and its real file-type
// database: what each click and OK store, the dates kept exactly, the file
// type choice and tree, and the explore view over the FAT16 fixture at its
// next fill. Pictures of both pages when FW_SHEET_SCREENSHOTS names a folder.

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <cstdlib>
#include <map>

#include "platform/registry/RegistryKey.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/dialogs/FiltersView.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/frame/FrameSeams.h"
#include "tests/recovery/ui/ModeTestSupport.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/recovery/ui/explore/PaneTestSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;
// All 64 bits set stands for a date range without an end. The pickers show it as their maximum,
// and a picker left at or moved to that maximum is stored as this value again.
constexpr std::uint64_t kNoEnd = ~std::uint64_t{0};

// Reads a 32-bit little-endian word straight from the filter's record, so a test sees what was
// stored at an offset without going through the accessors. The caller must pass an offset that
// leaves four bytes in the record.
std::int32_t wordAt(const FilterSettings& filter, std::size_t offset)
{
    return loadLe<std::int32_t>(filter.Record().data() + offset);
}

// FILETIME of a UTC date and time.
std::uint64_t fileTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    // Qt counts milliseconds from 1970 and FILETIME counts steps of 100 ns from 1601. The sum adds
    // the 11,644,473,600 seconds between the two and 10,000 steps make a millisecond, so the start
    // of 1970 becomes 116,444,736,000,000,000.
    const QDateTime value(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
    return static_cast<std::uint64_t>(value.toMSecsSinceEpoch() + 11'644'473'600'000) * 10'000;
}

// Every value under a key of the program, by name.
std::map<std::string, std::vector<std::uint8_t>> storedValues(const std::string& key)
{
    // The map orders the values by name, so two snapshots compare equal whatever order the
    // registry lists them in. A key that cannot be opened gives an empty map, and a value that
    // cannot be read as binary is left out.
    std::map<std::string, std::vector<std::uint8_t>> values;
    platform::registry::RegistryKey reg;
    if (!reg.openKey("\\" + std::string(kProgramRegistryKey) + "\\" + key, false)) return values;
    for (const std::string& name : reg.getValueNames())
        if (auto bytes = reg.readBinary(name)) values[name] = *bytes;
    return values;
}

class FiltersViewTest : public fwtest::RecoveryDialogTest {
protected:
    FiltersViewTest()
    {
        // The types are loaded before a sheet is opened, since the tree on the File Types page is
        // made from them.
        computer->FileTypes().LoadFileTypes();
        app->SetHelpDestination(help);
    }
    // The sheet works on the computer owned by the base class, so it is destroyed here, while that
    // computer still exists.
    ~FiltersViewTest() override { sheet.reset(); }

    FilterSettings& filter() { return computer->Filter(); }

    // The sheet shown (not modal) on its first page.
    CFiltersView& open()
    {
        // A sheet left from an earlier call is destroyed by this assignment, after the new one is
        // built. References and control pointers taken from the old sheet are then dangling, so
        // tests with several rounds fetch their controls again after each open().
        sheet = std::make_unique<CFiltersView>(*computer, "Filters", 0, nullptr);
        sheet->show();
        QApplication::processEvents();
        return *sheet;
    }

    // Finds a control by its number, which is its object name, on the given page. open() must have
    // been called. A missing control, or one of another widget class, fails the test with its
    // number and page and comes back as null.
    template <class Widget = QWidget>
    Widget* control(int page, int id)
    {
        // Showing a page is not neutral: OK saves the ticks of the file types only once their page
        // has been shown, so a test that must not trigger this asks for controls of page 0 only.
        if (page != sheet->GetActiveIndex()) {
            EXPECT_TRUE(sheet->SetActivePage(page));
        }
        auto* widget = sheet->Page(page)->findChild<Widget*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << "control " << id << " on page " << page;
        return widget;
    }

    // Both pickers are on the General page: 1066 holds the start of the date range and 1067 its
    // end.
    QDateTimeEdit* picker(int id) { return control<QDateTimeEdit>(0, id); }

    std::shared_ptr<test_support::RecordingHelpDestination> help =
        std::make_shared<test_support::RecordingHelpDestination>();
    std::unique_ptr<CFiltersView> sheet;
};

TEST_F(FiltersViewTest, TheSheetHasTwoPagesWithTheirControlsAndItsOwnButtons)
{
    CFiltersView& shown = open();
    EXPECT_EQ(shown.windowTitle(), "Filters");
    ASSERT_EQ(shown.PageCount(), 2);
    // Each row gives a page's title, its dialog number, the controls it must have and those among
    // them that must start disabled. Controls outside the last list are only required to exist.
    const struct {
        const char* title;
        int dialog;
        std::vector<int> controls;
        std::vector<int> disabled;
    } pages[] = {
        {"General", 298, {1090, 1112, 1128, 1153, 1127, 1066, 1067, 1114, 316, 1045, 1234}, {1112, 316, 1045, 1234}},
        {"File Types", 299, {1122, 1085, 1086, 1152, 1224}, {1224}},
    };
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(pages[index].title);
        ASSERT_TRUE(shown.SetActivePage(index));
        EXPECT_EQ(shown.Page(index)->Title(), pages[index].title);
        EXPECT_EQ(shown.Page(index)->objectName(), QString::number(pages[index].dialog));
        EXPECT_TRUE(shown.Page(index)->Flags() & pui::PSP_HASHELP);
        for (int id : pages[index].controls) {
            QWidget* widget = control(index, id);
            if (!widget) continue;
            const bool disabled = std::ranges::count(pages[index].disabled, id) > 0;
            if (disabled) {
                EXPECT_FALSE(widget->isEnabled()) << id;
            }
        }
    }
    EXPECT_EQ(control<QCheckBox>(0, 1128)->text(), "Show folders and files filtered by wildcards:");
    EXPECT_EQ(control<QRadioButton>(1, 1085)->text(), "Show only known file types");
    EXPECT_EQ(shown.SheetControl(pui::kApplyButtonId), nullptr);
    EXPECT_NE(shown.SheetControl(pui::IDOK), nullptr);
    EXPECT_NE(shown.SheetControl(pui::kHelpButtonId), nullptr);
    // Equal limits mean that the user cannot resize the sheet.
    EXPECT_EQ(shown.minimumSize(), shown.maximumSize());
    // Both pages made: centred once, by the first.
    EXPECT_EQ(shown.TimesCentred(), 1);
}

TEST_F(FiltersViewTest, EachClickStoresTheGeneralPageIntoTheLiveFilterAndNothingIntoTheRegistry)
{
    // A snapshot taken before any click, compared again after OK: the filter changes in memory
    // while its stored values stay as they were.
    const auto storedBefore = storedValues("Filter");
    struct Case {
        int control;
        std::size_t offset;
    };
    const Case cases[] = {{1090, filter_layout::kDeletedOnly},
                          {1128, filter_layout::kMaskOn},
                          {1127, filter_layout::kDateCheckOn},
                          {1114, filter_layout::kFileSizeOn}};
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Each box starts clear, and two clicks take its word in the record from 0 to 1 and back,
        // so every case leaves the filter as it found it for the next.
        EXPECT_EQ(wordAt(filter(), c.offset), 0);
        control<QCheckBox>(0, c.control)->click();
        EXPECT_EQ(wordAt(filter(), c.offset), 1);
        control<QCheckBox>(0, c.control)->click();
        EXPECT_EQ(wordAt(filter(), c.offset), 0);
    }

    // The mask and the pickers follow their check boxes.
    auto* mask = control<QLineEdit>(0, 1153);
    EXPECT_FALSE(mask->isEnabled());
    EXPECT_FALSE(picker(1066)->isEnabled());
    control<QCheckBox>(0, 1128)->click();
    control<QCheckBox>(0, 1127)->click();
    EXPECT_TRUE(mask->isEnabled());
    EXPECT_TRUE(picker(1066)->isEnabled() && picker(1067)->isEnabled());

    // Typing alone stores nothing; the next click stores it.
    EXPECT_EQ(mask->text(), "*");
    EXPECT_EQ(mask->maxLength(), 255);
    // The text is set without a click, so the filter still holds "*". The click on 1090 then
    // stores the whole page, the mask included, and not just the box that was clicked.
    mask->setText("*.TXT");
    EXPECT_EQ(filter().Mask(), "*");
    control<QCheckBox>(0, 1090)->click();
    EXPECT_EQ(filter().Mask(), "*.TXT");
    EXPECT_TRUE(filter().DeletedOnly() && filter().MaskOn() && filter().DateCheckOn());
    mask->setText("*.doc");
    // No click follows the last text, so it is OK itself that stores the mask here.
    sheet->PressOk();
    EXPECT_EQ(filter().Mask(), "*.doc");
    EXPECT_EQ(storedValues("Filter"), storedBefore);
}

TEST_F(FiltersViewTest, CancelKeepsWhatTheClicksStoredButNotTheDates)
{
    const std::uint64_t start = filter().RangeStart();
    open();
    // The click comes before the two edits. It has already changed the live filter, which Cancel
    // does not take back, while the date and the mask changed afterwards have no later click or OK
    // to store them.
    control<QCheckBox>(0, 1090)->click();
    picker(1066)->setDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::UTC));
    control<QLineEdit>(0, 1153)->setText("*.jpg");
    sheet->PressCancel();
    EXPECT_TRUE(filter().DeletedOnly());
    EXPECT_EQ(filter().Mask(), "*");
    EXPECT_EQ(filter().RangeStart(), start);
}

TEST_F(FiltersViewTest, OkKeepsUntouchedDatesByteForByteAndStoresChangedOnesExactly)
{
    struct Case {
        const char* what;
        std::uint64_t stored;
        QDateTime shown;
        std::uint64_t afterOk;
    };
    // The extra 1234 steps of 100 ns are 0.1234 ms, finer than a QDateTime can hold. Building the
    // time again from the picker would lose them, so this case passes only if an untouched date
    // keeps its stored value.
    const std::uint64_t afternoon = fileTime(2019, 7, 14, 15, 30, 45, 250) + 1234;  // below a millisecond too
    // Zero and no end survive OK unchanged although the pickers show their own limits for them. A
    // time past the last day is the exception: it is shown as the maximum and comes back as no
    // end, not as the value that was stored.
    const Case cases[] = {
        {"zero", 0, FiltersPickerMinimum(), 0},
        {"no end", kNoEnd, FiltersPickerMaximum(), kNoEnd},
        {"a time of day", afternoon, QDateTime(QDate(2019, 7, 14), QTime(15, 30, 45, 250), Qt::UTC), afternoon},
        {"beyond the last day", fileTime(9999, 12, 31, 23, 59, 59) + 5, FiltersPickerMaximum(), kNoEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The range is set before the sheet is opened, because the pickers take their dates from
        // the filter as it is then.
        filter().SetRangeStart(c.stored);
        filter().SetRangeEnd(c.stored);
        open();
        EXPECT_EQ(picker(1066)->dateTime(), c.shown);
        EXPECT_EQ(picker(1067)->dateTime(), c.shown);
        sheet->PressOk();
        EXPECT_EQ(filter().RangeStart(), c.afterOk);
        EXPECT_EQ(filter().RangeEnd(), c.afterOk);
    }

    // A new day keeps the time of day the picker holds; the maximum means no end.
    filter().SetRangeStart(afternoon);
    filter().SetRangeEnd(fileTime(2000, 1, 1));
    open();
    // Only the day is replaced, so 15:30:45.250 remains. The date now counts as changed and is
    // built from the picker, which is why the expected value no longer has the extra 1234 steps.
    picker(1066)->setDate(QDate(2021, 3, 4));
    picker(1067)->setDateTime(FiltersPickerMaximum());
    sheet->PressOk();
    EXPECT_EQ(filter().RangeStart(), fileTime(2021, 3, 4, 15, 30, 45, 250));
    EXPECT_EQ(filter().RangeEnd(), kNoEnd);
}

TEST_F(FiltersViewTest, FileSizeCheckShowsOnlyValuesACheckBoxCanHold)
{
    const struct {
        std::int32_t stored;
        bool checked;
        // A check box has the states 0, 1 and 2. The stored 2 shows as checked and OK writes it
        // back as 1; 7 and -1 are no such state, show as unchecked and become 0.
        std::int32_t afterOk;
    } cases[] = {{0, false, 0}, {1, true, 1}, {2, true, 1}, {7, false, 0}, {-1, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        filter().SetFileSizeCheck(c.stored);
        open();
        EXPECT_EQ(control<QCheckBox>(0, 1114)->isChecked(), c.checked);
        sheet->PressOk();
        EXPECT_EQ(filter().FileSizeCheck(), c.afterOk);
    }
}

TEST_F(FiltersViewTest, TheFileTypeChoiceSelectsItsButtonEnablesTheTreeForCustomAndIsStoredOnClick)
{
    const struct {
        int id;
        FilterTypeChoice choice;
        bool treeEnabled;
    } radios[] = {{1122, FilterTypeChoice::All, false},
                  {1085, FilterTypeChoice::KnownTypes, false},
                  {1086, FilterTypeChoice::TickedTypes, true}};
    // For each stored choice a new sheet must show just that button checked, then all three
    // buttons are clicked in turn. The filter and the tree must follow at once, without OK, also
    // when the clicked button was checked already.
    for (const auto& loaded : radios) {
        SCOPED_TRACE(loaded.id);
        filter().SetTypeChoice(loaded.choice);
        open();
        for (const auto& each : radios) EXPECT_EQ(control<QRadioButton>(1, each.id)->isChecked(), each.id == loaded.id);
        EXPECT_EQ(control(1, 1152)->isEnabled(), loaded.treeEnabled);
        for (const auto& clicked : radios) {
            control<QRadioButton>(1, clicked.id)->click();
            EXPECT_EQ(filter().TypeChoice(), clicked.choice);
            EXPECT_EQ(control(1, 1152)->isEnabled(), clicked.treeEnabled);
        }
        sheet->PressCancel();
    }

    // Leaving "Custom:" disables the tree without touching its check boxes.
    open();
    control<QRadioButton>(1, 1086)->click();
    auto* tree = control<QTreeWidget>(1, 1152);
    ASSERT_GT(tree->topLevelItemCount(), 0);
    // The top level of the tree holds groups; the file types with their check boxes are the
    // children.
    QTreeWidgetItem* item = tree->topLevelItem(0)->child(0);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->checkState(0), Qt::Unchecked);
    item->setCheckState(0, Qt::Checked);
    control<QRadioButton>(1, 1122)->click();
    EXPECT_FALSE(tree->isEnabled());
    EXPECT_EQ(item->checkState(0), Qt::Checked);
}

TEST_F(FiltersViewTest, OkSavesTheTypesChecksOnlyAfterTheFileTypesPageWasShown)
{
    // The stored flags are compared before and after an OK that never showed the File Types page.
    // The snapshot must not be empty, or the comparison would prove nothing.
    const auto typesBefore = storedValues("File Types");
    ASSERT_FALSE(typesBefore.empty());
    open();
    control<QCheckBox>(0, 1090)->click();
    sheet->PressOk();
    EXPECT_EQ(storedValues("File Types"), typesBefore);

    // Checked, then unchecked again: each OK saves the flag.
    std::int32_t id = 0;
    // The second round depends on the first: it must find the same type, by the id kept outside
    // the loop, already checked by what the first OK left behind, and then clears it again.
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked);
        open();
        control<QRadioButton>(1, 1086)->click();
        QTreeWidgetItem* item = control<QTreeWidget>(1, 1152)->topLevelItem(0)->child(0);
        ASSERT_NE(item, nullptr);
        if (checked) id = CFileTypeTreeView::TypeOf(item)->TypeId();
        EXPECT_EQ(CFileTypeTreeView::TypeOf(item)->TypeId(), id);
        EXPECT_EQ(item->checkState(0), checked ? Qt::Unchecked : Qt::Checked);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        // What the radio buttons show is stored again at OK.
        filter().SetTypeChoice(FilterTypeChoice::All);
        sheet->PressOk();
        EXPECT_EQ(computer->FileTypes().FindById(id)->PassFilter(), checked);
        EXPECT_EQ(filter().TypeChoice(), FilterTypeChoice::TickedTypes);
        // A second database loaded from storage shows that OK saved the flag, and did not just
        // change it in the computer's own database.
        CFileTypeDB fresh;
        ASSERT_TRUE(fresh.LoadFileTypes());
        EXPECT_EQ(fresh.FindById(id)->PassFilter(), checked);
    }
}

TEST_F(FiltersViewTest, HelpOnEitherPageOpensTheHelpContents)
{
    open();
    // The button belongs to the sheet and not to a page, so the same pointer still works after the
    // page is changed.
    auto* helpButton = static_cast<QPushButton*>(sheet->SheetControl(pui::kHelpButtonId));
    helpButton->click();
    sheet->SetActivePage(1);
    helpButton->click();
    EXPECT_EQ(help->calls, (std::vector<std::string>{"contents", "contents"}));
    EXPECT_FALSE(sheet->HasEnded());
}

TEST_F(FiltersViewTest, TheFramesEntryShowsTheSheetModallyOverItsOwner)
{
    // Registration fills the filters entry that the frame calls. The entry is shared by the whole
    // process, so it is cleared at the end to keep it out of later tests.
    RegisterFiltersView();
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    bool shown = false;
    fwtest::whenShown("FiltersView", [&](QDialog& dialog) {
        shown = true;
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(dialog.parentWidget(), &owner);
        EXPECT_EQ(dialog.windowTitle(), "Filters");
        // Within the few pixels of frame the owner gains once shown.
        EXPECT_LE((dialog.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 6);
        dialog.findChild<QCheckBox*>("1090")->click();
        // The click has stored its value already, so Cancel closes the sheet and the filter must
        // still say deleted only afterwards.
        static_cast<CFiltersView&>(dialog).PressCancel();
    });
    // The call returns only when the sheet has closed, so the handler above must be armed first
    // and its flag can be checked right after.
    RegisteredFrameDialogs().filters(&owner, "Filters");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(filter().DeletedOnly());
    RegisteredFrameDialogs().filters = nullptr;
}

TEST_F(FiltersViewTest, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // Without a folder to write to, whether the variable is unset or empty, the test is skipped
    // before it changes anything.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out = folder;
    filter().SetDeletedOnly(true);
    filter().SetMaskOn(true);
    filter().SetMask("*.jpg");
    filter().SetDateCheckOn(true);
    filter().SetRangeStart(fileTime(2023, 1, 1));
    filter().SetTypeChoice(FilterTypeChoice::TickedTypes);
    // A few ticked types, as a user leaves them.
    const auto types = computer->FileTypes().Types();
    // Steps of two below six tick the types 0, 2 and 4, or fewer if the database holds less than
    // that.
    for (std::size_t i = 0; i < types.size() && i < 6; i += 2) types[i]->SetPassFilter(true);
    CFiltersView& shown = open();
    fwtest::shoot(shown, QString::fromStdString((out / "recovery-filters-general.png").string()));
    shown.SetActivePage(1);
    fwtest::shoot(shown, QString::fromStdString((out / "recovery-filters-file-types.png").string()));
    shown.PressCancel();
}

// The explore view over the FAT16 fixture with its real tree and list: the
// sheet's OK changes what the list shows at its next fill.
class FiltersOverExploreView : public PaneFixture {
protected:
    FiltersOverExploreView()
    {
        computer_->Volumes().SetSources(isolatedDeviceSources(dir_.path()));
        volume_ = analysedImage("fat16");
        host_.resize(900, 500);
        // Filled through the factories, tree_ and list_ stay null until the view makes its panes.
        // No recovery dialogs are supplied, since these tests only read the list.
        view_ = new CVolumeExploreView(*computer_, &host_, &host_, RealTreeAndListPanes(*computer_, tree_, list_),
                                       ExploreDialogs{});
        host_.show();
        view_->ShowVolumeRoot(true);
        settle();
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    // The names the list shows once the folder is selected in the tree.
    std::vector<std::string> listed(const std::string& folder)
    {
        // The list is filled when the selected folder changes. The test below asks for Frag and
        // Gone in turn, so each call causes a new fill under the filter of that moment.
        tree_->Select(tree_->ItemOf(named(*volume_, folder)));
        settle();
        std::vector<std::string> names;
        for (int row = 0; row < list_->model()->rowCount(); ++row) names.push_back(list_->GetObjectAt(row)->name);
        std::ranges::sort(names);
        return names;
    }

    // The sheet's General page after `edit`, ended with OK.
    void filtersOk(const std::function<void(QWidget& page)>& edit)
    {
        // The sheet lives only for this call. Its General page exists once it has been shown, so
        // edit gets real controls; a text that edit sets without a click is stored by the OK that
        // follows.
        CFiltersView sheet(*computer_, "Filters", 0, &host_);
        sheet.show();
        QApplication::processEvents();
        edit(*sheet.Page(0));
        sheet.PressOk();
    }

    std::shared_ptr<CVolume> volume_;
    QWidget host_;
    CVolumeExploreView* view_ = nullptr;
    CFilesTreeView* tree_ = nullptr;
    CFilesListView* list_ = nullptr;
};

TEST_F(FiltersOverExploreView, DeletedOnlyAndTheMaskHideWhatFailsThemAtTheNextFill)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    const std::vector<std::string> frag = listed("Frag");
    ASSERT_EQ(frag.size(), 10u);
    const std::vector<std::string> gone = listed("Gone");
    ASSERT_EQ(gone.size(), 2u);

    filtersOk([](QWidget& page) { page.findChild<QCheckBox*>("1090")->click(); });
    // The expected list comes from the deleted flag of the objects themselves. It is picked from
    // the sorted names, so it has the same order as what listed() returns.
    std::vector<std::string> deleted;
    for (const std::string& name : frag)
        if (named(*volume_, name)->Is(found_flags::kDeleted)) deleted.push_back(name);
    EXPECT_EQ(deleted.size(), 5u);
    EXPECT_EQ(listed("Frag"), deleted);

    filtersOk([](QWidget& page) {
        // This sheet opens with the box still ticked by the previous OK, so the click clears it,
        // and from here on the mask alone decides.
        page.findChild<QCheckBox*>("1090")->click();
        page.findChild<QCheckBox*>("1128")->click();
        page.findChild<QLineEdit*>("1153")->setText("*.TXT");
    });
    const std::vector<std::string> shown = listed("Gone");
    ASSERT_EQ(shown.size(), 1u);
    // Only the end of the name is compared: FAT overwrites the first byte of a deleted entry, so
    // the first character of a short name can no longer be read from it.
    EXPECT_TRUE(shown[0].ends_with("NSIDE.TXT")) << shown[0];
    EXPECT_TRUE(listed("Frag").empty());
}

}  // namespace
}  // namespace recovery::ui
