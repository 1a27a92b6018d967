// The sector analysis through the volume's find sink: files planted in an
// image become found files with their types, names and sizes whatever the
// worker count and block size; found volumes, volumes-only mode, free-space
// mode and the searches of analysed FAT and NTFS fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/fat/FileSystemFAT.h"
#include "tests/recovery/engine/AnalysisTestSupport.h"

namespace recovery {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the view's full length, embedded zeros included and no terminator added. Nothing checks
// the end of the image, so the caller must leave room for the bytes after the offset.
void putChars(Bytes& image, std::size_t at, std::string_view bytes)
{
    std::memcpy(image.data() + at, bytes.data(), bytes.size());
}

// The template argument fixes how many bytes are written, so callers name it: putLe<std::uint32_t>
// of 822 (0x336) stores 36 03 00 00, whatever the byte order of the host.
template <typename T>
void putLe(Bytes& image, std::size_t at, T value)
{
    storeLe<T>(image.data() + at, value);
}

// Headers of small files as their programs write them.
struct Planted {
    // Selects the header in plantFile. It is a view, so it must refer to text that outlives it, as
    // the literals in plantedFiles do.
    std::string_view what;
    std::size_t offset;
    std::int16_t type;
    // The name the search is expected to give: a prefix, the decimal byte offset and an extension.
    // A PNG at 65536 + 512 is therefore image_66048.PNG.
    std::string name;
};

// Writes only a header and leaves the bytes around it as they were. An unknown kind fails the
// test, but FAIL returns from this function alone, so the caller goes on with nothing planted.
void plantFile(Bytes& image, std::string_view what, std::size_t at)
{
    using namespace std::string_view_literals;
    // The sv suffix matters in these literals: it keeps the length known at compile time, while a
    // view built from a plain character pointer would end at the first zero byte and plant a cut
    // header.
    if (what == "jpeg") putChars(image, at, "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"sv);
    else if (what == "png") putChars(image, at, "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02"sv);
    else if (what == "gif") putChars(image, at, "GIF89a\x10\x00\x10\x00\x80\x00\x00"sv);
    else if (what == "bmp") {
        putChars(image, at, "BM"sv);
        putLe<std::uint32_t>(image, at + 2, 822);  // file size
        putLe<std::uint32_t>(image, at + 6, 0);
        // The pixel data begins after the 14-byte file header and the 40-byte information header,
        // 54 in all; of the 822 bytes given as the file size, 768 remain for the pixels.
        putLe<std::uint32_t>(image, at + 10, 54);
        putLe<std::uint32_t>(image, at + 14, 40);
    } else if (what == "avi") {
        // The four zeros only hold the place of the size field, which is written over them next,
        // so the text has to go in first.
        putChars(image, at, "RIFF\0\0\0\0AVI LIST"sv);
        putLe<std::uint32_t>(image, at + 4, 70000);  // RIFF size
    } else if (what == "wav") {
        putChars(image, at, "RIFF\0\0\0\0WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"sv);
        putLe<std::uint32_t>(image, at + 4, 4036);
    } else if (what == "zip") putChars(image, at, "PK\x03\x04\x14\x00\x00\x00\x08\x00"sv);
    else if (what == "pdf") putChars(image, at, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n"sv);
    else if (what == "tiff") putChars(image, at, "II*\x00\x08\x00\x00\x00"sv);
    else FAIL() << what;
}

// 3 MiB and 5 KiB: the last block is short with 4 KiB and with 2 MiB blocks.
constexpr std::size_t kImageBytes = (3 << 20) + 5 * 1024;

// The list must stay in ascending order of offset. The main test takes each expected size from the
// following entry and compares the list, unsorted, with finds that rawFinds has sorted by offset.
const std::vector<Planted>& plantedFiles()
{
    static const std::vector<Planted> files = {
        {"jpeg", 4096, 83, "image_4096.JPG"},
        {"png", 65536 + 512, 88, "image_66048.PNG"},
        {"gif", (1 << 20) - 512, 85, "image_1048064.GIF"},
        {"bmp", 1536 * 1024, 525, "image_1572864.BMP"},
        {"png", (2 << 20) - 512, 88, "image_2096640.PNG"},  // a 2 MiB block's last position
        {"avi", 2 << 20, 524, "video_2097152.AVI"},
        {"wav", (2 << 20) + 1024, 200, "audio_2098176.WAV"},
        {"zip", 2560 * 1024, 300, "archive_2621440.ZIP"},
        {"pdf", (3 << 20) - 512, 47, "adobe_3145216.PDF"},
        {"tiff", (3 << 20) + 2048, 114, "foto_image_3147776.NEF"},  // inside the short last block
    };
    return files;
}

// All bytes outside the planted headers are zero, so the test can demand exactly the planted list
// and no further finds.
Bytes plantedImage()
{
    Bytes image(kImageBytes, 0);
    for (const auto& p : plantedFiles()) plantFile(image, p.what, p.offset);
    return image;
}

using Stored = std::tuple<std::int64_t, std::int16_t, std::int64_t, std::string>;  // offset, type, size, name

class SectorAnalysisTest : public AnalysisFixture {
protected:
    // Keeps only the objects flagged as raw finds, so entries from a file-system analysis do not
    // mix in. Sorting makes the result independent of the order in which several workers added to
    // the store.
    std::vector<Stored> rawFinds(const CVolume& volume)
    {
        std::vector<Stored> out;
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            const FoundObject* o = volume.store.At(i);
            if (o->Is(found_flags::kRawFind)) out.emplace_back(o->offset, o->typeId, o->size, o->name);
        }
        std::ranges::sort(out);
        return out;
    }

    // The block size is in bytes. Both values stay in the application's settings until set again,
    // so a test that runs several combinations calls this before each search.
    void searchSettings(std::int32_t workers, std::int32_t blockSize)
    {
        app_.Settings().Set(SettingsInt::SearchThreads, workers);
        app_.Settings().Set(SettingsInt::SearchBlockSize, blockSize);
    }

    // Where the clusters of a FAT image lie, from its analysis: the last free
    // cluster's offset and the offset of a live file's first cluster.
    struct FatPlaces {
        std::uint32_t bytesPerSector = 0;
        // Zero means that no such cluster was found. It cannot be a real result, because the boot
        // sector lies ahead of the clusters; the tests assert that it is not zero before they
        // plant anything.
        std::uint64_t freeOffset = 0;
        std::uint64_t usedOffset = 0;
    };
    // Analyses a separate volume over the image, so the volume a test searches later starts with
    // an empty store. If the reader is not a FAT one or has no layout, all fields stay zero.
    FatPlaces fatPlaces(const Bytes& image)
    {
        auto probe = memoryVolume(image);
        probe->AnalyseBootSector();
        // The tests that call the analysis methods directly set this first; those that go through
        // StartSectorAnalysis or FindLostDisks do not.
        app_.Analysis().running = 1;
        probe->AnalyseFileSystem();
        const auto reader = std::dynamic_pointer_cast<CFileSystem_FAT>(probe->FileSystem());
        FatPlaces places;
        if (!reader || !reader->Layout()) return places;
        const auto& layout = *reader->Layout();
        places.bytesPerSector = layout.bytesPerSector;
        // Stops at the first file that is live, not empty and has a real data cluster. FAT numbers
        // its data clusters from 2, so a smaller first cluster has no place in the data area.
        for (std::size_t i = 0; i < probe->store.Count() && !places.usedOffset; ++i) {
            const FoundObject* o = probe->store.At(i);
            if (!o->IsFolder() && !o->Is(found_flags::kDeleted) && o->size > 0 && o->firstCluster >= 2)
                places.usedOffset = static_cast<std::uint64_t>(layout.ClusterOffset(o->firstCluster));
        }
        // Numbering from 2 makes clusterCount + 1 the highest cluster: 100 clusters are 2 to 101.
        // The walk goes down from there to the first clear bit, and ending at 2 keeps the unsigned
        // counter from wrapping.
        for (std::uint64_t c = layout.clusterCount + 1; c >= 2 && !places.freeOffset; --c)
            if (!probe->clusterBitmap.GetBit(c))
                places.freeOffset = static_cast<std::uint64_t>(layout.ClusterOffset(static_cast<std::int64_t>(c)));
        return places;
    }

    // The file-system analysis, then the search, as the full analysis runs them.
    void analyseThenSearch(CVolume& volume)
    {
        app_.Analysis().running = 1;
        // This has to come before the search: free-space mode needs to know which clusters are in
        // use, and the NTFS test checks that the search does not repeat records already listed.
        volume.AnalyseFileSystem();
        volume.AnalyseSectors();
    }
};

TEST_F(SectorAnalysisTest, PlantedFilesBecomeFoundFilesWhateverTheWorkersAndBlocks)
{
    std::vector<Stored> expected;
    const auto& files = plantedFiles();
    // The next find decides the size even where a header gives one: the JPEG gets 66048 - 4096 =
    // 61952, and the BMP gets 2096640 - 1572864 = 523776 although its header says 822.
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each reaches to the next find; the last keeps the size it came with.
        const std::int64_t size = i + 1 < files.size() ? static_cast<std::int64_t>(files[i + 1].offset - files[i].offset) : -1;
        expected.emplace_back(files[i].offset, files[i].type, size, files[i].name);
    }
    // With 2 MiB blocks the image has only two blocks, so 3 and 64 workers are both more than
    // there are blocks to share out.
    for (const auto& [workers, block] : {std::pair{1, 4096}, std::pair{3, 4096}, std::pair{64, 4096},
                                        std::pair{1, 2 << 20}, std::pair{3, 2 << 20}, std::pair{64, 2 << 20}}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, blocks of " << block);
        searchSettings(workers, block);
        // Drops the messages of the previous round; otherwise the count of completion messages
        // below would grow with every combination.
        window_->Clear();
        auto volume = memoryVolume(plantedImage());
        ASSERT_TRUE(volume->StartSectorAnalysis(false));
        // The search runs on its own threads, so the store and the counters are read only after
        // they have ended.
        volume->JoinAnalysisThreads();
        EXPECT_EQ(rawFinds(*volume), expected);
        EXPECT_EQ(volume->filesBySearch.load(), static_cast<std::int32_t>(files.size()));
        EXPECT_EQ(volume->foldersBySearch.load(), 0);
        EXPECT_EQ(window_->MessagesWithId(kMsgSectorAnalysisDone).size(), 1u);
        // The state stays "analysing" until the run is stopped.
        EXPECT_EQ(volume->state.load(), kStateAnalysing);
        computer_.StopAnalysis(volume, true);
        EXPECT_EQ(volume->state.load(), kStateReady);
    }
    const auto log = lines();
    // Guards the index arithmetic below, which would wrap on a shorter log. The log has gathered
    // the lines of all six rounds, so only its last three are checked.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "Analysis completed. Found 0 folder(s) and 10 file(s).");
    EXPECT_TRUE(log[log.size() - 2].starts_with("Analysis duration: "));
    EXPECT_EQ(log.back(), "Analysis of memory completed");
}

