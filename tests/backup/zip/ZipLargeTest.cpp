// ZIP64 without multi-gigabyte files on disk: a sparse file past 4 GiB, the
// entry counts around 65,535, the local block reservation. The test with
// offsets past 4 GiB needs 4.1 GiB of disk and carries the label "large".

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "backup/zip/VCLZip.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Growing an empty file with ftruncate allocates no data blocks on a file system with sparse
// files, and the gap reads as zeros. A failed ASSERT leaves only this helper, not the test that
// called it.
void Sparse(const fs::path& file, std::uint64_t size)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// Hands back the same writer, so that SetZipName can be chained to the call.
TVCLZip& Prepared(TVCLZip& zip, const fs::path& root, int level)
{
    zip.SetRelativePaths(true);
    zip.SetRootDir(root.string());
    zip.PackLevel = level;
    return zip;
}

}  // namespace

TEST(ZipLarge, LocalBlockReservation)
{
    struct Row {
        std::uint64_t size;
        int level;
        bool store;
        bool reserved;
    };
    // The marker is 0xFFFFFFFF. A stored size of 0xFFFFFFFF - 13 plus 12 gives 0xFFFFFFFE, still a
    // plain value; one byte more gives the marker itself and needs the reservation. The 0xFFF00000
    // row lies 1,048,575 bytes below the marker.
    const std::vector<Row> rows{
        {0xFFFFFFFFull - 13, 0, true, false},  // stored: data + 12 header bytes stay below the marker
        {0xFFFFFFFFull - 12, 0, true, true},
        {0x100000000ull, 0, true, true},
        {4000000000ull, 6, false, false},      // deflate's bound stays below
        {0xFFF00000ull, 1, false, true},       // incompressible data could pass it
        {0, 9, false, false},
    };
    for (const Row& row : rows) EXPECT_EQ(ReservesLocalZip64(row.size, row.level, row.store), row.reserved) << row.size;
}

TEST(ZipLarge, ASparseFilePast4GiB)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "sparse.bin";
    // 4 GiB plus one byte: a size cut to 32 bits would come out as 1, which the checks below tell
    // apart from the real one.
    Sparse(file, 0x100000001ull);
    TVCLZip zip;
    Prepared(zip, dir.path(), 1).SetZipName((dir / "big.zip").string());
    zip.FilesList = {file.string()};
    ASSERT_EQ(zip.Zip(), 1);
    const TZipHeaderInfo& e = zip.Entry(0);
    EXPECT_EQ(e.UncompressedSize(), 0x100000001ull);
    // The 32-bit field holds just the marker, while UncompressedSize() gives the full 64-bit
    // value.
    EXPECT_EQ(e.UncompressedSizeField(), 0xFFFFFFFFu);
    EXPECT_LT(fs::file_size(dir / "big.zip"), 40u << 20);
    const auto listing = ziptest::ExpectPeersAccept(dir / "big.zip");
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].size, 0x100000001ull);
}

TEST(ZipLarge, TheZip64EndRecordAppearsAt65535Entries)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "many";
    fs::create_directories(root);
    std::vector<std::string> files;
    for (int i = 0; i < 65535; ++i) {
        char name[32];
        // Zero-padded names run from f00000 to f65534.
        std::snprintf(name, sizeof name, "f%05d", i);
        const fs::path file = root / name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        files.push_back(file.string());
    }
    // 65,535 is 0xFFFF, the marker of the 16-bit entry count in the plain end record. 65,534 is
    // thus the last count that fits without the ZIP64 record.
    for (const std::size_t count : {std::size_t{65534}, std::size_t{65535}}) {
        SCOPED_TRACE(count);
        const fs::path archive = dir / ("n" + std::to_string(count) + ".zip");
        TVCLZip zip;
        Prepared(zip, root, 6).SetZipName(archive.string());
        zip.FilesList.assign(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count));
        ASSERT_EQ(zip.Zip(), static_cast<int>(count));
        TVCLUnZip read;
        read.SetZipName(archive.string());
        read.OpenArchive();
        EXPECT_EQ(read.EntryCount(), count);
        EXPECT_EQ(read.EndCentral().Zip64End().has_value(), count == 65535);
        ziptest::ExpectPeersAccept(archive);
    }
}

// Opt-in: offsets past 4 GiB need a 4 GiB archive on disk.
TEST(ZipLarge, OffsetsPast4GiB)
{
    // The variable only has to be set; its value is not looked at, so "0" turns the test on as
    // well.
    if (!std::getenv("FW_ZIP_LARGE")) GTEST_SKIP() << "set FW_ZIP_LARGE=1 (needs 4.1 GiB of disk)";
    fwtest::TempDir dir;
    Sparse(dir / "a-sparse.bin", 0x100000000ull);
    fwtest::writeFile(dir / "b.txt", "after four gigabytes");
    fwtest::writeFile(dir / "c.txt", "and one more");
    TVCLZip zip;
    // Level 0 stores the data, so the sparse file fills its whole 4 GiB inside the archive and
    // pushes what follows past the 32-bit range. Deflated zeros would not.
    Prepared(zip, dir.path(), 0).SetZipName((dir / "offsets.zip").string());
    // The big file must come first: entries 1 and 2 get their large offsets only from the data in
    // front of them.
    zip.FilesList = {(dir / "a-sparse.bin").string(), (dir / "b.txt").string(), (dir / "c.txt").string()};
    ASSERT_EQ(zip.Zip(), 3);
    EXPECT_GT(zip.Entry(1).RelativeOffset(), 0xFFFFFFFFull);
    EXPECT_EQ(zip.Entry(1).RelativeOffsetField(), 0xFFFFFFFFu);
    TVCLUnZip read;
    read.SetZipName((dir / "offsets.zip").string());
    read.OpenArchive();
    EXPECT_TRUE(read.EndCentral().Zip64End().has_value());
    EXPECT_GT(read.EndCentral().CentralDirOffset(), 0xFFFFFFFFull);
    // Read back through our own reader, the offset has to come from the ZIP64 extra field.
    EXPECT_GT(read.Entry(2).RelativeOffset(), 0xFFFFFFFFull);
    const auto listing = ziptest::ExpectPeersAccept(dir / "offsets.zip");
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_GT(listing.entries[2].offset, 0xFFFFFFFFull);
}
