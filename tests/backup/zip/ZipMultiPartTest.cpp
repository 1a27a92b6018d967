// Multi-part output: fixed-size blocks with standard, classic and event-given
// names, the directory copy (".zfc"), and spanned parts whose room comes
// from the volume probe; read back by 7-Zip and by our own reader.

#include <gtest/gtest.h>

#include <filesystem>

#include "backup/zip/VCLZip.h"
#include "backup/zip/ZipErrors.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Text that deflates to a little more than its half: several 64 KiB parts.
std::string Noisy(std::size_t size, unsigned seed)
{
    // A linear congruential step in 32-bit unsigned arithmetic, which wraps by definition, so a
    // seed gives the same text on every run.
    std::string text;
    std::uint32_t x = seed;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += std::to_string(x % 100000) + (x & 0x100 ? " " : "\n");
    }
    text.resize(size);
    return text;
}

// Three texts of 120,000, 121,000 and 122,000 bytes and one of 5 bytes, listed in a fixed order
// that the entry numbers in the tests rely on. `dir` has to stay declared before `src`, whose
// initializer uses it.
struct Tree {
    fwtest::TempDir dir;
    fs::path src = dir / "src";
    std::vector<std::string> files;

    Tree()
    {
        for (int i = 0; i < 3; ++i) {
            const fs::path file = src / ("part" + std::to_string(i) + ".txt");
            fs::create_directories(file.parent_path());
            fwtest::writeFile(file, Noisy(120000 + i * 1000, static_cast<unsigned>(i + 1)));
            files.push_back(file.string());
        }
        fwtest::writeFile(src / "small.txt", "small");
        files.push_back((src / "small.txt").string());
    }
};

// The caller sets the name, the block mode and any naming handler first, as opening already needs
// them. Entries 0 and 3 are looked at, so the set must hold at least four.
void ExpectReaderSees(TVCLUnZip& read, std::size_t entries)
{
    read.OpenArchive();
    ASSERT_EQ(read.EntryCount(), entries);
    EXPECT_EQ(read.Entry(3).FullName(), "small.txt");
    EXPECT_EQ(read.Entry(0).UncompressedSize(), 120000u);
}

}  // namespace

TEST(ZipMultiPart, BlocksNamedThroughTheEventPass7zAndOurReader)
{
    Tree tree;
    const fs::path base = tree.dir / "set";
    // Part 1 becomes "set.z01", part 2 "set.z02", and the last part "set.zip" whatever its number.
    // The writer and the reader share this one handler, so both arrive at the same names.
    const auto partName = [&](std::string& name, int number, TSplitPartType type) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%02d", number);
        name = base.string() + (type == TSplitPartType::spLast ? ".zip" : std::string(".z") + digits);
    };
    TVCLZip zip;
    zip.SetRelativePaths(true);
    zip.SetRootDir(tree.src.string());
    zip.SetMultiMode(TMultiMode::mmBlocks);
    zip.MultiZipInfo.BlockSize = 64 * 1024;
    zip.OnFileNameForSplitPart = partName;
    zip.SetZipName(base.string() + ".zip");
    zip.FilesList = tree.files;
    EXPECT_EQ(zip.Zip(), 4);
    EXPECT_EQ(zip.ZipName(), base.string() + ".zip");
    ASSERT_GE(zip.NumberOfParts(), 3);
    // The last part is left out, since it holds the remainder and may be shorter. Each one before
    // it must fill its 65,536 bytes exactly.
    for (int n = 1; n < zip.NumberOfParts(); ++n) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%02d", n);
        EXPECT_EQ(fs::file_size(base.string() + ".z" + digits), 64u * 1024) << n;
    }
    std::string output;
    // 7z is given the last part only and has to find the others by their names.
    EXPECT_EQ(ziptest::Run({"7z", "t", base.string() + ".zip"}, &output), 0) << output;

    TVCLUnZip read;
    read.OnFileNameForSplitPart = partName;
    read.SetZipName(base.string() + ".zip");
    ExpectReaderSees(read, 4);
    // The reader was never told the mode; it has to recognise a block set from the archive itself.
    EXPECT_EQ(read.GetMultiMode(), TMultiMode::mmBlocks);
}