struct SizeCase {
    const char* what;
    std::int16_t type;
    std::int64_t size;
};

// Joins the fixture's helpers with a parameter, so rawFinds and GetParam can be used in the same
// test body.
class SizeRuleTest : public SectorAnalysisTest, public ::testing::WithParamInterface<SizeCase> {};

// A find alone on its volume keeps the size its header gives.
TEST_P(SizeRuleTest, TheHeaderGivesTheSize)
{
    Bytes image(64 * 1024, 0);
    plantFile(image, GetParam().what, 8192);
    auto volume = memoryVolume(std::move(image));
    app_.Analysis().running = 1;
    volume->AnalyseSectors();
    const auto finds = rawFinds(*volume);
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(std::get<1>(finds[0]), GetParam().type);
    // With no later find to cut it short, the size comes from the header: exactly 822 for the BMP,
    // and 70000 + 2048 = 72048 for the AVI.
    EXPECT_EQ(std::get<2>(finds[0]), GetParam().size);
}

// The generator names each case after its kind instead of its index. Such names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, SizeRuleTest,
                         ::testing::Values(SizeCase{"bmp", 525, 822}, SizeCase{"avi", 524, 70000 + 2048}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(SectorAnalysisTest, AnUnreadableBlockEndsTheSearchAndItsEndIsStillAnnounced)
{
    Bytes image(4 << 20, 0);
    plantFile(image, "png", 8192);
    plantFile(image, "gif", 3 << 20);
    auto source = std::make_shared<MemorySectorSource>(std::move(image));
    // Only the start of a read is tested, so one that began below 1 MiB and ran past it would
    // succeed. The 256 KiB blocks set below divide 1 MiB evenly, so blocks counted from the start
    // of the image do not straddle the limit.
    source->SetInterceptor([](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        if (position >= (1 << 20)) return SourceRead{0, EIO};
        return std::nullopt;
    });
    auto volume = volumeOver(source, 4 << 20);
    searchSettings(1, 256 * 1024);
    app_.Analysis().running = 1;
    volume->AnalyseSectors();
    const auto finds = rawFinds(*volume);
    // The PNG lies in the first block and is kept despite the later failure; the GIF at 3 MiB lies
    // beyond the failing point and must not appear.
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(std::get<0>(finds[0]), 8192);
    EXPECT_EQ(window_->MessagesWithId(kMsgSectorAnalysisDone).size(), 1u);
    const auto log = lines();
    EXPECT_TRUE(log.back().starts_with("Analysis duration: "));
    EXPECT_EQ(log[log.size() - 2], "Analysis completed. Found 0 folder(s) and 1 file(s).");
}

// An MBR naming a FAT16 partition at 1 MiB, and a PNG before it.
TEST_F(SectorAnalysisTest, VolumesOnlyModeConfirmsTheVolumeAndDropsFiles)
{
    const std::string fat = fixtureBytes("fat16");
    ASSERT_GT(fat.size(), 1u << 20);
    Bytes image((1 << 20) + fat.size(), 0);
    std::memcpy(image.data() + (1 << 20), fat.data(), fat.size());
    // The first partition entry starts at byte 446, with its type at +4, its first sector at +8
    // and its sector count at +12. Sector 2048 times 512 bytes is the 1 MiB where the FAT image
    // was copied.
    image[446 + 4] = 6;
    putLe<std::uint32_t>(image, 446 + 8, 2048);
    putLe<std::uint32_t>(image, 446 + 12, static_cast<std::uint32_t>(fat.size() / 512));
    image[510] = 0x55;
    image[511] = 0xAA;
    plantFile(image, "png", 8192);
    const auto path = dir_ / "disk.img";
    fwtest::writeFile(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));

    auto disk = keep(computer_.OpenImageFile(path));
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->Children().size(), 1u);  // from the partition table
    ASSERT_TRUE(computer_.FindLostDisks(disk));
    disk->JoinAnalysisThreads();

    const auto children = disk->Children();
    // Still one child: the search met the volume already listed from the partition table and
    // confirmed it, instead of adding a second one at the same offset.
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->baseOffset, 1u << 20);
    EXPECT_TRUE(children[0]->root.Is(found_flags::kConfirmed));
    EXPECT_EQ(children[0]->FileSystem()->PartitionType(), 4);  // as its boot sector names it
    EXPECT_EQ(window_->MessagesWithId(kMsgVolumeFound).size(), 1u);
    EXPECT_TRUE(rawFinds(*disk).empty());
    EXPECT_EQ(disk->filesBySearch.load(), 0);
}

