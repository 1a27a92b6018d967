#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "backup/runner/helpers/HelperQueue.h"
#include "backup/runner/helpers/CopyAhead.h"
#include "backup/runner/archive/Encryptor.h"
#include "backup/runner/archive/EncryptAhead.h"
#include "backup/runner/helpers/FolderReadAhead.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/ThrottledCopy.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Waits.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class CopyAhead : public ::testing::Test {
protected:
    CopyAhead()
    {
        fs::create_directories(dir / "src");
        fs::create_directories(dir / "dst");
        for (int i = 0; i < 8; ++i) fwtest::writeFile(source(i), "file " + std::to_string(i));
    }

    fs::path source(int i) const { return dir / "src" / ("f" + std::to_string(i)); }
    fs::path destination(int i) const { return dir / "dst" / ("f" + std::to_string(i)); }

    // Enters the first `count` files, as the scan does for a folder.
    void enter(TCopyAhead& ahead, int count) const
    {
        std::vector<TCopyAhead::File> list;
        for (int i = 0; i < count; ++i) list.push_back({names[static_cast<std::size_t>(i)], 6});
        ahead.Enter((dir / "src/").string(), (dir / "dst/").string(), std::move(list));
    }

    platform::UniqueFd openDestination() const
    {
        return platform::UniqueFd(::open((dir / "dst").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    // Takes file i as the scan does: links in what was made and hands it
    // back to be closed, else nothing.
    bool take(TCopyAhead& ahead, int i)
    {
        auto made = ahead.Take(source(i).string(), destination(i).string());
        if (!made) return false;
        if (made->linked) return true;
        EXPECT_EQ(platform::files::linkFlushedCopy(made->copy, made->folder, destination(i).filename().string()), 0);
        std::vector<platform::UniqueFd> linked;
        linked.push_back(std::move(made->copy));
        ahead.CloseLater(linked);
        EXPECT_TRUE(linked.empty());
        return true;
    }

    // Descriptors this process has open on files of the destination.
    int openInDestination() const
    {
        int count = 0;
        const std::string prefix = (dir / "dst/").string();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code linkError;
            if (fs::read_symlink(entry.path(), linkError).string().starts_with(prefix)) ++count;
        }
        return count;
    }

    // Copies made by helpers: the hold is asked before each and after its
    // one block (every file here is a single block).
    int started() const { return holds.load() / 2; }
    // A file the scan reaches before any helper has claimed it is copied
    // by the scan: the tests wait until the helpers have got that far.
    void waitForHolds(int count)
    {
        fwtest::pollUntil([&] { return holds.load() >= count; });
        std::this_thread::sleep_for(20ms);  // and no more than that
    }
    void waitForStarted(int count) { waitForHolds(2 * count); }

    fwtest::TempDir dir;
    const std::vector<std::string> names{"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    std::atomic<bool> cancel{false};
    std::atomic<int> holds{0};
    std::function<void()> hold = [this] { ++holds; };
};

}  // namespace

// Helpers start once the folder is open, copy in the scan's order, stay no
// further ahead than the limit, and what the scan takes is the whole file.
TEST_F(CopyAhead, CopiesInOrderWithinTheLimitOnceStarted)
{
    TCopyAhead ahead(3, cancel, hold, {2, 1 << 20});
    enter(ahead, 8);
    EXPECT_FALSE(ahead.Started());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(holds, 0) << "nothing before the folder is open";

    // The scan copies the first file itself.
    EXPECT_FALSE(ahead.Take(source(0).string(), destination(0).string()));
    ahead.Start(openDestination());
    EXPECT_TRUE(ahead.Started());
    waitForStarted(2);
    EXPECT_EQ(started(), 2) << "two ahead at most";
    for (int i = 1; i < 8; ++i) {
        waitForStarted(i);
        EXPECT_TRUE(take(ahead, i)) << i;
    }
    for (int i = 1; i < 8; ++i) EXPECT_EQ(fwtest::readFile(destination(i)), "file " + std::to_string(i));
    EXPECT_FALSE(fs::exists(destination(0)));
    EXPECT_FALSE(ahead.Drop()) << "everything was taken";
}

// Copies the scan has linked in are closed by a helper while it runs, and
// what is still handed over when it ends is closed then.
TEST_F(CopyAhead, CopiesLinkedInAreClosedByHelpers)
{
    {
        TCopyAhead ahead(2, cancel, hold, {8, 1 << 20, false});
        enter(ahead, 8);
        ahead.Start(openDestination());
        waitForStarted(8);
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(take(ahead, i)) << i;
        fwtest::pollUntil([&] { return openInDestination() <= 0; });
        EXPECT_EQ(openInDestination(), 0);

        std::vector<platform::UniqueFd> late;
        late.emplace_back(::openat(openDestination().get(), "f0", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(late.back());
        ahead.CloseLater(late);
    }
    EXPECT_EQ(openInDestination(), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fwtest::readFile(destination(i)), "file " + std::to_string(i));
}

// Files the scan passes over (filtered, judged unchanged) are not copied
// any more, and copies of them already made go unseen.
TEST_F(CopyAhead, FilesPassedOverAreLetGo)
{
    TCopyAhead ahead(1, cancel, hold, {1, 1 << 20, false});
    enter(ahead, 6);
    EXPECT_FALSE(ahead.Take(source(0).string(), destination(0).string()));
    ahead.Start(openDestination());
    waitForStarted(1);
    EXPECT_EQ(started(), 1) << "one ahead at most";

    // 1 was made, 2 and 3 passed over: the scan copies 4 itself (nobody had
    // started on it), then 5 comes from a helper.
    EXPECT_FALSE(take(ahead, 4));
    waitForStarted(2);
    EXPECT_TRUE(take(ahead, 5));
    EXPECT_EQ(started(), 2);
    // A file the scan no longer expects is not given out.
    EXPECT_FALSE(ahead.Take(source(1).string(), destination(1).string()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dst"), fs::directory_iterator()), 1);
}

// Once the scan's folder is open, helpers link their copies in ahead of it,
// each under its own name only while that name is free: the scan finds them
// in place, and a file whose name was taken meanwhile is left to it.
TEST_F(CopyAhead, HelpersLinkCopiesInOnceTheFolderIsOpen)
{
    fwtest::writeFile(destination(5), "someone else's");
    TCopyAhead ahead(2, cancel, hold, {8, 1 << 20});
    enter(ahead, 8);
    EXPECT_FALSE(ahead.Take(source(0).string(), destination(0).string()));
    ahead.Start(openDestination());
    const std::vector<int> linked{1, 2, 3, 4, 6, 7};
    const auto allThere = [&] {
        return std::all_of(linked.begin(), linked.end(), [&](int i) { return fs::exists(destination(i)); });
    };
    fwtest::pollUntil([&] { return allThere(); });
    for (int i : linked) EXPECT_EQ(fwtest::readFile(destination(i)), "file " + std::to_string(i)) << i;
    for (int i = 1; i < 8; ++i) {
        auto made = ahead.Take(source(i).string(), destination(i).string());
        ASSERT_TRUE(made) << i;
        EXPECT_EQ(made->linked, i != 5) << i;
    }
    EXPECT_EQ(fwtest::readFile(destination(5)), "someone else's");
    EXPECT_FALSE(fs::exists(destination(0))) << "the scan copies that one";
}

// A new folder drops what was made for the last one; a stop makes nothing;
// a copy that failed is left to the scan, which reports it itself.
TEST_F(CopyAhead, DropStopAndFailuresLeaveTheFileToTheScan)
{
    TCopyAhead ahead(2, cancel, hold, {4, 1 << 20, false});
    enter(ahead, 5);
    ahead.Start(openDestination());
    waitForStarted(4);
    EXPECT_TRUE(ahead.Drop()) << "copies were held";
    EXPECT_FALSE(ahead.Take(source(1).string(), destination(1).string()));

    fs::remove(source(2));
    holds = 0;
    enter(ahead, 4);
    ahead.Start(openDestination());
    waitForHolds(2 + 2 + 1 + 2);  // no block of the missing one
    EXPECT_TRUE(take(ahead, 1));
    EXPECT_FALSE(take(ahead, 2)) << "the source is gone: the scan's own copy says why";

    cancel = true;
    enter(ahead, 4);
    ahead.Start(openDestination());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(take(ahead, 3));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dst"), fs::directory_iterator()), 1);
}

// A maker that throws (an encryptor out of memory, say) fails the copy as
// any error does: no helper takes the program down, the scan waits for
// nothing and stores every file itself.
TEST_F(CopyAhead, AMakerThatThrowsLeavesTheFileToTheScan)
{
    std::atomic<int> thrown{0};
    TCopyAhead::Product product{[&](const std::string&, int, const platform::files::CopyOptions&,
                                    platform::UniqueFd&) -> int {
                                    ++thrown;
                                    throw std::runtime_error("no memory for it");
                                },
                                {}};
    TCopyAhead ahead(2, cancel, hold, {4, 1 << 20, false}, {}, {}, std::move(product));
    enter(ahead, 5);
    ahead.Start(openDestination());
    fwtest::pollUntil([&] { return thrown.load() >= 2; });
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(take(ahead, i)) << i;
    EXPECT_TRUE(fs::is_empty(dir / "dst"));
}

// Without unnamed files the scan copies the folder itself.
TEST_F(CopyAhead, NoUnnamedFilesLeavesEveryFileToTheScan)
{
    platform::files::refuseUnnamedFilesForTesting(true);
    {
        TCopyAhead ahead(2, cancel, hold);
        enter(ahead, 6);
        ahead.Start(openDestination());
        for (int i = 0; i < 6; ++i) EXPECT_FALSE(take(ahead, i)) << i;
    }
    platform::files::refuseUnnamedFilesForTesting(false);
    EXPECT_TRUE(fs::is_empty(dir / "dst"));
}

// A copy the scan lets go (a new folder, a drive short of room) stops at
// its next block instead of filling the drive to the end.
TEST_F(CopyAhead, ACopyLetGoStopsAtItsNextBlock)
{
    fwtest::writeFile(source(1), std::string(8 << 20, 'x'));
    std::atomic<int> blocks{0};
    TCopyAhead ahead(1, cancel, [&] {
        ++blocks;
        std::this_thread::sleep_for(5ms);
    });
    std::vector<TCopyAhead::File> list{{names[0], 6}, {names[1], 8 << 20}};
    ahead.Enter((dir / "src/").string(), (dir / "dst/").string(), std::move(list));
    EXPECT_FALSE(ahead.Take(source(0).string(), destination(0).string()));
    ahead.Start(openDestination());
    fwtest::pollUntil([&] { return blocks >= 4; });
    ASSERT_GE(blocks, 4);
    ahead.Drop();
    const int atDrop = blocks;
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(blocks - atDrop, 1) << "of 32 blocks";
    EXPECT_TRUE(fs::is_empty(dir / "dst"));
}

// Helpers reading and copying ahead are jobs on the run's one queue: with one
// turn, never two of them work at once, however many threads it has.
TEST_F(CopyAhead, ReadersAndCopiersShareTheTurns)
{
    std::atomic<int> inside{0}, most{0}, calls{0};
    const auto work = [&] {
        const int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(2ms);
        --inside;
        ++calls;
    };
    const auto turns = std::make_shared<THelperTurns>(1);
    const THelpers helpers{3, turns, std::make_shared<THelperQueue>(3, turns)};
    TFolderReadAhead reader(
        helpers.queue,
        [&](const std::string&, std::uint32_t) {
            work();
            return TFolderEntries{};
        },
        0, {}, {});
    TCopyAhead copier(helpers.queue, cancel, work, {64, 1 << 20});
    enter(copier, 8);
    copier.Start(openDestination());
    std::vector<TReadAheadFolder> folders;
    for (int i = 0; i < 8; ++i) folders.push_back({(dir / ("r" + std::to_string(i))).string(), ""});
    reader.Expect(folders);

    // Eight listings, and eight copies of one block each (asked before and after it).
    fwtest::pollUntil([&] { return calls >= 8 + 16; });
    EXPECT_EQ(calls, 8 + 16);
    EXPECT_EQ(most, 1);
}

// A folder the scan reaches before any helper is read by the scan as a
// helper reads it: with its paths, what is stored of its files (which is
// what lets them be copied ahead) and its subfolders queued behind it.
TEST_F(CopyAhead, AFolderNoHelperReachedIsReadWithItsStoredCopies)
{
    const std::string folder = (dir / "src").string();
    const auto turns = std::make_shared<THelperTurns>(1);
    turns->acquire();  // the one helper never gets to work
    std::atomic<int> looks{0};
    std::vector<std::string> queuedBelow;
    TFolderReadAhead reader(
        std::make_shared<THelperQueue>(1, turns),
        [](const std::string&, std::uint32_t) {
            TFolderEntries entries;
            entries.files.resize(2);
            entries.files[0].name = "a";
            entries.files[1].name = "b";
            entries.folders.resize(1);
            entries.folders[0].name = "sub";
            return entries;
        },
        0,
        [&](const std::string& destination, TFolderEntries& entries) {
            EXPECT_EQ(destination, (dir / "dst").string());
            ++looks;
            entries.targets.assign(entries.files.size(), {});
            entries.targets[1].Exists = true;
        },
        [&](const std::string& parent, const TFolderEntries&) {
            queuedBelow.push_back(parent);
            return std::vector<TReadAheadFolder>{{parent + "/sub", ""}};
        });
    reader.Expect({{folder, (dir / "dst").string()}});

    const TFolderEntries entries = reader.Take(folder);
    EXPECT_EQ(looks, 1);
    ASSERT_EQ(entries.targets.size(), 2u);
    EXPECT_FALSE(entries.targets[0].Exists);
    EXPECT_TRUE(entries.targets[1].Exists);
    EXPECT_EQ(entries.paths, (std::vector<std::string>{folder + "/a", folder + "/b"}));
    EXPECT_EQ(queuedBelow, std::vector<std::string>{folder});
    // A folder nobody expected is listed plainly.
    EXPECT_TRUE(reader.Take((dir / "other").string()).targets.empty());
    turns->release();
}

// While the scan waits for a file a helper is still copying, it copies the
// later files nobody has started itself, and takes them as made.
TEST_F(CopyAhead, TheScanCopiesLaterFilesWhileItWaits)
{
    const std::thread::id scan = std::this_thread::get_id();
    std::atomic<int> scanCopies{0};
    std::atomic<bool> helperHeld{false}, letGo{false};
    const auto slowHelper = [&] {
        if (std::this_thread::get_id() == scan) {
            ++scanCopies;
            return;
        }
        helperHeld = true;
        while (!letGo) std::this_thread::sleep_for(1ms);
    };
    TCopyAhead ahead(1, cancel, slowHelper, {64, 1 << 20});
    enter(ahead, 8);
    EXPECT_FALSE(ahead.Take(source(0).string(), destination(0).string()));
    ahead.Start(openDestination());
    fwtest::pollUntil([&] { return helperHeld.load(); });
    ASSERT_TRUE(helperHeld) << "the helper is on file 1";

    // Once the scan has made 2 to 7 (each copy asks the hold twice), the helper goes on.
    std::thread release([&] {
        fwtest::pollUntil([&] { return scanCopies >= 12; });
        letGo = true;
    });
    EXPECT_TRUE(take(ahead, 1));
    release.join();
    EXPECT_EQ(scanCopies, 12);
    for (int i = 2; i < 8; ++i) EXPECT_TRUE(take(ahead, i)) << i;
    for (int i = 1; i < 8; ++i) EXPECT_EQ(fwtest::readFile(destination(i)), "file " + std::to_string(i));
}

// Helpers read ahead only so many entries: at the cap they stop, and go on
// once the scan has taken what is read down to half of it.
TEST_F(CopyAhead, ReadingAheadStopsAtTheEntryCapUntilTheScanTakes)
{
    constexpr std::size_t kFiles = TFolderReadAhead::kMostEntries / 2 + 1;
    std::atomic<int> listed{0};  // listings read whole
    TFolderReadAhead reader(
        std::make_shared<THelperQueue>(1, nullptr),
        [&](const std::string&, std::uint32_t) {
            TFolderEntries entries;
            entries.files.resize(kFiles);
            return entries;
        },
        0, {},
        [&](const std::string&, const TFolderEntries&) {
            ++listed;
            return std::vector<TReadAheadFolder>{};
        });
    std::vector<TReadAheadFolder> folders;
    for (int i = 0; i < 6; ++i) folders.push_back({"/r" + std::to_string(i), ""});
    reader.Expect(folders);
    const auto settle = [&](int count) {
        fwtest::pollUntil([&] { return listed >= count; });
        std::this_thread::sleep_for(30ms);  // and no more than that
    };

    settle(2);
    EXPECT_EQ(listed, 2) << "two listings reach the cap";
    EXPECT_EQ(reader.Take("/r0").files.size(), kFiles);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listed, 2) << "more than half of the cap still read";
    EXPECT_EQ(reader.Take("/r1").files.size(), kFiles);
    settle(4);
    EXPECT_EQ(listed, 4);
    for (int i = 2; i < 6; ++i) EXPECT_EQ(reader.Take("/r" + std::to_string(i)).files.size(), kFiles) << i;
    EXPECT_EQ(listed, 6);
}

namespace {

// Where a test's early copies go: the folder, or the nearest one above it that is there.
platform::UniqueFd nearestFolder(const std::string& folder)
{
    fs::path at = fs::path(folder).parent_path();
    while (!fs::exists(at)) at = at.parent_path();
    return platform::UniqueFd(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

// Folders the scan visits later are copied before it enters them, in the
// nearest folder that is there; nothing shows until the scan links each copy
// into its own folder once it has made and opened it.
TEST_F(CopyAhead, LaterFoldersAreCopiedAheadAndLinkedOnceTheirFolderIsOpen)
{
    fs::create_directories(dir / "src/a");
    fs::create_directories(dir / "src/b/c");
    fwtest::writeFile(dir / "src/a/x", "ax");
    fwtest::writeFile(dir / "src/a/y", "ay");
    fwtest::writeFile(dir / "src/b/c/z", "bcz");
    std::atomic<int> opened{0};
    TCopyAhead ahead(1, cancel, hold, {64, 1 << 20}, {}, [&](const std::string& folder) {
        ++opened;
        return nearestFolder(folder);
    });
    const std::string src = (dir / "src").string() + "/", dst = (dir / "dst").string() + "/";
    ahead.Add(src + "a/", dst + "a/", {{"x", 2}, {"y", 2}});
    ahead.Add(src + "b/c/", dst + "b/c/", {{"z", 3}});
    waitForStarted(3);
    EXPECT_EQ(started(), 3);
    EXPECT_TRUE(fs::is_empty(dir / "dst")) << "nothing shows before the scan";
    EXPECT_EQ(opened, 2) << "once for each folder";

    const auto store = [&](const std::string& folder, const std::vector<std::string>& names) {
        ASSERT_TRUE(ahead.EnterAdded(src + folder));
        fs::create_directories(dst + folder);
        ahead.Start(platform::UniqueFd(::open((dst + folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
        for (const std::string& name : names) {
            auto made = ahead.Take(src + folder + name, dst + folder + name);
            ASSERT_TRUE(made) << name;
            EXPECT_EQ(platform::files::linkUnnamedFile(made->copy, made->folder, name), 0);
        }
        ahead.Leave();
    };
    store("a/", {"x", "y"});
    store("b/c/", {"z"});
    EXPECT_EQ(fwtest::readFile(dir / "dst/a/x"), "ax");
    EXPECT_EQ(fwtest::readFile(dir / "dst/a/y"), "ay");
    EXPECT_EQ(fwtest::readFile(dir / "dst/b/c/z"), "bcz");
    EXPECT_EQ(started(), 3) << "nothing copied twice";
    EXPECT_FALSE(ahead.Drop());
}

// Entering a later folder lets the folders before it go, copies made of
// them included; leaving a folder keeps those after it; entering one that is
// not there lets everything go. Without anywhere to copy early, a folder's
// files wait for the scan to open it.
TEST_F(CopyAhead, FoldersPassedOverGoAndThoseAfterStay)
{
    const std::string src = (dir / "src").string() + "/", dst = (dir / "dst").string() + "/";
    for (int i = 0; i < 5; ++i) {
        fs::create_directories(src + "p" + std::to_string(i));
        fwtest::writeFile(src + "p" + std::to_string(i) + "/f", "p" + std::to_string(i));
    }
    std::atomic<bool> nowhere{false};
    TCopyAhead ahead(1, cancel, hold, {64, 1 << 20}, {}, [&](const std::string& folder) {
        return nowhere ? platform::UniqueFd() : nearestFolder(folder);
    });
    const auto folder = [](int i) { return "p" + std::to_string(i) + "/"; };
    const auto add = [&](int i) { ahead.Add(src + folder(i), dst + folder(i), {{"f", 2}}); };
    const auto enter = [&](int i) { return ahead.EnterAdded(src + folder(i)); };
    const auto start = [&](int i) {
        fs::create_directories(dst + folder(i));
        ahead.Start(platform::UniqueFd(::open((dst + folder(i)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
    };
    const auto take = [&](int i) {
        auto made = ahead.Take(src + folder(i) + "f", dst + folder(i) + "f");
        const bool linked =
            made && (made->linked || platform::files::linkUnnamedFile(made->copy, made->folder, "f") == 0);
        ahead.Leave();
        return linked;
    };
    for (int i = 0; i < 4; ++i) add(i);
    waitForStarted(4);

    ASSERT_TRUE(enter(2));
    start(2);
    EXPECT_TRUE(take(2));
    ASSERT_TRUE(enter(3)) << "kept while the scan was in the folder before";
    start(3);
    EXPECT_TRUE(take(3));
    EXPECT_FALSE(enter(0)) << "passed over";
    EXPECT_FALSE(enter(1));

    nowhere = true;
    add(4);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(started(), 4) << "nowhere to copy it yet";
    ASSERT_TRUE(enter(4));
    start(4);
    waitForStarted(5);
    EXPECT_TRUE(take(4)) << "copied once the folder was open";

    add(0);
    EXPECT_FALSE(enter(1)) << "not there";
    EXPECT_FALSE(enter(0)) << "let go with it";
    EXPECT_EQ(started(), 5);

    for (int i : {0, 1}) EXPECT_FALSE(fs::exists(dst + folder(i))) << i;
    for (int i : {2, 3, 4}) EXPECT_EQ(fwtest::readFile(dst + folder(i) + "f"), "p" + std::to_string(i));
}

// The destination folders of folders added ahead are named for the run to
// make, only those it wants (asked again later about the others); once one
// is made, its copies are put in place before the scan comes to it.
TEST_F(CopyAhead, FoldersMadeAheadGetTheirCopiesInPlace)
{
    const std::string src = (dir / "src").string() + "/", dst = (dir / "dst").string() + "/";
    for (const std::string name : {"p0", "p1", "p2", "p3"}) {
        fs::create_directories(src + name);
        fwtest::writeFile(src + name + "/f", name);
    }
    TCopyAhead ahead(2, cancel, hold, {64, 1 << 20}, {}, nearestFolder);
    ahead.Enter(src + "p0/", dst + "p0/", {{"f", 2}});
    for (const std::string name : {"p1", "p2", "p3"}) ahead.Add(src + name + "/", dst + name + "/", {{"f", 2}});

    std::vector<std::string> asked;
    const auto wanted = [&](const std::string& source) {
        asked.push_back(source);
        return source != src + "p2/";
    };
    const auto named = ahead.FoldersToMake(wanted);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].source, src + "p1/");
    EXPECT_EQ(named[0].destination, dst + "p1/");
    EXPECT_EQ(named[1].destination, dst + "p3/");
    EXPECT_EQ(asked, (std::vector<std::string>{src + "p1/", src + "p2/", src + "p3/"})) << "not the scan's own";
    asked.clear();
    EXPECT_TRUE(ahead.FoldersToMake(wanted).empty());
    EXPECT_EQ(asked, std::vector<std::string>{src + "p2/"});

    fs::create_directories(dst + "p1");
    ahead.FolderMade(dst + "p1/", platform::UniqueFd(::open((dst + "p1").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
    fwtest::pollUntil([&] { return fs::exists(dst + "p1/f"); });
    EXPECT_EQ(fwtest::readFile(dst + "p1/f"), "p1") << "in place before the scan comes to it";
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(dst + "p2"));
    EXPECT_FALSE(fs::exists(dst + "p3")) << "named, not made: its copy waits unseen";

    ahead.Leave();
    ASSERT_TRUE(ahead.EnterAdded(src + "p1/"));
    const auto made = ahead.Take(src + "p1/f", dst + "p1/f");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->linked);
}

// Early copies go to the folder itself, else to the nearest folder above
// it beneath the root; never where that folder hands its group down, nor
// outside the root.
TEST_F(CopyAhead, EarlyCopiesGoToTheNearestFolderThereUnlessItHandsItsGroupDown)
{
    fs::create_directories(dir / "dst/a/b");
    const platform::files::BeneathRoot root(dir / "dst");
    const auto where = [&](const std::string& folder) -> std::string {
        const platform::UniqueFd opened = EarlyCopyFolder(root, (dir / folder).string() + "/");
        if (!opened) return "nowhere";
        return fs::relative(fs::read_symlink("/proc/self/fd/" + std::to_string(opened.get())), dir.path()).string();
    };
    EXPECT_EQ(where("dst/a/b"), "dst/a/b");
    EXPECT_EQ(where("dst/a/b/c/d"), "dst/a/b");
    EXPECT_EQ(where("dst/new/deeper"), "dst");
    EXPECT_EQ(where("dst"), "dst");

    ::chmod((dir / "dst/a").c_str(), 02755);
    EXPECT_EQ(where("dst/a/new"), "nowhere") << "its group is handed down";
    EXPECT_EQ(where("dst/a"), "dst/a") << "the folder itself";
    EXPECT_EQ(where("elsewhere/new"), "nowhere") << "outside the root";
}

// The listings read that the scan comes to next are visited in its order,
// each once, up to the first one not read yet.
TEST_F(CopyAhead, ListingsReadNextAreVisitedInOrderOnceUpToTheFirstNotRead)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> listed{0};
    TFolderReadAhead reader(std::make_shared<THelperQueue>(2, nullptr), [&](const std::string& folder, std::uint32_t) {
        if (folder == "/r1") {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return release; });
        }
        TFolderEntries entries;
        entries.files.resize(1);
        entries.files[0].name = folder.substr(1);
        ++listed;
        return entries;
    }, 0, {});
    const auto letR1Go = [&] {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    };
    reader.Expect({{"/r0", ""}, {"/r1", ""}, {"/r2", ""}});
    const auto visit = [&] {
        std::vector<std::string> seen;
        reader.ForEachReadNext([&](const TReadAheadFolder& folder, const TFolderEntries& entries) {
            seen.push_back(folder.source + ":" + entries.files.at(0).name);
        });
        return seen;
    };
    fwtest::pollUntil([&] { return listed >= 2; });
    ASSERT_EQ(listed, 2) << "r0 and r2";
    EXPECT_EQ(visit(), std::vector<std::string>{"/r0:r0"}) << "r2 waits behind r1";
    letR1Go();
    fwtest::pollUntil([&] { return listed >= 3; });
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(visit(), (std::vector<std::string>{"/r1:r1", "/r2:r2"}));
    EXPECT_TRUE(visit().empty());
    EXPECT_EQ(reader.Take("/r1").files.at(0).name, "r1") << "r0 passed over";
    EXPECT_EQ(reader.Take("/r2").files.at(0).name, "r2");
}

namespace {

// Seals a file as "sealed " + its bytes, on the helpers.
class SealingEncryptor : public TCustomEncryptor {
public:
    SealingEncryptor() : TCustomEncryptor(nullptr, nullptr) {}
    bool Encrypt(const std::string&, std::string&) override { return false; }
    bool Decrypt(const std::string&, std::string&) override { return false; }
    bool EncryptAheadInto(const std::string& source, int out, const std::function<bool()>&) override
    {
        const std::string sealed = "sealed " + fwtest::readFile(source);
        const bool written = ::write(out, sealed.data(), sealed.size()) == static_cast<ssize_t>(sealed.size());
        ++made;
        return written;
    }
    std::atomic<int> made{0};
};

}  // namespace

// Where the storage cannot put encrypted files in place, helpers encrypt
// into the work folder: the scan gets each file it stores under a name
// there, and what it passed over or never came to leaves nothing behind.
TEST_F(CopyAhead, EncryptingIntoTheWorkFolderHandsTheScanNamedFiles)
{
    const fs::path work = dir / "work";
    fs::create_directories(work);
    SealingEncryptor encryptor;
    {
        const std::unique_ptr<TCopyAhead> ahead =
            EncryptIntoWorkFolder(encryptor, work.string(), std::make_shared<THelperQueue>(2, nullptr), cancel, hold);
        ASSERT_TRUE(ahead);
        const std::string from = (dir / "src/").string();
        std::vector<TCopyAhead::File> list;
        for (int i = 0; i < 4; ++i) list.push_back({names[static_cast<std::size_t>(i)], 6});
        ahead->Enter(from, from, std::move(list));
        fwtest::pollUntil([&] { return encryptor.made.load() >= 4; });
        ASSERT_EQ(encryptor.made.load(), 4);

        for (const int i : {1, 3}) {
            SCOPED_TRACE(i);
            const std::optional<std::string> taken = TakeEncryptedAhead(*ahead, source(i).string(), work.string());
            ASSERT_TRUE(taken);
            EXPECT_EQ(fs::path(*taken).parent_path(), work);
            EXPECT_EQ(fwtest::readFile(*taken), "sealed file " + std::to_string(i));
            fs::remove(*taken);
        }
        EXPECT_FALSE(TakeEncryptedAhead(*ahead, source(2).string(), work.string())) << "passed over";
        ahead->Leave();
    }
    EXPECT_TRUE(fs::is_empty(work));
}
