// The File Filters page and the filter dialog offscreen, through
// EditTaskProperties: list operations as one table, the presets, the golden
// stored form, and the filter dialog's panels, copy and Cancel.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/taskprop/TaskFilterProp.h"
#include "backup/ui/taskprop/TaskPropFiltersPage.h"
#include "platform/registry/RegExport.h"
#include "platform/ui/FakeFileChooser.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::ui::MessageAnswer;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;
using taskproptest::TaskDialogHarness;
using taskproptest::ExportKey;

// One fixed moment serves as the page's clock and as the argument of each filter built here, so
// default dates can be compared exactly. From 2024-03-05 14:07:09 a new filter gets a start date
// one year back, 2023-03-05, and a start time twelve hours back, 02:07:09.
const platform::TDateTime kNow = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);

// Fills in a name, an ID, one source and a destination. The golden test needs OK to be accepted
// for a task built this way, so a new mandatory field of the task has to be filled here too.
void makeValidFiltersTask(TTask& task)
{
    task.Name = "Documents";
    task.GenerateID();
    task.SourceFolders.Add("/home/alice/Documents");
    task.DestLocal = "/srv/backup";
}

// Three filters told apart by their wildcards: include A, exclude B, include C.
void addThree(TTask& task)
{
    // The filters must end up in the order A, B, C, because the tests address them by index: 0 is
    // "*.A", 1 is "*.B" and 2 is "*.C". Their types differ as well, so a caption that lands on the
    // wrong row shows up.
    for (auto [mask, type] : {std::pair{"*.A", fitInclude}, std::pair{"*.B", fitExclude}, std::pair{"*.C", fitInclude}}) {
        TTaskFilterItem& filter = task.Filters.Add(std::make_unique<TTaskFilterItem>(kNow));
        filter.fnWildcard = mask;
        filter.FilterType = type;
    }
}

