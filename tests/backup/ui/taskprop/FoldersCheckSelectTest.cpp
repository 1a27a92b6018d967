// The folder selection dialog over a temporary tree: lazy listings on a
// worker, the check store, changes while expanded, and a listing that
// arrives after the dialog closed.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTimer>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <future>
#include <unistd.h>

#include "backup/ui/taskprop/FoldersCheckSelect.h"
#include "platform/files/DirectoryListing.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own small tree. It holds a folder with two subfolders, an empty one, names
// with a line feed and with letters outside ASCII, a folder without access rights, a plain file
// and a link to a folder.
class FolderTree : public testing::Test {
protected:
    FolderTree()
    {
        for (const char* folder : {"a/x", "a/y", "b", "line\nfeed", "ünï", "locked"})
            fs::create_directories(root() / folder);
        fwtest::writeFile(root() / "file.txt", "x");
        fs::create_directory_symlink(root() / "a", root() / "link");
        // Done last. Listing this folder then fails with permission denied, unless the test runs
        // as root.
        fs::permissions(root() / "locked", fs::perms::none);
    }
    // The rights come back before dir_ is destroyed, since members are destroyed after this body
    // has run.
    ~FolderTree() override { fs::permissions(root() / "locked", fs::perms::owner_all); }

    fs::path root() const { return dir_.path(); }
    std::string path(const std::string& sub) const { return (root() / sub).string(); }

    // The temporary root stands in for the computer's drives, under the label "Test". With an
    // empty home the drive is the first row; with a home given, the home comes first and the drive
    // second. The drives function captures the fixture, so a form using these sources must not
    // outlive it.
    FolderTreeSources sources(std::string home = {})
    {
        FolderTreeSources s;
        s.home = std::move(home);
        s.drives = [this] { return std::vector<FolderTreeSources::Drive>{{root().string(), "Test"}}; };
        s.lister = [](const std::string& folder, std::error_code& error) {
            return platform::files::listSubfolders(folder, error);
        };
        s.watchMounts = false;
        return s;
    }

    // The row of that path below the parent, once listed; invalid when absent.
    static QModelIndex child(FolderTreeModel& model, const QModelIndex& parent, const std::string& path)
    {
        // fetchMore only starts the listing on a worker, and qWaitFor keeps handling events so
        // that the result can arrive. Callers that pass an empty path want just this effect and
        // ignore the returned index.
        if (model.canFetchMore(parent)) model.fetchMore(parent);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.IsListed(parent); }, 5000));
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            if (model.PathOf(index) == path) return index;
        }
        return {};
    }
    static Qt::CheckState state(const QModelIndex& index)
    {
        // An invalid index has no data and therefore reads as Unchecked.
        return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    }

    fwtest::TempDir dir_;
};

TEST_F(FolderTree, ListsFoldersOnlyInCollatedOrderWithReasons)
{
    TFoldersCheckSelectForm form(nullptr, sources());
    // In Fatal mode, a model that breaks the item model rules, for instance with wrong row
    // signals, ends the test run at that point.
    QAbstractItemModelTester tester(form.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    FolderTreeModel& model = *form.Model();
    EXPECT_TRUE(form.Tree()->isExpanded(model.ComputerIndex()));
    const QModelIndex drive = model.index(0, 0, model.ComputerIndex());
    EXPECT_EQ(drive.data().toString().toStdString(), root().string() + " (Test)");
    ASSERT_TRUE(child(model, drive, path("a")).isValid());
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(drive); ++row) names.push_back(model.index(row, 0, drive).data().toString().toStdString());
    // file.txt is missing because only folders are listed, while the link to a folder counts as
    // one.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "line\nfeed", "link", "locked", "ünï"}));

    const QModelIndex link = child(model, drive, path("link"));
    EXPECT_TRUE(child(model, link, path("link/x")).isValid());  // under its own path
    // Root can read the folder whatever its rights are, so the refusal can't be tested then.
    if (::geteuid() != 0) {
        const QModelIndex locked = child(model, drive, path("locked"));
        // Waits until the refused listing has finished. It counts as listed too, with no children
        // and the reason in its tooltip.
        child(model, locked, "");
        EXPECT_FALSE(model.hasChildren(locked));
        EXPECT_EQ(locked.data(Qt::ToolTipRole).toString().toStdString(),
                  std::make_error_code(std::errc::permission_denied).message());
    }
}

TEST_F(FolderTree, OpensWithTheListTickedAndGivesItBack)
{
    TFoldersCheckSelectForm form(nullptr, sources());
    FolderTreeModel& model = *form.Model();
    // Two of the six entries name folders in the tree, one with a trailing slash and one without.
    // The others are a missing folder, a relative path, a Windows path and one with a variable,
    // and none of them comes back.
    form.TransferFileListToTree({path("a/x") + "/", path("b"), path("missing"), "relative/dir", "C:\\Data",
                                 "%HOME%/x"});
    const QModelIndex drive = model.index(0, 0, model.ComputerIndex());
    const QModelIndex a = child(model, drive, path("a"));
    // Expanding this folder needs the drive's listing first, so it happens some time after the
    // call returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.Tree()->isExpanded(a); }, 5000));
    EXPECT_TRUE(form.Tree()->isExpanded(drive));
    EXPECT_TRUE(form.Tree()->isExpanded(a));
    EXPECT_EQ(state(a), Qt::PartiallyChecked);
    EXPECT_EQ(state(child(model, a, path("a/x"))), Qt::Checked);
    EXPECT_EQ(form.TransferFileListFromTree(), (std::vector<std::string>{path("a/x") + "/", path("b") + "/"}));

    // The root folder already ends in its slash and must not gain a second one.
    form.TransferFileListToTree({"/"});
    EXPECT_EQ(form.TransferFileListFromTree(), (std::vector<std::string>{"/"}));
    // An empty list also takes away the ticks that the list before it had set.
    form.TransferFileListToTree({});
    EXPECT_EQ(state(drive), Qt::Unchecked);
}

