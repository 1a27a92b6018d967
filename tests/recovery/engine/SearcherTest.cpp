/*
 * Tests the signature search on images built in memory, by comparing its finds with those of a
 * plain loop that tries the types one by one at each position. Helpers build the type list and
 * write signature bytes into an image. The fixture then runs a scan with a chosen worker count and
 * block size and returns the finds sorted, so they can be compared whole. Later tests cover
 * compound document naming, a read error, stopping in mid-scan and the free-space mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "recovery/engine/common/App.h"
#include "recovery/engine/filetypes/BuiltInFileTypes.h"
#include "recovery/engine/carving/CompiledTypeList.h"
#include "recovery/engine/filesystem/FileSystem.h"
#include "recovery/engine/carving/Searcher.h"
#include "recovery/engine/image/SectorSource.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

using EK = SignatureElementKind;
using Find = std::tuple<std::int64_t, std::int16_t, std::int64_t>;  // offset, type, size

// Keeps the order of the built-in table, which matters because tests pick types by index, such as
// types[40], and read the id from the entry.
std::vector<CFileType> builtInTypes()
{
    std::vector<CFileType> types;
    for (const auto& row : BuiltInTypes()) {
        CFileType type;
        type.SetTypeId(row.typeId);
        AddSignaturesFromText(type, row.signatures);
        types.push_back(std::move(type));
    }
    return types;
}

// Writes bytes that satisfy the signature's fixed elements at `position`.
void plant(const CSignature& signature, std::vector<std::uint8_t>& data, std::size_t position)
{
    // Elements of kinds not handled below are left unwritten, so planting alone does not prove a
    // match. Callers check that the expected finds really occur.
    for (const auto& e : signature.Elements()) {
        const auto stored = e.Data();
        std::span<const std::uint8_t> bytes;
        std::size_t repeat = 1;
        switch (static_cast<EK>(e.Kind())) {
        case EK::ByteValue: case EK::WordValue: case EK::DwordValue: case EK::QwordValue:
            // The kind's numeric value doubles as the width in bytes here, so these enumerators
            // must keep values equal to their widths.
            bytes = stored.first(static_cast<std::size_t>(e.Kind()));
            // The repeat count holds the extra copies: 0 still writes the value once.
            repeat = e.RepeatCount() + 1u;
            break;
        case EK::ByteRange: bytes = stored.first(1); repeat = e.RepeatCount() + 1u; break;
        case EK::WordRange: bytes = stored.first(2); repeat = e.RepeatCount() + 1u; break;
        case EK::ExactBytes: case EK::TextCase: case EK::TextNoCase: bytes = stored.first(e.Length()); break;
        case EK::MaskedBytes: case EK::MaskedBits: bytes = stored.first(std::min<std::size_t>(e.Length(), 512)); break;
        default: continue;
        }
        for (std::size_t k = 0; k < repeat; ++k) {
            // Element offsets may be negative, so the sum is signed. Offset -4 at position 512
            // writes from byte 508.
            const std::int64_t at = static_cast<std::int64_t>(position) + e.Offset() + static_cast<std::int64_t>(k);
            // A copy that would start before the buffer or run past its end is dropped whole,
            // never cut short.
            if (at < 0 || static_cast<std::size_t>(at) + bytes.size() > data.size()) continue;
            std::ranges::copy(bytes, data.begin() + at);
        }
    }
}

std::vector<CFileType> userTypes()
{
    std::vector<CFileType> types(3);
    const std::uint8_t magic[] = {'U', 'S', 'R', '!'};
    types[0].SetTypeId(9001);
    types[0].AddSignature(EK::ExactBytes, magic, -4, 4);  // the bytes before the position
    types[1].SetTypeId(9002);
    types[1].AddSignature(EK::TextNoCase, std::span(magic, 3), 0, 3);
    types[2].SetTypeId(9003);
    types[2].AddDwordSignature(0xCAFEBABE, 600);  // reaches into the next sector
    return types;
}

TEST(CompiledTypeListTest, GivesTheFindsOfThePlainLoopInTheSameOrder)
{
    auto types = builtInTypes();
    for (auto& t : userTypes()) types.push_back(t);
    std::mt19937 random(7);
    // Four sectors per type plus eight leave room for types with several signatures, since each
    // signature takes a sector of its own.
    std::vector<std::uint8_t> data(512 * (4 * types.size() + 8));
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    // Starting at the third sector leaves 1024 bytes in front for signatures with negative
    // offsets.
    std::size_t slot = 2;
    for (const auto& type : types) {
        for (const auto& signature : type.Signatures()) plant(signature, data, 512 * slot++);
    }
    const CompiledTypeList compiled(types);
    std::size_t finds = 0;
    // Steps of 64 also try positions off the sector grid, where seven out of eight have no planted
    // start.
    for (std::size_t position = 0; position < data.size(); position += 64) {
        std::vector<std::size_t> plain, fast;
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i].Match(data, position)) plain.push_back(i);
        }
        compiled.ForEachMatch(data, position, [&](std::size_t i) { fast.push_back(i); });
        // The vectors are compared element by element, so the compiled list must report type
        // indexes in rising order, just as the plain loop does.
        ASSERT_EQ(plain, fast) << "at " << position;
        finds += plain.size();
    }
    // Guards against an empty success: two lists without finds would agree at every position too.
    EXPECT_GT(finds, types.size());
}

class SearcherTest : public ::testing::Test {
protected:
    std::vector<Find> search(std::shared_ptr<CVolume> volume, std::int32_t workers, std::int32_t blockSize)
    {
        app.Settings().Set(SettingsInt::SearchThreads, workers);
        app.Settings().Set(SettingsInt::SearchBlockSize, blockSize);
        // The flag must be set before each scan, because a test may have cleared it to stop an
        // earlier one.
        app.Analysis().running = 1;
        std::vector<Find> finds;
        CSearcher searcher(volume, snapshot, app, [&](FoundObject& f) {
            // The first cluster is counted in 512-byte units, even for the volume whose file
            // system has 1 KiB clusters.
            EXPECT_EQ(f.firstCluster, f.offset / 512);
            finds.emplace_back(f.offset, f.typeId, f.size);
        });
        EXPECT_EQ(searcher.ScanVolume(), 0);
        // Sorting makes the result independent of the order in which finds arrive, and reference()
        // sorts the same way.
        std::ranges::sort(finds);
        return finds;
    }

    // Every built-in type tested at every 512-byte position of the image.
    std::vector<Find> reference(const std::vector<std::uint8_t>& image)
    {
        std::vector<std::uint8_t> padded(image);
        // Zeros after the image let signatures that reach past its end be tested near the last
        // sector.
        padded.resize(image.size() + 4 * 1024 * 1024, 0);
        std::vector<Find> finds;
        for (std::size_t p = 0; p < image.size(); p += 512) {
            for (const auto& t : snapshot->types) {
                // The size is always -1 here, so a scan that works out a size for a find will not
                // equal this list.
                if (t.Match(padded, p)) finds.emplace_back(p, t.TypeId(), -1);
            }
        }
        std::ranges::sort(finds);
        return finds;
    }

    void plantType(std::vector<std::uint8_t>& image, std::int32_t typeId, std::size_t offset)
    {
        const CFileType* type = snapshot->FindById(typeId);
        // A failed assertion leaves only this helper; the calling test carries on with nothing
        // planted.
        ASSERT_NE(type, nullptr);
        plant(type->Signatures().front(), image, offset);
    }

    CApp app;
    // The framework builds a new fixture for each test, so types appended in one test do not reach
    // the next.
    std::shared_ptr<FileTypeSnapshot> snapshot = [] {
        auto s = std::make_shared<FileTypeSnapshot>();
        s->types = builtInTypes();
        return s;
    }();
};

TEST_F(SearcherTest, FindsTheSameFilesWhateverTheWorkersAndBlockSize)
{
    // 2 MiB and 3.5 KiB: the last block of either size is short.
    std::vector<std::uint8_t> image(2 * 1024 * 1024 + 3584, 0);
    const std::vector<std::pair<std::int32_t, std::size_t>> planted = {
        {snapshot->types[40].TypeId(), 4096},
        {snapshot->types[60].TypeId(), 4096 - 512},           // the last position of a 4 KiB block
        {snapshot->types[70].TypeId(), 1024 * 1024},
        {snapshot->types[80].TypeId(), image.size() - 1024},  // inside the short last block
    };
    for (const auto& [id, offset] : planted) plantType(image, id, offset);
    const auto expected = reference(image);
    for (const auto& [id, offset] : planted) {
        // Shows that the planted headers do match, so the comparisons below are not between empty
        // lists.
        EXPECT_TRUE(std::ranges::any_of(expected, [&](const Find& f) {
            return std::get<0>(f) == static_cast<std::int64_t>(offset) && std::get<1>(f) == id;
        })) << id;
    }
    const auto volume = CVolume::FromMemory(image);
    // The runs cover one worker, more workers than blocks, and a block size of 1000 that is no
    // multiple of 512. All must give the same list.
    for (const auto& [workers, block] : {std::pair{1, 4096}, std::pair{3, 2 * 1024 * 1024}, std::pair{64, 4096},
                                         std::pair{2, 1000}}) {
        app.Analysis().firstUnit = 0;
        EXPECT_EQ(search(volume, workers, block), expected) << workers << " workers, block " << block;
        EXPECT_EQ(app.Analysis().totalUnits.load(), image.size() / 512);
    }
    // The step of one sector is what makes the scan comparable with reference(), which advances by
    // 512 bytes.
    EXPECT_EQ(app.Settings().Get(SettingsInt::SearchStepSectors), 1);
}

TEST_F(SearcherTest, UserTypesSeeBytesAcrossBlockEdges)
{
    for (auto& t : userTypes()) snapshot->types.push_back(t);
    std::vector<std::uint8_t> image(64 * 1024, 0);
    // The text starts at 8188, in the block before, while the find is reported at 8192.
    std::memcpy(image.data() + 8192 - 4, "USR!", 4);  // before the first position of a 4 KiB block
    const std::uint32_t cafe = 0xCAFEBABE;
    // The value lands at 3584 + 600 = 4184, which is 88 bytes into the second block, though its
    // position belongs to the first.
    std::memcpy(image.data() + 4096 - 512 + 600, &cafe, 4);  // past the end of the first block
    const auto finds = search(CVolume::FromMemory(image), 1, 4096);
    EXPECT_NE(std::ranges::find(finds, Find{8192, 9001, -1}), finds.end());
    EXPECT_NE(std::ranges::find(finds, Find{4096 - 512, 9003, -1}), finds.end());
    EXPECT_EQ(finds, reference(image));
}

// Builds a 64 KiB image with a minimal compound document header at 4096 and a directory whose
// entries hold nothing but names.
std::vector<std::uint8_t> compoundDocument(bool withWordEntry)
{
    std::vector<std::uint8_t> image(64 * 1024, 0);
    const std::uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(image.data() + 4096, magic, sizeof magic);
    image[4096 + 0x1E] = 9;  // 512-byte sectors
    image[4096 + 0x2C] = 1;  // one allocation-table sector
    image[4096 + 0x30] = 2;  // directory in sector 2: 4096 + 3 * 512
    const auto name = [&](std::size_t entry, std::string_view text) {
        // Names are stored as two-byte characters in 128-byte entries, so every second byte stays
        // zero.
        for (std::size_t i = 0; i < text.size(); ++i) image[4096 + 1536 + entry * 128 + 2 * i] = text[i];
    };
    name(0, "Root Entry");
    name(1, "SummaryInformation");
    if (withWordEntry) name(2, "WordDocument");
    return image;
}

TEST_F(SearcherTest, CompoundDocumentsAreNamedByTheirDirectory)
{
    // The size agrees with one allocation-table sector: 512 / 4 = 128 entries, each for a 512-byte
    // sector, give 65536. It is not cut at the image's end, although only 61440 bytes remain after
    // 4096.
    EXPECT_EQ(search(CVolume::FromMemory(compoundDocument(true)), 2, 4096),
              (std::vector<Find>{{4096, 502, 65536}}));
    EXPECT_EQ(search(CVolume::FromMemory(compoundDocument(false)), 2, 4096),
              (std::vector<Find>{{4096, 500, 65536}}));
    auto bad = compoundDocument(true);
    bad[4096 + 0x1E] = 40;  // a shift no document has
    // Without a usable sector size neither the directory nor the length can be worked out, so the
    // general type stays and the size is -1.
    EXPECT_EQ(search(CVolume::FromMemory(bad), 1, 4096), (std::vector<Find>{{4096, 500, -1}}));
    auto outside = compoundDocument(true);
    // This is the third byte of the little-endian sector number, which becomes 0x7F0002, about 4
    // GiB in. The size is still expected, as it does not depend on the directory.
    outside[4096 + 0x32] = 0x7F;  // a directory far past the volume's end
    EXPECT_EQ(search(CVolume::FromMemory(outside), 1, 4096), (std::vector<Find>{{4096, 500, 65536}}));
    auto largest = compoundDocument(true);
    // Adding one for the header to 0x7FFFFFFF no longer fits a signed 32-bit integer, so the
    // directory's position needs wider arithmetic.
    const std::uint8_t last[] = {0xFF, 0xFF, 0xFF, 0x7F};  // the last sector number there is
    std::memcpy(largest.data() + 4096 + 0x30, last, sizeof last);
    EXPECT_EQ(search(CVolume::FromMemory(largest), 1, 4096), (std::vector<Find>{{4096, 500, 65536}}));
}

TEST_F(SearcherTest, AnUnreadableBlockEndsTheSearch)
{
    std::vector<std::uint8_t> image(64 * 1024, 0);
    plantType(image, snapshot->types[40].TypeId(), 1024);
    plantType(image, snapshot->types[40].TypeId(), 40960);
    auto source = std::make_shared<MemorySectorSource>(image);
    source->SetInterceptor([](std::uint64_t position, std::size_t length) -> std::optional<SourceRead> {
        // Reads ending at or before 32768 fall through to the memory source; those reaching
        // further fail with no bytes. The header at 1024 can therefore be found, but not the one
        // at 40960.
        if (position + length > 32768) return SourceRead{0, EIO};
        return std::nullopt;
    });
    auto volume = std::make_shared<CVolume>();
    volume->size = image.size();
    volume->SetSourceOpener([source](int& error) { error = 0; return std::static_pointer_cast<SectorSource>(source); },
                            "memory");
    // Replaces the wait between retries with nothing, so the failing reads do not slow the test.
    volume->SetRetrySleep([](auto) {});
    const auto finds = search(volume, 1, 16384);
    EXPECT_FALSE(finds.empty());
    EXPECT_TRUE(std::ranges::all_of(finds, [](const Find& f) { return std::get<0>(f) < 32768; }));
}

TEST_F(SearcherTest, ClearingTheRunningFlagStopsTheSearch)
{
    std::vector<std::uint8_t> image(1024 * 1024, 0);
    auto source = std::make_shared<MemorySectorSource>(image);
    std::atomic<int> reads{0};
    source->SetInterceptor([&](std::uint64_t, std::size_t) -> std::optional<SourceRead> {
        // The third read itself still succeeds; only the flag changes while the scan is under way.
        if (++reads == 3) app.Analysis().running = 0;
        return std::nullopt;
    });
    auto volume = std::make_shared<CVolume>();
    volume->size = image.size();
    volume->SetSourceOpener([source](int& error) { error = 0; return std::static_pointer_cast<SectorSource>(source); },
                            "memory");
    search(volume, 2, 4096);
    EXPECT_LT(app.Analysis().currentUnit.load(), image.size() / 512);
    // One read beyond the third is allowed, as the second worker may already have started it. A
    // full pass would need 256 blocks of 4 KiB.
    EXPECT_LE(reads.load(), 4);
}

// Clusters of 1 KiB after a 4 KiB system area.
class ClusteredReader final : public CFileSystem {
public:
    std::optional<std::uint64_t> ClusterOfOffset(std::uint64_t offset) const override
    {
        // No cluster number exists for the system area. After it, 4096 gives cluster 0 and 5120
        // gives cluster 1.
        if (offset < 4096) return std::nullopt;
        return (offset - 4096) / 1024;
    }
};

TEST_F(SearcherTest, FreeSpaceModeSkipsUsedClustersAndSystemAreas)
{
    std::vector<std::uint8_t> image(32 * 1024, 0);
    const std::int32_t id = snapshot->types[40].TypeId();
    // The three headers lie in the system area, in the second half of cluster 2, and at the start
    // of cluster 5.
    for (std::size_t offset : {1024u, 4096u + 2 * 1024 + 512, 4096u + 5 * 1024}) plantType(image, id, offset);
    auto volume = CVolume::FromMemory(image);
    volume->SetFileSystem(std::make_shared<ClusteredReader>());
    // One bit per cluster: (32 - 4) KiB / 1 KiB = 28. A set bit means the cluster is in use.
    volume->clusterBitmap.Resize(28, false);
    volume->clusterBitmap.SetBit(2, true);  // a live file's cluster

    // The offsets with finds (a planted header may match several types).
    const auto offsets = [&] {
        std::set<std::int64_t> at;
        // Each call runs a new scan, so changes to the setting or the bitmap between calls take
        // effect.
        for (const auto& f : search(volume, 1, 4096)) at.insert(std::get<0>(f));
        return at;
    };
    app.Settings().Set(SettingsInt::ScanFreeSpaceOnly, 1);
    EXPECT_EQ(offsets(), (std::set<std::int64_t>{4096 + 5 * 1024}));
    app.Settings().Set(SettingsInt::ScanFreeSpaceOnly, 0);
    EXPECT_EQ(offsets().size(), 3u);
    volume->clusterBitmap = CBitArray();  // no bitmap: the whole volume
    app.Settings().Set(SettingsInt::ScanFreeSpaceOnly, 1);
    EXPECT_EQ(offsets().size(), 3u);
}

}  // namespace
}  // namespace recovery