// Finds a descendant by object name and type. A missing control is recorded with EXPECT_NE, since
// the fatal ASSERT macros can be used only in functions that return void, and this one has to hand
// the pointer back.
template <class W>
W* control(QWidget& form, std::string_view name)
{
    // A string_view need not end in a zero byte, so its length is passed along with its data.
    W* found = form.findChild<W*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Acts on the next modal dialog of type D once it shows (the filter dialog
// opened from inside a handler).
template <class D>
void onNextModal(std::function<void(D&)> act)
{
    // The zero timer fires once an event loop runs, which is the dialog's own nested loop. So this
    // must be called before the step that opens the dialog: that step does not return until the
    // dialog is closed.
    QTimer::singleShot(0, qApp, [act] {
        auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget());
        // A fatal assertion here leaves only this callback. The test that queued it goes on, with
        // the failure recorded.
        ASSERT_NE(dialog, nullptr);
        act(*dialog);
        // An action that leaves the dialog open would keep the nested loop, and with it the test,
        // waiting for ever. After an action that pressed OK or Cancel the dialog is already
        // hidden, so its result is not overwritten.
        if (dialog->isVisible()) dialog->reject();
    });
}

// Goes through the QAction found by name, so the connection between the menu item and its handler
// is tested along with the handler. The fatal check ends only this helper, not the calling test.
void trigger(TFileFilterPage& page, const char* actionName)
{
    auto* action = page.findChild<QAction*>(actionName);
    ASSERT_NE(action, nullptr) << actionName;
    action->trigger();
}

// Sends a real click to the viewport, because an item view takes its mouse events there and
// visualItemRect() is given in viewport coordinates. The middle of the row is well away from the
// check box at the left, so the click selects without toggling.
void clickRow(QTreeWidget* list, int row)
{
    QTreeWidgetItem* item = list->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// What the page shows after an operation.
struct PageState {
    std::vector<std::string> order;  // the filters' wildcards, in list order
    std::vector<bool> enabled;
    // An index into the list, or -1 when no row is selected.
    int selected = -1;
    std::array<bool, 4> buttons{};  // Modify, Remove, Move Up, Move Down
    std::array<bool, 4> items{};    // the same menu items
    // Compares member by member, so one EXPECT_EQ covers the order, the check marks, the selection
    // and both sets of enabled flags.
    bool operator==(const PageState&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it when a comparison fails.
// Flags print as 0 or 1, for example "{order: *.A *.B; enabled: 1 1; selected 1; buttons 1 1 1 0;
// items 1 1 1 0}".
std::ostream& operator<<(std::ostream& out, const PageState& s)
{
    out << "{order:";
    for (const auto& mask : s.order) out << ' ' << mask;
    out << "; enabled:";
    for (bool on : s.enabled) out << ' ' << on;
    out << "; selected " << s.selected << "; buttons";
    for (bool on : s.buttons) out << ' ' << on;
    out << "; items";
    for (bool on : s.items) out << ' ' << on;
    return out << '}';
}

// Takes the order and the enabled flags from the task, and the selection and the command states
// from the widgets. On the way it checks each row against its filter, so every use also proves
// that the list still mirrors the task.
PageState stateOf(TTaskPropertiesForm& form)
{
    auto& page = form.GetPage<TFileFilterPage>();
    PageState s;
    const TTaskFiltersList& filters = form.Task().Filters;
    for (std::size_t i = 0; i < filters.Count(); ++i) {
        s.order.push_back(filters[i].fnWildcard);
        s.enabled.push_back(filters[i].Enabled);
    }
    QTreeWidget* list = page.ListView();
    // A wrong row count is recorded without stopping, which is why the loop below is bounded by
    // both counts and cannot index past the shorter side.
    EXPECT_EQ(static_cast<std::size_t>(list->topLevelItemCount()), filters.Count());
    for (int row = 0; row < list->topLevelItemCount() && static_cast<std::size_t>(row) < filters.Count(); ++row) {
        const TTaskFilterItem& filter = filters[static_cast<std::size_t>(row)];
        // The expected text comes from the filter itself, so the check holds for any filter and
        // catches a row that was not refreshed after a change.
        EXPECT_EQ(list->topLevelItem(row)->text(0).toStdString(), filter.GetStrCaption()) << "row " << row;
        EXPECT_EQ(list->topLevelItem(row)->checkState(0) == Qt::Checked, filter.Enabled) << "row " << row;
    }
    const auto selected = list->selectedItems();
    s.selected = selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
    const char* buttons[] = {"FilesFilterModifyButton", "FilesFilterRemoveButton", "FilesFilterMoveUpButton",
                             "FilesFilterMoveDownButton"};
    const char* items[] = {"FilesFilterMenuModify", "FilesFilterMenuRemove", "FilesFilterMenuMoveUp",
                           "FilesFilterMenuMoveDown"};
    // The two name arrays run in parallel: index 2 is Move Up in both. A button and its menu item
    // are read separately, so a command disabled in only one place is noticed.
    for (std::size_t i = 0; i < 4; ++i) {
        s.buttons[i] = form.Control(buttons[i])->isEnabled();
        s.items[i] = page.findChild<QAction*>(items[i])->isEnabled();
    }
    return s;
}

class TaskPropFilters : public testing::Test {
protected:
    // Installs the fake chooser and keeps the one it replaces for the destructor. The remembered
    // page is reset so that a page left by an earlier test cannot decide where the dialog opens.
    TaskPropFilters()
        : chooser_(std::make_shared<platform::ui::FakeFileChooser>()),
          previousChooser_(platform::ui::installFileChooser(chooser_))
    {
        ResetRememberedTaskPropPage();
    }
    // The chooser is installed for the whole process, so the earlier one has to be put back or
    // later tests would go on using this fixture's fake.
    ~TaskPropFilters() override { platform::ui::installFileChooser(previousChooser_); }

    // Opens the task dialog on the File Filters page with the clock pinned.
    void onPage(TTask& task, const std::function<void(TTaskPropertiesForm&, TFileFilterPage&)>& act,
                bool ok = false)
    {
        harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            auto& page = form.GetPage<TFileFilterPage>();
            // Set before the test's action runs, since filters created by the page take their
            // dates from this clock. Without it the exact comparisons with kNow would depend on
            // the time of the run.
            page.Clock = [] { return kNow; };
            // The page has to be the visible one before the action, because the tests aim mouse
            // clicks at the positions of its rows.
            form.SelectPage(tpFileFilter);
            act(form, page);
            if (ok) form.OkButton()->click();
        });
    }

    // Declared first, so it is built before the harness and destroyed after it. The harness thus
    // spends its whole life inside the scoped registry.
    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
    // Must stay declared before previousChooser_: members are initialised in declaration order,
    // and the initialiser of previousChooser_ passes this one to installFileChooser.
    std::shared_ptr<platform::ui::FakeFileChooser> chooser_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
};

// ---- The page ----

TEST_F(TaskPropFilters, PageOperations)
{
    using Page = TFileFilterPage;
    // The flags are in the order Modify, Remove, Move Up, Move Down. Empty braces make all four
    // false, the state with nothing selected.
    constexpr std::array<bool, 4> none{}, all{true, true, true, true};
    // The first row cannot move up, so its third flag is false; the last row cannot move down, so
    // its fourth is false.
    constexpr std::array<bool, 4> first{true, true, false, true}, last{true, true, true, false};
    const std::vector<std::string> abc = {"*.A", "*.B", "*.C"};
    // Parentheses choose the count-and-value constructor, giving three entries that are true.
    const std::vector<bool> on3(3, true);

    struct Row {
        // Labels the failures, and also selects the extra caption check at the end of the loop,
        // which compares it with two literal names. Renaming the "check box clicked" or "space
        // key" row here alone would silently drop that check.
        std::string what;
        bool three;  // start from the three filters, else from none
        std::function<void(TTaskPropertiesForm&, Page&, TaskDialogHarness&)> act;
        PageState expected;
    };
    // The row number is captured by value, because the step runs later in the loop, long after
    // select() has returned.
    auto select = [](int row) { return [row](TTaskPropertiesForm&, Page& p, TaskDialogHarness&) { clickRow(p.ListView(), row); }; };
    // Joins two steps into one, copying both so that they outlive this call. Calls nest for longer
    // sequences, such as select a row, queue an answer, then remove.
    auto then = [](auto first, auto second) {
        return [first, second](TTaskPropertiesForm& f, Page& p, TaskDialogHarness& h) {
            first(f, p, h);
            second(f, p, h);
        };
    };
    // The action is queued before the menu item is triggered, since the trigger blocks until the
    // filter dialog has closed again.
    auto filterDialog = [](std::function<void(TFilterForm&)> act, Page& page, const char* start) {
        onNextModal<TFilterForm>(std::move(act));
        trigger(page, start);
    };
    // Queues a reply for a message box. It has to come before the step that opens the box, as that
    // step takes the reply from the queue while it runs.
    auto answer = [](MessageAnswer a) {
        return [a](TTaskPropertiesForm&, Page&, TaskDialogHarness& h) { h.boxes->answers.push_back(a); };
    };

    // The inner braces list order, enabled, selection, buttons and items. The selection follows
    // fixed rules: a moved filter stays selected (1 becomes 0 going up, 2 going down), removing
    // the first of three selects nothing, and removing the last selects the new last row, index 1.
    std::vector<Row> rows = {
        {"empty list", false, [](auto&, auto&, auto&) {}, {{}, {}, -1, none, none}},
        {"nothing selected", true, [](auto&, auto&, auto&) {}, {abc, on3, -1, none, none}},
        {"first row", true, select(0), {abc, on3, 0, first, first}},
        {"middle row", true, select(1), {abc, on3, 1, all, all}},
        {"last row", true, select(2), {abc, on3, 2, last, last}},
        {"add manually, OK", true,
         then(select(1),
              [&](auto&, Page& p, auto&) {
                  // The new filter goes in on top although row 1 was selected. The selection stays
                  // at index 1 and does not follow its filter: that row showed "*.B" before and
                  // shows "*.A" afterwards.
                  filterDialog(
                      [](TFilterForm& d) {
                          control<QLineEdit>(d, "FileNameEditWildcard")->setText("*.NEW");
                          control<QPushButton>(d, "BottomButtonOK")->click();
                      },
                      p, "FilesFilterMenuAddDialog");
              }),
         {{"*.NEW", "*.A", "*.B", "*.C"}, {true, true, true, true}, 1, all, all}},
        {"add manually, Cancel", true,
         [&](auto&, Page& p, auto&) {
             // No row is selected first, so the expected state also shows that a cancelled dialog
             // neither inserts a filter nor selects one.
             filterDialog(
                 [](TFilterForm& d) {
                     control<QLineEdit>(d, "FileNameEditWildcard")->setText("*.NEW");
                     control<QPushButton>(d, "BottomButtonCancel")->click();
                 },
                 p, "FilesFilterMenuAddDialog");
         },
         {abc, on3, -1, none, none}},
        {"modify, OK", true,
         then(select(1),
              [&](auto&, Page& p, auto&) {
                  // The filter is edited in place: "*.X" takes the position of "*.B", the count
                  // stays at three and the row stays selected.
                  filterDialog(
                      [](TFilterForm& d) {
                          control<QLineEdit>(d, "FileNameEditWildcard")->setText("*.X");
                          control<QPushButton>(d, "BottomButtonOK")->click();
                      },
                      p, "FilesFilterMenuModify");
              }),
         {{"*.A", "*.X", "*.C"}, on3, 1, all, all}},
        {"modify by double click, Cancel", true,
         then(select(2),
              [&](auto&, Page& p, auto&) {
                  onNextModal<TFilterForm>([](TFilterForm& d) {
                      control<QLineEdit>(d, "FileNameEditWildcard")->setText("*.X");
                      control<QComboBox>(d, "MainComboBoxIncExcl")->setCurrentIndex(1);
                      // Copies the controls into the filter at once, as the dialog's timer would.
                      // Without this step Cancel might have nothing to undo and the row would
                      // prove little.
                      d.TimerTimer();
                      control<QPushButton>(d, "BottomButtonCancel")->click();
                  });
                  QTreeWidget* list = p.ListView();
                  // The double click opens the modal dialog from inside its handler and returns
                  // only after it has closed, so the action above had to be queued first.
                  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                                     list->visualItemRect(list->topLevelItem(2)).center());
              }),
         {abc, on3, 2, last, last}},
        {"remove first, Yes", true,
         then(then(select(0), answer(MessageAnswer::Yes)),
              [](auto&, Page& p, auto&) { p.findChild<QPushButton*>("FilesFilterRemoveButton")->click(); }),
         {{"*.B", "*.C"}, {true, true}, -1, none, none}},
        {"remove last, Yes", true,
         then(then(select(2), answer(MessageAnswer::Yes)), [](auto&, Page& p, auto&) { trigger(p, "FilesFilterMenuRemove"); }),
         {{"*.A", "*.B"}, {true, true}, 1, last, last}},
        {"remove, No", true,
         then(then(select(1), answer(MessageAnswer::No)), [](auto&, Page& p, auto&) { trigger(p, "FilesFilterMenuRemove"); }),
         {abc, on3, 1, all, all}},
        {"move up", true,
         then(select(1), [](auto&, Page& p, auto&) { p.findChild<QPushButton*>("FilesFilterMoveUpButton")->click(); }),
         {{"*.B", "*.A", "*.C"}, on3, 0, first, first}},
        {"move down", true, then(select(1), [](auto&, Page& p, auto&) { trigger(p, "FilesFilterMenuMoveDown"); }),
         {{"*.A", "*.C", "*.B"}, on3, 2, last, last}},
        {"check box clicked", true,
         [](auto&, Page& p, auto&) {
             QTreeWidget* list = p.ListView();
             // The check box sits at the row's left, after the margin.
             const QRect rect = list->visualItemRect(list->topLevelItem(1));
             // Clicking the check box toggles the filter without selecting its row, so the
             // expected selection is -1 and the commands stay disabled. The offset of 12 pixels
             // has to hit the box; nearer the middle the click would select the row.
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 12, rect.center().y()));
         },
         {abc, {true, false, true}, -1, none, none}},
        {"space key", true,
         then(select(2), [](auto&, Page& p, auto&) { QTest::keyClick(p.ListView(), Qt::Key_Space); }),
         {abc, {true, true, false}, 2, last, last}},
    };
    // Each preset lands on top with nothing else changed; the selected row
    // stays, showing the filter now at that index.
    for (const TFilterPreset& preset : FilterPresets()) {
        // trigger() needs zero-terminated text, so the name is copied into a std::string. The step
        // below captures that string by value and can still use it when the table is run.
        const std::string name = std::string(preset.actionName);
        rows.push_back({"preset " + name, true,
                        then(select(1), [name](auto&, Page& p, auto&) { trigger(p, name.c_str()); }),
                        {{std::string(preset.wildcard), "*.A", "*.B", "*.C"}, {true, true, true, true}, 1, all, all}});
    }

    // Each row gets a new task and a new dialog, so no row builds on another. The harness is
    // shared by them all, which is why its queues are checked and cleared at the end of each pass.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TTask task;
        makeValidFiltersTask(task);
        if (row.three) addThree(task);
        onPage(task, [&](TTaskPropertiesForm& form, Page& page) {
            // The captions are read before the action, in a lambda called on the spot so that the
            // result can be const.
            const std::vector<std::string> captionsBefore = [&] {
                std::vector<std::string> out;
                for (int i = 0; i < page.ListView()->topLevelItemCount(); ++i)
                    out.push_back(page.ListView()->topLevelItem(i)->text(0).toStdString());
                return out;
            }();
            row.act(form, page, harness_);
            EXPECT_EQ(stateOf(form), row.expected);
            // Toggling a filter may change only its check mark. stateOf() compares a caption with
            // the filter's current one and would miss both changing together, so these rows are
            // compared with the text from before.
            if (row.what == "check box clicked" || row.what == "space key") {
                for (int i = 0; i < page.ListView()->topLevelItemCount(); ++i)
                    EXPECT_EQ(page.ListView()->topLevelItem(i)->text(0).toStdString(), captionsBefore[i]);
            }
        });
        // A reply left over means that an expected question was never asked. It would also answer
        // a question in the next row and blur which row failed.
        EXPECT_TRUE(harness_.boxes->answers.empty()) << "every scripted answer was asked for";
        harness_.boxes->shown.clear();
    }
}

