// The filter test: its walk over small real trees as one table, a cross-check
// against what a real backup run stores, and the window offscreen (a held
// walk, Close, the finished totals, the settings the button stores first).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsText.h"
#include "backup/ui/taskprop/TaskPropFiltersPage.h"
#include "backup/ui/taskprop/TaskPropFiltersTest.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using taskproptest::TaskDialogHarness;

// Creates the parent folders first, so a test can name a nested path directly. The default text is
// one byte long, so each file put without a text adds exactly 1 to the expected size total.
void put(const fs::path& file, std::string_view text = "x")
{
    fs::create_directories(file.parent_path());
    fwtest::writeFile(file, text);
}

// Gives the path noon on 1 June of the year: tm_year counts from 1900 and tm_mon from 0. The
// middle of a day and a year keeps the date clear of a filter's range limits, even if daylight
// saving shifts the hour. A failed ASSERT leaves only this helper, not the calling test.
void setModified(const fs::path& path, int year)
{
    struct tm when {};
    when.tm_year = year - 1900;
    when.tm_mon = 5;
    when.tm_mday = 1;
    when.tm_hour = 12;
    const timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Runs the walk to its end and gives the rows as "path relative to root" and origin.
struct WalkResult {
    std::vector<std::pair<std::string, int>> rows;
    TFiltersTestTotals totals;
    std::vector<std::string> errors;
};

// Runs the walk on the calling thread with an empty stop token, which can never ask for a stop, so
// a single Take afterwards has to deliver the whole result with Done set. A path outside root
// keeps its absolute form and so shows up as a mismatch in the comparison.
WalkResult walk(const TTask& task, const fs::path& root)
{
    TFiltersTestWalk walk(TFiltersTestSnapshot::Of(task));
    walk.Run({});
    TFiltersTestWalk::Batch batch = walk.Take();
    EXPECT_TRUE(batch.Done);
    WalkResult result;
    const std::string prefix = root.string() + "/";
    for (const TFiltersTestRow& row : batch.Rows) {
        std::string path = row.Path.starts_with(prefix) ? row.Path.substr(prefix.size()) : row.Path;
        // A folder row is known by its trailing slash, and the expected lists rely on that:
        // "src/sub/" is a folder, "src/a.txt" a file.
        EXPECT_EQ(row.Folder, path.ends_with('/')) << path;
        result.rows.emplace_back(std::move(path), row.Origin);
    }
    result.totals = batch.Totals;
    result.errors = batch.Errors;
    return result;
}

// Filters are appended, so the order of the calls is the order in the task. The returned reference
// lets a caller change the kind or switch the filter off after adding it.
TTaskFilterItem& addFilter(TTask& task, TFilterType type, const std::string& wildcard = "*.*")
{
    TTaskFilterItem& filter = task.Filters.Add();
    filter.FilterType = type;
    filter.fnWildcard = wildcard;
    return filter;
}

// Every row of the table gets its own temporary folder and its own task, so no tree or setting
// leaks from one case into the next. The row's setUp builds the tree, the shared loop at the end
// walks it and compares rows, totals and errors.
TEST(FiltersTestWalk, ListsWhatTheRunTakes)
{
    using Rows = std::vector<std::pair<std::string, int>>;
    struct Row {
        std::string what;
        // Makes the tree under root and sets the task up (one source: root/src).
        std::function<void(TTask&, const fs::path& root)> setUp;
        Rows expected;  // in walk order; within a folder there is one file at most
        // In the order size in bytes, files, folders. The folders are those that hold listed
        // files, not the folder rows: threeFiles with an include of everything gives 3 + 2 + 1 = 6
        // bytes, 3 files and 3 folders (src, sub, deeper).
        TFiltersTestTotals totals;
    };
    const auto threeFiles = [](const fs::path& root) {
        put(root / "src/a.txt", "aaa");
        put(root / "src/sub/b.txt", "bb");
        put(root / "src/sub/deeper/c.doc", "c");
    };
    // One file of one byte in each of three folders, so a case that takes them all expects the
    // totals {3, 3, 3}, and each file passed over lowers all three numbers by one.
    const auto datedFiles = [](const fs::path& root) {
        put(root / "src/a.txt");
        put(root / "src/v/a (Version 2024-01-02 03-04-05).txt");
        put(root / "src/o/a (Obsolete 2024-01-02 03-04-05).txt");
    };
    const Rows datedListed = {{"src/a.txt", 1},
                              {"src/o/a (Obsolete 2024-01-02 03-04-05).txt", 1},
                              {"src/v/a (Version 2024-01-02 03-04-05).txt", 1}};
    // Wraps a settings function into a setUp that makes the dated files and an include filter
    // first. The inner lambda must copy settings, because that parameter is gone once dated
    // returns, while datedFiles lives as long as the test and can be held by reference.
    auto dated = [&](std::function<void(TTask&, const fs::path&)> settings) {
        return [&, settings](TTask& task, const fs::path& root) {
            datedFiles(root);
            addFilter(task, fitInclude);
            settings(task, root);
        };
    };

    const std::vector<Row> rows = {
        {"include *.*", [&](TTask& task, const fs::path& root) { threeFiles(root); addFilter(task, fitInclude); },
         {{"src/a.txt", 1}, {"src/sub/b.txt", 1}, {"src/sub/deeper/c.doc", 1}}, {6, 3, 3}},
        {"three files in two folders", [&](TTask& task, const fs::path& root) {
             // Two files share a folder here, so the folder total is 2 for 3 files: a folder
             // counts once, however many files are taken from it.
             put(root / "src/a.txt", "aaa");
             put(root / "src/sub/b.txt", "bb");
             put(root / "src/sub/c.txt", "c");
             addFilter(task, fitInclude);
         },
         {{"src/a.txt", 1}, {"src/sub/b.txt", 1}, {"src/sub/c.txt", 1}}, {6, 3, 2}},
        {"no enabled include filter", [&](TTask& task, const fs::path& root) {
             threeFiles(root);
             // The disabled include filter must count as absent. What is left is an exclude
             // filter, and that alone takes nothing, not even the .txt files it doesn't match.
             addFilter(task, fitInclude).Enabled = false;
             addFilter(task, fitExclude, "*.doc");
         },
         {}, {0, 0, 0}},
        {"an include empty-folders filter lists the folders only", [&](TTask& task, const fs::path& root) {
             threeFiles(root);
             TTaskFilterItem& folders = addFilter(task, fitInclude);
             folders.FilterKind = fikFolderName;
             // Both folders below src get a row although they hold files, src itself gets none,
             // and the files are left out because no filter includes files. The totals stay at
             // zero, as folder rows don't count in them.
             folders.frKind = frkEmpty;
         },
         {{"src/sub/", 1}, {"src/sub/deeper/", 1}}, {0, 0, 0}},
        {"the task's index file", [&](TTask& task, const fs::path& root) {
             put(root / "src/a.txt");
             // The name is taken from the task, so the file matches whatever this task uses. It is
             // the only file in sub, which is why the folder total is 1 and not 2.
             put(root / "src/sub" / task.GetIndexFileName());
             addFilter(task, fitInclude);
         },
         {{"src/a.txt", 1}}, {1, 1, 1}},
        // Only the run's own dated copies are passed over: those it keeps
        // beside their files, below a destination inside the source. A
        // user's file named like one elsewhere is taken like any other.
        {"dated names, versions in the same folder",
         dated([](TTask& task, const fs::path&) { task.VersionsKeepType = vkSameFolder; }), datedListed, {3, 3, 3}},
        {"dated names, versions in an archive folder", dated([](TTask& task, const fs::path& root) {
             task.VersionsKeepType = vkArcFolder;
             task.VersionsKeepArcFolder = (root / "archive").string();
         }),
         datedListed, {3, 3, 3}},
        {"dated names, obsolete files moved",
         dated([](TTask& task, const fs::path&) { task.DeleteKind = adkMoveSameFolder; }), datedListed, {3, 3, 3}},
        {"dated names below a destination inside the source", dated([](TTask& task, const fs::path& root) {
             task.DeleteKind = adkMoveSameFolder;
             // The destination is src/v, so the dated copy in there is passed over, while the
             // dated file in src/o lies outside it and stays. That leaves 2 of the 3 files.
             task.DestLocal = (root / "src/v").string();
         }),
         {{"src/a.txt", 1}, {"src/o/a (Obsolete 2024-01-02 03-04-05).txt", 1}}, {2, 2, 2}},
        // A synchronisation tells its own conflict copies by their mark: a
        // user's file named like a dated copy is synchronised like any other.
        {"dated names, a synchronisation", dated([](TTask& task, const fs::path& root) {
             task.TaskAction = taSynchronize;
             task.DestLocal = (root / "dst").string();
             // A synchronisation walks the destination as well. Made empty, it can be listed and
             // adds no rows to those of the source.
             fs::create_directories(root / "dst");
         }),
         datedListed, {3, 3, 3}},
        {"dated names listed otherwise", dated([](TTask&, const fs::path&) {}), datedListed, {3, 3, 3}},
        {"a synchronisation lists the destination after the sources", [&](TTask& task, const fs::path& root) {
             put(root / "src/a.txt");
             // Rows from the source have origin 1 and rows from the destination origin 0. Both
             // sides count in the totals: 1 + 2 = 3 bytes, 2 files, 2 folders.
             put(root / "dst/b.txt", "bb");
             task.TaskAction = taSynchronize;
             task.DestLocal = (root / "dst").string();
             addFilter(task, fitInclude);
         },
         {{"src/a.txt", 1}, {"dst/b.txt", 0}}, {3, 2, 2}},
        {"an archive folder inside the source", [&](TTask& task, const fs::path& root) {
             put(root / "src/Arc/kept.txt");
             // The name Ar is the beginning of Arc, so this folder checks that the archive folder
             // is recognised by its whole name and that a similar neighbour is still walked.
             put(root / "src/Ar/x.txt");
             task.VersionsKeepType = vkArcFolder;
             task.VersionsKeepArcFolder = (root / "src/Arc").string();
             addFilter(task, fitInclude);
         },
         {{"src/Ar/x.txt", 1}}, {1, 1, 1}},
        {"a folder a date filter rejects is not entered", [&](TTask& task, const fs::path& root) {
             put(root / "src/a.txt");
             put(root / "src/old/new.txt");
             // Has to come after the put above: creating an entry in a folder sets the folder's
             // modification time to now and would undo the old date.
             setModified(root / "src/old", 2000);
             addFilter(task, fitInclude);
             TTaskFilterItem& date = addFilter(task, fitExclude);
             date.FilterKind = fikDateTime;
             date.dtSelector = fidtsDateBetween;
             // The range covers 1 June 2000, the date of src/old. The file new.txt was written
             // just now and lies outside the range, so the filter would not reject it by itself:
             // it is missing from the result only because its folder is not entered.
             date.dtDateBetweenStart = platform::encodeDate(1999, 1, 1);
             date.dtDateBetweenEnd = platform::encodeDate(2001, 1, 1);
             task.Filters.Move(1, 0);  // the date filter decides first
         },
         {{"src/a.txt", 1}}, {1, 1, 1}},
        {"links and a pipe", [&](TTask& task, const fs::path& root) {
             put(root / "outside/o.txt", "oo");
             put(root / "src/real.txt", "r");
             // The link to a folder is neither listed nor followed, while the link to a file is
             // listed with the size of its target: 2 bytes of o.txt and 1 of real.txt make the 3
             // in the totals.
             fs::create_directory_symlink(root / "outside", root / "src/linked");
             fs::create_symlink(root / "outside/o.txt", root / "src/link.txt");
             ASSERT_EQ(::mkfifo((root / "src/pipe").c_str(), 0600), 0);
             // With "*" the names without a dot match too, so "linked" and "pipe" are left out for
             // what they are and not for their names.
             addFilter(task, fitInclude, "*");
         },
         {{"src/link.txt", 1}, {"src/real.txt", 1}}, {3, 2, 1}},
        {"a sparse file of 5 GiB", [&](TTask& task, const fs::path& root) {
             put(root / "src/big.bin", "");
             // Extends the file without writing data, so the test needs hardly any disk space
             // where the file system supports holes. The size, 5368709120, doesn't fit into 32
             // bits, so a total cut to that width would show. The ull suffix is needed because 5
             // << 30 overflows an int.
             fs::resize_file(root / "src/big.bin", 5ull << 30);
             addFilter(task, fitInclude);
         },
         {{"src/big.bin", 1}}, {5ull << 30, 1, 1}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fwtest::TempDir root;
        TTask task;
        task.GenerateID();
        task.SourceFolders.Add((root.path() / "src").string());
        // This default is set before setUp runs, so a row can replace it. The folder is not
        // created, and the cases that keep it expect no error from that.
        task.DestLocal = (root.path() / "dst-unused").string();
        row.setUp(task, root.path());
        WalkResult result = walk(task, root.path());
        // Files of one folder come in the file system's order: compare them sorted.
        Rows sorted = result.rows;
        Rows expected = row.expected;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
        EXPECT_EQ(result.totals, row.totals) << result.totals.Size << " " << result.totals.Files << " "
                                             << result.totals.Folders;
        EXPECT_TRUE(result.errors.empty());
        // Only this row is also compared unsorted. It has one file on each side, so its order
        // doesn't depend on the file system. The row is picked by the start of its description:
        // changing that text would silently drop the check.
        if (row.what.starts_with("a synchronisation lists")) {
            EXPECT_EQ(result.rows, row.expected);
        }
    }
}

// A missing source must not break the walk off: the helper still expects Done, and the folder's
// name appears in the one reported error. The ASSERT on the count guards the access to errors[0].
TEST(FiltersTestWalk, AFolderThatCannotBeListedIsReported)
{
    fwtest::TempDir root;
    TTask task;
    task.SourceFolders.Add((root.path() / "missing").string());
    addFilter(task, fitInclude);
    WalkResult result = walk(task, root.path());
    EXPECT_TRUE(result.rows.empty());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors[0].find("missing"), std::string::npos);
}

// The walk lists the files a real backup run of the task stores.
using namespace runnertest;
// Adds nothing to RunFixture and only gives these tests a suite name of their own. The source and
// destination folders, makeTask and run come from the fixture.
class FiltersTestCrossCheck : public RunFixture {};

TEST_F(FiltersTestCrossCheck, TheWalkListsWhatTheRunStores)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.tmp", "b");
    putFile(src / "docs/c.doc", "c");
    putFile(src / "docs/d.tmp", "d");
    putFile(src / "build/e.txt", "e");
    putFile(src / "build/deep/f.txt", "f");
    putFile(src / "other/g.doc", "g");
    auto task = makeTask();
    task->GenerateID();
    // Clearing first makes the three filters below the only ones, whatever makeTask sets up. Both
    // excludes stand before the include, so b.tmp and d.tmp fall to the first, and everything
    // below build, including build/deep/f.txt, to the second.
    task->Filters.Clear();
    addFilter(*task, fitExclude, "*.tmp");
    TTaskFilterItem& build = addFilter(*task, fitExclude);
    build.FilterKind = fikFolderName;
    build.frContains = "build";
    addFilter(*task, fitInclude, "*.txt;*.doc");

    // The walk comes before the run, so it sees the source as the run will find it. With src as
    // the root its paths are relative to src and can be compared directly with the stored paths,
    // which are relative to dst.
    WalkResult listed = walk(*task, src);
    run(*task);

    std::set<std::string> stored;
    // Collects what the run left in the destination. The task's index file is skipped, as it is
    // the run's own file and has no counterpart in the source.
    for (const auto& entry : fs::recursive_directory_iterator(dst))
        if (entry.is_regular_file() && entry.path().filename() != task->GetIndexFileName())
            stored.insert(fs::relative(entry.path(), dst).string());
    std::set<std::string> walked;
    for (const auto& [path, origin] : listed.rows) walked.insert(path);
    EXPECT_EQ(walked, stored);
    // Comparing with a fixed list as well is needed because two equally wrong results, such as two
    // empty sets, would pass the comparison above.
    EXPECT_EQ(walked, (std::set<std::string>{"a.txt", "docs/c.doc", "other/g.doc"}));
}

