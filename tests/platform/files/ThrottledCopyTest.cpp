#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "platform/files/BeneathRoot.h"
#include "platform/files/ThrottledCopy.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::files;
using namespace std::chrono_literals;

namespace {

// Time moves only when the copy sleeps.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<void()> onSleep;

    CopyClock clock()
    {
        return {[this] { return now; },
                [this](std::chrono::nanoseconds d) {
                    sleeps.push_back(d);
                    now += d;
                    if (onSleep) onSleep();
                }};
    }
    std::chrono::nanoseconds slept() const
    {
        std::chrono::nanoseconds total{0};
        for (auto d : sleeps) total += d;
        return total;
    }
};

std::string pattern(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

void setModified(const fs::path& file, std::time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct timespec modified(const fs::path& file)
{
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mtim;
}

}  // namespace

// A name of the right shape is not enough: the check in its last letters,
// which only makeCopyTemporaryName writes, tells the program's own copies
// from a user's file named alike.
TEST(ThrottledCopyTest, RecognisesOnlyItsOwnTemporaryNames)
{
    const std::string ours = makeCopyTemporaryName("report.doc");
    ASSERT_EQ(ours.rfind(".report.doc.~", 0), 0u) << ours;
    ASSERT_EQ(ours.size(), std::string(".report.doc.~").size() + 8);
    EXPECT_TRUE(isCopyTemporaryName(ours));
    EXPECT_TRUE(isCopyTemporaryName(makeCopyTemporaryName("x")));
    std::string changed = ours;
    changed.back() = changed.back() == 'a' ? 'b' : 'a';
    const std::string looksAlike[] = {
        ".report.doc.~aB3dE6gH", ".x.~00000000", ours.substr(1), ours.substr(0, ours.size() - 1),
        ours.substr(0, ours.size() - 1) + "-", ".report.doc", changed,
        // The check covers the name: moved to another name it no longer holds.
        ".raport.doc" + ours.substr(std::string(".report.doc").size()),
    };
    for (const std::string& name : looksAlike) EXPECT_FALSE(isCopyTemporaryName(name)) << name;
    // Many names, all recognised, rarely the same.
    std::set<std::string> made;
    for (int i = 0; i < 200; ++i) {
        const std::string name = makeCopyTemporaryName("a.txt");
        EXPECT_TRUE(isCopyTemporaryName(name)) << name;
        made.insert(name);
    }
    EXPECT_GT(made.size(), 150u);
}

TEST(ThrottledCopyTest, TellsTheTemporaryNamesOfOneFileFromAllOthers)
{
    // 200 bytes end inside the first é: its names carry the name cut before it.
    const std::string longName = std::string(199, 'a') + "\u00e9\u00e9.txt";
    const std::string ofA = makeCopyTemporaryName("a.txt");
    const std::string ofLong = makeCopyTemporaryName(longName);
    const std::string suffix = ofA.substr(ofA.size() - 10);  // ".~" and eight letters
    struct Case {
        std::string name;
        std::string file;
        bool ours;
    };
    const Case cases[] = {
        {ofA, "a.txt", true},
        {ofA, "b.txt", false},
        {ofA, "a", false},
        {ofA, "txt", false},
        {".a.txt.~Ab3dE6gH", "a.txt", false},  // a user's file of that shape
        {ofA.substr(0, ofA.size() - 1), "a.txt", false},
        {ofA + "i", "a.txt", false},
        {".x.a.txt" + suffix, "a.txt", false},
        {"a.txt", "a.txt", false},
        {ofA, "", false},
        {ofLong, longName, true},
        {"." + std::string(199, 'a') + ofLong.substr(ofLong.size() - 10), longName, true},
        {"." + longName + ofLong.substr(ofLong.size() - 10), longName, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isCopyTemporaryNameOf(c.name, c.file), c.ours) << c.name << " of " << c.file;
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(isCopyTemporaryNameOf(makeCopyTemporaryName("a.txt"), "a.txt"));
}

TEST(ThrottledCopyTest, BlockSizeFollowsTheRateLimit)
{
    const std::pair<std::int64_t, std::size_t> cases[] = {
        {kNoRateLimit, 262144}, {0, 262144}, {-5, 262144}, {1, 1},
        {131072, 131072},       {262143, 262143}, {262144, 262144}, {1000000000, 262144},
    };
    for (const auto& [limit, block] : cases) EXPECT_EQ(copyBlockSize(limit), block) << limit;
}

// Both ways: the kernel's copy_file_range, and the read/write path a file
// system that refuses it takes (forced here).
TEST(ThrottledCopyTest, CopiesContentAndLastWriteTimeWithProgress)
{
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "read/write" : "copy_file_range");
        platform::files::refuseCopyFileRangeForTesting(refuse);
        fwtest::TempDir dir;
        const std::string data = pattern(600000);
        fwtest::writeFile(dir / "src", data);
        setModified(dir / "src", 981201783, 123456789);  // an odd second with a fraction

        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        CopyOptions options;
        options.progress = [&](std::int64_t total, std::int64_t copied) {
            calls.emplace_back(total, copied);
            return true;
        };
        ASSERT_EQ(copyFileThrottled(dir / "src", dir / "dst", options), 0);
        platform::files::refuseCopyFileRangeForTesting(false);
        EXPECT_EQ(fwtest::readFile(dir / "dst"), data);
        EXPECT_EQ(modified(dir / "dst").tv_sec, 981201783);
        EXPECT_EQ(modified(dir / "dst").tv_nsec, 123456789);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (std::pair<std::int64_t, std::int64_t>{600000, 600000}));
        // Slices of at most one block each, so stop and pause are seen as often as before.
        for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i].second - calls[i - 1].second, 262144);
        if (refuse) {
            const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
                {600000, 262144}, {600000, 524288}, {600000, 600000}};
            EXPECT_EQ(calls, expected);
        }
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"src", "dst"}));
    }
    fwtest::TempDir dir;

    // Times before 1980 have no DOS form but are still kept.
    fwtest::writeFile(dir / "old", "");
    setModified(dir / "old", 86400, 0);
    ASSERT_EQ(copyFileThrottled(dir / "old", dir / "old-copy"), 0);
    EXPECT_EQ(modified(dir / "old-copy").tv_sec, 86400);
    EXPECT_EQ(fwtest::readFile(dir / "old-copy"), "");
}