TEST_F(TaskPropFilters, PresetsAreFileNameFiltersOnTopAndRemoveAsks)
{
    TTask task;
    makeValidFiltersTask(task);
    addThree(task);
    onPage(task, [&](TTaskPropertiesForm&, TFileFilterPage& page) {
        // The menus hold the presets in the table's order.
        QMenu* add = page.AddPopupMenu();
        // Fatal, because the lines below index into the actions and open the submenus at 2 and 3.
        ASSERT_EQ(add->actions().size(), 4);
        EXPECT_EQ(add->actions()[0]->objectName(), "FilesFilterMenuAddDialog");
        EXPECT_EQ(add->actions()[2]->text(), "Add Preset - Include");
        EXPECT_EQ(add->actions()[3]->text(), "Add preset - Exclude");
        // The include submenu followed by the exclude submenu has to give the same sequence as the
        // preset table, so that position i in one matches position i in the other.
        QList<QAction*> presetActions = add->actions()[2]->menu()->actions() + add->actions()[3]->menu()->actions();
        ASSERT_EQ(presetActions.size(), 12);
        for (std::size_t i = 0; i < 12; ++i) {
            const TFilterPreset& preset = FilterPresets()[i];
            EXPECT_EQ(presetActions[static_cast<int>(i)]->objectName().toStdString(), preset.actionName);
            EXPECT_EQ(presetActions[static_cast<int>(i)]->text().toStdString(), preset.caption);
            // Presets 0 to 6 include and 7 to 11 exclude, which makes the twelve counted above. A
            // preset added to the table shifts this border and also the numbers passed to
            // FilesFilterCreatePreset() in these tests.
            EXPECT_EQ(preset.type, i < 7 ? fitInclude : fitExclude);
        }
        // The default action of the context menu is Modify, the command that a double click on a
        // row also runs.
        EXPECT_EQ(page.PopupMenu()->defaultAction()->objectName(), "FilesFilterMenuModify");

        page.FilesFilterCreatePreset(9);
        // Used only until the next preset goes in, since index 0 then belongs to another filter.
        const TTaskFilterItem& top = task.Filters[0];
        EXPECT_EQ(top.FilterType, fitExclude);
        EXPECT_EQ(top.FilterKind, fikFileName);
        EXPECT_EQ(top.fnKind, fnkWildcard);
        EXPECT_EQ(top.fnWildcard, "*.~???;*.DPP");
        // The end date is the clock's time, which shows that a preset is built from the page's
        // Clock and not from the system time.
        EXPECT_EQ(top.dtDateBetweenEnd, kNow);
        EXPECT_EQ(page.ListView()->topLevelItem(0)->text(0), "Exclude files matching the wildcard: \"*.~???;*.DPP\".");

        // A number no item passes gives the defaults.
        page.FilesFilterCreatePreset(99);
        EXPECT_EQ(task.Filters[0], TTaskFilterItem(kNow));
        // Three filters to start with, plus preset 9, plus the default filter that number 99 still
        // inserts.
        EXPECT_EQ(task.Filters.Count(), 5u);

        // Remove asks with the filter's caption.
        clickRow(page.ListView(), 1);
        harness_.boxes->answers = {MessageAnswer::No};
        // Preset 9 was pushed from row 0 to row 1 by the default filter, so it is the one asked
        // about. The queued No keeps it in the list.
        page.FilesFilterRemoveButtonClick();
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        const auto& box = harness_.boxes->shown[0];
        EXPECT_EQ(box.caption, "Confirmation");
        // The caption is inserted whole, with its own full stop, which is why a stop stands just
        // before the closing parenthesis.
        EXPECT_EQ(box.text, "Remove this filter (Exclude files matching the wildcard: \"*.~???;*.DPP\".) from the list?");
        EXPECT_EQ(box.icon, MessageIcon::Question);
        EXPECT_EQ(box.buttons, MessageButtons::YesNo);
    });
}

