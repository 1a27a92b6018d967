// A whole-disk image with a primary and two logical partitions, opened as
// the user opens an image: every partition listed with its own number, size
// and label, ready, and each analysed and recovered as The Sleuth Kit reads
// it at its offset; a chain of extended boot records that loops or leaves
// the disk ends with a log line; and the analysis benchmarks' --partition.
// Then tables made byte by byte, numbered, placed and sized as mmls lists
// them: read from the image file, from a cut copy, and through a loop device.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "bench/ReaderBench.h"
#include "tests/support/Requirements.h"
#include "tests/recovery/engine/PartitionedDisk.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/recovery/engine/RecoveryRun.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

class PartitionedDisk : public RecoveryRun {
protected:
    void SetUp() override
    {
        RecoveryRun::SetUp();
        disk_ = dir_ / "disk.img";
        ASSERT_TRUE(partitioned::MakeDisk(disk_));
        expected_ = partitioned::Partitions(disk_);
        ASSERT_EQ(expected_.size(), 3u);
    }

    // The image's partitions in the drive list's order, each checked
    // against sfdisk and fsstat.
    std::vector<std::shared_ptr<CVolume>> openAndCheck(const fs::path& image)
    {
        const auto disk = computer_.OpenImageFile(image);
        EXPECT_NE(disk, nullptr);
        if (!disk) return {};
        const auto children = disk->Children();
        EXPECT_EQ(children.size(), expected_.size());
        for (std::size_t i = 0; i < std::min(children.size(), expected_.size()); ++i) {
            const partitioned::Partition& want = expected_[i];
            const CVolume& volume = *children[i];
            SCOPED_TRACE("partition " + std::to_string(want.number));
            EXPECT_EQ(volume.layout.partitions[0].partitionNumber, want.number);
            EXPECT_EQ(volume.baseOffset, want.start * kSectorSize);
            EXPECT_EQ(volume.size.load(), want.sectors * kSectorSize);
            EXPECT_EQ(volume.state.load(), kStateReady);
            EXPECT_EQ(volume.Label(), want.label);
            EXPECT_EQ(volume.GetDisplayName(), "Volume at: " + std::to_string(want.start * kSectorSize));
        }
        return children;
    }

    fs::path disk_;
    std::vector<partitioned::Partition> expected_;
};

TEST_F(PartitionedDisk, EveryPartitionIsListedWithItsOwnNumberSizeAndLabelAndIsReady)
{
    const auto partitions = openAndCheck(disk_);
    ASSERT_EQ(partitions.size(), 3u);
    // What fsstat names them, so each label above is its file system's own.
    EXPECT_EQ(expected_[0].fileSystem, "FAT32");
    EXPECT_EQ(expected_[1].fileSystem, "NTFS");
    EXPECT_EQ(expected_[2].fileSystem, "FAT16");
    for (std::size_t i = 0; i < partitions.size(); ++i)
        EXPECT_EQ(partitions[i]->GetFileSystemName(), expected_[i].fileSystem);
}

TEST_F(PartitionedDisk, EachPartitionIsAnalysedAndRecoveredAsTheSleuthKitReadsItAtItsOffset)
{
    const auto partitions = openAndCheck(disk_);
    ASSERT_EQ(partitions.size(), 3u);
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const auto& volume = partitions[i];
        const partitioned::Partition& want = expected_[i];
        SCOPED_TRACE("partition " + std::to_string(want.number));
        // The wizard's scan of the file system, on its own thread.
        ASSERT_TRUE(volume->StartFileSystemAnalysis());
        volume->JoinAnalysisThreads();
        app_.Analysis().running = 0;
        const fs::path into = dir_ / ("p" + std::to_string(want.number));
        app_.Settings().SetText(SettingsText::DestinationFolder, into.string());
        recover(volume, files(*volume));

        const auto listed = flsFiles(disk_, want.start);
        int live = 0;
        for (const auto& [path, file] : listed) {
            if (file.deleted) continue;
            ++live;
            SCOPED_TRACE(path);
            const fs::path ours = into / fs::path(path).relative_path();
            ASSERT_TRUE(fs::exists(ours));
            const std::string theirs =
                output({"icat", "-o", std::to_string(want.start), disk_.string(), file.address});
            EXPECT_EQ(sha256(fwtest::readFile(ours)), sha256(theirs == " " ? std::string() : theirs));
        }
        EXPECT_GE(live, 2);
    }
}

