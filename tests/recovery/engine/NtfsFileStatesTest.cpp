// NTFS files in states Windows leaves them in and ntfs-3g's tools do not
// make: compressed data that reads as more than its volume holds, a file
// written only in part (its valid data length short of its size), a name
// whose size a rename left behind the data's, and a deleted file whose name
// a live file took again. Each image is made at test time (mkntfs, ntfscp
// and an edited record) and The Sleuth Kit reads it as the oracle.

#include <gtest/gtest.h>

#include <cstdio>

#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "tests/recovery/engine/NtfsToolImage.h"
#include "tests/recovery/engine/RecoveryRun.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using testbytes::NtfsToolImage;

constexpr std::size_t kCluster = NtfsToolImage::kClusterBytes;
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kUnitClusters = 16;
constexpr std::size_t kUnit = kUnitClusters * kCluster;

// LZNT1 for data that repeats every `period` bytes: each 4 KiB chunk is its
// first period as literals and then references one period back, as long as
// the position in the chunk lets a reference be.
std::vector<std::uint8_t> compressPeriodic(std::string_view data, std::size_t period)
{
    std::vector<std::uint8_t> out;
    for (std::size_t start = 0; start < data.size(); start += kChunk) {
        const std::string_view chunk = data.substr(start, kChunk);
        const std::size_t header = out.size();
        out.resize(header + 2);
        for (std::size_t pos = 0; pos < chunk.size();) {
            const std::size_t flags = out.size();
            out.push_back(0);
            for (int bit = 0; bit < 8 && pos < chunk.size(); ++bit) {
                unsigned lengthBits = 12;
                for (std::size_t seen = pos - 1; pos > 0 && seen >= 0x10; seen >>= 1) --lengthBits;
                const std::size_t length = std::min<std::size_t>((1u << lengthBits) + 2, chunk.size() - pos);
                if (pos < period || length < 3) {
                    out.push_back(static_cast<std::uint8_t>(chunk[pos++]));
                    continue;
                }
                const auto token = static_cast<std::uint16_t>(((period - 1) << lengthBits) | (length - 3));
                out.push_back(static_cast<std::uint8_t>(token));
                out.push_back(static_cast<std::uint8_t>(token >> 8));
                out[flags] |= static_cast<std::uint8_t>(1u << bit);
                pos += length;
            }
        }
        const auto word = static_cast<std::uint16_t>(0xB000 | (out.size() - header - 2 - 1));
        out[header] = static_cast<std::uint8_t>(word);
        out[header + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    return out;
}

// A run of the mapping pairs: `count` clusters `delta` clusters on from the
// previous run's start, or without a delta a hole.
void appendRun(std::vector<std::uint8_t>& pairs, std::uint64_t count, std::optional<std::int64_t> delta)
{
    std::vector<std::uint8_t> offset;
    if (delta) {
        std::int64_t rest = *delta;
        do {
            offset.push_back(static_cast<std::uint8_t>(rest));
            rest >>= 8;
        } while (!((rest == 0 && !(offset.back() & 0x80)) || (rest == -1 && (offset.back() & 0x80))));
    }
    pairs.push_back(static_cast<std::uint8_t>(offset.size() << 4 | 1));
    pairs.push_back(static_cast<std::uint8_t>(count));
    pairs.insert(pairs.end(), offset.begin(), offset.end());
}

class NtfsFileStates : public RecoveryRun {
protected:
    std::shared_ptr<CVolume> analysed(const NtfsToolImage& image)
    {
        image_ = image.Path();
        auto volume = CVolume::FromPath(image_, kImageVolume);
        volume->size = fs::file_size(image_);
        computer_.Adopt(*volume);
        analyseVolume(*volume, app_);
        return volume;
    }

    static std::string icat(const NtfsToolImage& image, std::uint64_t record)
    {
        return output({"icat", image.Path().string(), std::to_string(record)});
    }

    std::vector<std::string> notRecoveredReasons()
    {
        std::vector<std::string> out;
        for (const auto& item : computer_.Recovery().NotRecoveredSince(0)) out.push_back(item.name + ": " + item.reason);
        return out;
    }
};

TEST_F(NtfsFileStates, ACompressedFileLargerThanItsVolumeIsRecoveredWholeUnderItsName)
{
    NtfsToolImage image(dir_ / "packed.img", 3);
    ASSERT_TRUE(image.Made());
    // A text of 100 compression units, each its own line again and again.
    constexpr std::size_t kUnits = 100;
    constexpr std::size_t kSize = kUnits * kUnit - 1000;
    std::string text;
    std::vector<std::vector<std::uint8_t>> packed;
    std::size_t clusters = 0;
    for (std::size_t u = 0; u < kUnits; ++u) {
        char line[80];
        const int period = std::snprintf(line, sizeof line, "Unit %03zu of a text that packs well, as logs do.\n", u);
        std::string unit;
        while (unit.size() < kUnit) unit += line;
        unit.resize(kUnit);
        packed.push_back(compressPeriodic(unit, static_cast<std::size_t>(period)));
        ASSERT_LT(packed.back().size(), kUnit - kCluster);
        clusters += (packed.back().size() + kCluster - 1) / kCluster;
        text += unit;
    }
    text.resize(kSize);

    // ntfscp gives the file its clusters; the record is then made compressed over them.
    const std::uint64_t number = image.Put("Packed.txt", std::string(clusters * kCluster, 'x'));
    ASSERT_NE(number, 0u);
    std::vector<std::uint8_t> record = image.Record(number);
    ASSERT_FALSE(record.empty());
    const auto data = NtfsToolImage::Attribute(record, 0x80);
    ASSERT_TRUE(data);
    const std::vector<std::uint64_t> lcns = NtfsToolImage::Clusters(record, *data);
    ASSERT_EQ(lcns.size(), clusters);
    std::vector<std::uint8_t> pairs;
    std::int64_t previous = 0;
    std::size_t next = 0;
    for (const auto& unit : packed) {
        const std::size_t count = (unit.size() + kCluster - 1) / kCluster;
        std::vector<std::uint8_t> bytes(unit);
        bytes.resize(count * kCluster, 0);
        for (std::size_t c = 0; c < count; ++c)
            image.WriteCluster(lcns[next + c], {bytes.begin() + static_cast<std::ptrdiff_t>(c * kCluster),
                                                bytes.begin() + static_cast<std::ptrdiff_t>((c + 1) * kCluster)});
        // Contiguous stretches of the unit's clusters, then the hole compression left.
        for (std::size_t c = 0; c < count;) {
            std::size_t run = 1;
            while (c + run < count && lcns[next + c + run] == lcns[next + c] + run) ++run;
            const auto lcn = static_cast<std::int64_t>(lcns[next + c]);
            appendRun(pairs, run, lcn - previous);
            previous = lcn;
            c += run;
        }
        appendRun(pairs, kUnitClusters - count, std::nullopt);
        next += count;
    }
    pairs.push_back(0);
    constexpr std::size_t kHeader = 72;
    const std::size_t length = (kHeader + pairs.size() + 7) / 8 * 8;
    ASSERT_LE(*data + length + 8, record.size());
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(*data + 16), record.end(), 0);
    using T = NtfsToolImage;
    T::put<std::uint32_t>(record, *data + 4, static_cast<std::uint32_t>(length));
    T::put<std::uint16_t>(record, *data + 10, kHeader);
    T::put<std::uint16_t>(record, *data + 12, 0x0001);  // compressed
    T::put<std::uint64_t>(record, *data + 24, kUnits * kUnitClusters - 1);
    T::put<std::uint16_t>(record, *data + 32, kHeader);
    T::put<std::uint16_t>(record, *data + 34, 4);  // 2^4 clusters a unit
    T::put<std::uint64_t>(record, *data + 40, kUnits * kUnit);
    T::put<std::uint64_t>(record, *data + 48, kSize);
    T::put<std::uint64_t>(record, *data + 56, kSize);
    T::put<std::uint64_t>(record, *data + 64, clusters * kCluster);
    std::copy(pairs.begin(), pairs.end(), record.begin() + static_cast<std::ptrdiff_t>(*data + kHeader));
    T::put<std::uint32_t>(record, *data + length, 0xFFFFFFFF);
    T::put<std::uint32_t>(record, 24, static_cast<std::uint32_t>(*data + length + 8));
    image.SetRecord(number, record);

    const std::string theirs = icat(image, number);
    ASSERT_TRUE(theirs == text) << theirs.size();
    const auto volume = analysed(image);
    ASSERT_GT(kSize, 2 * volume->Bytes());
    FoundObject* file = named(*volume, "Packed.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, static_cast<std::int64_t>(kSize));

    recover(volume, {file});
    EXPECT_TRUE(fwtest::readFile(out() / "Packed.txt") == theirs);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
    EXPECT_TRUE(notRecoveredReasons().empty()) << ::testing::PrintToString(notRecoveredReasons());
    EXPECT_TRUE(loggedWith("claims").empty());
}

TEST_F(NtfsFileStates, PastItsValidDataLengthAFileReadsAsZerosNotAsTheDisksOldBytes)
{
    NtfsToolImage image(dir_ / "part.img", 4);
    ASSERT_TRUE(image.Made());
    // A 1 MiB download preallocated and written as far as 4096: its clusters
    // past that still hold what an earlier file left there.
    std::string written;
    while (written.size() < 4096) written += "the part that was downloaded. ";
    written.resize(4096);
    std::string stale;
    while (stale.size() < (1 << 20) - 4096) stale += "another file's deleted words ";
    stale.resize((1 << 20) - 4096);
    const std::uint64_t number = image.Put("download.part", written + stale);
    ASSERT_NE(number, 0u);
    std::vector<std::uint8_t> record = image.Record(number);
    const auto data = NtfsToolImage::Attribute(record, 0x80);
    ASSERT_TRUE(data);
    NtfsToolImage::put<std::uint64_t>(record, *data + 56, 4096);
    image.SetRecord(number, record);
    const std::string theirs = icat(image, number);
    ASSERT_TRUE(theirs == written + std::string(stale.size(), '\0'));

    const auto volume = analysed(image);
    FoundObject* file = named(*volume, "download.part");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 1 << 20);
    // A read across the valid end, as a preview reads.
    std::vector<std::uint8_t> piece(200);
    ASSERT_EQ(volume->FileSystem()->FileRead(*file, piece, 4000, 200), 200u);
    EXPECT_EQ(std::string(piece.begin(), piece.end()), written.substr(4000) + std::string(104, '\0'));

    recover(volume, {file});
    EXPECT_TRUE(fwtest::readFile(out() / "download.part") == theirs);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
}

TEST_F(NtfsFileStates, AFileRenamedAndThenShrunkHasItsDataSizeNotItsNamesSize)
{
    NtfsToolImage image(dir_ / "shrunk.img", 4);
    ASSERT_TRUE(image.Made());
    std::string content;
    for (int i = 0; content.size() < 100000; ++i) content += "line " + std::to_string(i) + " of the report\n";
    content.resize(100000);
    const std::uint64_t number = image.Put("report.txt", content);
    ASSERT_NE(number, 0u);
    ASSERT_FALSE(output({"ntfstruncate", image.Path().string(), std::to_string(number), "1974"}).empty());
    // The rename wrote the name with the size the file had then.
    std::vector<std::uint8_t> record = image.Record(number);
    const auto name = NtfsToolImage::Attribute(record, 0x30);
    ASSERT_TRUE(name);
    const std::size_t value = *name + NtfsToolImage::get<std::uint16_t>(record, *name + 20);
    NtfsToolImage::put<std::uint64_t>(record, value + 40, 102400);
    NtfsToolImage::put<std::uint64_t>(record, value + 48, 100000);
    image.SetRecord(number, record);
    const std::string theirs = icat(image, number);
    ASSERT_TRUE(theirs == content.substr(0, 1974));

    const auto volume = analysed(image);
    EXPECT_EQ(flsFiles(image_).at("/report.txt").size, 1974);
    FoundObject* file = named(*volume, "report.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 1974);

    recover(volume, {file});
    EXPECT_TRUE(fwtest::readFile(out() / "report.txt") == theirs);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
    EXPECT_TRUE(loggedWith("claims").empty());
}

TEST_F(NtfsFileStates, ADeletedFileNeverTakesTheNameOfTheLiveFileMadeAgainUnderIt)
{
    NtfsToolImage image(dir_ / "again.img", 4);
    ASSERT_TRUE(image.Made());
    // z.dat is made first, then deleted with its name changed to a.dat (the
    // two have the same length): a deleted a.dat in an earlier record than
    // the live one made after it.
    const std::uint64_t old = image.Put("z.dat", "old deleted content");
    const std::uint64_t live = image.Put("a.dat", std::string(5000, 'L'));
    ASSERT_TRUE(old != 0 && live != 0 && old < live);
    ASSERT_TRUE(image.Unindex(u"z.dat"));
    std::vector<std::uint8_t> record = image.Record(old);
    const auto name = NtfsToolImage::Attribute(record, 0x30);
    ASSERT_TRUE(name);
    const std::size_t value = *name + NtfsToolImage::get<std::uint16_t>(record, *name + 20);
    record[value + 66] = 'a';
    NtfsToolImage::put<std::uint16_t>(record, 22, NtfsToolImage::get<std::uint16_t>(record, 22) & ~1u);
    image.SetRecord(old, record);
    ASSERT_EQ(output({"ifind", "-n", "/a.dat", image.Path().string()}), std::to_string(live) + "\n");
    const std::string theirLive = icat(image, live);
    const std::string theirOld = icat(image, old);
    ASSERT_EQ(theirOld, "old deleted content");

    const auto volume = analysed(image);
    std::vector<FoundObject*> both;
    for (FoundObject* o : files(*volume))
        if (o->name == "a.dat") both.push_back(o);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_NE(both[0]->Is(found_flags::kDeleted), both[1]->Is(found_flags::kDeleted));
    if (both[1]->Is(found_flags::kDeleted)) std::swap(both[0], both[1]);

    // Whichever comes first in the list, the live file keeps the name.
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "live first" : "deleted first");
        const fs::path target = dir_ / (reversed ? "live-first" : "deleted-first");
        app_.Settings().SetText(SettingsText::DestinationFolder, target.string());
        recover(volume, reversed ? std::vector{both[1], both[0]} : both);
        EXPECT_TRUE(fwtest::readFile(target / "a.dat") == theirLive);
        EXPECT_EQ(fwtest::readFile(target / "a (2).dat"), theirOld);
        EXPECT_FALSE(fs::exists(target / "a (3).dat"));
    }
}

}  // namespace
}  // namespace recovery