TEST_F(TaskPropFilters, ExcludeAllOnTopRefusesEverything)
{
    TTask task;
    makeValidFiltersTask(task);
    task.Filters.Add(std::make_unique<TTaskFilterItem>(kNow));  // include "*.*"
    platform::files::DirectoryEntry sample;
    sample.name = "report.txt";
    sample.size = 10;
    // The starting point: with only the default include filter the file passes. Without this check
    // the refusal below could have some other cause.
    ASSERT_TRUE(task.Filters.IsIncluded("/home/alice/Documents", sample, "", false));
    onPage(task, [&](TTaskPropertiesForm&, TFileFilterPage& page) {
        trigger(page, "FilesFilterMenuAddPresetExcludeAllFiles");
        // The include filter is still in the list underneath, so this shows that the filter nearer
        // the top decides.
        EXPECT_FALSE(task.Filters.IsIncluded("/home/alice/Documents", sample, "", false));
    });
}

TEST_F(TaskPropFilters, PresetsStoreAsTheGoldenFileAndCancelRestoresTheTask)
{
    const std::string key = std::string(kSectionTasks) + "\\Presets";
    auto addAll = [](TFileFilterPage& page) {
        // Every preset goes in on top, so triggering them in table order stores them reversed: the
        // last preset comes first, and filters that were there before come after all twelve.
        for (const TFilterPreset& preset : FilterPresets()) trigger(page, std::string(preset.actionName).c_str());
    };
    {
        TTask task;
        makeValidFiltersTask(task);
        // A fixed ID replaces the generated one, which keeps the stored task the same from run to
        // run.
        task.ID = "0123456789ABCDEF01234";
        task.Filters.Add(std::make_unique<TTaskFilterItem>(kNow));
        // Calls the harness directly instead of onPage() in order to check the result of OK. The
        // clock therefore has to be pinned here as well, before any preset is created.
        EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            form.GetPage<TFileFilterPage>().Clock = [] { return kNow; };
            addAll(form.GetPage<TFileFilterPage>());
            form.OkButton()->click();
        }));
        ASSERT_TRUE(task.SaveToRegistry(key));
        const char* sourceDir = std::getenv("FW_SOURCE_DIR");
        // Fatal, since a path must not be built from a null pointer. The variable has to name the
        // root of the source tree, as the golden file's path is relative to it.
        ASSERT_NE(sourceDir, nullptr);
        const std::string golden = fwtest::readFile(std::filesystem::path(sourceDir) /
                                                    "tests/backup/ui/taskprop/golden/PresetFilters.reg");
        // Only the Filters subkey is compared, so changes to other stored fields of the task do
        // not touch the golden file.
        EXPECT_EQ(ExportKey(key + "\\Filters"), golden);
        // The comparison above does not stop the test, so the current export is written even when
        // it differs. That gives the text for a new golden file after an intended change of the
        // stored form.
        if (const char* dump = std::getenv("FW_DUMP_GOLDEN")) std::ofstream(dump) << ExportKey(key + "\\Filters");
    }
    {
        TTask task;
        makeValidFiltersTask(task);
        addThree(task);
        // With one filter switched off, the restored task has to bring back a mixed set of enabled
        // flags, not just the defaults.
        task.Filters[1].Enabled = false;
        ASSERT_TRUE(task.SaveToRegistry(key));
        const std::string before = ExportKey(key);
        onPage(task, [&](TTaskPropertiesForm& form, TFileFilterPage& page) {
            addAll(page);
            // The twelve presets fill rows 0 to 11 and push the old filters to 12, 13 and 14, so
            // this selects "*.B". The selection follows it up to row 12, where Space switches it
            // on and Remove deletes it.
            clickRow(page.ListView(), 13);
            page.FilesFilterMoveUpButtonClick();
            QTest::keyClick(page.ListView(), Qt::Key_Space);
            harness_.boxes->answers = {MessageAnswer::Yes};
            page.FilesFilterRemoveButtonClick();
            // By now filters have been added, moved, toggled and removed, and all of that has to
            // be undone by Cancel.
            form.findChild<QPushButton*>("CancelButton")->click();
        });
        // Saves over the same key, so a filter left over from the editing would show in the
        // export. The whole key is compared this time, which covers the other fields of the task
        // too.
        ASSERT_TRUE(task.SaveToRegistry(key));
        EXPECT_EQ(ExportKey(key), before);
    }
}