TEST(ZipMultiPart, ClassicAndStandardNamesAndTheDirectoryCopy)
{
    for (const TBlockMode mode : {TBlockMode::bmClassic, TBlockMode::bmStandard}) {
        // A new tree for each mode keeps the parts of one set out of the folder of the other.
        Tree tree;
        TVCLZip zip;
        zip.SetRelativePaths(true);
        zip.SetRootDir(tree.src.string());
        zip.SetMultiMode(TMultiMode::mmBlocks);
        zip.BlockMode = mode;
        zip.MultiZipInfo.BlockSize = 64 * 1024;
        zip.MultiZipInfo.SaveZipInfoOnFirstDisk = true;
        const std::string name = (tree.dir / "arc.zip").string();
        zip.SetZipName(name);
        zip.FilesList = tree.files;
        EXPECT_EQ(zip.Zip(), 4);
        const std::string first = (tree.dir / (mode == TBlockMode::bmClassic ? "arc.001" : "arc.z01")).string();
        EXPECT_TRUE(fs::exists(first));
        // Classic numbering gives the last part a number too, so ZipName() no longer equals the
        // name that was set. The "arc.00" prefix fits as long as there are fewer than ten parts.
        const std::string last = mode == TBlockMode::bmClassic
                                     ? (tree.dir / ("arc.00" + std::to_string(zip.NumberOfParts()))).string()
                                     : name;
        EXPECT_EQ(zip.ZipName(), last);
        EXPECT_TRUE(fs::exists(last));

        // Our reader finds every part by the same default names.
        TVCLUnZip read;
        // The block mode is set on the reader as well, because it decides which default names are
        // looked for.
        read.BlockMode = mode;
        read.SetZipName(last);
        ExpectReaderSees(read, 4);

        // The directory copy holds every central record and the end record.
        TZipFileStream zfc((tree.dir / "arc.zfc").string(), TZipOpenMode::Read);
        TEndCentral end;
        ASSERT_TRUE(end.Find(zfc));
        EXPECT_EQ(end.TotalEntries(), 4u);
        // Back to the start, where the copy has its first central record; the search for the end
        // record has just used the same stream.
        zfc.Seek(0);
        TZipHeaderInfo entry;
        ASSERT_TRUE(entry.ReadCentral(zfc));
        EXPECT_EQ(entry.FullName(), "part0.txt");
        // The first part keeps room back for the directory copy: four names of
        // nine bytes give 4 x (46 + 9 - 2) + 22 + 2048 bytes.
        EXPECT_EQ(fs::file_size(first), 64u * 1024 - (4 * (46 + 9 - 2) + 22 + 2048));
    }
}

