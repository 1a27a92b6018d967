// The NTFS reader on volumes built byte by byte: boot-sector sizes, the
// fixup, run lists, names, what is delivered, and damaged records.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "recovery/engine/common/App.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/filesystem/ParentLoops.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/image/SectorSource.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/NtfsImage.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

using testbytes::NtfsImage;
using testbytes::NtfsRecord;
using Bytes = std::vector<std::uint8_t>;

// A positive byte counts clusters and a negative one is a power of two in bytes. Sizes outside 512
// to 65536, or not a power of two, give 0.
TEST(NtfsRecordSize, FromTheSignedClustersPerRecordByte)
{
    // 0xF4 is -12, so 4096 bytes whatever the cluster size, while 2 with 512-byte clusters gives
    // 1024. 0xF8 means 256 bytes, too small; 0x80 is -128, far out of range; three clusters of 512
    // make 1536, no power of two.
    const struct {
        std::uint8_t byte;
        std::uint32_t cluster;
        std::size_t size;
    } cases[] = {
        {0xF6, 4096, 1024}, {0xF4, 512, 4096}, {1, 4096, 4096}, {2, 512, 1024},
        {0xF7, 4096, 512},  {0xF0, 4096, 65536}, {0xEF, 4096, 0},  // 2^17: too large
        {0xF8, 4096, 0},    {0x80, 4096, 0},     {0, 4096, 0},     {1, 256, 0}, {3, 512, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFileSystem_NTFS::RecordSizeFrom(static_cast<std::int8_t>(c.byte), c.cluster), c.size)
            << int{c.byte} << " " << c.cluster;
}

// A run list that breaks a rule ends at that point, and the runs decoded before it are kept.
TEST(NtfsRuns, MappingPairsDecodeBoundedByTheVolume)
{
    // The low half of a run's first byte counts its length bytes, the high half its offset bytes.
    // Offsets are signed and relative to the last data run: 0xF0 is -16, so 256 becomes 240. No
    // offset bytes means a hole. 0x1388 is 5000 clusters, allowed for a hole but not for data on a
    // volume of 1000.
    const struct {
        const char* what;
        Bytes pairs;
        std::vector<DataRun> runs;  // lcn, length, sparse, first, last VCN
    } cases[] = {
        {"two runs, the second backwards", {0x21, 4, 0x00, 0x01, 0x11, 2, 0xF0, 0}, {{256, 4, 0, 0, 3}, {240, 2, 0, 4, 5}}},
        {"a sparse run keeps the LCN", {0x11, 2, 10, 0x01, 5, 0x11, 1, 1, 0}, {{10, 2, 0, 0, 1}, {0, 5, 1, 2, 6}, {11, 1, 0, 7, 7}}},
        {"a 9-byte length field stops", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"a 9-byte offset field stops", {0x91, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
        {"a run past the volume stops", {0x11, 2, 10, 0x21, 1, 0xFF, 0x0F}, {{10, 2, 0, 0, 1}}},
        {"a hole longer than the volume is kept", {0x11, 2, 10, 0x02, 0x88, 0x13, 0x11, 1, 1}, {{10, 2, 0, 0, 1}, {0, 5000, 1, 2, 5001}, {11, 1, 0, 5002, 5002}}},
        {"data longer than the volume stops", {0x11, 2, 10, 0x22, 0x88, 0x13, 1, 0}, {{10, 2, 0, 0, 1}}},
        {"a negative LCN stops", {0x11, 2, 10, 0x11, 1, 0xF0}, {{10, 2, 0, 0, 1}}},
        {"a length of 0 stops", {0x11, 0, 10}, {}},
        {"a field past the end stops", {0x31, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        std::vector<DataRun> runs;
        // The first VCN is 0 and the volume has 1000 clusters, the bound that the cases too far
        // out run into.
        MftRecordReader::DecodeMappingPairs(c.pairs, 0, 1000, runs);
        // Must be an assertion that ends the test, because the loop below indexes both lists by
        // the decoded count.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            EXPECT_EQ(runs[i].length, c.runs[i].length);
            EXPECT_EQ(runs[i].sparse, c.runs[i].sparse);
            EXPECT_EQ(runs[i].firstVcn, c.runs[i].firstVcn);
            EXPECT_EQ(runs[i].lastVcn, c.runs[i].lastVcn);
        }
    }
    // VCNs that would overflow stop the list, and so does a hole past the last VCN whose bytes can be counted.
    std::vector<DataRun> runs;
    // Two clusters from INT64_MAX - 1 end at INT64_MAX, and the VCN after them can't be
    // represented.
    MftRecordReader::DecodeMappingPairs(Bytes{0x11, 2, 10}, INT64_MAX - 1, 1000, runs);
    EXPECT_TRUE(runs.empty());
    // The hole would cover VCNs 2 to 10. With a limit of 10 it is dropped, while the data run
    // before it stays.
    MftRecordReader::DecodeMappingPairs(Bytes{0x11, 2, 10, 0x01, 9}, 0, 1000, runs, 10);
    EXPECT_EQ(runs.size(), 1u);
}

// Placing a loop means choosing one of its folders and a new parent for it, which cuts the loop
// there. The parent must itself hang outside the unplaced loops, so placing one loop can make
// another placeable.
TEST(ParentLoopPlacement, EachLoopOnceUnderAFolderOutsideTheLoopsCountingThosePlacedBeforeIt)
{
    // Folder -> parent: five loops, and 42 below the loop 40/41.
    const ParentMap parents{{10, 11}, {11, 10}, {20, 21}, {21, 20}, {30, 31}, {31, 30}, {40, 41}, {41, 40},
                            {42, 40}, {50, 51}, {51, 50}, {60, 61}, {61, 60}, {70, 71}, {71, 70}};
    const std::vector<std::vector<std::int32_t>> loops{{10, 11}, {20, 21}, {30, 31}, {40, 41}, {50, 51}, {60, 61}, {70, 71}};
    // Maps a folder to the folders whose index names it.
    const std::unordered_map<std::int32_t, std::vector<std::int32_t>> namedBy{
        {10, {21}},     // named only from inside the next loop ...
        {20, {31}},     // ... and that one from inside the next ...
        {31, {5}},      // ... which the root names: the chain follows in one pass
        {50, {51}},     // named only from inside itself
        {60, {42}},     // named from below a loop nothing names
        {70, {21, 5}},  // the root names it too: it goes there at once
    };
    // The answers stand in the order of `loops`, not in the order of placement: 31 goes under 5
    // first, then 20 under 31, then 10 under 21. Loops with no usable namer get no value.
    const auto placed = PlaceLoops(parents, loops, namedBy);
    const std::vector<std::optional<LoopPlacement>> expected{
        LoopPlacement{10, 21}, LoopPlacement{20, 31}, LoopPlacement{31, 5}, std::nullopt,
        std::nullopt,          std::nullopt,          LoopPlacement{70, 5}};
    EXPECT_EQ(placed, expected);
    // ParentLoops finds each pair of folders once. Folder 42 only hangs below a loop and makes
    // none of its own.
    EXPECT_EQ(ParentLoops(parents).size(), loops.size());
}

// Runs the reader on an image in memory. analyse() fills volume_ and its store, objects() looks
// the results up by name, and read() fetches content through the reader that analyse() returned.
class NtfsReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.SetMainWindow(window_);
        // The analysis goes on while this is set; a test stops it by writing 0.
        app_.Analysis().running = 1;
    }

    // Each call replaces volume_, so objects taken from an earlier call belong to the earlier
    // volume. The interceptor sees the position and length of a read: returning nothing lets the
    // read go through, returning a SourceRead replaces its result.
    std::shared_ptr<CFileSystem_NTFS> analyse(const NtfsImage& image,
                                              MemorySectorSource::Interceptor interceptor = {})
    {
        volume_ = CVolume::FromMemory(image.bytes);
        if (interceptor) {
            auto source = std::make_shared<MemorySectorSource>(image.bytes);
            source->SetInterceptor(std::move(interceptor));
            // Swapped in before the boot sector is analysed, so that the analysis already reads
            // through the interceptor.
            volume_->SetSourceOpener(
                [source](int& error) {
                    error = 0;
                    return source;
                },
                "memory");
        }
        computer_.Adopt(*volume_);
        volume_->AnalyseBootSector();
        // Record 5 is the NTFS root folder, so objects whose parent is 5 lie at the top of the
        // tree.
        volume_->store.SetRootFolderId(5);
        auto reader = std::make_shared<CFileSystem_NTFS>(*volume_);
        reader->Analyse();
        return reader;
    }

    // Keyed by name alone: of two objects with the same name the later one in the store stays, so
    // tests give their files distinct names.
    std::map<std::string, const FoundObject*> objects()
    {
        std::map<std::string, const FoundObject*> out;
        for (std::size_t i = 0; i < volume_->store.Count(); ++i) out[volume_->store.At(i)->name] = volume_->store.At(i);
        return out;
    }

    Bytes read(CFileSystem_NTFS& reader, const FoundObject& object, std::uint64_t offset, std::uint32_t size)
    {
        // The buffer is a whole number of sectors, so a request for 100 bytes passes 512. The 0xAA
        // filling makes bytes that were counted but not written show up in a comparison.
        Bytes buffer((size + 511) / 512 * 512, 0xAA);
        // Cut to the count FileRead returns, so comparisons also check how much was delivered.
        buffer.resize(reader.FileRead(object, buffer, offset, size));
        return buffer;
    }

    fwtest::ScopedRegistry registry_;
    CApp app_;
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    CLocalComputer computer_{app_};
    std::shared_ptr<CVolume> volume_;
};

// In each loop one folder gets a new parent and the others keep theirs, so the tree below the cut
// stays as the records describe it.
TEST_F(NtfsReaderTest, FoldersWhoseParentsRunInALoopGoWhereAnIndexNamesThemElseUnderLostFolders)
{
    NtfsImage image;
    // Replaces the image's own root record, which has no index, with one that names Docs.
    image.setRecord(NtfsRecord(1024, 5, 3).fileName(5, u".").indexRoot({16}));
    image.setRecord(NtfsRecord(1024, 16, 3).fileName(5, u"Docs").indexRoot({17, 24}));
    // Deep's reference names Deeper, its own child; Docs's index holds it.
    image.setRecord(NtfsRecord(1024, 17, 3).fileName(18, u"Deep").indexRoot({18}));
    image.setRecord(NtfsRecord(1024, 18, 3).fileName(17, u"Deeper"));
    // Lies below the loop, not in it, so its path is right only if the loop was placed.
    image.setRecord(NtfsRecord(1024, 19).fileName(18, u"deep.txt"));
    // A loop no index names, and a folder that is its own parent.
    image.setRecord(NtfsRecord(1024, 20, 3).fileName(21, u"Ring A"));
    image.setRecord(NtfsRecord(1024, 21, 3).fileName(20, u"Ring B"));
    // A loop of one folder, treated like the longer ones.
    image.setRecord(NtfsRecord(1024, 22, 3).fileName(22, u"Self"));
    image.setRecord(NtfsRecord(1024, 23).fileName(22, u"in self.txt"));
    // A loop named only by a folder of another loop: it follows once that one is placed.
    image.setRecord(NtfsRecord(1024, 24, 3).fileName(25, u"Outer").indexRoot({26}));
    image.setRecord(NtfsRecord(1024, 25, 3).fileName(24, u"Outer twin"));
    image.setRecord(NtfsRecord(1024, 26, 3).fileName(27, u"Inner"));
    // Outer's index names Inner, but Outer is in a loop itself. Docs places Outer first, and then
    // Inner can go under it.
    image.setRecord(NtfsRecord(1024, 27, 3).fileName(26, u"Inner twin"));
    analyse(image);

    auto found = objects();
    const auto pathOf = [&](const std::string& name) { return volume_->GetObjectPath(*found.at(name)) + name; };
    EXPECT_EQ(pathOf("deep.txt"), "Docs/Deep/Deeper/deep.txt");
    EXPECT_EQ(pathOf("Inner twin"), "Docs/Outer/Inner/Inner twin");
    // Outer was moved to Docs; its twin still has the parent its own record names.
    EXPECT_EQ(found.at("Outer twin")->parentId, 24);
    // With no index to go by, Ring A goes under the lost folders and Ring B stays below it.
    EXPECT_EQ(found.at("Ring A")->parentId, found_ids::kParentOfLostFolders);
    EXPECT_EQ(found.at("Ring B")->parentId, 20);
    EXPECT_EQ(found.at("Self")->parentId, found_ids::kParentOfLostFolders);
    EXPECT_EQ(found.at("in self.txt")->parentId, 22);
    // The store made no lost folder of its own for any of them.
    for (const auto& [name, object] : found) EXPECT_FALSE(name.starts_with("lost_folder")) << name;
}

// Here the names sit in index records outside the file record. Such a name counts only if the
// bitmap marks its index record in use and the entry's sequence number matches the folder's
// record.
TEST_F(NtfsReaderTest, ALoopGoesUnderAFolderWhoseIndexRecordInUseNamesItsCurrentRecordUnlessStopped)
{
    // Clusters of the two index records. A 4096-byte index record covers eight clusters, so 300 to
    // 307 and 320 to 327 don't overlap.
    constexpr std::uint32_t kNamerIndex = 300, kEarlierIndex = 320;
    const struct {
        const char* what;
        std::uint8_t bitmap;        // of the namer's index allocation
        std::uint16_t entrySequence;  // in the namer's entry for Ring A (its record has 4)
        bool stopAtEarlierIndex;
        std::int32_t ringAParent;
    } cases[] = {
        {"an index record in use names it", 0x01, 4, false, 18},
        {"the bitmap marks the record free", 0x00, 4, false, found_ids::kParentOfLostFolders},
        {"the entry names an earlier use of the record", 0x01, 3, false, found_ids::kParentOfLostFolders},
        {"stopped while reading an earlier index", 0x01, 4, true, found_ids::kParentOfLostFolders},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A stopped case leaves this at 0, so it is set again for each case, whatever their order.
        app_.Analysis().running = 1;
        NtfsImage image;
        // The root names 16 and 18 but neither ring folder, so Namer's index is the only one that
        // can place the loop.
        image.setRecord(NtfsRecord(1024, 5, 3).fileName(5, u".").indexRoot({16, 18}));
        // 0x0140 is cluster 320, eight clusters long. Bitmap 0x01 marks the first index record in
        // use.
        image.setRecord(NtfsRecord(1024, 16, 3).fileName(5, u"Earlier").indexRoot({})
                            .indexAllocation({0x21, 8, 0x40, 0x01}, 4096, {0x01}));
        image.setIndexRecord(kEarlierIndex, {});
        // 0x012C is cluster 300. The bitmap comes from the case, so the same index record can be
        // in use or free.
        image.setRecord(NtfsRecord(1024, 18, 3).fileName(5, u"Namer").indexRoot({})
                            .indexAllocation({0x21, 8, 0x2C, 0x01}, 4096, {c.bitmap}));
        // A file reference has the record number in its low 48 bits and the sequence number above
        // them. The number is widened to 64 bits first, because a shift by 48 doesn't fit in an
        // int.
        image.setIndexRecord(kNamerIndex, {20 | std::uint64_t{c.entrySequence} << 48});
        // The record is in its fourth use, so an entry with sequence number 3 means a folder that
        // held the record before.
        image.setRecord(NtfsRecord(1024, 20, 3).sequence(4).fileName(21, u"Ring A"));
        image.setRecord(NtfsRecord(1024, 21, 3).fileName(20, u"Ring B"));
        MemorySectorSource::Interceptor stop;
        if (c.stopAtEarlierIndex)
            stop = [this](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
                // The read itself still succeeds, because nothing is returned in its place. Only
                // the stop is noticed, before Namer's index could be used.
                if (position == std::uint64_t{kEarlierIndex} * NtfsImage::kClusterBytes) app_.Analysis().running = 0;
                return std::nullopt;
            };
        analyse(image, stop);

        auto found = objects();
        ASSERT_TRUE(found.count("Ring A") && found.count("Ring B"));
        EXPECT_EQ(found.at("Ring A")->parentId, c.ringAParent);
        // Ring B keeps its parent in all cases, since only Ring A's link is cut.
        EXPECT_EQ(found.at("Ring B")->parentId, 20);
    }
}

// One volume covers several kinds of record, so that a mistake with one that disturbs its
// neighbours shows too.
TEST_F(NtfsReaderTest, ListsRecordsWithTheirNamesFlagsAndData)
{
    NtfsImage image;
    // Flags 3: in use and a folder. Records 17 and 19 name it as their parent.
    image.setRecord(NtfsRecord(1024, 16, 3).fileName(5, u"Folder"));
    // DOS name first, then Win32: the Win32 name wins; and the other way round.
    image.setRecord(NtfsRecord(1024, 17).fileName(16, u"LONGNA~1.TXT", 2, 10).fileName(16, u"Long name.txt", 1, 10)
                        .resident(0x80, Bytes{'h', 'e', 'l', 'l', 'o'}));
    image.setRecord(NtfsRecord(1024, 18).fileName(5, u"Second name.txt", 1).fileName(5, u"SECOND~1.TXT", 2));
    // Deleted, fragmented: clusters 100, 101 then 90 (the gap held elsewhere); a bigger $DATA size wins.
    image.setRecord(NtfsRecord(1024, 19, 0).fileName(16, u"Gone.bin", 1, 100)
                        .nonResident(0x80, 1300, {0x21, 2, 100, 0, 0x11, 1, 0xF6, 0}));
    image.fillCluster(100, 'a');
    image.fillCluster(101, 'b');
    image.fillCluster(90, 'c');
    // A deleted folder; a record naming no parent; a sparse file.
    image.setRecord(NtfsRecord(1024, 20, 2).fileName(5, u"Old folder"));
    image.setRecord(NtfsRecord(1024, 21).fileName(0, u"Orphan"));
    image.setRecord(NtfsRecord(1024, 22).fileName(5, u"Sparse", 1).nonResident(0x80, 1536, {0x11, 1, 100, 0x01, 1, 0x11, 1, 1, 0}));
    auto reader = analyse(image);

    ASSERT_NE(reader->Mft(), nullptr);
    // 64 clusters of 512 bytes hold 32 records of 1024.
    EXPECT_EQ(reader->RecordCount(), NtfsImage::kRecords);
    EXPECT_EQ(reader->RecordSize(), 1024u);
    EXPECT_TRUE(volume_->clusterBitmap.GetBit(NtfsImage::kMftCluster));
    // The image's $Bitmap marks only clusters 0 to 79, so cluster 100, where Gone.bin starts, is
    // free.
    EXPECT_FALSE(volume_->clusterBitmap.GetBit(100));
    auto found = objects();
    // The root folder is the top of the tree and not an object in it.
    EXPECT_FALSE(found.count("."));
    // Parent 0 is the $MFT's own record, which can't hold files.
    EXPECT_FALSE(found.count("Orphan"));
    EXPECT_TRUE(found.count("$MFT"));
    ASSERT_TRUE(found.count("Long name.txt"));
    ASSERT_TRUE(found.count("Second name.txt"));
    const FoundObject& folder = *found.at("Folder");
    // The low two bits are the folder and deleted flags; other flags are left out of the
    // comparison.
    EXPECT_EQ(folder.flags & 0x3, found_flags::kFolder);
    EXPECT_EQ(found.at("Old folder")->flags & 0x3, found_flags::kFolder | found_flags::kDeleted);

    const FoundObject& small = *found.at("Long name.txt");
    EXPECT_EQ(small.id, 17);
    EXPECT_EQ(small.parentId, 16);
    EXPECT_EQ(read(*reader, small, 0, 100), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // Reads stop at the file's end: 100 bytes from offset 3 of "hello" give two, and from offset 5
    // none.
    EXPECT_EQ(read(*reader, small, 3, 100), (Bytes{'l', 'o'}));
    EXPECT_TRUE(read(*reader, small, 5, 100).empty());

    const FoundObject& gone = *found.at("Gone.bin");
    EXPECT_EQ(gone.flags & 0x3, found_flags::kDeleted);
    // The size comes from the $DATA attribute; $FILE_NAME said 100.
    EXPECT_EQ(gone.size, 1300);
    EXPECT_EQ(gone.firstCluster, 100);
    // A byte offset in the volume: cluster 100 times 512.
    EXPECT_EQ(gone.offset, 100 * 512);
    Bytes expected(512, 'a');
    expected.insert(expected.end(), 512, 'b');
    // 1300 bytes are two whole clusters and 276 bytes of the third, which is cluster 90 because
    // 0xF6 moves back by 10.
    expected.insert(expected.end(), 276, 'c');
    EXPECT_EQ(read(*reader, gone, 0, 1300), expected);
    // Bytes 1000 to 1023 come from cluster 101 and the rest from cluster 90, so the read crosses
    // from one run to the next.
    EXPECT_EQ(read(*reader, gone, 1000, 100), Bytes(expected.begin() + 1000, expected.begin() + 1100));
    // Part of a cluster, whole ones, then part of the next run's.
    EXPECT_EQ(read(*reader, gone, 300, 1000), Bytes(expected.begin() + 300, expected.end()));
    // Starts on a cluster boundary: the whole of cluster 101, then 88 bytes of cluster 90.
    EXPECT_EQ(read(*reader, gone, 512, 600), Bytes(expected.begin() + 512, expected.begin() + 1112));

    Bytes sparse(512, 'a');
    // The hole reads as zeros. It doesn't move the position either: the run after it is one past
    // cluster 100, so it holds 'b'.
    sparse.insert(sparse.end(), 512, 0);
    sparse.insert(sparse.end(), 512, 'b');
    EXPECT_EQ(read(*reader, *found.at("Sparse"), 0, 1536), sparse);
}

// A bad spot in the $MFT must cost only the record it lies in, even where a larger read covers its
// neighbours too.
TEST_F(NtfsReaderTest, FilesBesideAnUnreadableRecordReadWhole)
{
    NtfsImage image;
    image.setRecord(NtfsRecord(1024, 16).fileName(5, u"Before.txt").resident(0x80, Bytes{'b', 'e'}));
    image.setRecord(NtfsRecord(1024, 20).fileName(5, u"After.txt").resident(0x80, Bytes{'a', 'f', 't'}));
    image.setRecord(NtfsRecord(1024, 21).fileName(5, u"Data.bin").nonResident(0x80, 700, {0x11, 2, 100, 0}));
    image.fillCluster(100, 'd');
    image.fillCluster(101, 'e');
    // Record 18 starts at 8192 + 18 * 1024 = byte 26624, between the records of the files that
    // must survive.
    const std::uint64_t bad = NtfsImage::RecordOffset(18);
    auto reader = analyse(image, [&](std::uint64_t position, std::size_t length) -> std::optional<SourceRead> {
        // Fails a read that covers this byte, however long it is, so a read of several records
        // fails as a whole.
        if (position <= bad && bad < position + length) return SourceRead{0, EIO};
        return std::nullopt;
    });
    auto found = objects();
    ASSERT_TRUE(found.count("Before.txt") && found.count("After.txt") && found.count("Data.bin"));
    // Each in turn and again, as recovery and a preview read them.
    for (int pass = 0; pass < 2; ++pass) {
        // After.txt comes first and Before.txt second, so the reads pass the bad record in both
        // directions.
        EXPECT_EQ(read(*reader, *found.at("After.txt"), 0, 10), (Bytes{'a', 'f', 't'}));
        EXPECT_EQ(read(*reader, *found.at("Before.txt"), 0, 10), (Bytes{'b', 'e'}));
        Bytes data(512, 'd');
        // 700 bytes are one full cluster and 188 bytes of the next.
        data.insert(data.end(), 188, 'e');
        EXPECT_EQ(read(*reader, *found.at("Data.bin"), 0, 700), data);
    }
}

// Each sector of a record ends in the sequence number on disk, and the true bytes are kept in the
// header. A sector with another number there was not written together with the rest.
TEST_F(NtfsReaderTest, FixupRestoresBothSectorEndsAndRejectsTornRecords)
{
    NtfsImage image;
    NtfsRecord record(1024, 16);
    // The $FILE_NAME attribute takes 112 bytes, so this value runs from byte 192 to 991 and covers
    // the replaced word at 510.
    record.fileName(5, u"Ends.txt").resident(0x80, Bytes(800, 'x'));
    image.setRecord(record);
    NtfsRecord torn(1024, 17);
    torn.fileName(5, u"Torn.txt");
    // The damage must come after the fixup, so the bytes are copied by hand: setRecord() would
    // apply a fresh, valid fixup.
    auto disk = torn.onDisk();
    disk[1022] = 0x99;  // the second sector was never written
    std::memcpy(image.bytes.data() + NtfsImage::RecordOffset(17), disk.data(), disk.size());
    auto reader = analyse(image);
    auto found = objects();
    EXPECT_FALSE(found.count("Torn.txt"));
    ASSERT_TRUE(found.count("Ends.txt"));
    // The value spans the first sector end: its bytes are the original ones.
    EXPECT_EQ(read(*reader, *found.at("Ends.txt"), 0, 800), Bytes(800, 'x'));
}

// The base record has no name of its own and half of the clusters. The reader must follow its
// attribute list to record 17 for the rest.
TEST_F(NtfsReaderTest, ExtensionRecordsAddTheirRunsAndNamesButAreNotListed)
{
    NtfsImage image;
    // Attribute list: $FILE_NAME in record 17, $DATA VCN 0 here, $DATA VCN 2 in
    // record 17, and an entry naming this record itself.
    auto entry = [](std::uint32_t type, std::uint64_t vcn, std::uint32_t record) {
        // An entry of 32 bytes: type, length at 4, first VCN at 8, and the record that holds the
        // attribute at 16.
        Bytes e(32, 0);
        std::memcpy(e.data(), &type, 4);
        e[4] = 32;
        std::memcpy(e.data() + 8, &vcn, 8);
        std::memcpy(e.data() + 16, &record, 4);
        return e;
    };
    Bytes list;
    for (const auto& e : {entry(0x30, 0, 17), entry(0x80, 0, 16), entry(0x80, 2, 17), entry(0x80, 2, 16)})
        list.insert(list.end(), e.begin(), e.end());
    // The size of the whole stream, 2048, stands in this first piece, though its run covers only
    // VCNs 0 and 1.
    image.setRecord(NtfsRecord(1024, 16).resident(0x20, list).nonResident(0x80, 2048, {0x21, 2, 200, 0, 0}));
    image.setRecord(NtfsRecord(1024, 17).base(16).fileName(5, u"Split.bin", 1)
                        .nonResident(0x80, 0, {0x21, 2, 150, 0, 0}, 2));
    // Each cluster is filled with its own number, so a byte read back tells which cluster it came
    // from.
    for (std::uint32_t c : {200u, 201u, 150u, 151u}) image.fillCluster(c, static_cast<std::uint8_t>(c));
    auto reader = analyse(image);
    auto found = objects();
    ASSERT_TRUE(found.count("Split.bin"));
    const FoundObject& split = *found.at("Split.bin");
    EXPECT_EQ(split.id, 16);
    EXPECT_EQ(split.size, 2048);
    // The two system files and Split.bin: record 17 adds no object of its own.
    EXPECT_EQ(volume_->store.Count(), found.count("$MFT") + found.count("$Bitmap") + 1u);
    const Bytes data = read(*reader, split, 0, 2048);
    ASSERT_EQ(data.size(), 2048u);
    EXPECT_EQ(data[0], 200);
    EXPECT_EQ(data[600], 201);
    // Byte 1100 lies in VCN 2, the first cluster of the extension's run.
    EXPECT_EQ(data[1100], 150);
    EXPECT_EQ(data[2047], 151);
}

TEST_F(NtfsReaderTest, AnAttributeListCostsWhatItsRecordHoldsNotWhatItClaims)
{
    // Record 16 claims eight attribute lists over the same 32 KiB, each of a
    // thousand entries naming record 17 (another file's extension); the one
    // real extension, record 18, comes first. Then a list whose clusters
    // start sparse: zeros name nothing.
    auto entry = [](std::uint32_t type, std::uint32_t record) {
        Bytes e(32, 0);
        std::memcpy(e.data(), &type, 4);
        e[4] = 32;
        std::memcpy(e.data() + 16, &record, 4);
        return e;
    };
    constexpr std::uint32_t kListCluster = 100, kListClusters = 64;
    for (const bool sparseFirst : {false, true}) {
        SCOPED_TRACE(sparseFirst ? "the list starts sparse" : "the list is on disk");
        NtfsImage image;
        // The real extension stands first, so it is found even if the reader gives up later in the
        // list.
        Bytes list = entry(0x80, 18);
        // Fills all 64 clusters, 32768 bytes or 1024 entries of 32 bytes. The types alternate, so
        // entries can't be skipped merely for repeating the one before.
        while (list.size() < kListClusters * NtfsImage::kClusterBytes) {
            const Bytes other = entry(list.size() % 64 == 0 ? 0x30 : 0x80, 17);
            list.insert(list.end(), other.begin(), other.end());
        }
        std::memcpy(image.bytes.data() + std::size_t{kListCluster} * NtfsImage::kClusterBytes, list.data(), list.size());
        NtfsRecord base(1024, 16);
        base.fileName(5, u"Claims.bin");
        const std::vector<std::uint8_t> onDisk{0x11, kListClusters, kListCluster};
        const std::vector<std::uint8_t> afterHole{0x01, 8, 0x11, kListClusters, kListCluster};
        // Eight equal attributes of 72 bytes still fit in the record. The sparse variant has one,
        // whose size also counts the 4096 bytes of its hole.
        for (int i = 0; i < (sparseFirst ? 1 : 8); ++i)
            base.nonResident(0x20, list.size() + (sparseFirst ? 8 * NtfsImage::kClusterBytes : 0),
                             sparseFirst ? afterHole : onDisk);
        image.setRecord(base);
        // Its base is record 20, so its runs must not be added to record 16, whatever the list
        // says.
        image.setRecord(NtfsRecord(1024, 17).base(20).nonResident(0x80, 0, {0x21, 2, 150, 0}, 0));
        image.setRecord(NtfsRecord(1024, 18).base(16).nonResident(0x80, 1024, {0x21, 2, 200, 0}, 0));
        image.fillCluster(200, 200);
        image.fillCluster(201, 201);
        std::size_t extensionReads = 0;
        auto reader = analyse(image, [&](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
            // Counts reads that start exactly at record 17. The sparse case expects none, so going
            // through the $MFT starts no read there, and the one read in the other case comes from
            // the lists.
            if (position == NtfsImage::RecordOffset(17)) ++extensionReads;
            return std::nullopt;
        });
        auto found = objects();
        ASSERT_TRUE(found.count("Claims.bin"));
        const FoundObject& file = *found.at("Claims.bin");
        if (sparseFirst) {
            EXPECT_EQ(extensionReads, 0u);
            // Without the list, record 18 isn't reached, and the base record has no $DATA of its
            // own.
            EXPECT_EQ(file.size, 0);
        } else {
            EXPECT_EQ(extensionReads, 1u);
            // The size comes from record 18, the only extension whose base is this record.
            EXPECT_EQ(file.size, 1024);
            const Bytes data = read(*reader, file, 0, 1024);
            ASSERT_EQ(data.size(), 1024u);
            EXPECT_EQ(data[0], 200);
            EXPECT_EQ(data[1023], 201);
        }
    }
}

// A find gives only a byte offset. Records inside the $MFT were listed by the analysis, and a
// place scanned before must not add its objects again.
TEST_F(NtfsReaderTest, SearchFindsAreParsedOnceAndNotInsideTheMft)
{
    NtfsImage image;
    image.setRecord(NtfsRecord(1024, 16, 0).fileName(5, u"Listed.txt"));
    // A deleted folder's and a deleted file's records outside the $MFT.
    const auto folder = NtfsRecord(1024, 40, 2).fileName(5, u"Lost folder").onDisk();
    const auto file = NtfsRecord(1024, 41, 0).fileName(5, u"Lost file").onDisk();
    // Copied by hand to free clusters: setRecord() would place these by their number, not at
    // cluster 300. The two records lie back to back.
    std::memcpy(image.bytes.data() + 300 * 512, folder.data(), folder.size());
    std::memcpy(image.bytes.data() + 302 * 512, file.data(), file.size());
    // Numbers past 2^31 would read as the store's synthetic identifiers.
    const auto negative = NtfsRecord(1024, 0xFFFFFFF4u, 0).fileName(0xFFFFFFEEu, u"Negative").onDisk();
    std::memcpy(image.bytes.data() + 304 * 512, negative.data(), negative.size());
    auto reader = analyse(image);
    const std::size_t listed = volume_->store.Count();

    FoundObject find;
    // Inside the $MFT, at a record that is already listed, so the scan adds nothing.
    find.offset = NtfsImage::RecordOffset(16);
    reader->ScanFoundRecords(find);
    EXPECT_EQ(volume_->store.Count(), listed);
    find.offset = 300 * 512;
    reader->ScanFoundRecords(find);
    // The same place again: the count below stays at two more.
    reader->ScanFoundRecords(find);
    auto found = objects();
    // One find at cluster 300 gives both adjacent records, and the one with the negative number
    // isn't added.
    ASSERT_EQ(volume_->store.Count(), listed + 2);
    EXPECT_EQ(found.at("Lost folder")->flags & 0x3, found_flags::kDeleted | found_flags::kFolder);
    EXPECT_EQ(found.at("Lost file")->flags & 0x3, found_flags::kDeleted);
}

// Each broken record stays unlisted, and a volume whose $MFT can't be located yields an empty
// store.
TEST_F(NtfsReaderTest, DamagedRecordsAndVolumesEndWithoutHarm)
{
    {
        // An attribute longer than its record, and one of length 0.
        NtfsImage image;
        NtfsRecord longer(1024, 16);
        longer.fileName(5, u"Long attribute");
        std::uint32_t huge = 5000;
        // Offset 56 is the first attribute and its length is at 4. The attribute is the
        // $FILE_NAME, so the record loses its name and isn't listed.
        std::memcpy(longer.bytes().data() + 56 + 4, &huge, 4);
        image.setRecord(longer);
        NtfsRecord zero(1024, 17);
        zero.fileName(5, u"Zero").resident(0x80, Bytes(8, 1));
        // A walk that moves on by the attribute's length would stay here forever at 0, so the
        // reader has to stop instead.
        std::memset(zero.bytes().data() + 56 + 4, 0, 4);
        image.setRecord(zero);
        // A name longer than its value, a value offset past the attribute.
        NtfsRecord name(1024, 18);
        name.fileName(5, u"Short");
        // The name's length byte: 200 units would take 400 bytes, but the value has 76. The damage
        // precedes the fixup, so the record isn't turned down as torn.
        name.bytes()[56 + 24 + 64] = 200;
        image.setRecord(name);
        analyse(image);
        auto found = objects();
        EXPECT_FALSE(found.count("Long attribute"));
        EXPECT_FALSE(found.count("Zero"));
        EXPECT_FALSE(found.count("Short"));
    }
    {
        // Record size out of range, $MFT beyond the volume, a zero boot sector.
        for (auto damage : {+[](NtfsImage& i) { i.bytes[64] = 0xE0; }, +[](NtfsImage& i) { i.bytes[53] = 1; },
                            +[](NtfsImage& i) { i.bytes[13] = 3; }, +[](NtfsImage& i) { i.bytes[12] = 3; }}) {
            NtfsImage image;
            // In turn: a record size of 2^32 bytes, a $MFT cluster raised by 2^40, three sectors
            // per cluster, and 0x0300 = 768 bytes per sector. The last two are not powers of two.
            damage(image);
            auto reader = analyse(image);
            EXPECT_EQ(reader->Mft(), nullptr);
            EXPECT_EQ(volume_->store.Count(), 0u);
        }
    }
    {
        // A $MFT whose size claims more records than the volume holds.
        NtfsImage image;
        // A size of 2^40 bytes claims 2^30 records, while the run still has only 64 clusters.
        image.setRecord(NtfsRecord(1024, 0).fileName(5, u"$MFT").nonResident(0x80, 1ull << 40, {0x11, 64, 16}));
        auto reader = analyse(image);
        ASSERT_NE(reader->Mft(), nullptr);
        // The 256 KiB volume could hold 256 records at most, so the claimed size can't drive the
        // count or what is reserved for it.
        EXPECT_LE(reader->RecordCount(), NtfsImage::kClusters * 512 / 1024);
    }
}

}  // namespace
}  // namespace recovery