TEST_F(TaskPropFilters, ThePageHoldsTheControlsTheFrameNames)
{
    TTask task;
    makeValidFiltersTask(task);
    onPage(task, [&](TTaskPropertiesForm& form, TFileFilterPage& page) {
        for (const char* name : {"FilesFilterTopLabel", "FilesFilterUpperLabel", "FilesFilterListView",
                                 "FilesFilterAddButton", "FilesFilterModifyButton", "FilesFilterRemoveButton",
                                 "FilesFilterMoveUpButton", "FilesFilterMoveDownButton", "FilesFilterBottomLabel",
                                 "FilesFilterTestButton"}) {
            QWidget* found = form.Control(name);
            ASSERT_NE(found, nullptr) << name;
            // Finding the control somewhere in the form is not enough; it has to sit on this page.
            EXPECT_TRUE(page.isAncestorOf(found)) << name;
        }
        EXPECT_EQ(form.findChildren<QWidget*>("FilesFilterAddButton").size(), 1);
        EXPECT_EQ(page.property(kHelpKeywordProperty).toString(), "/files/task.filefilter.html");
        EXPECT_EQ(page.ListView()->headerItem()->text(0), "Filters List:");
        // The Add button opens its menu.
        control<QPushButton>(form, "FilesFilterAddButton")->click();
        // The menu is visible after click() has returned, so the button's handler must show it
        // without waiting for a choice. A blocking menu would hang the test at the click.
        EXPECT_TRUE(page.AddPopupMenu()->isVisible());
        page.AddPopupMenu()->hide();
    });
}

// ---- The filter dialog ----

class FilterDialog : public TaskPropFilters {
protected:
    // Opens the dialog on the filter and acts on it; returns EditFilterItem's result.
    bool edit(TTaskFilterItem& filter, std::function<void(TFilterForm&)> act)
    {
        // Queued before EditFilterItem() is called, as that call runs the dialog and returns only
        // when it has closed.
        onNextModal<TFilterForm>(std::move(act));
        // The filter is passed by reference and edited in place, so the action can watch its own
        // filter object change while the dialog is still open.
        return EditFilterItem(nullptr, filter);
    }
    // Reads the background in the widget's current state, which is then compared with one of the
    // two colours below.
    static QColor base(QWidget* widget) { return widget->palette().color(QPalette::Base); }
    // The background expected of a field whose choice is active.
    const QColor window_ = QApplication::palette().color(QPalette::Active, QPalette::Base);
    // The background expected of a field whose choice is not active: the button colour, which
    // makes it look switched off.
    const QColor face_ = QApplication::palette().color(QPalette::Active, QPalette::Button);
};

TEST_F(FilterDialog, ANewFilterOpensWithItsDefaults)
{
    TTaskFilterItem filter(kNow);
    edit(filter, [&](TFilterForm& d) {
        EXPECT_EQ(d.objectName(), "FilterForm");
        EXPECT_EQ(d.windowTitle(), "File Filter Properties");
        EXPECT_EQ(d.property(kHelpKeywordProperty).toString(), "/files/filefilter.html");
        // The blank after the word belongs to the item's text.
        EXPECT_EQ(control<QComboBox>(d, "MainComboBoxIncExcl")->currentText(), "Include ");
        EXPECT_EQ(control<QComboBox>(d, "MainComboBoxKind")->currentText(), "File");
        EXPECT_TRUE(control<QRadioButton>(d, "FileNameRadioButtonWildcard")->isChecked());
        EXPECT_EQ(control<QLineEdit>(d, "FileNameEditWildcard")->text(), "*.*");
        // The filter opens as a file name filter, yet the date, attribute and size controls hold
        // their values too. All panels are loaded at the start, not only the visible one.
        EXPECT_TRUE(control<QRadioButton>(d, "DateTimeMonthsRadioButton")->isChecked());
        EXPECT_EQ(control<QSpinBox>(d, "DateTimeMonthsEdit")->value(), 1);
        EXPECT_EQ(control<QDateTimeEdit>(d, "DateTimePickerDateStart")->date(), QDate(2023, 3, 5));
        EXPECT_EQ(control<QDateTimeEdit>(d, "DateTimePickerDateEnd")->date(), QDate(2024, 3, 5));
        EXPECT_EQ(control<QDateTimeEdit>(d, "DateTimePickerTimeStart")->time(), QTime(2, 7, 9));
        EXPECT_EQ(control<QDateTimeEdit>(d, "DateTimePickerTimeEnd")->time(), QTime(14, 7, 9));
        for (QCheckBox* box : d.findChildren<QCheckBox*>()) EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
        EXPECT_EQ(control<QComboBox>(d, "SizeComboBoxKind")->currentText(), "less than (<)");
        EXPECT_EQ(control<QSpinBox>(d, "SizeValueEdit")->value(), 0);
        EXPECT_EQ(control<QComboBox>(d, "SizeComboBoxMeasure")->currentText(), "Bytes");
        EXPECT_EQ(control<QLineEdit>(d, "TopEdit")->text(), "Include files matching the wildcard: \"*.*\".");
        EXPECT_TRUE(control<QLineEdit>(d, "TopEdit")->isReadOnly());
        EXPECT_TRUE(control<QPushButton>(d, "BottomButtonOK")->isDefault());
        // The up-down's name is carried by its number box.
        EXPECT_EQ(control<QSpinBox>(d, "SizeValueEdit")->property(kUpDownNameProperty).toString(), "SizeValueUpDown");
        // This limit explains the stored values 40000 and 100000 in the tests below: both are
        // larger than a number box can show.
        EXPECT_EQ(control<QSpinBox>(d, "SizeValueEdit")->maximum(), 32767);
    });
}