// A source that grows while it is read is copied as it was looked at, to
// the byte, both ways; one that had changed before the copy opened it is
// copied as it is then, whole (the caller tells it changed).
TEST(ThrottledCopyTest, StopsAtTheSizeSeenOfASourceThatGrowsWhileRead)
{
    const std::string data = pattern(600000);
    const std::string tail = pattern(70001);
    const auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    for (const bool refuse : {false, true}) {
        for (const bool changedBeforeOpen : {false, true}) {
            SCOPED_TRACE(std::string(refuse ? "read/write" : "copy_file_range")
                         + (changedBeforeOpen ? ", changed before the open" : ", grows while read"));
            fwtest::TempDir dir;
            fwtest::writeFile(dir / "src", data);
            struct stat looked {};
            ASSERT_EQ(::stat((dir / "src").c_str(), &looked), 0);
            CopyOptions options;
            options.source = SourceSeen{looked.st_size, ns(looked.st_mtim), ns(looked.st_ctim)};
            if (changedBeforeOpen) options.source->size -= 1;
            bool appended = false;
            options.progress = [&](std::int64_t, std::int64_t) {
                if (!std::exchange(appended, true)) {
                    std::ofstream(dir / "src", std::ios::binary | std::ios::app) << tail;
                }
                return true;
            };
            platform::files::refuseCopyFileRangeForTesting(refuse);
            const int copied = copyFileThrottled(dir / "src", dir / "dst", options);
            platform::files::refuseCopyFileRangeForTesting(false);
            ASSERT_EQ(copied, 0);
            ASSERT_TRUE(appended);
            EXPECT_EQ(fwtest::readFile(dir / "dst"), changedBeforeOpen ? data + tail : data);
        }
    }
}

TEST(ThrottledCopyTest, RateLimitWaitsInShortSlicesUntilTheAverageFits)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "src", pattern(1048576));
    FakeClock fake;
    std::vector<std::int64_t> copiedSeen;
    CopyOptions options;
    options.clock = fake.clock();
    options.rateLimit = 131072;
    options.progress = [&](std::int64_t, std::int64_t copied) {
        copiedSeen.push_back(copied);
        return true;
    };
    ASSERT_EQ(copyFileThrottled(dir / "src", dir / "dst", options), 0);

    // Eight blocks of 131072: the eighth may only finish once eight seconds have passed.
    EXPECT_EQ(fake.slept(), 8s);
    EXPECT_LE(*std::max_element(fake.sleeps.begin(), fake.sleeps.end()), std::chrono::nanoseconds(kThrottleSlice));
    std::set<std::int64_t> distinct(copiedSeen.begin(), copiedSeen.end());
    EXPECT_EQ(distinct, (std::set<std::int64_t>{131072, 262144, 393216, 524288, 655360, 786432, 917504, 1048576}));
    // The callback keeps being asked while the copy waits.
    EXPECT_GT(copiedSeen.size(), fake.sleeps.size());

    // No limit: no waiting at all.
    FakeClock free;
    options.clock = free.clock();
    options.rateLimit = 0;
    copiedSeen.clear();
    ASSERT_EQ(copyFileThrottled(dir / "src", dir / "dst2", options), 0);
    EXPECT_TRUE(free.sleeps.empty());
    EXPECT_EQ(copiedSeen.front(), 262144);
}

