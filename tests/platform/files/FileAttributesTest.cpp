/*
 * Checks how DOS-style attribute bits map onto Linux file metadata. Read-only lives in the write
 * permission bits, hidden comes from a leading dot in the name, and archive and system are kept as
 * hex text in a user extended attribute. The tests set bits through writeAttributes, read them
 * back through readAttributes, and compare with the raw mode or the stored text. A plain file with
 * none of these bits reads as kAttrNormal.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/files/FileAttributes.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

bool userAttributesSupported(const fs::path& probe)
{
    // ENOTSUP alone means the file system lacks user attributes; after another error the test
    // still runs, so the problem shows up as a failure and not as a skip.
    if (::setxattr(probe.c_str(), "user.fwtest", "1", 1, 0) != 0) return errno != ENOTSUP;
    ::removexattr(probe.c_str(), "user.fwtest");
    return true;
}

std::string storedValue(const fs::path& path)
{
    char buffer[64];
    // The length comes from getxattr, not from a NUL, so a stray terminator in the stored value
    // would make the comparison fail.
    const ssize_t n = ::getxattr(path.c_str(), kDosAttributeName, buffer, sizeof buffer);
    return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

TEST(FileAttributesTest, DerivedBitsOfPlainHiddenAndMissingEntries)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "plain.txt", "x");
    fwtest::writeFile(dir / ".hidden", "x");
    fs::create_directory(dir / "folder");
    fs::create_directory(dir / ".config");

    EXPECT_EQ(readAttributes(dir / "plain.txt"), std::uint32_t(kAttrNormal));
    EXPECT_EQ(readAttributes(dir / ".hidden"), std::uint32_t(kAttrHidden));
    EXPECT_EQ(readAttributes(dir / "folder"), std::uint32_t(kAttrDirectory));
    // The trailing slash leaves path::filename() empty, yet the dot of the last real component
    // still has to count.
    EXPECT_EQ(readAttributes(dir / ".config/"), std::uint32_t(kAttrDirectory | kAttrHidden));

    std::error_code error;
    EXPECT_FALSE(readAttributes(dir / "missing", kAllAttributes, Links::Follow, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    EXPECT_FALSE(isHiddenName("/a/."));
    EXPECT_FALSE(isHiddenName("/a/.."));
    EXPECT_TRUE(isHiddenName(".x"));
    EXPECT_FALSE(isHiddenName("/.x/y"));
}

TEST(FileAttributesTest, ReadOnlyRoundTripUsesTheWriteBits)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "file";
    fwtest::writeFile(file, "x");
    ::chmod(file.c_str(), 0664);

    // writeAttributes returns an error code, so false means success.
    ASSERT_FALSE(writeAttributes(file, kAttrReadOnly));
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrReadOnly));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0444));

    // Clearing gives the owner back write access, nothing more.
    ASSERT_FALSE(writeAttributes(file, kAttrNormal));
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrNormal));
    // 0664 lost its write bits and became 0444; clearing adds 0200 and gives 0644, so the group's
    // former write bit does not come back.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));

    EXPECT_EQ(writeAttributes(dir / "missing", 0), std::errc::no_such_file_or_directory);
}

TEST(FileAttributesTest, LinksAreFollowedUnlessAsked)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "target", "x");
    ::chmod((dir / "target").c_str(), 0444);
    fs::create_symlink("target", dir / "link");

    EXPECT_EQ(readAttributes(dir / "link"), std::uint32_t(kAttrReadOnly));
    EXPECT_EQ(readAttributes(dir / "link", kAllAttributes, Links::NoFollow), std::uint32_t(kAttrNormal));
    fs::remove(dir / "target");
    // With the target gone, following the link fails, while the link's own entry can still be
    // read.
    EXPECT_FALSE(readAttributes(dir / "link"));
    EXPECT_TRUE(readAttributes(dir / "link", kAllAttributes, Links::NoFollow));
}

TEST(FileAttributesTest, ArchiveAndSystemRoundTripThroughTheUserAttribute)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "file";
    fwtest::writeFile(file, "x");
    if (!userAttributesSupported(file)) GTEST_SKIP() << "no user extended attributes on this file system";

    ASSERT_FALSE(writeAttributes(file, kAttrArchive | kAttrSystem | kAttrReadOnly));
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrArchive | kAttrSystem | kAttrReadOnly));
    // 0x24 is archive 0x20 plus system 0x04; read-only was set in the same call but goes to the
    // mode bits, not here.
    EXPECT_EQ(storedValue(file), "0x24");
    // Only asked for read-only: the stored bits are not read at all.
    EXPECT_EQ(readAttributes(file, kAttrReadOnly), std::uint32_t(kAttrReadOnly));

    // Changing read-only alone keeps the stored bits.
    ASSERT_FALSE(writeAttributes(file, kAttrArchive | kAttrSystem));
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrArchive | kAttrSystem));

    ASSERT_FALSE(writeAttributes(file, kAttrArchive));
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrArchive));

    // Nothing stored is left behind once both bits are clear.
    ASSERT_FALSE(writeAttributes(file, 0));
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrNormal));
    EXPECT_EQ(storedValue(file), "<none>");

    // A value in another program's binary form reads as nothing stored.
    ::setxattr(file.c_str(), kDosAttributeName, "\x03\x00\x04\x00", 4, 0);
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrNormal));
    // Samba's text form with a terminating NUL, and bits beyond ours, are read.
    ::setxattr(file.c_str(), kDosAttributeName, "0x23", 5, 0);
    // The size of 5 includes the NUL. Of 0x23 only archive, 0x20, comes through, because hidden
    // and read-only are taken from the name and the mode.
    EXPECT_EQ(readAttributes(file), std::uint32_t(kAttrArchive));
}
