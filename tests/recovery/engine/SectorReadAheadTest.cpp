// Reads served from blocks read ahead (SectorReadAhead): the bytes and the
// log lines of every read are those of the volume's own read, whatever part
// a block holds of it; and NTFS recovery, which reads through it, writes
// each file's own bytes and forgets the blocks when its run ends.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "recovery/engine/image/SectorReadAhead.h"
#include "tests/recovery/engine/NtfsImage.h"
#include "tests/recovery/engine/RecoveryRun.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using testbytes::NtfsImage;
using testbytes::NtfsRecord;

// A volume of 64 sectors, each of its own bytes.
std::vector<std::uint8_t> patterned(std::size_t sectors = 64)
{
    std::vector<std::uint8_t> bytes(sectors * kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i / kSectorSize) * 7 + i % 251);
    return bytes;
}

struct Read {
    std::uint64_t first;
    std::uint64_t count;
};

class SectorReadAheadTest : public RecoveryRun {
protected:
    // Each read through a read-ahead of `blocks` blocks of 8 sectors, beside
    // the same read of the volume itself: the same bytes and result. The
    // device reads the read-ahead made.
    std::size_t readBoth(const std::vector<Read>& reads, std::size_t blocks = 2)
    {
        auto volume = memoryVolume(patterned());
        EXPECT_TRUE(volume->OpenDrive());
        SectorReadAhead readAhead(volume->Device(), 8, blocks);
        std::size_t device = 0;
        for (const Read& read : reads) {
            std::vector<std::uint8_t> through(read.count * kSectorSize + 7, 0xEE);
            std::vector<std::uint8_t> direct(through.size(), 0xEE);
            const std::size_t before = source_->ReadCount();
            const std::uint64_t got = readAhead.Read(through, read.first, read.count);
            device += source_->ReadCount() - before;
            EXPECT_EQ(got, volume->ReadSectors(direct, read.first, read.count)) << read.first << "+" << read.count;
            EXPECT_TRUE(through == direct) << read.first << "+" << read.count;
        }
        return device;
    }
};

TEST_F(SectorReadAheadTest, ReadsThatFollowOnComeFromBlocksWithTheVolumesBytes)
{
    const struct {
        const char* name;
        std::vector<Read> reads;
        std::size_t deviceReads;
    } cases[] = {
        // The first read of a stream is made as asked; the next reads a block.
        {"one stream", {{0, 1}, {1, 1}, {2, 2}, {4, 1}, {5, 3}, {8, 1}}, 2},
        {"two streams in turn", {{0, 1}, {32, 1}, {1, 1}, {33, 1}, {2, 1}, {34, 1}, {3, 2}, {35, 2}}, 4},
        // Its end in the next block: a block of its own.
        {"a read across a block's end", {{0, 1}, {1, 1}, {7, 3}, {10, 1}}, 3},
        {"a gap shorter than a block", {{0, 1}, {1, 1}, {5, 1}, {12, 1}, {13, 1}}, 3},
        {"a gap longer than a block", {{0, 1}, {1, 1}, {12, 1}, {13, 1}}, 4},
        {"reads in no order", {{40, 1}, {10, 1}, {50, 1}, {5, 1}}, 4},
        {"reads of more than half a block", {{0, 5}, {5, 5}, {10, 5}}, 3},
        // A block cut short by the volume's end; a read past it gets what
        // the volume's own read gets, after a block that could not hold it.
        {"the volume's end", {{58, 1}, {59, 2}, {61, 3}, {62, 4}}, 4},
        {"a third stream takes the oldest block", {{0, 1}, {1, 1}, {20, 1}, {21, 1}, {40, 1}, {41, 1}, {2, 1}}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readBoth(c.reads), c.deviceReads);
    }
}

TEST_F(SectorReadAheadTest, ABlockThatCannotBeReadIsToldByNoLineAndNotReadAgain)
{
    // Sector 12 cannot be read: a block from 9 takes it in, the reads asked do not until 12.
    const std::vector<Read> reads = {{8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}};
    const auto run = [&](bool ahead) {
        auto volume = memoryVolume(patterned());
        EXPECT_TRUE(volume->OpenDrive());
        source_->SetInterceptor([](std::uint64_t position, std::size_t length) -> std::optional<SourceRead> {
            if (position <= 12 * kSectorSize && 12 * kSectorSize < position + length) return SourceRead{0, EIO};
            return std::nullopt;
        });
        SectorReadAhead readAhead(volume->Device(), 8, 2);
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> results;
        for (const Read& read : reads) {
            std::vector<std::uint8_t> bytes(read.count * kSectorSize);
            const std::uint64_t got =
                ahead ? readAhead.Read(bytes, read.first, read.count) : volume->ReadSectors(bytes, read.first, read.count);
            results.emplace_back(got, std::move(bytes));
        }
        return std::tuple{results, computer_.Log().Lines(), source_->ReadCount()};
    };
    const auto [plain, plainLines, plainReads] = run(false);
    const auto [ahead, aheadLines, aheadReads] = run(true);
    EXPECT_EQ(ahead, plain);
    ASSERT_FALSE(plainLines.empty());
    // The same lines again, for the failed sector alone (the log is the computer's, the two runs' in turn).
    EXPECT_EQ(aheadLines.size(), 2 * plainLines.size());
    // One block read, which failed; then every read as asked.
    EXPECT_EQ(aheadReads, plainReads + 1);
}

