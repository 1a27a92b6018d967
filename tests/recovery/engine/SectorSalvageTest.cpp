// Reads that fail part-way: every sector that reads is kept, every one that
// does not is named and zero in the buffer, the device is read around its
// bad areas with few failed reads, and a stretch proven unreadable is never
// read again, by this reader or any other of the device.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recovery/engine/image/SectorSalvage.h"
#include "tests/recovery/engine/RecoveryRun.h"

namespace recovery {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// A device whose listed stretches fail. Buffered: as the page cache reads,
// a read gives what lies before its first bad unit and fails there (or
// fails at once). Direct: a read that touches a bad stretch fails whole.
class FailingSource final : public SectorSource {
public:
    enum class Mode { Buffered, Direct };

    FailingSource(std::uint64_t bytes, std::uint32_t unit, Mode mode, std::vector<ByteRange> bad)
        : bytes_(bytes), unit_(unit), mode_(mode), bad_(std::move(bad))
    {
        std::mt19937 random(7);
        for (auto& b : bytes_) b = static_cast<std::uint8_t>(random() | 1);  // never 0: a zero is a filled byte
    }

    SourceRead ReadAt(std::span<std::uint8_t> buffer, std::uint64_t position) override
    {
        reads_.push_back({position, position + buffer.size()});
        const std::uint64_t end = std::min<std::uint64_t>(position + buffer.size(), bytes_.size());
        std::uint64_t firstBad = UINT64_MAX;
        for (const ByteRange& range : bad_)
            if (range.from < end && position < range.to) firstBad = std::min(firstBad, std::max(position, range.from));
        if (firstBad == UINT64_MAX) {
            const std::size_t n = position < end ? static_cast<std::size_t>(end - position) : 0;
            std::memcpy(buffer.data(), bytes_.data() + position, n);
            return {n, 0};
        }
        failed_.push_back({position, position + buffer.size()});
        if (mode_ == Mode::Direct) return {0, EIO};
        const std::uint64_t good = firstBad / unit_ * unit_ > position ? firstBad / unit_ * unit_ - position : 0;
        std::memcpy(buffer.data(), bytes_.data() + position, static_cast<std::size_t>(good));
        return {static_cast<std::size_t>(good), EIO};
    }
    std::uint32_t FailureUnit() const override { return unit_; }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    const std::vector<ByteRange>& Failed() const { return failed_; }
    const std::vector<ByteRange>& Reads() const { return reads_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t unit_;
    Mode mode_;
    std::vector<ByteRange> bad_;
    std::vector<ByteRange> reads_;
    std::vector<ByteRange> failed_;
};

// The bad stretches widened to whole units and cut to [from, to).
std::vector<ByteRange> expectedUnreadable(const std::vector<ByteRange>& bad, std::uint64_t unit, std::uint64_t from,
                                          std::uint64_t to)
{
    std::vector<ByteRange> sorted = bad;
    std::ranges::sort(sorted, {}, &ByteRange::from);
    std::vector<ByteRange> out;
    for (const ByteRange& range : sorted)
        AppendRange(out, std::max(from, range.from / unit * unit), std::min(to, (range.to + unit - 1) / unit * unit));
    return out;
}

struct SalvageCase {
    const char* what;
    std::uint32_t unit;
    FailingSource::Mode mode;
    std::vector<ByteRange> bad;
    std::uint64_t from, length;
    std::uint32_t maxFailedReads;  // the whole read's failure included
};

TEST(SectorSalvageTest, EveryReadableSectorIsKeptEveryUnreadableOneNamedWithFewFailedReads)
{
    using Mode = FailingSource::Mode;
    const std::vector<SalvageCase> cases = {
        {"one bad page inside, page cache", 4096, Mode::Buffered, {{kMiB + 8192, kMiB + 12288}}, 0, 2 * kMiB, 2},
        {"one bad page inside, direct reads", 4096, Mode::Direct, {{kMiB + 8192, kMiB + 12288}}, 0, 2 * kMiB, 3},
        {"the first page bad", 4096, Mode::Buffered, {{0, 4096}}, 0, 2 * kMiB, 3},
        {"the last page bad", 4096, Mode::Direct, {{2 * kMiB - 4096, 2 * kMiB}}, 0, 2 * kMiB, 3},
        {"one bad sector of 512-byte units", 512, Mode::Direct, {{5 * 512, 6 * 512}}, 0, 256 * kKiB, 3},
        {"a bad page in each of four 64 KiB pieces",
         4096,
         Mode::Buffered,
         {{4096, 8192}, {200 * kKiB, 204 * kKiB}, {520 * kKiB, 524 * kKiB}, {1900 * kKiB, 1904 * kKiB}},
         0,
         2 * kMiB,
         4 * 3},
        {"a bad sector inside a page of a read that starts inside the volume",
         4096,
         Mode::Direct,
         {{3 * kMiB + 512, 3 * kMiB + 1024}},
         3 * kMiB - 64 * kKiB,
         kMiB,
         3},
        // 256 dead pages: skipping ahead costs a few failed reads, then each
        // dead page is read once.
        {"a dead MiB", 4096, Mode::Direct, {{kMiB, 2 * kMiB}}, 0, 4 * kMiB, 256 + 24},
    };
    for (const SalvageCase& c : cases) {
        SCOPED_TRACE(c.what);
        FailingSource source(8 * kMiB, c.unit, c.mode, c.bad);
        std::vector<std::uint8_t> buffer(c.length, 0xEE);
        const SourceRead whole = source.ReadAt(buffer, c.from);
        ASSERT_NE(whole.error, 0);
        const SalvagedBytes got = SectorSalvage(source, buffer, c.from).Run(whole.bytes, true);

        const auto unreadable = expectedUnreadable(c.bad, c.unit, c.from, c.from + c.length);
        EXPECT_EQ(got.bytes, c.length);
        EXPECT_EQ(got.unreadable, unreadable);
        std::vector<std::uint8_t> expected(source.Bytes().begin() + static_cast<std::ptrdiff_t>(c.from),
                                           source.Bytes().begin() + static_cast<std::ptrdiff_t>(c.from + c.length));
        for (const ByteRange& range : unreadable)
            std::fill(expected.begin() + static_cast<std::ptrdiff_t>(range.from - c.from),
                      expected.begin() + static_cast<std::ptrdiff_t>(range.to - c.from), 0);
        EXPECT_TRUE(buffer == expected);
        EXPECT_LE(got.failedReads + 1, c.maxFailedReads) << got.failedReads + 1 << " failed reads";
        EXPECT_EQ(got.failedReads + 1, source.Failed().size());
        // Known to the source's map, and never read again once proven.
        EXPECT_EQ(source.Unreadable().All(), unreadable);
        for (std::size_t i = 0; i < source.Reads().size(); ++i) {
            const ByteRange read = source.Reads()[i];
            if (read.Length() > c.unit || read.from / c.unit != (read.to - 1) / c.unit) continue;
            if (std::ranges::find(source.Failed(), read) == source.Failed().end()) continue;
            for (std::size_t j = i + 1; j < source.Reads().size(); ++j)
                EXPECT_FALSE(source.Reads()[j].from < read.to && read.from < source.Reads()[j].to)
                    << "the failed unit at " << read.from << " was read again";
        }
    }
}

TEST(SectorSalvageTest, TheDeviceEndingInsideTheStretchIsNoUnreadableSector)
{
    FailingSource source(kMiB, 4096, FailingSource::Mode::Buffered, {{64 * kKiB, 68 * kKiB}});
    std::vector<std::uint8_t> buffer(2 * kMiB);
    const SalvagedBytes got = SectorSalvage(source, buffer, 0).Run(0, true);
    EXPECT_EQ(got.bytes, kMiB);
    EXPECT_EQ(got.unreadable, (std::vector<ByteRange>{{64 * kKiB, 68 * kKiB}}));
}

class VolumeSalvageTest : public RecoveryRun {};

TEST_F(VolumeSalvageTest, ASectorThatFailedIsReadByNoReaderAgainAndTheRestReadsAroundIt)
{
    std::vector<std::uint8_t> data(kMiB);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251 + 1);
    auto volume = memoryVolume(data);
    const std::uint64_t bad = 100 * 512;
    std::size_t failed = 0;
    source_->SetInterceptor([&](std::uint64_t position, std::size_t length) -> std::optional<SourceRead> {
        if (position <= bad && bad < position + length) {
            ++failed;
            return SourceRead{0, EIO};
        }
        return std::nullopt;
    });
    std::vector<std::uint8_t> buffer(256 * kKiB);
    // The whole read fails, as it did: and finds the one sector that failed.
    EXPECT_EQ(volume->ReadSectors(buffer, 0, 512), 0u);
    const std::size_t toFind = failed;
    EXPECT_LE(toFind, 3u);
    EXPECT_EQ(volume->UnreadableStretches(), (std::vector<ByteRange>{{bad, bad + 512}}));

