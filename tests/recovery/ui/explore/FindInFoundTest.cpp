// The find pane offscreen: the criteria bar's enabling rules, its Search
// button (the beep and focus on a bad size number, the day ends of
// "Specify dates" across a daylight-saving change) and its two messages;
// then whole searches over the FAT16 fixture analysed by the real thread,
// with the explore view at layout 3 in a main window that passes the
// bar's messages on.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/core/DateTime.h"
#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/DialogScrollView.h"
#include "platform/ui/widgets/PaneContainer.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/FindInFound.h"
#include "recovery/ui/explore/SearchBarView.h"
#include "recovery/ui/explore/VolumeExploreRules.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "tests/recovery/ui/explore/PaneTestSupport.h"

namespace recovery::ui {
namespace {

// The application's main window: records the messages it gets and passes
// the find messages to the explore view, as the main frame's map does.
class RecordingMainWindow final : public QWidget {
public:
    // In order of arrival, so a test can check the sequence as well as the number of messages.
    std::vector<AppMessage> messages;
    // Not owned, and null in the tests of the bar alone, where messages are recorded and go no
    // further.
    CVolumeExploreView* view = nullptr;

protected:
    bool event(QEvent* event) override
    {
        if (const AppMessage* message = AppMessageEvent::messageOf(event)) {
            // Recorded before it is passed on, so the list keeps the order of arrival even if
            // handling it brings in another message. The view gets the event's own message, not
            // the copy in the vector, which may move when the vector grows.
            messages.push_back(*message);
            if (view) view->HandleMessage(*message);
            return true;
        }
        return QWidget::event(event);
    }
};

template <class W = QWidget>
W* control(const CSearchBarView& bar, int id)
{
    // The cast gives null both for an id the bar does not have and for a control of another type;
    // the expectation then reports the id.
    auto* widget = qobject_cast<W*>(bar.Control(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

class SearchBar : public PaneFixture {
protected:
    // Installing returns the message boxes that were in use. They are kept and put back in the
    // destructor, so the fake does not leak into later tests.
    SearchBar() { previous_ = platform::ui::installMessageBoxes(boxes_); }
    ~SearchBar() override { platform::ui::installMessageBoxes(previous_); }

    // The bar posts its messages, and handling one event can post another, so a single round would
    // not be enough to reach a quiet state.
    static void settle()
    {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    // Shared with the installed service, so that a test can read the beeps and the boxes shown
    // after the code under test has run.
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::MessageBoxes> previous_;
};

TEST_F(SearchBar, StartsWithTheDefaultsAndVerbatimTexts)
{
    CSearchBarView bar;
    EXPECT_EQ(bar.objectName(), "281");
    EXPECT_EQ(bar.Criteria(), SearchCriteria{});
    EXPECT_TRUE(control<QRadioButton>(bar, 1084)->isChecked());
    EXPECT_TRUE(control<QRadioButton>(bar, 1077)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(bar, 1090)->isChecked());
    EXPECT_TRUE(control<QCheckBox>(bar, 1091)->isChecked());
    EXPECT_EQ(control<QLineEdit>(bar, 1070)->text(), "0");
    EXPECT_EQ(control<QLineEdit>(bar, 1062)->maxLength(), 1023);
    auto* comparator = control<QComboBox>(bar, 1045);
    auto* unit = control<QComboBox>(bar, 1089);
    EXPECT_EQ(comparator->currentText(), " =");
    EXPECT_EQ(unit->currentText(), " KB");
    EXPECT_EQ(unit->itemText(0), " B ");
    EXPECT_EQ(control<QRadioButton>(bar, 1079)->text(), "Small (less than 100 KB)");
    // The size number, its comparator and its unit, and the two date pickers start disabled: the
    // default choices, 1084 and 1077, need none of them.
    for (int id : {1045, 1070, 1089, 1066, 1067}) EXPECT_FALSE(bar.Control(id)->isEnabled()) << id;
    EXPECT_EQ(control<QDateEdit>(bar, 1066)->date(), QDate::currentDate());
    EXPECT_TRUE(control<QDateEdit>(bar, 1067)->calendarPopup());
    // The size number takes digits only, up to the largest 32-bit number.
    control<QRadioButton>(bar, 1082)->click();
    // The click above enables this field, which started disabled. Of the typed keys "12a-3" the
    // letter and the minus are refused, which leaves "123".
    auto* size = control<QLineEdit>(bar, 1070);
    size->clear();
    QTest::keyClicks(size, "12a-3");
    EXPECT_EQ(size->text(), "123");
    // One more than 2147483647. Text set by the program is not filtered as typed keys are, so it
    // gets into the field and is caught by the check for acceptable input.
    size->setText("2147483648");
    EXPECT_FALSE(size->hasAcceptableInput());
}

// Walks through the choices on one bar, so each row describes the state left by the clicks before
// it as well as its own. Rows cannot be reordered or taken out alone.
TEST_F(SearchBar, EnablingRulesFollowClicks)
{
    CSearchBarView bar;
    auto* ignore = control<QCheckBox>(bar, 1091);
    // Collects the states in the order of the ids given, which must match the order in the rows of
    // steps.
    const auto enabled = [&](std::initializer_list<int> ids) {
        std::vector<bool> states;
        for (int id : ids) states.push_back(bar.Control(id)->isEnabled());
        return states;
    };
    struct Step {
        int click;
        bool ignoreEnabled, ignoreChecked;
        std::vector<bool> sizeControls;  // 1070, 1045, 1089
        std::vector<bool> pickers;       // 1066, 1067
    };
    // The first three rows show the point of the order: "Ignore folders" is unchecked by hand,
    // Small checks it again and locks it, and "Don't remember" unlocks it but does not bring back
    // the unchecked state.
    const Step steps[] = {
        {1091, true, false, {false, false, false}, {false, false}},  // uncheck "Ignore folders"
        {1079, false, true, {false, false, false}, {false, false}},  // Small: checked and disabled
        {1077, true, true, {false, false, false}, {false, false}},   // Don't remember: enabled, still checked
        {1082, true, true, {true, true, true}, {false, false}},      // Specify size
        {1081, false, true, {false, false, false}, {false, false}},  // Large
        {1088, false, true, {false, false, false}, {true, true}},    // Specify dates
        {1085, false, true, {false, false, false}, {false, false}},  // In the past week
    };
    for (const Step& step : steps) {
        // Cast to the common base class, since the ids name both check boxes and radio buttons.
        qobject_cast<QAbstractButton*>(bar.Control(step.click))->click();
        EXPECT_EQ(ignore->isEnabled(), step.ignoreEnabled) << step.click;
        EXPECT_EQ(ignore->isChecked(), step.ignoreChecked) << step.click;
        EXPECT_EQ(enabled({1070, 1045, 1089}), step.sizeControls) << step.click;
        EXPECT_EQ(enabled({1066, 1067}), step.pickers) << step.click;
    }
}

TEST_F(SearchBar, SearchBuildsTheCriteriaAndPostsToTheMainWindow)
{
    RecordingMainWindow main;
    // The bar finds its receiver through the application, so the window has to be registered
    // before a button is pressed. It is taken out again at the end, before this local window is
    // destroyed.
    app_->SetMainWindow(&main);
    CSearchBarView bar;
    constexpr std::uint64_t kNow = 134000000000000000ULL;
    // A fixed time makes the expected range exact; with the real clock the two ends could not be
    // compared for equality.
    bar.SetClock([] { return kNow; });

    control<QLineEdit>(bar, 1062)->setText("*.DOC");
    control<QRadioButton>(bar, 1082)->click();
    control<QLineEdit>(bar, 1070)->setText("2");
    control<QComboBox>(bar, 1045)->setCurrentIndex(1);  // " >"
    control<QComboBox>(bar, 1089)->setCurrentIndex(2);  // " MB"
    control<QRadioButton>(bar, 1085)->click();
    control<QPushButton>(bar, 1)->click();
    const SearchCriteria& c = bar.Criteria();
    EXPECT_EQ(c.mask, "*.DOC");
    EXPECT_EQ(c.sizeChoice, SearchCriteria::kSpecifySize);
    // Number times unit: 2 * 1024 * 1024 = 2097152.
    EXPECT_EQ(c.size, 2097152);
    EXPECT_EQ(c.comparator, 1);
    EXPECT_EQ(c.dateChoice, SearchCriteria::kPastWeek);
    EXPECT_EQ(c.to, kNow);
    // File times count steps of 100 ns, so a day has 864000000000 of them and the week reaches
    // back 6048000000000 from now.
    EXPECT_EQ(c.from, kNow - 7 * 864000000000ULL);

    control<QLineEdit>(bar, 1062)->clear();
    control<QPushButton>(bar, 2)->click();
    control<QPushButton>(bar, 1)->click();
    // An empty mask field means every name, so it is stored as "*".
    EXPECT_EQ(bar.Criteria().mask, "*");
    settle();
    // Nothing was delivered until settle ran the event loop. The three messages match the three
    // button presses: Search, Close, Search.
    ASSERT_EQ(main.messages.size(), 3u);
    EXPECT_EQ(main.messages[0].id, kMsgStartSearch);
    EXPECT_EQ(main.messages[1].id, kMsgCloseSearch);
    EXPECT_EQ(main.messages[2].id, kMsgStartSearch);
    for (const AppMessage& m : main.messages) EXPECT_TRUE(m.wParam == 0 && m.lParam == 0);
    EXPECT_EQ(boxes_->beeps, 0);
    app_->SetMainWindow(nullptr);
}

TEST_F(SearchBar, AnInvalidSizeNumberBeepsButTheCheckBoxesAreStillRead)
{
    CSearchBarView bar;
    control<QRadioButton>(bar, 1082)->click();
    control<QLineEdit>(bar, 1070)->setText("5");
    control<QRadioButton>(bar, 1082)->click();  // reads 5
    // A click on the choice that is already set still makes the bar read its fields, which is how
    // 5 becomes the last valid number.
    EXPECT_EQ(bar.SizeNumber(), 5);
    control<QLineEdit>(bar, 1070)->clear();
    control<QCheckBox>(bar, 1090)->setChecked(false);
    control<QPushButton>(bar, 1)->click();
    // The emptied field holds no valid number, so the press beeps once and puts the focus there
    // for the user to correct it.
    EXPECT_EQ(boxes_->beeps, 1);
    EXPECT_EQ(bar.focusWidget(), bar.Control(1070));
    // The number read earlier stays in force, and with the default unit KB it gives 5 * 1024 =
    // 5120. The check box cleared in the meantime is taken over all the same.
    EXPECT_EQ(bar.SizeNumber(), 5);
    EXPECT_EQ(bar.Criteria().size, 5 * 1024);
    EXPECT_FALSE(bar.Criteria().deletedOnly);
}

// Local dates become whole days in UTC, across the spring change of a zone
// whose day then lasts 23 hours.
TEST(SearchBarDates, DayEndsAreLocalMidnightsAsUtcFileTimes)
{
    const char* previous = std::getenv("TZ");
    // Copied before setenv, which may invalidate the text getenv returned. Afterwards the pointer
    // serves just to tell whether the variable was set at all.
    const std::string saved = previous ? previous : "";
    // The zone is spelled out as a rule, one hour ahead of UTC with summer time from the last
    // Sunday of March to the last Sunday of October, so the result does not depend on the zone
    // files of the machine.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const QDate change(2026, 3, 29);
    const std::uint64_t start = CSearchBarView::DayStart(change);
    const std::uint64_t end = CSearchBarView::DayEnd(change);
    // 2026-03-28T23:00:00Z and 2026-03-29T22:00:00Z.
    EXPECT_EQ(start, platform::unixToFileTime(1774738800));
    // The end is the last step of 100 ns before the next local midnight, not that midnight itself.
    EXPECT_EQ(end, platform::unixToFileTime(1774821600) - 1);
    // 1774821600 - 1774738800 = 82800 seconds, which is 23 hours of 36000000000 steps each. Adding
    // a fixed 24 hours to the start would reach one hour into the next day.
    EXPECT_EQ(end - start + 1, 23 * 36000000000ULL);
    // An ordinary winter day for comparison: local midnight is 23:00 UTC of the day before.
    EXPECT_EQ(CSearchBarView::DayStart(QDate(2026, 1, 10)), platform::unixToFileTime(1767999600));
    // A variable that was not set is removed again, since an empty TZ is not the same as none.
    // tzset then makes the time functions read the restored value.
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The explore view with the real panes over the FAT16 fixture.
class FindOverFixture : public SearchBar {
protected:
    // Builds the whole window around one volume: an analysed image, or a volume in memory when the
    // name is empty. It ends at the find layout with the events settled, so a test can press
    // Search at once.
    void open(const std::string& fixture)
    {
        volume_ = fixture.empty() ? memoryVolume() : analysedImage(fixture);
        ASSERT_TRUE(volume_);
        // The tree and the list are handed back through tree_ and list_, which the tests read
        // later.
        ExplorePaneFactories factories = RealTreeAndListPanes(*computer_, tree_, list_);
        // Wraps the real creation of the find pane just to keep a pointer to it, as the tests need
        // its bar and its results.
        factories.findPane = [this](QWidget* parent, QWidget* view) {
            auto parts = CFindInFound::Create(*computer_, parent, view);
            find_ = static_cast<CFindInFound*>(parts.pane);
            return parts;
        };
        main_.resize(1000, 560);
        view_ = new CVolumeExploreView(*computer_, &main_, &main_, factories, ExploreDialogs{});
        view_->setGeometry(0, 0, 1000, 560);
        // Without this link the window would record the bar's messages but no search would start.
        main_.view = view_;
        app_->SetMainWindow(&main_);
        main_.show();
        view_->ShowVolumeRoot(true);
        view_->ShowPanes(explore_layouts::kFind);
        settle();
    }

    ~FindOverFixture() override
    {
        // The application lets go of the window before the view is deleted. Deleting the view also
        // takes it out of its parent, so main_ does not delete it a second time. A test skipped
        // before open leaves view_ null, and deleting null does nothing.
        app_->SetMainWindow(nullptr);
        delete view_;
    }

    // Only posts the start message; the search begins when the event loop next runs.
    void pressSearch() { control<QPushButton>(find_->Bar(), 1)->click(); }

    // Until the search button is back (the search ended and was answered).
    void waitForEnd()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Events are processed before the first check, because right after pressSearch no search
        // is running yet and the loop would end at once. It waits for three things: the search
        // itself, the button coming back and the rows still to be merged. After 60 seconds it
        // gives up, and the test's own expectations fail.
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        } while ((view_->Rules().SearchRunning() || !find_->Bar().Control(1)->isEnabled() || find_->CommitPending()) &&
                 std::chrono::steady_clock::now() < end);
        settle();
    }

    std::set<const FoundObject*> shown() const
    {
        // A set, so it can be compared with deletedFiles without regard to the order of the rows.
        std::set<const FoundObject*> rows;
        CFilesListView* results = find_->ResultsView();
        for (int row = 0; row < results->Model().Count(); ++row) rows.insert(results->GetObjectAt(row));
        return rows;
    }

    std::set<const FoundObject*> deletedFiles() const
    {
        std::set<const FoundObject*> files;
        // One shared lock covers the count and each read, so the store cannot change in between;
        // inside it the WhileLocked methods are used, which go with a lock already held.
        auto lock = volume_->store.LockShared();
        for (std::size_t i = 0; i < volume_->store.CountWhileLocked(); ++i) {
            const FoundObject* object = volume_->store.AtWhileLocked(i);
            // Negative ids belong to special objects such as groups, which are not files on the
            // volume.
            if (object->id >= 0 && object->Is(found_flags::kDeleted) && !object->IsFolder()) files.insert(object);
        }
        return files;
    }

    // A search of an empty volume ends with `total` results, names out of
    // order so that later passes merge into the first.
    void searchEndsWith(std::size_t total)
    {
        // Plays the part of the search by hand, with no search thread, so that the moment the
        // search finishes and the number of results are exact.
        open("");
        computer_->SetCurrentVolume(volume_);
        computer_->SetExploredVolume(volume_);
        std::vector<FoundObject*> objects;
        for (std::size_t i = 0; i < total; ++i) {
            // Steps through the keys in jumps of 7919. As that is a prime, each key from 0 to
            // total - 1 comes up once, provided total is not a multiple of it. With total 10 the
            // keys would run 0, 9, 8, 7 and so on.
            const std::size_t key = (i * 7919) % total;
            // Counting from 100000 gives the names the same length, so their order as text is
            // their order as numbers.
            objects.push_back(put(*volume_, makeObject(static_cast<std::int32_t>(10 + i), 5,
                                                       "f" + std::to_string(100000 + key), found_flags::kDeleted)));
        }
        FilesListPane& results = find_->Results();
        results.Reset();
        results.BusyFlag() = false;
        find_->SearchStarting();
        for (FoundObject* object : objects) results.AddObject(object);
        find_->SearchFinished();
    }

    void expectAllInOrder(std::size_t total) const
    {
        // Row r must be called "f" followed by 100000 + r. With the count checked first, this
        // shows that no result was lost, doubled or misplaced in the merge.
        const FilesListModel& model = find_->ResultsView()->Model();
        ASSERT_EQ(static_cast<std::size_t>(model.Count()), total);
        for (std::size_t row = 0; row < total; ++row)
            ASSERT_EQ(model.GetObjectAt(static_cast<int>(row))->name, "f" + std::to_string(100000 + row));
    }

    std::size_t noFilesBoxes() const
    {
        // Counted by its text, so a box with another message is not taken for this one.
        return static_cast<std::size_t>(std::ranges::count_if(
            boxes_->shown, [](const platform::ui::MessageRequest& r) { return r.text == "No files found"; }));
    }

    std::shared_ptr<CVolume> volume_;
    // Holds the view as a child widget; the raw pointers below are borrowed from that widget tree,
    // apart from view_, which the destructor deletes.
    RecordingMainWindow main_;
    CVolumeExploreView* view_ = nullptr;
    CFilesTreeView* tree_ = nullptr;
    CFilesListView* list_ = nullptr;
    CFindInFound* find_ = nullptr;
};

TEST_F(FindOverFixture, PaneIsBuiltWithTheResultsColumns)
{
    open("fat16");
    EXPECT_EQ(view_->LeftPane(), find_->Pane());
    EXPECT_EQ(view_->RightPane(), find_->ResultsView());
    EXPECT_EQ(find_->Pane()->Title(), "Search");
    EXPECT_EQ(find_->Pane()->CloseButton(), nullptr);
    EXPECT_EQ(find_->Pane()->Client(), find_->ScrollHost());
    EXPECT_EQ(find_->ScrollHost()->widget(), &find_->Bar());
    QHeaderView* header = find_->ResultsView()->header();
    const auto* model = find_->ResultsView()->model();
    std::vector<std::pair<QString, int>> byDisplay;
    for (int visual = 0; visual < header->count(); ++visual) {
        // The header is walked in the order seen on screen and translated to the model's column
        // numbers, because the two orders differ.
        const int logical = header->logicalIndex(visual);
        byDisplay.emplace_back(model->headerData(logical, Qt::Horizontal).toString(), header->sectionSize(logical));
    }
    const std::vector<std::pair<QString, int>> expected{
        {"Name", 150}, {"In Folder", 180}, {"Size", 100}, {"Type", 100}, {"Date Modified", 120}};
    // The last section stretches to the list's width: its name only.
    ASSERT_EQ(byDisplay.size(), expected.size());
    EXPECT_EQ(byDisplay.back().first, expected.back().first);
    byDisplay.pop_back();
    EXPECT_EQ(byDisplay, std::vector(expected.begin(), expected.end() - 1));
    // Masked, since the alignment value can also carry a vertical part.
    EXPECT_EQ(model->headerData(kColumnSize, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
              Qt::AlignRight);
    // The second column on screen, "In Folder", is column 4 of the model.
    EXPECT_EQ(header->logicalIndex(1), 4);
    // The bar keeps its first size: a smaller host scrolls it.
    const QSize first = find_->ScrollHost()->FirstSize();
    // With an empty first size the comparisons below would hold whatever the bar did.
    ASSERT_FALSE(first.isEmpty());
    find_->ScrollHost()->resize(first.width() / 2, first.height() / 2);
    settle();
    EXPECT_GE(find_->Bar().width(), first.width());
    EXPECT_GE(find_->Bar().height(), first.height());
}

TEST_F(FindOverFixture, DefaultsListExactlyTheDeletedFiles)
{
    open("fat16");
    const auto expected = deletedFiles();
    // Makes sure the fixture has deleted files; two empty sets would be equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    pressSearch();
    waitForEnd();
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(noFilesBoxes(), 0u);

    // A mask narrows the same search; the criteria are copied at the start.
    control<QLineEdit>(find_->Bar(), 1062)->setText("*.TXT");
    pressSearch();
    waitForEnd();
    // The mask is kept as it was typed, while matching ignores case, so the rows are checked with
    // the mask in small letters.
    EXPECT_EQ(find_->ActiveCriteria().mask, "*.TXT");
    for (const FoundObject* row : shown()) EXPECT_TRUE(MatchesMask("*.txt", row->name)) << row->name;
}

TEST_F(FindOverFixture, EnterOnAResultSelectsItsFolderAndRow)
{
    open("fat16");
    pressSearch();
    waitForEnd();
    CFilesListView* results = find_->ResultsView();
    ASSERT_GT(results->Model().Count(), 0);
    // A result inside a subfolder, when there is one.
    int row = 0;
    // Ends at the last row whose parent is not the root folder, and stays at row 0 if there is
    // none. A file in a subfolder makes the tree's selection a stronger check.
    for (int r = 0; r < results->Model().Count(); ++r)
        if (results->GetObjectAt(r)->parentId != volume_->root.id) row = r;
    // The object is remembered, not the row: the row number belongs to the results list and means
    // nothing in the folder's list.
    FoundObject* target = results->GetObjectAt(row);
    results->setFocus();
    results->SelectItem(row);
    settle();
    QTest::keyClick(results, Qt::Key_Return);
    settle();
    // Return leaves the find layout for the folder layout, with the result's folder selected in
    // the tree and the result itself in the list.
    EXPECT_EQ(view_->Rules().CurrentLayout(), explore_layouts::kFolder);
    const FoundObject* folder = tree_->ObjectOf(tree_->SelectedItem());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->id, target->parentId);
    const auto selected = list_->SelectedObjects();
    EXPECT_EQ(selected, std::vector<FoundObject*>{target});
}

TEST_F(FindOverFixture, SearchAgainAndCloseDuringASearch)
{
    open("fat16");
    pressSearch();
    // Pressed again at once: the running search is stopped and joined first.
    view_->HandleMessage({.id = kMsgStartSearch});
    // The button's message was still queued when the view was called directly, so the wait
    // delivers it as the second start. The rows must still be those of a complete search.
    waitForEnd();
    EXPECT_EQ(shown(), deletedFiles());

    pressSearch();
    QApplication::processEvents();  // the bar's start message reaches the view
    EXPECT_FALSE(find_->Bar().Control(1)->isEnabled());
    view_->HandleMessage({.id = kMsgCloseSearch});
    // Checked before events are processed again: closing has to stop the search before it returns.
    EXPECT_FALSE(view_->Rules().SearchRunning());
    // Taken before the events are settled, so results still on their way from the stopped search
    // would show as a difference afterwards.
    const std::size_t rows = find_->Results().Count();
    settle();
    EXPECT_EQ(find_->Results().Count(), rows);
    EXPECT_TRUE(find_->Bar().Control(1)->isEnabled());
    // A search the user closed has not found nothing, so it must not show the message.
    EXPECT_EQ(noFilesBoxes(), 0u);
}

TEST_F(FindOverFixture, ResultsTheObjectFilterHidesCountAsNothingFound)
{
    open("fat16");
    // This is the application's object filter, separate from the bar's own mask, which stays at
    // its default. The deleted files meet the criteria but are hidden, and the message depends on
    // what is shown.
    computer_->Filter().SetMaskOn(true);
    computer_->Filter().SetMask("nothing-is-called-this*");
    pressSearch();
    waitForEnd();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(noFilesBoxes(), 1u);
}

TEST_F(FindOverFixture, AVolumeWithoutObjectsFindsNothingOnce)
{
    open("");
    // The volume in memory has not been through an analysis, so the test names it as current and
    // explored itself.
    computer_->SetCurrentVolume(volume_);
    computer_->SetExploredVolume(volume_);
    pressSearch();
    waitForEnd();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(noFilesBoxes(), 1u);
}

TEST_F(FindOverFixture, ManyResultsShowAFewAtOnceThenTheRestInOrder)
{
    // The 300 rows above the first pass are what has to wait for the event loop.
    const std::size_t total = CFindInFound::kFirstPassRows + 300;
    searchEndsWith(total);

    FilesListModel& model = find_->ResultsView()->Model();
    // Checked before events run again: the end of the search shows a full first pass at once and
    // leaves the rest pending.
    EXPECT_EQ(static_cast<std::size_t>(model.Count()), CFindInFound::kFirstPassRows);
    EXPECT_TRUE(find_->CommitPending());
    // Counted with what waits, so the end of a search is not "No files found".
    EXPECT_EQ(find_->Results().Count(), total);

    settle();
    EXPECT_FALSE(find_->CommitPending());
    expectAllInOrder(total);
}

TEST_F(FindOverFixture, ARestTooLargeForOnePassIsMergedOnAWorkerThenShownInOrder)
{
    // After the first pass kInlineCommitRows + 300 rows remain, 300 more than may be merged within
    // one pass.
    const std::size_t total = CFindInFound::kFirstPassRows + FilesListModel::kInlineCommitRows + 300;
    searchEndsWith(total);
    EXPECT_EQ(static_cast<std::size_t>(find_->ResultsView()->Model().Count()), CFindInFound::kFirstPassRows);

    QApplication::processEvents();  // the next pass hands the rest to the worker
    // The rows now with the worker are still counted, so the total does not drop while it merges
    // them.
    EXPECT_EQ(find_->Results().Count(), total);
    // The worker finishes at no fixed time, so the loop keeps handling events until nothing is
    // pending. The limit turns a merge that does not end into a failed expectation instead of a
    // hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (find_->CommitPending() && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(find_->CommitPending());
    expectAllInOrder(total);
}

TEST_F(FindOverFixture, NtfsDeletedFiles)
{
    open("ntfs");
    const auto expected = deletedFiles();
    pressSearch();
    waitForEnd();
    EXPECT_EQ(shown(), expected);
    // The expectation follows the image: if it holds no deleted files, one message is due,
    // otherwise none.
    EXPECT_EQ(noFilesBoxes(), expected.empty() ? 1u : 0u);
}

TEST_F(FindOverFixture, Screenshot)
{
    // Runs on request, when the variable names a folder for the picture, and is skipped before
    // anything is opened otherwise.
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    open("fat16");
    // The real file type names are used for the picture; the earlier provider is put back at the
    // end.
    const auto previous =
        platform::mime::installFileTypeInfo(std::make_shared<platform::mime::MimeDatabaseFileTypeInfo>());
    main_.resize(1100, 680);
    view_->setGeometry(0, 0, 1100, 680);
    view_->SetSplitterPosition(320);
    control<QLineEdit>(find_->Bar(), 1062)->setText("*.txt");
    control<QRadioButton>(find_->Bar(), 1082)->click();
    control<QLineEdit>(find_->Bar(), 1070)->setText("0");
    // Index 1 is " >", so together with the number 0 this leaves out empty files.
    control<QComboBox>(find_->Bar(), 1045)->setCurrentIndex(1);
    pressSearch();
    waitForEnd();
    settle();
    const auto file = std::filesystem::path(folder) / "recovery-find-files.png";
    EXPECT_TRUE(main_.grab().save(QString::fromStdString(file.string())));
    platform::mime::installFileTypeInfo(previous);
}

}  // namespace
}  // namespace recovery::ui