class NtfsReadAhead : public RecoveryRun {
protected:
    std::shared_ptr<CVolume> analysedFile(const fs::path& file)
    {
        auto volume = CVolume::FromPath(file, kImageVolume);
        volume->size = fs::file_size(file);
        computer_.Adopt(*volume);
        analyseVolume(*volume, app_);
        return volume;
    }

    void recoverInto(const std::shared_ptr<CVolume>& volume, const fs::path& folder)
    {
        app_.Settings().SetText(SettingsText::DestinationFolder, folder.string());
        std::vector<FoundObject*> items;
        for (FoundObject* o : files(*volume))
            if (o->id >= 16) items.push_back(o);
        recover(volume, items);
    }
};

TEST_F(NtfsReadAhead, EachFileGetsItsOwnBytesAndALaterRunReadsTheDiskAgain)
{
    constexpr std::size_t kRecord = NtfsImage::kRecordSize;
    constexpr std::size_t kCluster = NtfsImage::kClusterBytes;
    NtfsImage image;
    struct File {
        std::uint32_t record;
        std::u16string name;
        std::uint64_t size;
        std::vector<std::uint8_t> runs;
    };
    // Two streams in turn (clusters 100 on and 300 on), files that end in a
    // partial cluster, one with its second run behind the others (read from
    // the disk) and one past the first block's end.
    const std::vector<File> layout = {
        {16, u"a1", 700, {0x11, 2, 100}},
        {17, u"b1", 512, {0x21, 1, 0x2C, 0x01}},
        {18, u"a2", 1000, {0x11, 2, 102}},
        {19, u"b2", 300, {0x21, 1, 0x2D, 0x01}},
        {20, u"a3", 1500, {0x11, 2, 104, 0x11, 1, 0xF2}},  // 104-105, then 90 (-14)
        {21, u"a4", 100, {0x11, 1, 106}},
        {22, u"b3", 2000, {0x21, 4, 0x2E, 0x01}},
        {23, u"c1", 1024, {0x21, 2, 0x70, 0x01}},  // 368-369: past the block a2 began
    };
    for (const File& f : layout)
        image.setRecord(NtfsRecord(kRecord, f.record).fileName(5, f.name).nonResident(0x80, f.size, f.runs));
    // The $MFT ends at cluster 80.
    for (std::uint32_t c = 80; c < 400; ++c) image.fillCluster(c, static_cast<std::uint8_t>(c));
    const fs::path file = dir_ / "read-ahead.img";
    fwtest::writeFile(file, std::string(image.bytes.begin(), image.bytes.end()));
    const auto volume = analysedFile(file);

    // What each file holds: its runs' clusters, cut at its size.
    const auto expected = [&](const File& f, std::uint8_t (*byteOf)(std::uint32_t)) {
        std::string bytes;
        std::int64_t lcn = 0;
        for (std::size_t at = 0; at < f.runs.size();) {
            const std::uint8_t header = f.runs[at];
            const int lengthBytes = header & 0xF, offsetBytes = header >> 4;
            std::uint64_t length = 0;
            for (int i = 0; i < lengthBytes; ++i) length |= std::uint64_t{f.runs[at + 1 + i]} << (8 * i);
            std::int64_t delta = 0;
            for (int i = 0; i < offsetBytes; ++i) delta |= std::int64_t{f.runs[at + 1 + lengthBytes + i]} << (8 * i);
            if (offsetBytes > 0 && (f.runs[at + lengthBytes + offsetBytes] & 0x80))
                delta -= std::int64_t{1} << (8 * offsetBytes);
            lcn += delta;
            for (std::uint64_t c = 0; c < length; ++c)
                bytes += std::string(kCluster, static_cast<char>(byteOf(static_cast<std::uint32_t>(lcn + c))));
            at += 1 + lengthBytes + offsetBytes;
        }
        return bytes.substr(0, f.size);
    };
    const auto first = [](std::uint32_t c) { return static_cast<std::uint8_t>(c); };
    const auto second = [](std::uint32_t c) { return static_cast<std::uint8_t>(c ^ 0x5A); };

    recoverInto(volume, out() / "1");
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), static_cast<int>(layout.size()));
    for (const File& f : layout) {
        const std::string name(f.name.begin(), f.name.end());
        EXPECT_EQ(fwtest::readFile(out() / "1" / name), expected(f, first)) << name;
    }

    // The disk changes between two runs: the second reads what it holds now.
    for (std::uint32_t c = 80; c < 400; ++c) image.fillCluster(c, second(c));
    fwtest::writeFile(file, std::string(image.bytes.begin(), image.bytes.end()));
    recoverInto(volume, out() / "2");
    for (const File& f : layout) {
        const std::string name(f.name.begin(), f.name.end());
        EXPECT_EQ(fwtest::readFile(out() / "2" / name), expected(f, second)) << name;
    }
}

}  // namespace
}  // namespace recovery