// ---- The window ----

class FiltersTestForm : public testing::Test {
protected:
    // The tree holds 1 + 2 + 20 = 23 files in the 3 folders src, sub and many, with 3 + 2 + 1 + 20
    // = 26 bytes. The window tests below use these numbers, so a change here has to be carried
    // over to them.
    FiltersTestForm()
    {
        put(root_.path() / "src/a.txt", "aaa");
        put(root_.path() / "src/sub/b.txt", "bb");
        put(root_.path() / "src/sub/c.txt", "c");
        for (int i = 0; i < 20; ++i) put(root_.path() / "src/many" / ("f" + std::to_string(i) + ".txt"));
        task_.GenerateID();
        task_.SourceFolders.Add((root_.path() / "src").string());
        task_.DestLocal = (root_.path() / "dst").string();
        addFilter(task_, fitInclude);
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir root_;
    TTask task_;
};

TEST_F(FiltersTestForm, CloseStopsAHeldWalk)
{
    // Declared before the form so that it outlives it, since the hook refers to it. It is atomic
    // because the walk counts in the background while the test reads it.
    std::atomic<int> entries{0};
    TTaskFiltersTestForm form(task_, nullptr);
    // The walk stops after five entries until it is told to stop.
    form.WalkEntryHook = [&entries](const std::stop_token& stop) {
        if (++entries < 5) return;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    form.show();
    // Waiting this way keeps the event loop running, which the window needs to take over rows.
    // They must arrive while the walk is still held, so the list fills during the scan and not
    // just at its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Model()->rowCount() > 0; }, 10000));
    EXPECT_TRUE(form.Scanning());
    EXPECT_TRUE(form.findChild<QLabel*>("StatusWorkingLabel")->isVisible());
    EXPECT_FALSE(form.findChild<QLabel*>("StatusDoneLabel")->isVisible());
    EXPECT_TRUE(form.findChild<QLabel*>("TotalsTextLabel")->isVisible());
    EXPECT_FALSE(form.findChild<QLabel*>("CurrentLabel")->text().isEmpty());

    // By the time click() returns the walk must have ended, not merely been told to stop, hence
    // the check of Scanning() with no waiting in between.
    form.findChild<QPushButton*>("ButtonClose")->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Scanning()) << "the walk has ended";
    const int rows = form.Model()->rowCount();
    // Fewer rows than the 23 files prove that the walk was cut short and did not simply finish.
    EXPECT_LT(rows, 23);
    const int seen = entries;
    // Lets events run for a while, so that a late delivery of rows or a walk still going would
    // change one of the two numbers noted before.
    QTest::qWait(250);
    EXPECT_EQ(form.Model()->rowCount(), rows) << "nothing is added after Close";
    EXPECT_EQ(entries, seen);
}

TEST_F(FiltersTestForm, AFinishedScanShowsDoneAndTheTotals)
{
    TTaskFiltersTestForm form(task_, nullptr);
    // isVisible() would be false for any child while the window is not shown. isVisibleTo() tells
    // whether the label itself is hidden.
    EXPECT_FALSE(form.findChild<QLabel*>("TotalsTextLabel")->isVisibleTo(&form)) << "hidden until the scan starts";
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.findChild<QLabel*>("StatusDoneLabel")->isVisible(); }, 10000));
    EXPECT_FALSE(form.findChild<QLabel*>("StatusWorkingLabel")->isVisible());
    EXPECT_FALSE(form.Scanning());
    EXPECT_EQ(form.Model()->rowCount(), 23);
    EXPECT_EQ(form.findChild<QLabel*>("TotalsTextLabel")->text().toStdString(),
              "Files: 23; Folders: 3; Size: " + FormatByteCount(26) + " bytes.");
    // The columns of a file row.
    const QModelIndex first = form.Model()->index(0, 1);
    // Which file comes first depends on the file system, so only the common start of the path is
    // checked, and for the date only that there is one.
    EXPECT_TRUE(first.data().toString().startsWith(QString::fromStdString(root_.path().string())));
    EXPECT_EQ(form.Model()->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), "Date Modified");
    EXPECT_FALSE(form.Model()->index(0, 4).data().toString().isEmpty());
    // The role's value can also carry a vertical alignment, so the horizontal flag is masked out
    // before the comparison.
    EXPECT_EQ(form.Model()->index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);
    form.reject();
}