TEST_F(FilterDialog, KindShowsItsPanelAndChoicesSetTheirControls)
{
    TTaskFilterItem filter(kNow);
    edit(filter, [&](TFilterForm& d) {
        const char* panels[] = {"FileNamePanel", "FolderPanel", "DateTimePanel", "AttributesPanel", "SizePanel"};
        // Counts down because the dialog opens on kind 0, and setting a combo box to its current
        // index signals no change. Starting at 4 makes every step a real change, and kind 0 is
        // reached by a change as well.
        for (int kind = 4; kind >= 0; --kind) {
            SCOPED_TRACE(kind);
            control<QComboBox>(d, "MainComboBoxKind")->setCurrentIndex(kind);
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(control<QWidget>(d, panels[i])->isVisible(), i == kind) << panels[i];
                EXPECT_EQ(control<QWidget>(d, panels[i])->isEnabled(), i == kind) << panels[i];
            }
        }

        // Only the chosen kind's panel is enabled, and click() does nothing on a disabled button.
        // So the date panel at index 2 has to be shown before its radio buttons are clicked.
        control<QComboBox>(d, "MainComboBoxKind")->setCurrentIndex(2);
        // What one radio button governs: the painted controls change both their enabled state and
        // their background, while the labels are checked for the enabled state only.
        struct Choice {
            const char* radio;
            std::vector<const char*> painted;
            std::vector<const char*> labels;
        };
        const std::vector<Choice> choices = {
            {"DateTimeMonthsRadioButton", {"DateTimeMonthsEdit"}, {"DateTimeMonthsLabel"}},
            {"DateTimeDaysRadioButton", {"DateTimeDaysEdit"}, {"DateTimeDaysLabel"}},
            {"DateTimeHoursRadioButton", {"DateTimeHoursEdit"}, {"DateTimeHoursLabel"}},
            {"DateTimeMinutesRadioButton", {"DateTimeMinutesEdit"}, {"DateTimeMinutesLabel"}},
            {"DateTimeDateBetweenRadioButton", {"DateTimePickerDateStart", "DateTimePickerDateEnd"}, {"DateTimeDateAndLabel"}},
            {"DateTimeTimeBetweenRadioButton", {"DateTimePickerTimeStart", "DateTimePickerTimeEnd"}, {"DateTimeTimeAndLabel"}},
        };
        for (const Choice& chosen : choices) {
            SCOPED_TRACE(chosen.radio);
            control<QRadioButton>(d, chosen.radio)->click();
            for (const Choice& other : choices) {
                // Both loops go over the same vector by reference, so equal addresses mean the
                // same choice. A copy in either loop would make this false every time.
                const bool on = &other == &chosen;
                for (const char* name : other.painted) {
                    EXPECT_EQ(control<QWidget>(d, name)->isEnabled(), on) << name;
                    EXPECT_EQ(base(control<QWidget>(d, name)), on ? window_ : face_) << name;
                }
                for (const char* name : other.labels) EXPECT_EQ(control<QWidget>(d, name)->isEnabled(), on) << name;
            }
        }

        control<QComboBox>(d, "MainComboBoxKind")->setCurrentIndex(0);
        // The wildcard is the default choice, so the single file comes first. Both clicks then
        // change something, and the way back is tested too.
        for (bool wildcard : {false, true}) {
            SCOPED_TRACE(wildcard ? "wildcard" : "single file");
            control<QRadioButton>(d, wildcard ? "FileNameRadioButtonWildcard" : "FileNameRadioButtonSingleFile")->click();
            EXPECT_EQ(base(control<QWidget>(d, "FileNameEditWildcard")), wildcard ? window_ : face_);
            EXPECT_EQ(base(control<QWidget>(d, "FileNameEditSingleFile")), wildcard ? face_ : window_);
            // Unlike the date fields, both edits stay enabled whichever choice is active; only the
            // background tells them apart.
            EXPECT_TRUE(control<QWidget>(d, "FileNameEditWildcard")->isEnabled());
            EXPECT_TRUE(control<QWidget>(d, "FileNameEditSingleFile")->isEnabled());
            EXPECT_EQ(control<QWidget>(d, "FileNameLabel3")->isEnabled(), wildcard);
            for (const char* name : {"FileNameButtonBrowse", "FileNameLabel4", "FileNameLabel5"})
                EXPECT_EQ(control<QWidget>(d, name)->isEnabled(), !wildcard) << name;
        }
        control<QComboBox>(d, "MainComboBoxKind")->setCurrentIndex(1);
        for (bool contains : {false, true}) {
            SCOPED_TRACE(contains ? "contains" : "empty");
            control<QRadioButton>(d, contains ? "FolderRadioButtonContains" : "FolderRadioButtonEmpty")->click();
            EXPECT_EQ(base(control<QWidget>(d, "FolderEditName")), contains ? window_ : face_);
            EXPECT_EQ(control<QWidget>(d, "FolderBrowseButton")->isEnabled(), contains);
            EXPECT_EQ(control<QWidget>(d, "FolderLabel2")->isEnabled(), contains);
            EXPECT_EQ(control<QWidget>(d, "FolderLabel3")->isEnabled(), !contains);
        }
        // Compressed and Encrypted can be chosen here.
        control<QComboBox>(d, "MainComboBoxKind")->setCurrentIndex(3);
        // isEnabled() also depends on the parents, so the attributes panel had to be shown first
        // for this to say anything about the boxes themselves.
        EXPECT_TRUE(control<QCheckBox>(d, "AttributesCompressedCheckBox")->isEnabled());
        EXPECT_TRUE(control<QCheckBox>(d, "AttributesEncryptedCheckBox")->isEnabled());
    });
}