TEST(ThrottledCopyTest, CancelKeepsTheOldDestination)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "src", pattern(1048576));
    fwtest::writeFile(dir / "dst", "previous version");

    // The flag set while the copy is waiting on the rate limit.
    std::atomic<bool> cancel{false};
    FakeClock fake;
    fake.onSleep = [&] {
        if (fake.sleeps.size() == 3) cancel = true;
    };
    CopyOptions options;
    options.clock = fake.clock();
    options.rateLimit = 131072;
    options.cancel = &cancel;
    EXPECT_EQ(copyFileThrottled(dir / "src", dir / "dst", options), kCopyCancelled);
    EXPECT_EQ(fake.sleeps.size(), 3u);
    EXPECT_EQ(fwtest::readFile(dir / "dst"), "previous version");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"src", "dst"}));

    // The callback answering false after the second block.
    CopyOptions stop;
    stop.progress = [](std::int64_t, std::int64_t copied) { return copied < 524288; };
    EXPECT_EQ(copyFileThrottled(dir / "src", dir / "dst", stop), kCopyCancelled);
    EXPECT_EQ(fwtest::readFile(dir / "dst"), "previous version");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"src", "dst"}));
}

TEST(ThrottledCopyTest, ReplacesAReadOnlyDestination)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "src", "new content");
    fwtest::writeFile(dir / "dst", "old");
    ::chmod((dir / "dst").c_str(), 0444);
    ASSERT_EQ(copyFileThrottled(dir / "src", dir / "dst"), 0);
    EXPECT_EQ(fwtest::readFile(dir / "dst"), "new content");
}

TEST(ThrottledCopyTest, RefusesToCopyAFileOntoItself)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "file", "precious");
    fs::create_symlink("file", dir / "link");
    fs::create_hard_link(dir / "file", dir / "hard");
    fs::create_directory(dir / "sub");

    for (const fs::path& other : {dir / "file", dir / "link", dir / "hard", dir / "sub/../file"}) {
        EXPECT_EQ(copyFileThrottled(dir / "file", other), kCopySameFile) << other;
        EXPECT_EQ(copyFileThrottled(other, dir / "file"), kCopySameFile) << other;
    }
    EXPECT_EQ(fwtest::readFile(dir / "file"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"file", "link", "hard", "sub"}));
}

TEST(ThrottledCopyTest, FailuresLeaveNoTrace)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "src", "data");
    fwtest::writeFile(dir / "dst", "old");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(copyFileThrottled(dir / "missing", dir / "dst"), ENOENT);
    EXPECT_EQ(fwtest::readFile(dir / "dst"), "old");
    EXPECT_EQ(copyFileThrottled(dir / "src", dir / "no/such/folder/dst"), ENOENT);
    EXPECT_EQ(copyFileThrottled(dir / "src", dir / "folder"), EISDIR);
    EXPECT_EQ(copyFileThrottled(dir / "folder", dir / "dst"), EISDIR);
    EXPECT_EQ(copyFileThrottled(dir / "fifo", dir / "dst"), EINVAL);  // and does not block
    EXPECT_EQ(fwtest::readFile(dir / "dst"), "old");
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"src", "dst", "folder", "fifo"}));
}

// A new destination is written unnamed and linked in when complete, so a
// crash leaves nothing under any name; where the file system has no unnamed
// files (and over an existing destination) a temporary name is used.
TEST(ThrottledCopyTest, NewFilesAreNamedOnlyWhenComplete)
{
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "temporary name" : "unnamed");
        refuseUnnamedFilesForTesting(refuse);
        fwtest::TempDir dir;
        const std::string data = pattern(600000);
        fwtest::writeFile(dir / "src", data);
        ::chmod((dir / "src").c_str(), 0640);
        setModified(dir / "src", 981201783, 5);
        fwtest::writeFile(dir / "old", "previous");

        for (const char* name : {"new", "old"}) {
            SCOPED_TRACE(name);
            std::set<std::string> during;
            CopyOptions options;
            options.progress = [&](std::int64_t, std::int64_t copied) {
                if (copied < 600000) during = entries(dir.path());
                return true;
            };
            ASSERT_EQ(copyFileThrottled(dir / "src", dir / name, options), 0);
            const bool isNew = std::string(name) == "new";
            // src, old (and new once made), and a temporary name only where one is needed.
            EXPECT_EQ(during.size(), isNew ? (refuse ? 3u : 2u) : 4u);
            if (isNew) {
                EXPECT_EQ(during.count("new"), 0u) << "no partial file under its name";
            }
            EXPECT_EQ(fwtest::readFile(dir / name), data);
            struct stat st {};
            ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            EXPECT_EQ(st.st_mtim.tv_sec, 981201783);
        }
        EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"src", "old", "new"}));
        refuseUnnamedFilesForTesting(false);
    }
}