TEST_F(SectorAnalysisTest, AFindOfABootSectorAddsAFoundVolume)
{
    const std::string fat = fixtureBytes("fat12");
    Bytes image(512 * 1024 + fat.size(), 0);
    std::memcpy(image.data() + 512 * 1024, fat.data(), fat.size());
    const auto path = dir_ / "unpartitioned.img";
    fwtest::writeFile(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    auto disk = keep(computer_.OpenImageFile(path));
    ASSERT_TRUE(disk);
    // The image has no partition table, so starting without children proves that the volume
    // checked below comes from the search.
    ASSERT_TRUE(disk->Children().empty());

    ASSERT_TRUE(disk->StartSectorAnalysis(false));
    disk->JoinAnalysisThreads();
    const auto children = disk->Children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->baseOffset, 512u * 1024);
    EXPECT_EQ(children[0]->FileSystem()->PartitionType(), 1);
    EXPECT_EQ(window_->MessagesWithId(kMsgVolumeFound).size(), 1u);
}

// Identical finds on a FAT16 volume with 4096-byte sectors, and a file
// planted half way into a free cluster is found: positions step by 512 bytes.
TEST_F(SectorAnalysisTest, AFat16VolumeWith4096ByteSectorsGivesTheSameFindsEveryWay)
{
    const std::string fat = fixtureBytes("fat16-4k");
    Bytes image(fat.begin(), fat.end());
    const auto places = fatPlaces(image);
    ASSERT_EQ(places.bytesPerSector, 4096u);
    ASSERT_NE(places.freeOffset, 0u);
    const std::uint64_t freeOffset = places.freeOffset;
    // 1536 is three steps of 512 bytes and not a multiple of 4096, so a search that moved by whole
    // sectors of this volume would pass over the header.
    plantFile(image, "gif", freeOffset + 1536);

    std::vector<Stored> first;
    for (const auto& [workers, block] : {std::pair{1, 2 << 20}, std::pair{3, 4096}, std::pair{64, 65536}}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, blocks of " << block);
        searchSettings(workers, block);
        auto volume = memoryVolume(image);
        volume->AnalyseBootSector();
        analyseThenSearch(*volume);
        const auto finds = rawFinds(*volume);
        EXPECT_TRUE(std::ranges::any_of(finds, [&](const Stored& s) {
            return std::get<0>(s) == static_cast<std::int64_t>(freeOffset + 1536) && std::get<1>(s) == 85;
        }));
        // The first combination supplies the reference list, and the later ones must match it in
        // full, not just contain the planted GIF.
        if (first.empty()) first = finds;
        else EXPECT_EQ(finds, first);
    }
}

