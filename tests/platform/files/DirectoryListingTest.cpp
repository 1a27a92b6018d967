/*
 * Checks what a directory listing reports for real files: attributes, sizes, times, links and
 * errors. Each test fills a temporary folder and lists it with a mask that says which attributes
 * are wanted. Attributes kept in extended attributes show up only when the mask asks for them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/core/DateTime.h"
#include "platform/files/DirectoryListing.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

// Returns a pointer into the vector, valid only while that vector lives and is not changed, or
// null when the name is absent.
const DirectoryEntry* find(const std::vector<DirectoryEntry>& entries, const std::string& name)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

// The written time gets an extra half second, so that a listing which drops fractions is noticed.
// A failed ASSERT leaves only this helper; the test that called it goes on.
void setTimes(const fs::path& path, std::int64_t accessed, std::int64_t written)
{
    const timespec times[2] = {{accessed, 0}, {written, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(DirectoryListingTest, EntriesCarryAttributesSizesAndTimes)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "plain.txt", "hello");
    fwtest::writeFile(dir / ".hidden", "");
    fwtest::writeFile(dir / "locked", "x");
    ::chmod((dir / "locked").c_str(), 0444);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // Comes after the content is written, since writing would set the times anew.
    setTimes(dir / "plain.txt", 1700000000, 1600000000);

    // A 5 GiB file that takes no room.
    {
        const int fd = ::open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // The size is 5368709120 bytes, more than 32 bits can hold, so a truncated size would
        // show. The LL suffix keeps the shift itself from overflowing an int.
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
        ::close(fd);
    }

    std::error_code error;
    // Even with an empty mask the hidden, read-only and folder attributes are reported below.
    const auto entries = listDirectory(dir.path(), 0, Links::Follow, &error);
    EXPECT_FALSE(error);
    // The six entries made above; "." and ".." are not listed.
    ASSERT_EQ(entries.size(), 6u);

    const DirectoryEntry* plain = find(entries, "plain.txt");
    ASSERT_TRUE(plain);
    // Normal stands for the absence of the other attributes and is not combined with them.
    EXPECT_EQ(plain->attributes, std::uint32_t(kAttrNormal));
    EXPECT_EQ(plain->size, 5u);
    EXPECT_FALSE(plain->isFolder());
    EXPECT_EQ(plain->lastWriteTime, platform::unixToFileTime(1600000000, 500000000));
    EXPECT_EQ(plain->lastAccessTime, platform::unixToFileTime(1700000000));

    EXPECT_EQ(find(entries, ".hidden")->attributes, std::uint32_t(kAttrHidden));
    EXPECT_EQ(find(entries, "locked")->attributes, std::uint32_t(kAttrReadOnly));
    EXPECT_EQ(find(entries, "folder")->attributes, std::uint32_t(kAttrDirectory));
    EXPECT_TRUE(find(entries, "folder")->isFolder());
    // A folder is given size 0, not the size the file system reports for it.
    EXPECT_EQ(find(entries, "folder")->size, 0u);
    EXPECT_EQ(find(entries, "big.bin")->size, 5ull << 30);
    ASSERT_TRUE(find(entries, "dangling")) << "a link that leads nowhere is listed as itself";
    EXPECT_FALSE(find(entries, "dangling")->isFolder());
}

TEST(DirectoryListingTest, StoredBitsAreReadOnlyWhenAskedFor)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "archived", "x");
    // A true result is an error. File systems without user extended attributes cannot store these
    // bits, so the test is skipped there.
    if (writeAttributes(dir / "archived", kAttrArchive | kAttrSystem))
        GTEST_SKIP() << "no user extended attributes here";

    // The mask leaves out the stored bits, so the file looks normal although they were written
    // just above.
    const auto cheap = listDirectory(dir.path(), kAttrReadOnly | kAttrHidden, Links::Follow);
    ASSERT_EQ(cheap.size(), 1u);
    EXPECT_EQ(cheap[0].attributes, std::uint32_t(kAttrNormal));

    const auto full = listDirectory(dir.path(), kAllAttributes, Links::Follow);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].attributes, std::uint32_t(kAttrArchive | kAttrSystem));
}

TEST(DirectoryListingTest, UnreadableFoldersGiveNothing)
{
    fwtest::TempDir dir;
    std::error_code error;
    EXPECT_TRUE(listDirectory(dir / "missing", kAllAttributes, Links::Follow, &error).empty());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // The same variable still holds the error of the call before, so this also shows that a
    // successful listing of an empty folder clears it.
    EXPECT_TRUE(listDirectory(dir.path(), kAllAttributes, Links::Follow, &error).empty());
    EXPECT_FALSE(error);

    // The clock's epoch is the start of 1970, so the result is just the distance between the two
    // time scales.
    EXPECT_EQ(toFileTime(std::chrono::system_clock::time_point{}), platform::kFileTimeUnixOffset);
}