// Below a root the copy reaches its folder without following any link,
// whether it is given the root by name or already opened.
TEST(ThrottledCopyTest, BeneathARootNoLinkLeadsTheCopyOut)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "src", "data");
    fs::create_directories(dir / "root/real");
    fs::create_directory(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "root/link");
    const BeneathRoot opened(dir / "root");
    ASSERT_TRUE(opened.ok());

    for (const bool byName : {true, false}) {
        SCOPED_TRACE(byName ? "root by name" : "root opened");
        CopyOptions options;
        if (byName)
            options.beneath = dir / "root";
        else
            options.beneathRoot = &opened;
        EXPECT_NE(copyFileThrottled(dir / "src", dir / "root/link/copy", options), 0);
        EXPECT_TRUE(fs::is_empty(dir / "outside"));
        EXPECT_EQ(copyFileThrottled(dir / "src", dir / "root/real/copy", options), 0);
        EXPECT_EQ(fwtest::readFile(dir / "root/real/copy"), "data");
        fs::remove(dir / "root/real/copy");
    }
}

// A copy made ahead shows under no name until it is linked in; linked in, it
// is what a copy by name gives. A name taken meanwhile is never replaced, and
// a copy dropped unlinked leaves nothing.
TEST(ThrottledCopyTest, CopiesMadeAheadShowOnlyOnceLinkedIn)
{
    fwtest::TempDir dir;
    const std::string data = pattern(300000);
    fwtest::writeFile(dir / "src", data);
    ::chmod((dir / "src").c_str(), 0640);
    setModified(dir / "src", 981201783, 5);
    fs::create_directory(dir / "into");
    const platform::UniqueFd into(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(into);

    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "read/write" : "copy_file_range");
        refuseCopyFileRangeForTesting(refuse);
        platform::UniqueFd copy;
        ASSERT_EQ(copyToUnnamedFile(dir / "src", into.get(), {}, copy), 0);
        refuseCopyFileRangeForTesting(false);
        EXPECT_TRUE(copy);
        EXPECT_EQ(entries(dir / "into").size(), refuse ? 1u : 0u);
        const std::string name = refuse ? "second" : "first";
        ASSERT_EQ(linkUnnamedFile(copy, into.get(), name), 0);
        EXPECT_FALSE(copy) << "closed once in place";
        EXPECT_EQ(fwtest::readFile(dir / "into" / name), data);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "into" / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_mtim.tv_sec, 981201783);
    }

    platform::UniqueFd copy;
    ASSERT_EQ(copyToUnnamedFile(dir / "src", into.get(), {}, copy), 0);
    fwtest::writeFile(dir / "into/taken", "someone else's");
    EXPECT_EQ(linkUnnamedFile(copy, into.get(), "taken"), EEXIST);
    EXPECT_EQ(fwtest::readFile(dir / "into/taken"), "someone else's");
    copy.reset();
    EXPECT_EQ(entries(dir / "into"), (std::set<std::string>{"first", "second", "taken"}));

    // What cannot be made ahead says so, and leaves nothing.
    EXPECT_EQ(copyToUnnamedFile(dir / "missing", into.get(), {}, copy), ENOENT);
    EXPECT_EQ(copyToUnnamedFile(dir / "into", into.get(), {}, copy), EISDIR);
    refuseUnnamedFilesForTesting(true);
    EXPECT_EQ(copyToUnnamedFile(dir / "src", into.get(), {}, copy), EOPNOTSUPP);
    refuseUnnamedFilesForTesting(false);
    const std::atomic<bool> cancelled{true};
    CopyOptions options;
    options.cancel = &cancelled;
    EXPECT_EQ(copyToUnnamedFile(dir / "src", into.get(), options, copy), kCopyCancelled);
    EXPECT_FALSE(copy);
    EXPECT_EQ(entries(dir / "into"), (std::set<std::string>{"first", "second", "taken"}));
}