TEST(ZipMultiPart, SpannedPartsTakeTheRoomOfTheirVolume)
{
    Tree tree;
    const auto diskName = [&](int disk) { return (tree.dir / ("disk" + std::to_string(disk) + ".zip")).string(); };
    TVCLZip zip;
    zip.SetRelativePaths(true);
    zip.SetRootDir(tree.src.string());
    zip.SetMultiMode(TMultiMode::mmSpan);
    // Each volume reports 100,000 free bytes, so the size of a part comes from this probe and no
    // real disk has to be full.
    zip.VolumeProbe.freeSpace = [](const std::string&) { return std::int64_t{100000}; };
    std::vector<int> prepared;
    zip.OnGetNextDisk = [&](int disk, std::string& name) { name = diskName(disk); };
    zip.OnPrepareNextDisk = [&](int disk) { prepared.push_back(disk); };
    // OnGetNextDisk replaces this name with disk1.zip, disk2.zip and so on as the parts are begun.
    zip.SetZipName(diskName(99));
    zip.FilesList = tree.files;
    EXPECT_EQ(zip.Zip(), 4);
    ASSERT_GE(prepared.size(), 2u);
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        // Each disk is prepared once, in order from 1. file_size throws if a part is missing, so
        // the next line also checks that it exists.
        EXPECT_EQ(prepared[i], static_cast<int>(i) + 1);
        EXPECT_LE(fs::file_size(diskName(prepared[i])), 100000u);
    }

    // Read back as a spanned set from a removable drive.
    TVCLUnZip read({nullptr, nullptr, [](const std::string&) { return platform::files::DriveKind::Removable; }});
    read.OnGetNextDisk = [&](int disk, std::string& name) { name = diskName(disk); };
    // Reading starts from the last disk, which holds the end record; the handler supplies the
    // names of the earlier ones.
    read.SetZipName(diskName(static_cast<int>(prepared.size())));
    ExpectReaderSees(read, 4);
    EXPECT_EQ(read.GetMultiMode(), TMultiMode::mmSpan);

    // No name for a part: the operation is cancelled and no part stays.
    Tree again;
    TVCLZip cancelled;
    cancelled.SetMultiMode(TMultiMode::mmSpan);
    cancelled.VolumeProbe.freeSpace = [](const std::string&) { return std::int64_t{100000}; };
    int asked = 0;
    // Disk 1 gets a name and is written; the empty name for disk 2 is what cancels the operation.
    cancelled.OnGetNextDisk = [&](int disk, std::string& name) {
        ++asked;
        name = disk == 1 ? (again.dir / "d1.zip").string() : "";
    };
    cancelled.SetZipName((again.dir / "d.zip").string());
    cancelled.FilesList = again.files;
    try {
        cancelled.Zip();
        FAIL();
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled Zip operation");
    }
    // Two questions, one per disk: the empty answer is not asked again.
    EXPECT_EQ(asked, 2);
    // Part 1 was already begun when the cancel came, so it has to be removed again.
    EXPECT_FALSE(fs::exists(again.dir / "d1.zip"));
}

TEST(ZipMultiPart, StandardNamesAreTheSplitZipConventionPeersRead)
{
    Tree tree;
    TVCLZip zip;
    zip.SetRelativePaths(true);
    zip.SetRootDir(tree.src.string());
    zip.SetMultiMode(TMultiMode::mmBlocks);
    zip.MultiZipInfo.BlockSize = 64 * 1024;
    const fs::path last = tree.dir / "m.zip";
    zip.SetZipName(last.string());
    zip.FilesList = tree.files;
    EXPECT_EQ(zip.Zip(), 4);
    // The exact count matters here, as the names m.z01 and m.z02 are spelled out below.
    ASSERT_EQ(zip.NumberOfParts(), 3);
    EXPECT_TRUE(fs::exists(tree.dir / "m.z01"));
    EXPECT_TRUE(fs::exists(tree.dir / "m.z02"));
    EXPECT_TRUE(fs::exists(last));
    // The part suffix replaces ".zip" and is not appended to it.
    EXPECT_FALSE(fs::exists(tree.dir / "m.zip.z01"));

    std::string output;
    EXPECT_EQ(ziptest::Run({"7z", "t", last.string()}, &output), 0) << output;
    // unzip reads no split set at all; zip finds the parts by their names and
    // joins them into one archive that unzip and every other reader takes.
    const fs::path joined = tree.dir / "joined.zip";
    EXPECT_EQ(ziptest::Run({"zip", "-q", "-s", "0", last.string(), "--out", joined.string()}, &output), 0) << output;
    ziptest::ExpectPeersAccept(joined);

    // A set written with the former names ("m.zip.z01") is still read.
    for (const char* part : {"m.z01", "m.z02"})
        fs::rename(tree.dir / part, tree.dir / (std::string("m.zip.") + (part + 2)));
    // The using-declaration makes OpenPart public in this local type, so the test can ask for a
    // single part.
    struct PartReader : TVCLUnZip {
        using TVCLUnZip::OpenPart;
    } read;
    // Only the first two parts were renamed; the last one keeps the name m.zip, from which the
    // reader finds them.
    read.SetZipName(last.string());
    ExpectReaderSees(read, 4);
    EXPECT_EQ(read.NumberOfParts(), 3);
    EXPECT_NO_THROW(read.OpenPart(1));
    fs::remove(tree.dir / "m.zip.z01");
    // With the file gone, OpenPart(1) must fail; a reader that kept the earlier part open would
    // still succeed, since Linux keeps a removed file readable through an open handle.
    EXPECT_THROW(read.OpenPart(1), std::exception);
}