// Changes a control on every panel.
void changeEverything(TFilterForm& d)
{
    control<QComboBox>(d, "MainComboBoxIncExcl")->setCurrentIndex(1);
    control<QComboBox>(d, "MainComboBoxKind")->setCurrentIndex(4);
    control<QRadioButton>(d, "FileNameRadioButtonSingleFile")->click();
    control<QLineEdit>(d, "FileNameEditWildcard")->setText("*.changed");
    control<QLineEdit>(d, "FileNameEditSingleFile")->setText("/home/alice/x");
    control<QRadioButton>(d, "FolderRadioButtonEmpty")->click();
    control<QLineEdit>(d, "FolderEditName")->setText("Temp");
    control<QComboBox>(d, "DateTimeComboBox")->setCurrentIndex(2);
    control<QRadioButton>(d, "DateTimeTimeBetweenRadioButton")->click();
    control<QSpinBox>(d, "DateTimeDaysEdit")->setValue(77);
    control<QDateTimeEdit>(d, "DateTimePickerDateStart")->setDate(QDate(2001, 2, 3));
    control<QDateTimeEdit>(d, "DateTimePickerTimeEnd")->setTime(QTime(1, 2, 3));
    control<QCheckBox>(d, "AttributesHiddenCheckBox")->setChecked(true);
    control<QCheckBox>(d, "AttributesEncryptedCheckBox")->setChecked(true);
    control<QComboBox>(d, "SizeComboBoxKind")->setCurrentIndex(2);
    control<QSpinBox>(d, "SizeValueEdit")->setValue(500);
    control<QComboBox>(d, "SizeComboBoxMeasure")->setCurrentIndex(2);
    // Copies the controls into the filter now, without waiting for the timer. The cancel test
    // relies on the filter really having changed before the dialog closes.
    d.TimerTimer();
}

TEST_F(FilterDialog, CancelEscAndTheCloseBoxRestoreTheFilter)
{
    using Close = void (*)(TFilterForm&);
    // The lambdas capture nothing and so convert to plain function pointers, each closing the
    // dialog in a different way.
    const std::pair<const char*, Close> closes[] = {
        {"Cancel", [](TFilterForm& d) { control<QPushButton>(d, "BottomButtonCancel")->click(); }},
        {"Esc", [](TFilterForm& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](TFilterForm& d) { d.close(); }},
    };
    for (const auto& [what, closeDialog] : closes) {
        SCOPED_TRACE(what);
        TTaskFilterItem filter(kNow);
        // The filter dialog has no control for this flag, so it must come back from the saved
        // filter, and as something other than the default.
        filter.Enabled = false;
        // Counted in days this is about 29 microseconds. Qt's date and time classes stop at
        // milliseconds, so a value read back from the picker would have lost it.
        filter.dtDateBetweenStart += 1.0 / 3.0e9;  // below a millisecond
        filter.szValue = 100000;                   // beyond the up-down's range
        const TTaskFilterItem before = filter;
        bool changed = false;
        EXPECT_FALSE(edit(filter, [&](TFilterForm& d) {
            changeEverything(d);
            // Compared while the dialog is still open, because closing it puts the old values back
            // and would hide that there was anything to undo.
            changed = !(filter == before);
            closeDialog(d);
        }));
        EXPECT_TRUE(changed) << "the timer's copy reached the filter";
        EXPECT_EQ(filter, before);
        // Comparing the bytes does not depend on how the filter's own comparison treats dates, so
        // even the smallest rounding would be seen.
        EXPECT_EQ(std::memcmp(&filter.dtDateBetweenStart, &before.dtDateBetweenStart, sizeof(double)), 0);
    }
}

TEST_F(FilterDialog, OkKeepsWhatWasTypedAndLeavesUntouchedValuesBitForBit)
{
    TTaskFilterItem filter(kNow);
    filter.dtDateBetweenStart += 1.0 / 3.0e9;
    filter.dtTimeBetweenEnd += 1.0 / 7.0e9;
    // The number box stops at 32767, so it cannot show this value. It survives OK only if a
    // control the user did not touch is not written back.
    filter.dtMonths = 40000;  // beyond the up-down's range
    filter.frContains = "keep";
    const TTaskFilterItem before = filter;
    EXPECT_TRUE(edit(filter, [&](TFilterForm& d) {
        auto* kind = control<QComboBox>(d, "MainComboBoxKind");
        auto* wildcard = control<QLineEdit>(d, "FileNameEditWildcard");
        // File, Size and back keeps the wildcard.
        wildcard->setText("*.odt");
        // Called by hand after every change, as if the timer had fired in each state. A copy made
        // while the Size panel is showing must not disturb the wildcard.
        d.TimerTimer();
        kind->setCurrentIndex(4);
        d.TimerTimer();
        kind->setCurrentIndex(0);
        d.TimerTimer();
        EXPECT_EQ(filter.fnWildcard, "*.odt");
        EXPECT_EQ(filter.FilterKind, fikFileName);
        // The top line follows.
        EXPECT_EQ(control<QLineEdit>(d, "TopEdit")->text(), "Include files matching the wildcard: \"*.odt\".");
        // Blanks stay as typed.
        control<QLineEdit>(d, "FolderEditName")->setText("  Temp  ");
        control<QLineEdit>(d, "FileNameEditSingleFile")->setText(" /home/alice/a b ");
        // A keystroke at once followed by OK.
        d.Timer()->stop();
        // With the timer stopped, the text typed below can reach the filter only through OK's own
        // final copy.
        wildcard->setFocus();
        // The typed text has to replace "*.odt" and not be added to it.
        wildcard->selectAll();
        QTest::keyClicks(wildcard, " *.ods ");
        control<QPushButton>(d, "BottomButtonOK")->click();
    }));
    EXPECT_EQ(filter.fnWildcard, " *.ods ");
    EXPECT_EQ(filter.frContains, "  Temp  ");
    EXPECT_EQ(filter.fnSingleFile, " /home/alice/a b ");
    EXPECT_EQ(std::memcmp(&filter.dtDateBetweenStart, &before.dtDateBetweenStart, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&filter.dtTimeBetweenEnd, &before.dtTimeBetweenEnd, sizeof(double)), 0);
    EXPECT_EQ(filter.dtDateBetweenEnd, before.dtDateBetweenEnd);
    // Still the stored number, and not the 32767 that the control would give.
    EXPECT_EQ(filter.dtMonths, 40000);

    // A changed date keeps the time of day it had, a changed time its day.
    EXPECT_TRUE(edit(filter, [&](TFilterForm& d) {
        // This second edit starts from the result of the first. Only the date part is set, so the
        // time 14:07:09 has to come from the stored value.
        control<QDateTimeEdit>(d, "DateTimePickerDateEnd")->setDate(QDate(2024, 1, 31));
        control<QDateTimeEdit>(d, "DateTimePickerTimeStart")->setTime(QTime(8, 30, 0));
        control<QPushButton>(d, "BottomButtonOK")->click();
    }));
    // The tolerance of 1e-8 days is a little under one millisecond. These values have passed
    // through a picker, so an exact match is not asked for.
    EXPECT_NEAR(filter.dtDateBetweenEnd, platform::encodeDateTime(2024, 1, 31, 14, 7, 9), 1e-8);
    EXPECT_NEAR(filter.dtTimeBetweenStart, platform::encodeDateTime(2024, 3, 5, 8, 30, 0), 1e-8);
}