// Free-space mode skips clusters in use: a header at a live file's start is
// not found (the file is not confirmed), the same header in a free cluster is.
TEST_F(SectorAnalysisTest, FreeSpaceModeSearchesOnlyFreeClusters)
{
    const std::string fat = fixtureBytes("fat16");
    Bytes image(fat.begin(), fat.end());
    // The names bind by position, so they must follow the field order of FatPlaces. The places are
    // taken before planting, while the image is still the plain fixture.
    const auto [bytesPerSector, freeOffset, usedOffset] = fatPlaces(image);
    ASSERT_NE(usedOffset, 0u);
    ASSERT_NE(freeOffset, 0u);
    plantFile(image, "png", usedOffset);
    plantFile(image, "png", freeOffset);
    auto offsetsFound = [&](std::int32_t mode) {
        app_.Settings().Set(SettingsInt::ScanFreeSpaceOnly, mode);
        auto volume = memoryVolume(image);
        volume->AnalyseBootSector();
        analyseThenSearch(*volume);
        std::set<std::int64_t> offsets;
        for (const std::uint64_t at : {usedOffset, freeOffset}) {
            // The file-system analysis may already have put the live file in the store at this
            // offset, so an object being there proves nothing; the confirmed flag shows that the
            // search recognised the header.
            const FoundObject* o = volume->store.FindByOffset(static_cast<std::int64_t>(at));
            if (o && o->Is(found_flags::kConfirmed)) offsets.insert(o->offset);
        }
        return offsets;
    };
    const auto u = static_cast<std::int64_t>(usedOffset), f = static_cast<std::int64_t>(freeOffset);
    EXPECT_EQ(offsetsFound(1), (std::set<std::int64_t>{f}));
    // The control run: with the mode off both headers are found, so the missing one above is due
    // to the skipped cluster and not to a header that cannot be recognised.
    EXPECT_EQ(offsetsFound(0), (std::set<std::int64_t>{u, f}));
}