TEST_F(PartitionedDisk, AChainOfExtendedBootRecordsThatLoopsOrLeavesTheDiskEndsWithALogLine)
{
    // The last extended boot record gets a link: back to the first one, or
    // past the disk's end (links count from the extended partition's start).
    constexpr std::uint64_t kExtended = 75776, kLastRecord = 98304;
    const struct {
        const char* what;
        std::uint32_t linkStart;
        std::string logged;
    } cases[] = {
        {"a loop", 0, "loops back to sector " + std::to_string(kExtended)},
        {"a link beyond the disk", 0x7FFF0000, "lies outside the disk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = dir_ / (std::string(c.what) + ".img");
        fs::copy_file(disk_, image);
        std::fstream patch(image, std::ios::in | std::ios::out | std::ios::binary);
        testbytes::Bytes entry(16, 0);
        entry[4] = 0x05;
        testbytes::put(entry, 8, testbytes::le32(c.linkStart));
        testbytes::put(entry, 12, testbytes::le32(2048));
        patch.seekp(static_cast<std::streamoff>(kLastRecord * kSectorSize + 446 + 16));
        patch.write(reinterpret_cast<const char*>(entry.data()), 16);
        patch.close();

        openAndCheck(image);
        EXPECT_FALSE(loggedWith(c.logged).empty());
    }
}

TEST_F(PartitionedDisk, TheAnalysisBenchmarksTakeAPartitionByItsLinuxNumber)
{
    // Named: that partition, analysed.
    const auto ntfs = readerbench::analyseImage(computer_, disk_, 5);
    ASSERT_NE(ntfs, nullptr);
    EXPECT_EQ(ntfs->baseOffset, expected_[1].start * kSectorSize);
    EXPECT_EQ(ntfs->FileSystem()->PartitionType(), 7);
    EXPECT_GT(ntfs->filesByFileSystem.load(), 0);
    // Not named, or one the disk lacks: nothing, and the partitions listed.
    const auto told = [&](int partition) {
        std::FILE* file = std::tmpfile();
        EXPECT_EQ(readerbench::openImageVolume(computer_, disk_, partition, file), nullptr);
        std::rewind(file);
        std::string text;
        for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
        std::fclose(file);
        return text;
    };
    const std::string listing =
        "  partition 1: sector 2048, 73728 sectors, type 0x0c, FAT32, label \"PRIMARY\"\n"
        "  partition 5: sector 77824, 20480 sectors, type 0x07, NTFS, label \"Data Part\"\n"
        "  partition 6: sector 100352, 40960 sectors, type 0x06, FAT16, label \"LOGICAL\"\n";
    EXPECT_EQ(told(0), disk_.string() + " holds a partitioned disk: name one of its partitions with --partition N\n" +
                           listing);
    EXPECT_EQ(told(2), disk_.string() + " has no partition 2\n" + listing);
    // An image of one file system is that file system, as before.
    unpackFixture("fat16", dir_ / "fat16.img");
    const auto whole = readerbench::analyseImage(computer_, dir_ / "fat16.img");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->kind, kImageVolume);
    EXPECT_GT(whole->filesByFileSystem.load(), 0);
}

// Tables written byte by byte: what each disk holds beside what mmls lists.
class PartitionTables : public RecoveryRun {
protected:
    struct Entry {
        std::uint8_t type;
        std::uint32_t start;
        std::uint32_t count;
    };
    struct Table {
        std::uint64_t sector;
        std::vector<Entry> entries;
    };

    static void writeDisk(const fs::path& image, std::uint64_t sectors, const std::vector<Table>& tables)
    {
        {
            std::ofstream(image, std::ios::binary | std::ios::trunc);
        }
        fs::resize_file(image, sectors * kSectorSize);
        std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
        for (const Table& table : tables) {
            testbytes::Bytes sector(kSectorSize, 0);
            for (std::size_t i = 0; i < table.entries.size(); ++i) {
                const Entry& e = table.entries[i];
                sector[446 + 16 * i + 4] = e.type;
                testbytes::put(sector, 446 + 16 * i + 8, testbytes::le32(e.start));
                testbytes::put(sector, 446 + 16 * i + 12, testbytes::le32(e.count));
            }
            sector[510] = 0x55;
            sector[511] = 0xAA;
            disk.seekp(static_cast<std::streamoff>(table.sector * kSectorSize));
            disk.write(reinterpret_cast<const char*>(sector.data()), kSectorSize);
        }
    }