TEST_F(FilterDialog, BrowseButtons)
{
    TTaskFilterItem filter(kNow);
    // The answers are used in order: a file, a cancelled choice, a folder, another cancelled
    // choice. An empty answer stands for Cancel.
    chooser_->answers = {{"/home/alice/notes.txt"}, {}, {"/home/alice/Projects"}, {}};
    edit(filter, [&](TFilterForm& d) {
        auto* file = control<QLineEdit>(d, "FileNameEditSingleFile");
        auto* folder = control<QLineEdit>(d, "FolderEditName");
        file->setText("/home/alice/start.txt");
        folder->setText("/home/alice");
        d.FileNameButtonBrowseClick();
        EXPECT_EQ(file->text(), "/home/alice/notes.txt");
        d.FileNameButtonBrowseClick();
        EXPECT_EQ(file->text(), "/home/alice/notes.txt") << "a cancelled choice leaves the text";
        d.FolderBrowseButtonClick();
        EXPECT_EQ(folder->text(), "/home/alice/Projects");
        d.FolderBrowseButtonClick();
        EXPECT_EQ(folder->text(), "/home/alice/Projects");
    });
    // Cancelled choices are recorded as well, so the first file request is number 0 and the first
    // folder request is number 2.
    ASSERT_EQ(chooser_->requests.size(), 4u);
    const auto& open = chooser_->requests[0];
    EXPECT_EQ(open.kind, platform::ui::ChooserKind::Open);
    EXPECT_EQ(open.title, "Select file");
    EXPECT_EQ(open.startPath, "/home/alice/start.txt");
    ASSERT_EQ(open.filters.size(), 1u);
    EXPECT_EQ(open.filters[0].patterns, std::vector<std::string>{"*"});
    const auto& folder = chooser_->requests[2];
    EXPECT_EQ(folder.kind, platform::ui::ChooserKind::Folder);
    EXPECT_EQ(folder.title, "Browse for folder");
    // The edit held "/home/alice"; the folder chooser is started with a closing slash added.
    EXPECT_EQ(folder.startPath, "/home/alice/");
}

TEST_F(FilterDialog, ASnapshotThatCannotBeWrittenRefusesTheEditing)
{
    // Opening the key with the create flag brings the database into being before the fault
    // injector is given its path.
    TSafeRegistry().openKey(kSectionTemp, true);  // the database exists
    fwtest::RegistryFaults faults(registry_.databasePath());
    // Makes writing this value fail. EditFilterItem() stores a snapshot of the filter before it
    // shows the dialog, and this write is part of it.
    faults.failValueWrites("szMeasure");
    TTaskFilterItem filter(kNow);
    filter.fnWildcard = "*.keep";
    const TTaskFilterItem before = filter;
    bool opened = false;
    // Ties the callback to this scope: should it still be pending when the test ends, it is
    // dropped with this object and cannot touch the dead local variables.
    QObject context;
    // onNextModal() does not fit here, because it fails when no filter dialog appears, which is
    // the expected outcome. This callback only notes a dialog that should not be there and closes
    // it, so that the test cannot hang.
    QTimer::singleShot(0, &context, [&] {
        if (auto* d = dynamic_cast<TFilterForm*>(QApplication::activeModalWidget())) {
            opened = true;
            d->reject();
        }
    });
    EXPECT_FALSE(EditFilterItem(nullptr, filter));
    EXPECT_FALSE(opened);
    EXPECT_EQ(filter, before);
    // The refusal has to be reported, and only once.
    ASSERT_EQ(harness_.boxes->shown.size(), 1u);
    EXPECT_EQ(harness_.boxes->shown[0].caption, "Error");
    EXPECT_EQ(harness_.boxes->shown[0].icon, MessageIcon::Error);

    // "Add manually..." then inserts nothing.
    TTask task;
    makeValidFiltersTask(task);
    addThree(task);
    onPage(task, [&](TTaskPropertiesForm&, TFileFilterPage& page) {
        // The write fault is still in force, so the page's new filter cannot be edited either. It
        // must be dropped and must not appear in the list with default values.
        page.FilesFilterMenuAddDialogClick();
        EXPECT_EQ(task.Filters.Count(), 3u);
        EXPECT_EQ(page.ListView()->topLevelItemCount(), 3);
    });
    // Lets a callback that is still waiting run while the variables it refers to exist.
    QCoreApplication::processEvents();
}

// The pictures for the documentation; runs only when FW_SHEET_SCREENSHOTS names a folder.
TEST_F(TaskPropFilters, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An empty value counts as unset, so clearing the variable is enough to skip the pictures.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out(folder);
    TTask task;
    makeValidFiltersTask(task);
    task.Name = "Documents to NAS";
    task.Filters.Add(std::make_unique<TTaskFilterItem>(kNow));
    onPage(task, [&](TTaskPropertiesForm& form, TFileFilterPage& page) {
        // Each preset goes in on top, so the list ends as 1, 4, 7 and the default filter. Index 1
        // below is therefore preset 4, shown switched off, and row 2 is preset 7, shown selected.
        page.FilesFilterCreatePreset(7);
        page.FilesFilterCreatePreset(4);
        page.FilesFilterCreatePreset(1);
        task.Filters[1].Enabled = false;
        // The flag was changed directly in the task, behind the page's back, so the list has to be
        // rebuilt before the picture is taken.
        page.UpdateFiltersListView();
        clickRow(page.ListView(), 2);
        // Handles the pending layout and paint events, so that the picture shows the new
        // selection.
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.grab().save(QString::fromStdString((out / "TaskPropertiesForm-FileFilters.png").string())));

        TTaskFilterItem filter(kNow);
        // Set before the dialog opens, so that it comes up on the date panel with the range
        // between two dates chosen.
        filter.FilterKind = fikDateTime;
        filter.dtSelector = fidtsDateBetween;
        onNextModal<TFilterForm>([&](TFilterForm& d) {
            d.TimerTimer();
            QCoreApplication::processEvents();
            EXPECT_TRUE(d.grab().save(QString::fromStdString((out / "FilterForm.png").string())));
        });
        EditFilterItem(&task, filter);
    });
}

}  // namespace