TEST_F(SectorAnalysisTest, TheSearchOfAnAnalysedNtfsVolumeListsNoRecordTwice)
{
    for (const char* name : {"ntfs", "ntfs-4k"}) {
        SCOPED_TRACE(name);
        auto volume = openFixture(name);
        ASSERT_TRUE(volume);
        searchSettings(3, 65536);
        analyseThenSearch(*volume);
        // A record of several names (hard links) is listed once per name.
        std::map<std::tuple<std::int32_t, std::int32_t, std::string>, int> records;
        for (std::size_t i = 0; i < volume->store.Count(); ++i) {
            const FoundObject* o = volume->store.At(i);
            // Raw finds and objects with a negative id are left out. A record listed by the
            // analysis and added again by the search would have the same id, parent and name, and
            // so reach a count of 2.
            if (!o->Is(found_flags::kRawFind) && o->id >= 0) ++records[{o->id, o->parentId, o->name}];
        }
        // Without this, an analysis that listed nothing would pass, since the loop below would
        // have no counts to check.
        EXPECT_GT(records.size(), 20u);
        for (const auto& [key, count] : records)
            EXPECT_EQ(count, 1) << "record " << std::get<0>(key) << " " << std::get<2>(key);
    }
}

}  // namespace
}  // namespace recovery