    // What the drive list shows of the disk opened as an image: each
    // partition's number, start and table length.
    std::vector<partitioned::Listed> ours(const fs::path& image)
    {
        const auto disk = computer_.OpenImageFile(image);
        EXPECT_NE(disk, nullptr);
        std::vector<partitioned::Listed> out;
        if (!disk) return out;
        for (const auto& volume : disk->Children()) {
            const PartitionInformation& entry = volume->layout.partitions[0];
            out.push_back({entry.partitionNumber, volume->baseOffset / kSectorSize,
                           static_cast<std::uint64_t>(entry.partitionLength) / kSectorSize});
            // A partition that reaches past the disk's end says so, and reads no further.
            const std::uint64_t present =
                std::min(disk->size.load() - std::min(disk->size.load(), volume->baseOffset),
                         static_cast<std::uint64_t>(entry.partitionLength));
            EXPECT_EQ(volume->size.load(), present) << "partition " << entry.partitionNumber;
            EXPECT_EQ(volume->IsCut(), present < static_cast<std::uint64_t>(entry.partitionLength))
                << "partition " << entry.partitionNumber;
        }
        return out;
    }
};

TEST_F(PartitionTables, EachDiskIsNumberedPlacedAndSizedAsMmlsListsIt)
{
    using L = partitioned::Listed;
    const struct Case {
        const char* what;
        std::uint64_t sectors;
        std::vector<Table> tables;
        std::vector<L> expected;
    } cases[] = {
        {"a logical entry of type 0 with a start and size",
         8192,
         {{0, {{0x0c, 64, 1000}, {0x05, 2048, 6000}}},
          {2048, {{0x83, 32, 500}, {0x05, 1000, 1000}}},
          {3048, {{0x00, 32, 500}, {0x05, 2000, 1000}}},
          {4048, {{0x07, 32, 500}}}},
         {{1, 64, 1000}, {5, 2080, 500}, {6, 3080, 500}, {7, 4080, 500}}},
        {"an extended partition of type 0x85",
         8192,
         {{0, {{0x0c, 64, 1000}, {0x85, 2048, 6000}}},
          {2048, {{0x83, 32, 500}, {0x05, 1000, 1000}}},
          {3048, {{0x07, 32, 500}}}},
         {{1, 64, 1000}, {5, 2080, 500}, {6, 3080, 500}}},
        {"a primary slot of type 0 with a start and size",
         8192,
         {{0, {{0x0c, 64, 1000}, {0x00, 2048, 1000}, {0x83, 4096, 1000}}}},
         {{1, 64, 1000}, {2, 2048, 1000}, {3, 4096, 1000}}},
        {"an extended partition of type 0x0F after a primary in the last slot",
         8192,
         {{0, {{0x0f, 1024, 6000}, {0x00, 0, 0}, {0x00, 0, 0}, {0x06, 7200, 900}}},
          {1024, {{0x0b, 63, 2000}, {0x0f, 3000, 2000}}},
          {4024, {{0x07, 63, 1500}}}},
         {{4, 7200, 900}, {5, 1087, 2000}, {6, 4087, 1500}}},
        {"a cut image: the table's sizes, the last partition cut short",
         3300,
         {{0, {{0x0c, 64, 1000}, {0x05, 2048, 6000}}},
          {2048, {{0x83, 32, 500}, {0x05, 1000, 1000}}},
          {3048, {{0x00, 32, 500}, {0x05, 2000, 1000}}}},
         {{1, 64, 1000}, {5, 2080, 500}, {6, 3080, 500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = dir_ / "disk.img";
        writeDisk(image, c.sectors, c.tables);
        const auto mmls = partitioned::MmlsPartitions(image);
        // The expected lists are mmls's: a change of the tool shows here first.
        EXPECT_EQ(mmls, c.expected);
        EXPECT_EQ(ours(image), mmls);
    }
    EXPECT_FALSE(loggedWith("partition 6 (sector 3080, 500 sectors) is cut: the disk or image ends after 220").empty());
}

TEST_F(PartitionTables, ADiskReadThroughALoopDeviceShowsItsPartitions)
{
    if (::geteuid() != 0) FW_SKIP_OR_FAIL() << "a loop device needs root";
    const fs::path image = dir_ / "disk.img";
    writeDisk(image, 8192,
              {{0, {{0x0c, 64, 1000}, {0x85, 2048, 6000}}},
               {2048, {{0x00, 32, 500}, {0x05, 1000, 1000}}},
               {3048, {{0x07, 32, 500}}}});
    std::string node = output({"losetup", "-r", "-f", "--show", image.string()});
    while (!node.empty() && std::isspace(static_cast<unsigned char>(node.back()))) node.pop_back();
    if (node.empty()) FW_SKIP_OR_FAIL() << "no loop device could be set up";
    const struct Detach {
        std::string node;
        ~Detach() { output({"losetup", "-d", node}); }
    } detach{node};
    const std::vector<partitioned::Listed> expected = {{1, 64, 1000}, {5, 2080, 500}, {6, 3080, 500}};
    EXPECT_EQ(partitioned::MmlsPartitions(image), expected);
    EXPECT_EQ(ours(node), expected);
}

}  // namespace
}  // namespace recovery