// For each control: change it in the dialog, press the test button, look at the task while the
// test window is open, then cancel the dialog. The task must hold the new value during the scan
// and the old one after the cancel.
TEST_F(FiltersTestForm, TheButtonStoresTheDialogsSettingsFirstAndCancelRestoresThem)
{
    struct Row {
        const char* control;  // checked, or for the combo box its index 1
        std::function<bool(const TTask&)> stored;
    };
    const std::vector<Row> rows = {
        {"GeneralActionComboBox", [](const TTask& t) { return t.TaskAction == taSynchronize; }},
        {"VersionsSaveToArchiveFolderRadioButton", [](const TTask& t) { return t.VersionsKeepType == vkArcFolder; }},
        {"VersionsSaveToSameFolderRadioButton", [](const TTask& t) { return t.VersionsKeepType == vkSameFolder; }},
        {"VersionsNumUnlimitedRadioButton", [](const TTask& t) { return t.VersionsKeepFilesNum == 0; }},
        {"ObsoleteMoveToArcFolderRadioButton", [](const TTask& t) { return t.DeleteKind == adkMoveArcFolder; }},
        {"ObsoleteDeleteRecycleBinRadioButton", [](const TTask& t) { return t.DeleteKind == adkDeleteRecycle; }},
        {"ObsoleteFolderKeepUnlimitedRadioButton", [](const TTask& t) { return t.KeepDeletedFilesNum == 0; }},
    };
    TaskDialogHarness harness;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control);
        TTask task;
        task.Name = "Test";
        task.GenerateID();
        task.SourceFolders.Add((root_.path() / "src").string());
        task.DestLocal = (root_.path() / "dst").string();
        addFilter(task, fitInclude);
        // Neither number is 0, the value stored for "unlimited", so a stored 0 can only come from
        // the radio button, and the checks at the end can tell that 7 and 9 were restored.
        task.VersionsKeepFilesNum = 7;
        task.KeepDeletedFilesNum = 9;
        const TTaskAction action = task.TaskAction;
        const TVersionsKeepType keep = task.VersionsKeepType;
        const TDeleteKind kind = task.DeleteKind;
        // Stays false if the timer's function never gets to look at the task, so a test window
        // that doesn't open can't pass unnoticed.
        bool seen = false;
        harness.Edit(task, [&](TTaskPropertiesForm& form) {
            if (auto* combo = form.ControlAs<QComboBox>(row.control))
                combo->setCurrentIndex(1);
            else
                form.ControlAs<QAbstractButton>(row.control)->setChecked(true);  // also where the rules disable it
            // Has to be queued before the button is pressed: the test window is modal and the
            // click returns only after it closes. The timer fires inside the window's own event
            // loop, checks the task there and closes the window, which lets the click return.
            QTimer::singleShot(0, qApp, [&] {
                auto* test = dynamic_cast<TTaskFiltersTestForm*>(QApplication::activeModalWidget());
                ASSERT_NE(test, nullptr);
                seen = row.stored(task);
                test->reject();
            });
            form.GetPage<TFileFilterPage>().FilesFilterTestButtonClick();
            // Cancels the properties dialog, which must put back the settings that the button had
            // stored in the task.
            form.reject();
        });
        EXPECT_TRUE(seen) << "stored before the scan";
        EXPECT_EQ(task.TaskAction, action);
        EXPECT_EQ(task.VersionsKeepType, keep);
        EXPECT_EQ(task.VersionsKeepFilesNum, 7);
        EXPECT_EQ(task.DeleteKind, kind);
        EXPECT_EQ(task.KeepDeletedFilesNum, 9);
    }
}

// The window's picture for the documentation; runs only when FW_SHEET_SCREENSHOTS names a folder.
TEST_F(FiltersTestForm, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An empty value counts as not set, so the test is skipped instead of saving into the current
    // folder.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    // These files join the fixture's tree and must exist before the window is shown, as that
    // starts the scan. The different sizes give the size column varied numbers.
    put(root_.path() / "src/Reports/2024 budget.ods", std::string(48213, 'b'));
    put(root_.path() / "src/Reports/minutes.odt", std::string(9120, 'm'));
    put(root_.path() / "src/photo.jpg", std::string(1843200, 'p'));
    TTaskFiltersTestForm form(task_, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.findChild<QLabel*>("StatusDoneLabel")->isVisible(); }, 10000));
    // Handles events still pending after the label changed, so that the picture shows the window
    // in its finished state.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.grab().save(QString::fromStdString((fs::path(folder) / "TaskFiltersTestForm.png").string())));
    form.reject();
}

}  // namespace