TEST_F(FolderTree, Ticks)
{
    TFoldersCheckSelectForm form(nullptr, sources());
    QAbstractItemModelTester tester(form.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    FolderTreeModel& model = *form.Model();
    const QModelIndex drive = model.index(0, 0, model.ComputerIndex());
    const QModelIndex a = child(model, drive, path("a"));
    const QModelIndex x = child(model, a, path("a/x"));
    const QModelIndex y = child(model, a, path("a/y"));

    // A ticked folder stands for everything below it, so the result names it alone, although its
    // subfolders show as ticked too. The drive is only partly ticked because its other folders are
    // not.
    model.setData(a, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(state(x), Qt::Checked);
    EXPECT_EQ(state(drive), Qt::PartiallyChecked);
    EXPECT_EQ(model.CheckedFolders(), (std::vector<std::string>{path("a") + "/"}));

    // Unticking inside a ticked folder leaves its siblings ticked.
    model.setData(x, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(state(a), Qt::PartiallyChecked);
    EXPECT_EQ(state(y), Qt::Checked);
    EXPECT_EQ(model.CheckedFolders(), (std::vector<std::string>{path("a/y") + "/"}));

    // The last unticked subfolder ticks the folder.
    model.setData(x, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(model.CheckedFolders(), (std::vector<std::string>{path("a") + "/"}));
}

// The home folder appears twice, as a row of its own and below the drive. Ticks belong to the
// path, so a change made at either row shows at the other.
TEST_F(FolderTree, TheHomeFolderHasOneState)
{
    TFoldersCheckSelectForm form(nullptr, sources(path("a")));
    FolderTreeModel& model = *form.Model();
    const QModelIndex home = model.index(0, 0, model.ComputerIndex());
    const QModelIndex drive = model.index(1, 0, model.ComputerIndex());
    ASSERT_EQ(model.PathOf(home), path("a"));
    const QModelIndex aUnderDrive = child(model, drive, path("a"));
    model.setData(home, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(state(aUnderDrive), Qt::Checked);
    model.setData(aUnderDrive, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(state(home), Qt::Unchecked);
}

TEST_F(FolderTree, AFolderMadeAndRemovedWhileExpanded)
{
    TFoldersCheckSelectForm form(nullptr, sources());
    QAbstractItemModelTester tester(form.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    FolderTreeModel& model = *form.Model();
    const QModelIndex drive = model.index(0, 0, model.ComputerIndex());
    const QModelIndex b = child(model, drive, path("b"));
    // The folder is listed while still empty, so the later row can only come from the model
    // noticing the change on disk.
    child(model, b, "");
    EXPECT_EQ(model.rowCount(b), 0);
    fs::create_directory(root() / "b" / "new");
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.rowCount(b) == 1; }, 5000));
    fs::remove(root() / "b" / "new");
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.rowCount(b) == 0; }, 5000));
}

TEST_F(FolderTree, SelectFoldersCancelKeepsTheListAndOkReplacesIt)
{
    auto close = [](bool accept) {
        // The timer is started before SelectFolders blocks, and fires inside the dialog's own
        // event loop.
        QTimer::singleShot(0, [accept] {
            auto* form = dynamic_cast<TFoldersCheckSelectForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->windowTitle(), "Select Folders");
            accept ? form->accept() : form->reject();
        });
    };
    // A path without a trailing slash and one that doesn't exist. Cancel must return both
    // untouched, while OK drops the missing one and adds the slash to the other.
    const std::vector<std::string> before = {path("a"), "/no/such/folder"};
    std::vector<std::string> list = before;
    close(false);
    EXPECT_FALSE(SelectFolders(list));
    EXPECT_EQ(list, before);
    close(true);
    EXPECT_TRUE(SelectFolders(list));
    EXPECT_EQ(list, (std::vector<std::string>{path("a") + "/"}));
}

TEST_F(FolderTree, ALateListingIsDroppedAfterTheDialogCloses)
{
    std::promise<void> release;
    // A shared future can be copied, which the lister needs because std::function copies what it
    // holds. The worker thus has its own handle to wait on.
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the worker sets it while the test's thread reads it.
    std::atomic<bool> started = false;
    FolderTreeSources held = sources();
    held.lister = [&, released](const std::string& folder, std::error_code& error) {
        started = true;
        released.wait();
        return platform::files::listSubfolders(folder, error);
    };
    {
        auto form = std::make_unique<TFoldersCheckSelectForm>(nullptr, held);
        form->show();
        FolderTreeModel& model = *form->Model();
        const QModelIndex drive = model.index(0, 0, model.ComputerIndex());
        form->Tree()->expand(drive);
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 5000));
        // The lister is blocked all this time, so these waits could not end if it ran on the
        // thread that handles the events.
        QTest::qWait(50);  // the dialog keeps answering events
        EXPECT_FALSE(model.IsListed(drive));
        form->reject();
    }
    // Released only after the block above has destroyed the form and its model, so the listing
    // finishes with nobody left to receive it.
    release.set_value();
    QTest::qWait(200);  // the result arrives and finds no model
}

}  // namespace
