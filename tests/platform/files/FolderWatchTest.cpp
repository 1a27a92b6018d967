/*
 * Runs InotifyFolderWatch against real folders and checks which changes reach its handler, under
 * which path and with which kinds. Changes on disk queue up as inotify events, are delivered while
 * a wait runs the event loop, and are collected in a Recorder. A test makes its watch, adds
 * folders, waits for settingUp() to end where a subtree is involved, and then acts. That something
 * was not reported can be checked only after drain(), since until then the event might still be
 * queued.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <fcntl.h>
#include <functional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/InotifyFolderWatch.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

// Every change a watch delivered, and how many batches carried them.
struct Recorder {
    std::vector<FolderChange> changes;
    int batches = 0;

    // The handler keeps a pointer to this recorder, so the recorder must outlive the watch and
    // stay at its address. Assigning a fresh Recorder to it clears the record without breaking
    // that link.
    FolderWatch::ChangeHandler handler()
    {
        return [this](const std::vector<FolderChange>& batch) {
            ++batches;
            changes.insert(changes.end(), batch.begin(), batch.end());
        };
    }
    bool saw(const fs::path& path) const
    {
        for (const auto& c : changes)
            if (c.path == path.string()) return true;
        return false;
    }
    // The kinds seen for entries at or below the folder.
    std::uint32_t kindsUnder(const fs::path& folder) const
    {
        std::uint32_t kinds = 0;
        // This is a plain text prefix, so a folder "dir" would also match "dir2"; the folders
        // asked about here have no such siblings.
        const std::string prefix = folder.string();
        for (const auto& c : changes)
            if (c.path.starts_with(prefix)) kinds |= c.kinds;
        return kinds;
    }
};

void touchNew(const fs::path& file)
{
    // Made without being opened, so no write event comes with it.
    ASSERT_EQ(::mknod(file.c_str(), S_IFREG | 0644, 0), 0);
}

// Writing and then closing raises both IN_MODIFY and IN_CLOSE_WRITE. No name or attribute event
// comes with them, because the file must already exist.
void append(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
}

// A watch with a second folder that takes every kind: a change there, once
// seen, proves that every earlier event of the descriptor was read, so a
// change not seen by then was not reported at all.
class FolderWatchTest : public testing::Test {
protected:
    FolderWatchTest()
    {
        fs::create_directory(root());
        fs::create_directory(sentinel());
    }

    fs::path root() const { return dir_ / "root"; }
    fs::path sentinel() const { return dir_ / "sentinel"; }

    // Replaces the fixture's watch, so a reference from an earlier call dangles afterwards. The
    // sentinel is added to the same watch as the folders under test, which is what lets drain()
    // rely on event order, and it adds one to every watchCount().
    InotifyFolderWatch& makeWatch(std::size_t sliceSize = 64)
    {
        watch_ = std::make_unique<InotifyFolderWatch>(recorder_.handler(), nullptr, sliceSize);
        EXPECT_TRUE(watch_->addFolder(sentinel().string(), false, kAllChangeKinds));
        return *watch_;
    }

    // Makes a change in the sentinel folder and waits until it arrives.
    void drain()
    {
        // Each mark needs a new name: mknod fails on an existing file, and saw() would accept an
        // old mark that is still recorded.
        const fs::path mark = sentinel() / ("mark" + std::to_string(marks_++));
        touchNew(mark);
        ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(mark); })) << "no event from the sentinel folder";
    }

    fwtest::TempDir dir_;
    Recorder recorder_;
    // Declared after recorder_ and dir_, so it is destroyed first and its handler cannot reach a
    // recorder that is gone.
    std::unique_ptr<InotifyFolderWatch> watch_;
    int marks_ = 0;
};

}  // namespace

TEST(FolderWatchMapping, ChangeKindsFromInotifyEvents)
{
    struct Case {
        std::uint32_t event;
        std::uint32_t kinds;
    };
    const std::uint32_t fileName = kChangeFileName, folderName = kChangeFolderName;
    // One inotify event stands for two kinds here, because IN_ATTRIB and IN_MODIFY do not say
    // which attribute changed or whether the size did.
    const std::uint32_t attributes = kChangeAttributes | kChangeSecurity, written = kChangeSize | kChangeLastWrite;
    const Case cases[] = {
        {IN_CREATE, fileName},
        {IN_DELETE, fileName},
        {IN_MOVED_FROM, fileName},
        {IN_MOVED_TO, fileName},
        {IN_CREATE | IN_ISDIR, folderName},
        {IN_DELETE | IN_ISDIR, folderName},
        {IN_MOVED_FROM | IN_ISDIR, folderName},
        {IN_MOVED_TO | IN_ISDIR, folderName},
        {IN_ATTRIB, attributes},
        {IN_ATTRIB | IN_ISDIR, attributes},
        {IN_MODIFY, written},
        {IN_CLOSE_WRITE, written},
        {IN_Q_OVERFLOW, kChangesLost},
        {IN_ACCESS, 0},
        {IN_OPEN, 0},
        {IN_CLOSE_NOWRITE, 0},
        {IN_DELETE_SELF, 0},
        {IN_IGNORED, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(changeKindsOfEvent(c.event), c.kinds) << std::hex << c.event;

    // The checks below strip IN_ONLYDIR and IN_EXCL_UNLINK, which are options and not events. The
    // subtree mask has no IN_DELETE, and inotify drops the watch of a deleted folder by itself.
    const std::uint32_t names = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    EXPECT_EQ(inotifyMaskFor(kChangeFileName, false) & ~(IN_ONLYDIR | IN_EXCL_UNLINK), names);
    EXPECT_EQ(inotifyMaskFor(kChangeFolderName, false) & ~(IN_ONLYDIR | IN_EXCL_UNLINK), names);
    EXPECT_EQ(inotifyMaskFor(kChangeSecurity, false) & ~(IN_ONLYDIR | IN_EXCL_UNLINK), std::uint32_t(IN_ATTRIB));
    EXPECT_EQ(inotifyMaskFor(kChangeLastWrite, false) & ~(IN_ONLYDIR | IN_EXCL_UNLINK),
              std::uint32_t(IN_MODIFY | IN_CLOSE_WRITE));
    // A subtree needs to hear of new and departing folders whatever is watched.
    EXPECT_EQ(inotifyMaskFor(kChangeAttributes, true) & names, std::uint32_t(IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO));
}

TEST_F(FolderWatchTest, EachChangeIsSeenOnlyWhenItsKindIsWatched)
{
    struct Action {
        const char* name;
        std::uint32_t kinds;  // what the action changes
        std::function<void(const fs::path& root)> run;
    };
    const Action actions[] = {
        {"make file", kChangeFileName, [](const fs::path& r) { touchNew(r / "new"); }},
        {"delete file", kChangeFileName, [](const fs::path& r) { fs::remove(r / "file"); }},
        {"rename file", kChangeFileName, [](const fs::path& r) { fs::rename(r / "file", r / "renamed"); }},
        {"make folder", kChangeFolderName, [](const fs::path& r) { fs::create_directory(r / "newdir"); }},
        {"delete folder", kChangeFolderName, [](const fs::path& r) { fs::remove(r / "dir"); }},
        {"rename folder", kChangeFolderName, [](const fs::path& r) { fs::rename(r / "dir", r / "dir2"); }},
        {"change mode", kChangeAttributes | kChangeSecurity,
         [](const fs::path& r) { ::chmod((r / "file").c_str(), 0444); }},
        {"write", kChangeSize | kChangeLastWrite, [](const fs::path& r) { append(r / "file"); }},
    };

    for (const Action& action : actions) {
        // Each kind the action changes, alone; then every other kind together.
        std::vector<std::pair<std::uint32_t, bool>> runs;
        // Relies on kChangeSecurity being the highest kind bit. "change mode" touches two kinds
        // and so gets three runs, one for each kind and one for all the others; "make file" gets
        // two.
        for (std::uint32_t bit = 1; bit <= kChangeSecurity; bit <<= 1)
            if (action.kinds & bit) runs.emplace_back(bit, true);
        runs.emplace_back(kAllChangeKinds & ~action.kinds, false);

        for (const auto& [asked, seen] : runs) {
            SCOPED_TRACE(std::string(action.name) + ", watching 0x" + std::to_string(asked));
            // The folder is rebuilt before the new watch exists, so the setup itself raises no
            // events there. No wait runs between clearing the recorder and replacing the old
            // watch, so the old one gets no turn of the event loop to deliver the rebuild.
            fs::remove_all(root());
            fs::create_directory(root());
            fwtest::writeFile(root() / "file", "x");
            fs::create_directory(root() / "dir");
            recorder_ = Recorder();
            InotifyFolderWatch& watch = makeWatch();
            ASSERT_TRUE(watch.addFolder(root().string(), false, asked));

            action.run(root());
            // Needed for both outcomes: it brings in an expected event, and it proves that an
            // unexpected one is not merely late.
            drain();
            if (seen) {
                EXPECT_EQ(recorder_.kindsUnder(root()) & asked, asked);
            } else {
                EXPECT_EQ(recorder_.kindsUnder(root()), 0u);
            }
            EXPECT_EQ(recorder_.kindsUnder(root()) & ~asked, 0u) << "only asked-for kinds are reported";
        }
    }
}

TEST_F(FolderWatchTest, SubtreeOrTopLevelOnly)
{
    fs::create_directories(root() / "sub" / "deeper");
    fwtest::writeFile(root() / "sub" / "deeper" / "f", "x");

    InotifyFolderWatch& top = makeWatch();
    ASSERT_TRUE(top.addFolder(root().string() + "/", false, kAllChangeKinds));
    append(root() / "sub" / "deeper" / "f");
    // Also made a level below the root, so the top-level watch must stay silent about it; the
    // subtree watch later counts it as its fifth folder.
    fs::create_directory(root() / "sub" / "other");
    drain();
    EXPECT_EQ(recorder_.kindsUnder(root()), 0u);

    recorder_ = Recorder();
    InotifyFolderWatch& tree = makeWatch();
    ASSERT_TRUE(tree.addFolder(root().string(), true, kChangeSize));
    // addFolder may return before the whole tree is watched, and a write in a folder not yet
    // reached would be missed.
    ASSERT_TRUE(fwtest::waitFor([&] { return !tree.settingUp(); }));
    EXPECT_EQ(tree.watchCount(), 5u);  // sentinel, root, sub, deeper, other
    append(root() / "sub" / "deeper" / "f");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "sub" / "deeper" / "f"); }));
    // The write changes both size and last-write time, but only size was asked for, so the other
    // kind must be filtered out.
    EXPECT_EQ(recorder_.changes.back().kinds, std::uint32_t(kChangeSize));
}

TEST_F(FolderWatchTest, FoldersMadeOrMovedInLaterAreWatched)
{
    InotifyFolderWatch& watch = makeWatch();
    ASSERT_TRUE(watch.addFolder(root().string(), true, kAllChangeKinds));

    fs::create_directory(root() / "later");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "later"); }));
    fwtest::writeFile(root() / "later" / "f", "x");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "later" / "f"); }));

    // Made faster than the watch can follow: what came before a folder's own
    // watch is reported when the folder is first listed.
    fs::create_directories(root() / "a" / "b" / "c");
    fwtest::writeFile(root() / "a" / "b" / "early", "x");
    // Waiting for the setup to end as well means that the next write, inside "c", is tested as a
    // live event and not as part of a listing.
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "a" / "b" / "early") && !watch.settingUp(); }));
    EXPECT_TRUE(recorder_.saw(root() / "a" / "b" / "c"));
    fwtest::writeFile(root() / "a" / "b" / "c" / "f", "x");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "a" / "b" / "c" / "f"); }));

    // A tree moved in from outside.
    fs::create_directories(dir_ / "outside" / "x" / "y");
    // The move raises one event, for "x" alone. Nothing announces "y", so the watch has to list
    // the moved tree to find it.
    fs::rename(dir_ / "outside" / "x", root() / "x");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "x") && !watch.settingUp(); }));
    fwtest::writeFile(root() / "x" / "y" / "f", "x");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "x" / "y" / "f"); }));
}

TEST_F(FolderWatchTest, FoldersMovedOutAreNoLongerWatched)
{
    fs::create_directories(root() / "sub" / "inner");
    fs::create_directory(dir_ / "outside");
    InotifyFolderWatch& watch = makeWatch();
    ASSERT_TRUE(watch.addFolder(root().string(), true, kChangeSize));
    ASSERT_TRUE(fwtest::waitFor([&] { return !watch.settingUp(); }));
    // The four are sentinel, root, sub and inner.
    EXPECT_EQ(watch.watchCount(), 4u);

    fs::rename(root() / "sub", dir_ / "outside" / "sub");
    drain();
    // Moving "sub" must drop the watch on "inner" too, although the move event names only "sub"
    // and renames were not among the kinds asked for.
    EXPECT_EQ(watch.watchCount(), 2u);
    fwtest::writeFile(dir_ / "outside" / "sub" / "inner" / "f", "x");
    drain();
    // An inotify watch follows the folder itself and not its path, so a leftover one would still
    // report this write, perhaps under the old path. That is why both places are checked.
    EXPECT_EQ(recorder_.kindsUnder(dir_ / "outside"), 0u);
    EXPECT_EQ(recorder_.kindsUnder(root()), 0u);
}

TEST_F(FolderWatchTest, MissingFoldersFilesAndEmptyKindsAreNotWatched)
{
    InotifyFolderWatch& watch = makeWatch();
    fwtest::writeFile(dir_ / "plain", "x");
    // Four reasons to refuse: no such entry, not a folder, no kinds asked for, and an empty path.
    EXPECT_FALSE(watch.addFolder((dir_ / "missing").string(), true, kAllChangeKinds));
    EXPECT_FALSE(watch.addFolder((dir_ / "plain").string(), false, kAllChangeKinds));
    EXPECT_FALSE(watch.addFolder(root().string(), true, 0));
    EXPECT_FALSE(watch.addFolder("", true, kAllChangeKinds));
    // Only the sentinel is left, so a refused call adds no watch.
    EXPECT_EQ(watch.watchCount(), 1u);

    // Appearing later does not make it watched.
    fs::create_directory(dir_ / "missing");
    fwtest::writeFile(dir_ / "missing" / "f", "x");
    drain();
    EXPECT_EQ(recorder_.kindsUnder(dir_ / "missing"), 0u);
}

TEST_F(FolderWatchTest, ALargeTreeIsSetUpInSlices)
{
    constexpr int kWide = 30, kDeep = 10;
    for (int i = 0; i < kWide; ++i) {
        fs::path p = root() / ("w" + std::to_string(i));
        // Each of the 30 chains is a "w" folder with 10 nested ones, 11 in all. That makes 330
        // folders, and 332 with root and sentinel.
        for (int d = 0; d < kDeep; ++d) p /= "d" + std::to_string(d);
        fs::create_directories(p);
    }
    InotifyFolderWatch& watch = makeWatch(16);
    ASSERT_TRUE(watch.addFolder(root().string(), true, kChangeFileName));
    // The call returns with one slice of folders watched and the rest to come.
    EXPECT_TRUE(watch.settingUp());
    EXPECT_LT(watch.watchCount(), 2u + kWide * (kDeep + 1));

    ASSERT_TRUE(fwtest::waitFor([&] { return !watch.settingUp(); }));
    EXPECT_EQ(watch.watchCount(), 2u + kWide * (kDeep + 1));
    EXPECT_TRUE(recorder_.changes.empty()) << "existing entries are not reported as new";

    // The bottom of the last chain shows that the later slices really set watches down to the
    // leaves.
    fs::path deepest = root() / "w29";
    for (int d = 0; d < kDeep; ++d) deepest /= "d" + std::to_string(d);
    touchNew(deepest / "f");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(deepest / "f"); }));
}

TEST_F(FolderWatchTest, OverlappingFoldersShareOneWatch)
{
    fs::create_directory(root() / "sub");
    InotifyFolderWatch& watch = makeWatch();
    ASSERT_TRUE(watch.addFolder(root().string(), false, kChangeFileName));
    ASSERT_TRUE(watch.addFolder(root().string(), true, kChangeFileName));
    ASSERT_TRUE(fwtest::waitFor([&] { return !watch.settingUp(); }));
    // The count is sentinel, root and sub. Asking for root again extends the existing watch to its
    // subtree and does not count the folder twice.
    EXPECT_EQ(watch.watchCount(), 3u);
    touchNew(root() / "sub" / "f");
    ASSERT_TRUE(fwtest::waitFor([&] { return recorder_.saw(root() / "sub" / "f"); }));
}

TEST_F(FolderWatchTest, TheHandlerMayDestroyTheWatch)
{
    int calls = 0;
    // Declared before it is filled, because the handler captures it by reference in order to reset
    // it.
    std::unique_ptr<InotifyFolderWatch> watch;
    watch = std::make_unique<InotifyFolderWatch>(
        [&](const std::vector<FolderChange>&) {
            ++calls;
            // This destroys the watch in the middle of its own delivery, so the delivering code
            // must not touch its members once the handler has returned.
            watch.reset();
        },
        nullptr);
    ASSERT_TRUE(watch->addFolder(root().string(), false, kChangeFileName));
    touchNew(root() / "a");
    // With two changes pending, a watch that carried on after its destruction would have something
    // left to deliver.
    touchNew(root() / "b");
    ASSERT_TRUE(fwtest::waitFor([&] { return calls > 0; }));
    EXPECT_EQ(watch, nullptr);
    touchNew(root() / "c");
    // Gives any leftover notifier a chance to fire; the count staying at 1 shows that none did.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
}