    // Then no read touches it: the whole read fails at once, the others read.
    EXPECT_EQ(volume->ReadSectors(buffer, 0, 512), 0u);
    EXPECT_EQ(volume->ReadSectors(buffer, 100, 1), 0u);
    EXPECT_EQ(volume->ReadSectors(buffer, 101, 8), 8u * 512);
    EXPECT_FALSE(volume->TryReadSectors(buffer, 96, 8));
    const SalvagedRead salvaged = volume->ReadSectorsSalvaging(buffer, 0, 512);
    EXPECT_EQ(failed, toFind);
    EXPECT_EQ(salvaged.bytes, 256 * kKiB);
    EXPECT_EQ(salvaged.unreadable, (std::vector<ByteRange>{{bad, bad + 512}}));
    std::vector<std::uint8_t> expected(data.begin(), data.begin() + 256 * kKiB);
    std::fill_n(expected.begin() + bad, 512, 0);
    EXPECT_TRUE(buffer == expected);
    // Known to every volume read through the same device.
    auto other = std::make_shared<CVolume>();
    other->SetSourceOpener([source = source_](int&) { return source; }, "memory");
    other->SetDeviceOffset(64 * 512);
    EXPECT_EQ(other->ReadSectors(buffer, 30, 8), 0u);
    EXPECT_EQ(failed, toFind);
    EXPECT_EQ(other->UnreadableStretches(), (std::vector<ByteRange>{{36 * 512, 37 * 512}}));
}

}  // namespace
}  // namespace recovery
