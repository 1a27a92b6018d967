// The log panel: its plain functions as tables, then the real window
// offscreen over a small real run, with a scripted chooser and message boxes.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <deque>
#include <filesystem>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/TaskStart.h"
#include "backup/ui/main/LogView.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "platform/core/LocaleText.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/MessageBox.h"
#include "tests/backup/ui/main/NoTray.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Gives each role its own odd colour, so a result shows which role was read: (1, 2, 3) is Base,
// (4, 5, 6) Text and (7, 8, 9) Button.
QPalette testPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, QColor(1, 2, 3));
    palette.setColor(QPalette::Text, QColor(4, 5, 6));
    palette.setColor(QPalette::Button, QColor(7, 8, 9));
    return palette;
}

// All rows share one kind and one time, so tests that look at the text can use the same time stamp
// for each row.
TLogItems items(std::initializer_list<const char*> texts)
{
    TLogItems out;
    for (const char* text : texts) out.Add(ltSummary, 45000.5, text);
    return out;
}

}  // namespace

TEST(LogRowColors, EveryKindWithTheDefaultSettings)
{
    const TGlobalSettings s;
    const QPalette palette = testPalette();
    const QColor black(0, 0, 0), paleBlue(204, 204, 230), white(255, 255, 255);
    struct Case {
        // A plain number lets the table go past the kinds that have colours; row 12 shows that
        // such a kind gets neither.
        int kind;
        std::string text;
        // An empty optional means that the function sets no colour of its own. The underscore only
        // keeps the name apart from the text above.
        std::optional<QColor> background, text_;
    };
    // Kind 8 is the one whose colour depends on the text: "STOR x" is light grey (191), the line
    // with the « mark a darker grey (127). Kinds 4, 10 and 11 return (1, 2, 3), which proves that
    // their background comes from the palette and not from a fixed white.
    const Case cases[] = {
        {0, "Task started.", paleBlue, black},
        {1, "", paleBlue, black},
        {2, "", paleBlue, black},
        {3, "", paleBlue, black},
        {4, "file", QColor(1, 2, 3), black},  // the system's window background
        {5, "", QColor(255, 255, 191), black},
        {6, "", QColor(255, 202, 202), black},
        {7, "", QColor(255, 117, 117), black},
        {8, "STOR x", white, QColor(191, 191, 191)},
        {8, "\xC2\xAB 226 done", white, QColor(127, 127, 127)},
        {9, "", white, QColor(128, 0, 128)},
        {10, "", QColor(1, 2, 3), black},
        {11, "", QColor(1, 2, 3), black},
        {12, "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const TLogRowColors colors = LogRowColors(c.kind, c.text, s, palette);
        EXPECT_EQ(colors.background, c.background) << c.kind << " " << c.text;
        EXPECT_EQ(colors.text, c.text_) << c.kind << " " << c.text;
    }
}

// A stored colour has three forms, told apart by its top byte: 00 is a plain colour, FF a system
// colour code in the low byte, and other values such as 02 give no colour.
TEST(LogRowColors, SettingsAndSystemCodes)
{
    TGlobalSettings s;
    s.LogErrorsColorBg = 0x00332211;  // 0x00BBGGRR
    s.LogErrorsColorFg = 0xFF000008;  // window text
    s.LogWarningsColorBg = 0xFF00000F;  // button face
    s.LogWarningsColorFg = 0xFF0000EE;  // no such system colour
    s.LogSkippingColorBg = 0x02123456;  // neither a colour nor a system code
    const QPalette palette = testPalette();
    const TLogRowColors errors = LogRowColors(ltError, "", s, palette);
    // The lowest byte is red, so 0x00332211 reads as red 0x11, green 0x22 and blue 0x33.
    EXPECT_EQ(errors.background, QColor(0x11, 0x22, 0x33));
    // Code 8 under the FF marker leads to the palette's Text role, hence (4, 5, 6).
    EXPECT_EQ(errors.text, QColor(4, 5, 6));
    const TLogRowColors warnings = LogRowColors(ltWarning, "", s, palette);
    EXPECT_EQ(warnings.background, QColor(7, 8, 9));
    // Code 0xEE has no palette role, so the text colour is left unset and no substitute is picked.
    EXPECT_EQ(warnings.text, std::nullopt);
    EXPECT_EQ(LogRowColors(ltSkipping, "", s, palette).background, std::nullopt);
}

TEST(DoFindText, Table)
{
    const TLogItems log = items({"Error in file", "ok", "my_error here", "ERRORS", "last Error"});
    struct Case {
        std::string text;
        // The current row, or -1 when there is none. A real row is left out of the search, so
        // repeating a search moves on.
        int start;
        bool matchCase, wholeWord, down;
        int found;
    };
    // From row 0 downwards "ERROR" stops at row 2, "my_error here"; with match case on it passes
    // that row and stops at 3, "ERRORS". The search does not wrap: from row 4 downwards the answer
    // is -1 although earlier rows match. An empty text finds nothing.
    const Case cases[] = {
        {"ERROR", -1, false, false, true, 0},   // no current row: from the first, inclusive
        {"ERROR", -1, false, false, false, 4},  // upwards from the last, inclusive
        {"ERROR", 0, false, false, true, 2},    // the current row itself is skipped
        {"ERROR", 0, true, false, true, 3},     // match case
        {"Error", 3, true, false, false, 0},
        {"error", 0, false, true, true, 4},     // "my_error" and "ERRORS" are not whole words
        {"ERROR", 4, false, false, true, -1},   // down from the last row
        {"ERROR", 0, false, false, false, -1},  // up from the first row
        {"missing", -1, false, false, true, -1},
        {"", -1, false, false, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoFindText(log, c.text, c.start, c.matchCase, c.wholeWord, c.down), c.found)
            << c.text << " from " << c.start;
    // Case folding beyond ASCII.
    EXPECT_EQ(DoFindText(items({"x", "STRASSE Ärger"}), "ärger", -1, false, false, true), 1);
}

TEST(LogCopyText, ThreeRowsCrlfBetweenNoneAfter)
{
    const TLogItems log = items({"one", "two", "three", "four"});
    // Built with the same locale functions as the log, so the test holds whatever date format the
    // machine uses.
    const std::string stamp =
        platform::formatLocalDate(log[0].DateTime) + " " + platform::formatLocalTime(log[0].DateTime) + ": ";
    // Rows 0, 2 and 3 leave a gap, which shows that "two" is skipped and that the separator comes
    // between copied rows, not between neighbours in the log.
    EXPECT_EQ(LogCopyText(log, {0, 2, 3}), stamp + "one\r\n" + stamp + "three\r\n" + stamp + "four");
}

TEST(CompleteLogFileName, TakesTheFiltersExtension)
{
    struct Case {
        std::string name;
        int filter;
        std::string expected;
    };
    // Filter 0 adds .log, 1 adds .txt and 2 adds nothing. An extension already typed wins over the
    // filter. Only the last path part counts, so the dot in "a.b" is ignored, the leading dot of
    // ".hidden" does not start an extension, and the bare dot ending "run." is completed, not
    // doubled.
    const Case cases[] = {
        {"/tmp/run", 0, "/tmp/run.log"},       {"/tmp/run", 1, "/tmp/run.txt"},
        {"/tmp/run", 2, "/tmp/run"},           {"/tmp/run.txt", 0, "/tmp/run.txt"},
        {"/tmp/a.b/run", 0, "/tmp/a.b/run.log"}, {"/tmp/.hidden", 1, "/tmp/.hidden.txt"},
        {"/tmp/run.", 0, "/tmp/run.log"},
    };
    for (const Case& c : cases) EXPECT_EQ(CompleteLogFileName(c.name, c.filter), c.expected) << c.name;
}

namespace {

// Keeps each request for the test to look at and answers at once, so no box waits for a user.
class ScriptedBoxes : public platform::ui::MessageBoxes {
public:
    platform::ui::MessageAnswer show(const platform::ui::MessageRequest& request) override
    {
        shown.push_back(request);
        // The answer fits the buttons offered, as if the user had closed the box without choosing.
        return platform::ui::dismissAnswer(request.buttons);
    }
    void beep() override {}
    std::vector<platform::ui::MessageRequest> shown;
};

class LogForm : public TVellumkeepMainForm {
public:
    LogForm() : TVellumkeepMainForm(std::make_unique<maintest::NoTray>()) {}
    // Takes the place of the real dialog, which would hold up the test, and notes the page that
    // was asked for.
    bool ShowPreferencesDialog(int page, int) override
    {
        pages.push_back(page);
        return false;
    }
    std::vector<int> pages;
};

// Runs real tasks on small folders and shows their logs in a real window. The chooser and the
// boxes are scripted and the window's timers are stopped, so the test decides when the panel looks
// at the log. Usual order: addRealTask(), make() with the task's ID, run(), then
// LogUpdateTimerTimer().
class LogPanel : public testing::Test {
public:
    LogPanel()
    {
        GlobalSettings() = TGlobalSettings{};
        GlobalSettings().FirstStart = false;
        PublishSettings();
        previousBoxes_ = platform::ui::installMessageBoxes(boxes);
        previousChooser_ = platform::ui::installFileChooser(chooser);
        MainUnitInitialization();
        InstallTaskStart();
        InstallTaskLogger();
    }
    ~LogPanel() override
    {
        // The window goes first, while the task start hook, the boxes and the chooser it may use
        // are still in place.
        form.reset();
        UninstallTaskStart();
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::ui::installFileChooser(previousChooser_);
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
    }

    // Sets up a task that can really run: for "Follow" with 3 files, the folder Follow-source
    // holds f0.txt to f2.txt, Follow-target starts empty and the log goes to Follow.log. The task
    // belongs to MainData(), and the reference points into its list.
    TTask& addRealTask(const std::string& name, int files)
    {
        auto owned = std::make_unique<TTask>();
        owned->Name = name;
        TTask& task = MainData()->Tasks.Add(std::move(owned));
        const fs::path source = folders.path() / (name + "-source");
        fs::create_directories(source);
        for (int i = 0; i < files; ++i) fwtest::writeFile(source / ("f" + std::to_string(i) + ".txt"), name);
        fs::create_directories(folders.path() / (name + "-target"));
        task.SourceFolders.Add(source.string());
        task.DestLocal = (folders.path() / (name + "-target")).string();
        task.Filters.Add();
        // With the default log switched off the task writes to its own file, which the test can
        // read back.
        task.LogUseDefault = false;
        task.LogFileName = (folders.path() / (name + ".log")).string();
        return task;
    }

    // The argument is a task's ID, not its name. Group and task are set before the form is
    // created, so that it opens with that task selected; the group of all tasks is used because
    // the new tasks are given none.
    LogForm& make(const std::string& task)
    {
        GlobalSettings().CurrentGroup = TMainData::AllTasksText();
        GlobalSettings().CurrentProject = task;
        form = std::make_unique<LogForm>();
        form->FormCreate();
        // Ticks come from the test.
        form->ScheduleTimer()->stop();
        // A tick during a wait could otherwise update the rows before the test has looked at them.
        form->LogUpdateTimer()->stop();
        return *form;
    }

    // Starts whatever task is selected in the window; the argument is only watched, so it has to
    // be that same task. Waiting for both the flag and the thread keeps the test from reading a
    // log that is still being written.
    void run(TTask& task)
    {
        form->Action("actTaskStart")->trigger();
        ASSERT_TRUE(fwtest::waitFor([&] { return !task.Running && !task.Thread; }));
    }

    // The reference shows the live log, which grows with the next run. Casting to a reference
    // throws if another kind of logger is attached, so a mix-up can't pass unnoticed.
    const TLogItems& logOf(TTask& task) { return dynamic_cast<TTaskLogger&>(*task.Logger).Items(); }
    QTreeView& view() { return *form->LogView(); }
    int rows() { return view().model()->rowCount(); }

    fwtest::ScopedRegistry registry;
    fwtest::TempDir folders;
    std::shared_ptr<ScriptedBoxes> boxes = std::make_shared<ScriptedBoxes>();
    std::shared_ptr<platform::ui::FakeFileChooser> chooser = std::make_shared<platform::ui::FakeFileChooser>();
    std::unique_ptr<LogForm> form;

private:
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
};

}  // namespace

TEST_F(LogPanel, FollowsTheRunKeepsTheSelectionAndResetsOnChange)
{
    TTask& task = addRealTask("Follow", 3);
    TTask& other = addRealTask("Other", 1);
    LogForm& f = make(task.ID);
    f.show();
    EXPECT_EQ(rows(), 0);
    run(task);
    f.LogUpdateTimerTimer();
    const int first = rows();
    // Later steps use row 1 and expect it to differ from the last row, so a nearly empty log would
    // prove nothing.
    ASSERT_GT(first, 3);
    EXPECT_EQ(first, static_cast<int>(logOf(task).size()));
    EXPECT_EQ(view().currentIndex().row(), first - 1);
    EXPECT_EQ(view().model()->index(0, 4).data().toString().toStdString(), logOf(task)[0].Text);
    // Column 1 counts from one, so the row with index 1 shows 2. The message itself is in column
    // 4.
    EXPECT_EQ(view().model()->index(1, 1).data().toInt(), 2);

    // A selection made meanwhile survives the next rows.
    view().selectionModel()->select(view().model()->index(1, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Selecting row 1 did not move the current row, as Qt keeps the two apart. The second run adds
    // to the same log, so the test can see whether new rows disturb either.
    run(task);
    f.LogUpdateTimerTimer();
    EXPECT_GT(rows(), first);
    EXPECT_EQ(view().currentIndex().row(), rows() - 1);
    EXPECT_TRUE(view().selectionModel()->isRowSelected(1, {}));
    // The current row moves to the new end without joining the selection; otherwise Copy would
    // pick up rows that the user never chose.
    EXPECT_FALSE(view().selectionModel()->isRowSelected(rows() - 1, {}));
    EXPECT_FALSE(view().visualRect(view().currentIndex()).isEmpty());

    // Another task, then no task.
    GlobalSettings().CurrentProject = other.ID;
    // Changing the setting alone does not touch the window. The list is rebuilt from it first, and
    // CheckState() then takes over the selected task and swaps the log.
    f.UpdateListView();
    f.CheckState();
    EXPECT_EQ(f.FCurrentTask, &other);
    EXPECT_EQ(rows(), static_cast<int>(logOf(other).size()));
    // Both the current row and the selection are cleared, so no trace of a chosen task is left for
    // CheckState() to find.
    f.TasksListView()->Details()->setCurrentIndex({});
    f.TasksListView()->Details()->clearSelection();
    f.CheckState();
    EXPECT_EQ(f.FCurrentTask, nullptr);
    EXPECT_EQ(rows(), 0);
}

TEST_F(LogPanel, ClearCopySaveSearchAndOptions)
{
    TTask& task = addRealTask("Commands", 2);
    LogForm& f = make(task.ID);
    run(task);
    f.LogUpdateTimerTimer();
    const TLogItems& log = logOf(task);
    // Row 2 is selected next, so at least three rows are needed.
    ASSERT_GT(log.size(), 2u);

    // Copy of the selected rows.
    view().selectionModel()->clearSelection();
    // Two rows with one between them: Select adds to what is selected, so the copy must contain 0
    // and 2 but not 1.
    for (int row : {0, 2})
        view().selectionModel()->select(view().model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f.Action("LogMiCopy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), LogCopyText(log, {0, 2}));
    f.Action("LogMiSelectAll")->trigger();
    EXPECT_EQ(view().selectionModel()->selectedRows().size(), static_cast<qsizetype>(log.size()));

    // Save as over an old file; the name takes ".log".
    const fs::path target = folders.path() / "saved";
    // The old contents lie under the completed name, saved.log, not under the typed one. The later
    // comparison then shows that the file was replaced and not added to.
    fwtest::writeFile(fs::path(target.string() + ".log"), "old contents");
    chooser->answers = {{target.string()}};
    f.Action("actOtherLogSaveAs")->trigger();
    ASSERT_EQ(chooser->requests.size(), 1u);
    const platform::ui::ChooserRequest& request = chooser->requests[0];
    EXPECT_EQ(request.title, "Save Activity Log");
    EXPECT_EQ(request.defaultName, "Vellumkeep.log");
    EXPECT_TRUE(request.confirmOverwrite && request.confirmCreate && request.existingFolderOnly);
    // The chooser asks about the file the save makes, not the name as typed.
    ASSERT_TRUE(request.completeName);
    // The chooser's second filter has index 1, which completes the name with .txt by the same rule
    // as CompleteLogFileName().
    EXPECT_EQ(request.completeName("/x/saved", 1), "/x/saved.txt");
    ASSERT_EQ(request.filters.size(), 3u);
    EXPECT_EQ(request.filters[0].name, "Log files (*.log)");
    std::string expected;
    auto& logger = dynamic_cast<TTaskLogger&>(*task.Logger);
    // In the saved file the last line ends with CRLF too, unlike the copied text, which has none
    // after its last row.
    for (std::size_t i = 0; i < log.size(); ++i) expected += logger.GetLogItemText(i) + "\r\n";
    EXPECT_EQ(fwtest::readFile(target.string() + ".log"), expected);
    EXPECT_TRUE(boxes->shown.empty());

    // The name is completed by the filter the user chose: text, or none at all.
    chooser->answers = {{target.string()}, {target.string()}};
    // Paired with the answers in order: the first save uses filter 1 and writes saved.txt, the
    // second uses filter 2 and writes plain "saved".
    chooser->filterAnswers = {1, 2};
    f.Action("actOtherLogSaveAs")->trigger();
    EXPECT_EQ(fwtest::readFile(target.string() + ".txt"), expected);
    f.Action("actOtherLogSaveAs")->trigger();
    EXPECT_EQ(fwtest::readFile(target), expected);

    // A missing folder and a folder as target: an error box, nothing changed.
    const fs::path folderTarget = folders.path() / "afolder.log";
    fs::create_directories(folderTarget);
    // The first target lacks its folder, the second is itself a folder, so each save fails for a
    // different reason.
    chooser->answers = {{(folders.path() / "missing" / "x.log").string()}, {folderTarget.string()}};
    f.Action("actOtherLogSaveAs")->trigger();
    f.Action("actOtherLogSaveAs")->trigger();
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[0].caption, "Error");
    EXPECT_NE(boxes->shown[0].text.find("missing/x.log"), std::string::npos);
    EXPECT_FALSE(fs::exists(folders.path() / "missing"));
    EXPECT_TRUE(fs::is_directory(folderTarget));
    // The failed save must not leave a partial or temporary file behind in the folder either.
    EXPECT_TRUE(fs::is_empty(folderTarget));
    boxes->shown.clear();

    // Search: F3 works only after a search.
    EXPECT_EQ(f.Action("actOtherLogSearchAgain")->shortcut(), QKeySequence("F3"));
    EXPECT_FALSE(f.Action("actOtherLogSearchAgain")->isEnabled());
    f.Action("actOtherLogSearch")->trigger();
    ASSERT_NE(f.FindDialog(), nullptr);
    EXPECT_FALSE(f.FindDialog()->isModal());
    // With no current row the search includes the first one. Had row 0 been current it would have
    // been skipped, and its "Task started." missed.
    view().setCurrentIndex({});
    f.FindDialog()->SetFindText("TASK STARTED");
    f.FindDialog()->SetOptions(false, false, true);
    f.LogFindDialogFind();
    EXPECT_EQ(view().currentIndex().row(), 0);
    EXPECT_TRUE(f.Action("actOtherLogSearchAgain")->isEnabled());
    f.Action("actOtherLogSearchAgain")->trigger();  // nothing below
    // The repeated search begins below row 0. The task ran only once, so there is no second match
    // and the box appears.
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Information");
    EXPECT_EQ(boxes->shown[0].text, "Search finished.");

    // Options and Hide.
    f.Action("actOtherLogOptions")->trigger();
    EXPECT_EQ(f.pages, std::vector<int>{2});
    f.Action("actOtherLogHide")->trigger();
    // The form was never shown in this test, so isVisible() would be false in any case; isHidden()
    // tells whether the panel itself was hidden.
    EXPECT_TRUE(f.LogPanel()->isHidden());
    EXPECT_FALSE(f.Action("actViewLog")->isChecked());

    // Clear All empties the view; the log file stays as it was.
    const std::string file = fwtest::readFile(task.LogFileName);
    f.Action("actOtherLogClear")->trigger();
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(fwtest::readFile(task.LogFileName), file);
}

TEST_F(LogPanel, MenuOrderAndDisplaySettingsOnTheNextTick)
{
    TTask& task = addRealTask("Colours", 1);
    LogForm& f = make(task.ID);
    run(task);
    f.LogUpdateTimerTimer();
    std::vector<std::string> names;
    // Separators become "-", so one comparison covers the wording, the order and the grouping of
    // the menu.
    for (QAction* item : f.PopupMenu("LogPopupMenu")->actions())
        names.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Search...", "Search Again...", "-", "Save as...", "Options...", "-",
                                               "Select All", "Copy", "-", "Clear All", "-", "Hide"}));

    // The same index is read again after the tick. A model reset would make it invalid, so the
    // test also relies on new colours leaving the rows in place.
    const QModelIndex first = view().model()->index(0, 4);  // "Task started."
    EXPECT_EQ(first.data(Qt::BackgroundRole).value<QColor>(), QColor(204, 204, 230));
    GlobalSettings().LogSummaryColorBg = 0x000000FF;
    GlobalSettings().LogGrid = true;
    GlobalSettings().LogFontName.clear();
    GlobalSettings().LogFontSize = 14;
    PublishSettings();
    f.LogUpdateTimerTimer();
    // 0x000000FF has only its lowest byte set, which is red.
    EXPECT_EQ(first.data(Qt::BackgroundRole).value<QColor>(), QColor(255, 0, 0));
    // The name was cleared above; the tick fills in the default font, both in the edited settings
    // and in the published ones.
    EXPECT_EQ(GlobalSettings().LogFontName, "Tahoma");
    EXPECT_EQ(CurrentSettings()->LogFontName, "Tahoma");
    EXPECT_EQ(view().font().pointSize(), 14);
    EXPECT_TRUE(dynamic_cast<TLogGridDelegate&>(*view().itemDelegate()).Grid());
}
