/*
 * Builds small FAT12, FAT16 and FAT32 images in memory, runs the FAT reader over them and checks
 * which objects it stores, how they are linked and which bytes it reads. A test first writes
 * directory entries and cluster chains into a FatImage, then passes it to analyse(), which puts a
 * new volume in volume_ and returns the reader bound to it. objects() and errors() then show what
 * the run left in the volume's store and the computer's log, and read() fetches file contents
 * through the reader. Stamped clusters hold their own number in each byte, so the data read tells
 * which clusters it came from.
 */
#include <gtest/gtest.h>

#include <map>

#include "recovery/engine/common/App.h"
#include "recovery/engine/fat/FileSystemFAT.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "tests/recovery/engine/FatImage.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using namespace testbytes;
using G = FatImage::Geometry;

// Member order matters: the registry scope exists before CApp is built, and computer_ takes a
// reference to app_, so app_ has to be declared above it. Destruction runs the other way round, so
// the fixture lets go of volume_ before the computer and the application go.
class FatReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The analysis depends on the running flag: with 0 it counts no files, which
        // AStoppedRunListsNothingMore uses. A test that wants objects therefore needs the 1 set
        // here.
        app_.SetMainWindow(window_);
        app_.Analysis().running = 1;
    }

    // The image as a volume, analysed by a FAT reader.
    std::shared_ptr<CFileSystem_FAT> analyse(const FatImage& image, std::int32_t* result = nullptr)
    {
        // A second call in one test replaces the volume, so readers and FoundObject pointers taken
        // from the previous one must not be used afterwards, unless the test holds that volume
        // itself.
        volume_ = CVolume::FromMemory(image.bytes);
        computer_.Adopt(*volume_);
        volume_->AnalyseBootSector();
        // Entries of the root get this id as their parentId: 2 on FAT32, 0 on FAT12 and FAT16. It
        // is set before Analyse() runs, and it is a fixed number, not the cluster where a FAT32
        // root really starts.
        volume_->store.SetRootFolderId(image.g_.kind == FatImage::Fat32 ? 2 : 0);
        auto reader = std::make_shared<CFileSystem_FAT>(*volume_);
        // The result goes out through an optional pointer, so that most tests can ignore it and
        // only the one for bad boot sectors looks at it.
        const std::int32_t r = reader->Analyse();
        if (result) *result = r;
        return reader;
    }

    // Name -> object of everything the analysis stored.
    std::map<std::string, const FoundObject*> objects()
    {
        std::map<std::string, const FoundObject*> out;
        for (std::size_t i = 0; i < volume_->store.Count(); ++i) {
            const FoundObject* o = volume_->store.At(i);
            // Two objects of the same name share one key and the later one wins. A test that must
            // notice duplicates has to count in the store instead. The pointers belong to the
            // store, not to the map.
            out[o->name] = o;
        }
        return out;
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> out;
        // The log belongs to computer_ and grows over all analyses of one test, so a test that
        // analyses more than once has to compare counts before and after.
        for (const auto& line : computer_.Log().Lines())
            if (line.find("CFileSystem_FAT") != std::string::npos || line.find("FAT Root") != std::string::npos)
                out.push_back(line);
        return out;
    }

    Bytes read(CFileSystem_FAT& reader, const FoundObject& object, std::uint64_t offset, std::uint32_t size)
    {
        // The buffer is rounded up to whole 512-byte sectors: 2500 becomes 3011 / 512 * 512 =
        // 2560. The 0xAA filling differs from the stamps the tests expect, so bytes counted as
        // read but never written show up. Cutting to FileRead's return value makes the length of
        // the result part of each comparison.
        Bytes buffer((size + 511) / 512 * 512, 0xAA);
        buffer.resize(reader.FileRead(object, buffer, offset, size));
        return buffer;
    }

    // Bytes where cluster c contributes `per` bytes of value c, in order.
    static Bytes stamps(std::initializer_list<std::uint32_t> clusters, std::size_t per)
    {
        Bytes out;
        // Only the low byte of the cluster number is kept, so clusters 256 apart look the same.
        for (std::uint32_t c : clusters) out.insert(out.end(), per, static_cast<std::uint8_t>(c));
        return out;
    }

    fwtest::ScopedRegistry registry_;
    CApp app_;
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    CLocalComputer computer_{app_};
    std::shared_ptr<CVolume> volume_;
};

TEST_F(FatReaderTest, EntriesOfTheRootAsTheyAreListedOrLeftOut)
{
    FatImage image(G{});
    std::size_t i = 0;
    // Each call takes the next root slot. The patches below name slots 1 and 3 by number, so an
    // entry inserted above them would make them hit the wrong one.
    auto next = [&] { return image.RootEntryAt(i++); };
    image.Entry(next(), "MYDISK     ", 0x08, 0, 0);          // volume label
    image.Entry(next(), "TEST    TXT", 0x20, 5, 10);
    image.bytes[image.RootEntryAt(1)] = 0xE5;                  // deleted, no long name
    // A first byte of 0x05 stands for a real 0xE5, which would otherwise mark the entry as
    // deleted. The literal is split because B and C are hex digits and would be drawn into the \x
    // escape.
    image.Entry(next(), "\x05" "BC     TXT", 0x20, 6, 10);     // live, first byte 0xE5
    image.Entry(next(), "LOWeR   TXT", 0x20, 7, 1);
    image.bytes[image.RootEntryAt(3) + 3] = 'e';                // a lowercase letter
    image.Entry(next(), "A+B     TXT", 0x20, 8, 1);
    // The tenths field of a FAT creation time runs from 0 to 199, so 200 is the first value out of
    // range and the entry is left out.
    image.Entry(next(), "TENTHS  TXT", 0x20, 9, 1, 200);
    image.Entry(next(), "HIGHBIT TXT", 0x60, 10, 1);
    image.Entry(next(), "EMPTY   TXT", 0x20, 0, 0);             // zero length: no cluster, listed all the same
    image.Entry(next(), "SPACED  A B", 0x20, 11, 1);            // blanks after the first position
    // This skips slot 9 and leaves it zeroed. The reader does not stop there: AFTER.END in slot 10
    // is expected in the list.
    i++;                                                        // an end marker...
    image.Entry(next(), "AFTER   END", 0x20, 12, 1);            // ...and an entry after it

    const auto reader = analyse(image);
    const auto found = objects();
    std::vector<std::string> names;
    // The root object, with id 0 here, and the volume item are stored as well and have to be
    // filtered out. The map sorts by unsigned bytes, which puts '_' (0x5F) after the capitals and
    // 0xC3 last.
    for (const auto& [name, o] : found)
        if (o->id != 0 && !o->Is(found_flags::kVolumeItem)) names.push_back(name);
    // Five of the ten entries remain. The label, the lowercase letter, the plus sign, the tenths
    // value and attribute 0x60 each keep one out. Byte 0xE5 is U+00D5 in code page 850, hence C3
    // 95 in UTF-8, and the lost first character of a deleted name becomes an underscore.
    EXPECT_EQ(names, (std::vector<std::string>{"AFTER.END", "EMPTY.TXT", "SPACED.A", "_EST.TXT", "\xC3\x95" "BC.TXT"}));
    const FoundObject* empty = found.at("EMPTY.TXT");
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->parentId, 0);
    // An object normally takes its first cluster as its id. An empty file has none, so its id
    // comes from above the 28-bit range of FAT32 clusters and cannot collide with one.
    EXPECT_GT(empty->id, 0x0FFFFFFF);  // above every cluster number
    const FoundObject* deleted = found.at("_EST.TXT");
    EXPECT_EQ(deleted->flags, found_flags::kDeleted | found_flags::kOwnedName);
    EXPECT_EQ(deleted->id, 5);
    EXPECT_EQ(deleted->parentId, 0);
    EXPECT_EQ(deleted->firstCluster, 5);
    EXPECT_EQ(deleted->offset, static_cast<std::int64_t>(image.ClusterAt(5)));
    EXPECT_EQ(deleted->size, 10);
    EXPECT_EQ(deleted->attributes, 0x20);
    // 2024-03-05 12:00:00 as it stands (no zone): 1709640000 s after 1970.
    EXPECT_EQ(deleted->modified, 116444736000000000ULL + 1709640000ULL * 10'000'000ULL);
    // FAT keeps only a date for the last access, so this is midnight of the same day, 43200
    // seconds before the modified time.
    EXPECT_EQ(deleted->accessed, 116444736000000000ULL + 1709596800ULL * 10'000'000ULL);
    EXPECT_FALSE(found.at("\xC3\x95" "BC.TXT")->Is(found_flags::kDeleted));
    EXPECT_EQ(volume_->filesByFileSystem, 5);
    EXPECT_TRUE(errors().empty());
}

TEST_F(FatReaderTest, LongNamesAreCollectedBackwardsLiveOrDeleted)
{
    FatImage image(G{});
    // 31 characters in three entries; the one just before the short entry
    // holds the first characters.
    image.LongName(image.RootEntryAt(0), 0x43, "t.txt");
    // A long-name entry holds 13 characters, so the name splits into 13 + 13 + 5 = 31. The parts
    // lie in falling order before the short entry: 0x43 is part 3 with the 0x40 bit that marks the
    // last part, followed by 2 and 1.
    image.LongName(image.RootEntryAt(1), 0x02, "ame spread ou");
    image.LongName(image.RootEntryAt(2), 0x01, "A long file n");
    image.Entry(image.RootEntryAt(3), "ALONGF~1TXT", 0x20, 5, 3);
    // A deleted one is read the same way.
    image.LongName(image.RootEntryAt(4), 0xE5, "gone away.txt");
    // Deletion overwrites the sequence number of the long part with 0xE5 too, so only its place
    // directly before the short entry still ties the two together.
    image.Entry(image.RootEntryAt(5), "GONEAW~1TXT", 0x20, 6, 3);
    image.bytes[image.RootEntryAt(5)] = 0xE5;
    // A part numbered out of order is no run's first: the short name stands.
    image.LongName(image.RootEntryAt(6), 0x17, "odd order");
    image.Entry(image.RootEntryAt(7), "ODDORD~1   ", 0x20, 7, 3);

    analyse(image);
    const auto found = objects();
    ASSERT_TRUE(found.count("A long file name spread out.txt"));
    EXPECT_EQ(found.at("A long file name spread out.txt")->id, 5);
    ASSERT_TRUE(found.count("gone away.txt"));
    EXPECT_TRUE(found.at("gone away.txt")->Is(found_flags::kDeleted));
    // The short name has a blank extension, so it is shown without a dot.
    EXPECT_TRUE(found.count("ODDORD~1"));
    // Three files and the volume item: the long-name parts are no objects.
    EXPECT_EQ(volume_->filesByFileSystem, 3);
}

TEST_F(FatReaderTest, FoldersFollowTheirChainsOnce)
{
    FatImage image(G{});
    image.Entry(image.RootEntryAt(0), "BIG        ", 0x10, 10, 0);
    // Four clusters out of order; the last entry lies in the last cluster.
    image.Chain({10, 20, 11, 30});
    // The dot entries point back to the folder itself and to its parent. They must neither be
    // stored nor followed, as the last two checks confirm.
    image.Entry(image.ClusterAt(10), ".          ", 0x10, 10, 0);
    image.Entry(image.ClusterAt(10) + 32, "..         ", 0x10, 0, 0);
    // Offset 480 is the last of the sixteen 32-byte slots in a 512-byte cluster. The entry is
    // found only if the walk takes all four clusters in chain order and reads each to its end.
    image.Entry(image.ClusterAt(30) + 480, "LAST    TXT", 0x20, 40, 1);
    image.Entry(image.ClusterAt(11), "SUB        ", 0x10, 50, 0);
    // A looping chain: 50 -> 51 -> 50.
    image.SetFat(50, 51);
    image.SetFat(51, 50);
    // INLOOP.TXT lies in the second cluster of the loop. The walk has to reach 51, then stop when
    // the chain leads back to 50.
    image.Entry(image.ClusterAt(51), "INLOOP  TXT", 0x20, 60, 1);
    // The same folder named twice is walked once.
    image.Entry(image.RootEntryAt(1), "BIGAGAIN   ", 0x10, 10, 0);
    // A folder entry naming its own folder is listed there, without contents of its own.
    image.Entry(image.ClusterAt(20), "SELF       ", 0x10, 10, 0);

    analyse(image);
    const auto found = objects();
    ASSERT_TRUE(found.count("LAST.TXT"));
    EXPECT_EQ(found.at("LAST.TXT")->parentId, 10);
    EXPECT_EQ(found.at("SUB")->parentId, 10);
    ASSERT_TRUE(found.count("INLOOP.TXT"));
    // The parent is the folder's first cluster, 50, although the entry itself lies in cluster 51.
    EXPECT_EQ(found.at("INLOOP.TXT")->parentId, 50);
    EXPECT_EQ(found.at("SELF")->parentId, 10);
    // Cluster 10 is already the id of BIG. A further entry naming it gets another id, since
    // sharing it would make SELF its own parent and give BIG's contents two owners.
    EXPECT_NE(found.at("SELF")->id, 10);
    EXPECT_NE(found.at("BIGAGAIN")->id, 10);
    std::size_t lastCount = 0;
    // Counted in the store, because objects() would fold a second LAST.TXT into the same key.
    for (std::size_t i = 0; i < volume_->store.Count(); ++i) lastCount += volume_->store.At(i)->name == "LAST.TXT";
    EXPECT_EQ(lastCount, 1u);
    EXPECT_FALSE(found.count("."));
    EXPECT_FALSE(found.count(".."));
}

// DIR1/SUB holds FILE.TXT and LOOP, an entry naming DIR1 again; SELF holds
// an entry naming SELF.
TEST_F(FatReaderTest, AFolderNamedAgainGivesItsContentsNoSecondPlaceAndEachFileIsWrittenOnce)
{
    FatImage image(G{});
    image.Entry(image.RootEntryAt(0), "DIR1       ", 0x10, 10, 0);
    image.Entry(image.RootEntryAt(1), "SELF       ", 0x10, 20, 0);
    image.Chain({10});
    image.Chain({11});
    image.Chain({20});
    image.Chain({30});
    image.Entry(image.ClusterAt(10), "SUB        ", 0x10, 11, 0);
    image.Entry(image.ClusterAt(11), "FILE    TXT", 0x20, 30, 5);
    image.Entry(image.ClusterAt(11) + 32, "LOOP       ", 0x10, 10, 0);
    image.Entry(image.ClusterAt(20), "SELFREF    ", 0x10, 20, 0);
    image.Stamp(30);
    analyse(image);

    const auto found = objects();
    for (const char* name : {"DIR1", "SUB", "FILE.TXT", "LOOP", "SELF", "SELFREF"}) ASSERT_TRUE(found.count(name)) << name;
    // Paths are built by climbing parent ids: FILE.TXT has parent 11 (SUB), SUB has 10 (DIR1),
    // DIR1 has the root. LOOP names cluster 10 but keeps an id of its own, so the climb cannot run
    // in a circle.
    EXPECT_EQ(volume_->GetObjectPath(*found.at("FILE.TXT")), "DIR1/SUB/");
    EXPECT_EQ(volume_->GetObjectPath(*found.at("LOOP")), "DIR1/SUB/");
    EXPECT_EQ(volume_->GetObjectPath(*found.at("SELFREF")), "SELF/");
    std::vector<FoundObject*> inLoop, inSelfRef;
    volume_->store.GetChildren(found.at("LOOP")->id, inLoop);
    volume_->store.GetChildren(found.at("SELFREF")->id, inSelfRef);
    EXPECT_TRUE(inLoop.empty());
    EXPECT_TRUE(inSelfRef.empty());
    // Only FILE.TXT counts here; the five folder entries do not.
    EXPECT_EQ(volume_->filesByFileSystem, 1);

    // Recovered as the view lists the root's rows, a file that comes twice is written once.
    fwtest::TempDir out;
    app_.Settings().SetText(SettingsText::DestinationFolder, out.path().string());
    app_.Settings().Set(SettingsInt::KeepFolderStructure, 1);
    std::vector<FoundObject*> items;
    // FILE.TXT comes first and again after DIR1, and its folders are listed beside it, so recovery
    // meets the same file both directly and through its parents.
    for (const char* name : {"FILE.TXT", "LOOP", "SUB", "DIR1", "FILE.TXT", "SELFREF", "SELF"})
        items.push_back(const_cast<FoundObject*>(found.at(name)));
    computer_.SetCurrentVolume(volume_);
    computer_.Recovery().SetItems(items);
    ASSERT_TRUE(computer_.Recovery().StartRecovery(true));
    // Recovery goes on after StartRecovery returns, so the output folder may be examined only
    // after this wait.
    computer_.Recovery().Wait();
    // Cluster 30 is stamped with its own number, 0x1E, and the entry gives the file 5 bytes.
    EXPECT_EQ(fwtest::readFile(out / "DIR1/SUB/FILE.TXT"), std::string(5, '\x1e'));
    EXPECT_FALSE(fs::exists(out / "DIR1/SUB/FILE (2).TXT"));
    EXPECT_TRUE(fs::is_directory(out / "DIR1/SUB/LOOP"));
    EXPECT_TRUE(fs::is_empty(out / "DIR1/SUB/LOOP"));
    EXPECT_TRUE(fs::is_directory(out / "SELF/SELFREF"));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
}

TEST_F(FatReaderTest, FilesAreReadAsTheirClustersLie)
{
    G g;
    g.sectorsPerCluster = 2;  // 1024-byte clusters
    FatImage image(g);
    for (std::uint32_t c = 2; c < 80; ++c) image.Stamp(c);
    // Live and fragmented: 20 -> 22 -> 21.
    image.Chain({20, 22, 21});
    image.Entry(image.RootEntryAt(0), "FRAG    BIN", 0x20, 20, 2500);
    // Deleted, first cluster free: 31 and 33 are free, 32 is another file's.
    image.Chain({32});
    image.Entry(image.RootEntryAt(1), "LIVE    BIN", 0x20, 32, 1024);
    // The entry starts at cluster 31 and needs two clusters of 1024 bytes. Cluster 32 is in use by
    // LIVE.BIN, so the reader passes over it and takes 33.
    image.Entry(image.RootEntryAt(2), "_ELETED BIN", 0x20, 31, 2048);
    image.bytes[image.RootEntryAt(2)] = 0xE5;
    // Deleted, first cluster taken again: read as it lies.
    image.Chain({40, 45});
    // Cluster 40 is in use again, so its chain is taken to belong to another file. The reader
    // ignores the link to 45 and takes 40 and 41 as neighbours.
    image.Entry(image.RootEntryAt(3), "REUSED  BIN", 0x20, 40, 2048);
    image.bytes[image.RootEntryAt(3)] = 0xE5;
    // A live chain that ends early, and one pointing outside the volume.
    image.Chain({50});
    image.Entry(image.RootEntryAt(4), "SHORT   BIN", 0x20, 50, 4096);
    // In FAT16 0xFFF0 is below the bad-cluster and end-of-chain marks, so it counts as a link, but
    // to a cluster this volume does not have. Reading stops after cluster 60.
    image.SetFat(60, 0xFFF0);
    image.Entry(image.RootEntryAt(5), "OUTSIDE BIN", 0x20, 60, 4096);
    // Data clusters are numbered from 2, so a first cluster of 1 leads nowhere and the read
    // returns nothing.
    image.Entry(image.RootEntryAt(6), "ONE     BIN", 0x20, 1, 10);

    const auto reader = analyse(image);
    const auto found = objects();
    auto cut = [](Bytes b, std::size_t n) {
        b.resize(n);
        return b;
    };
    const FoundObject& frag = *found.at("FRAG.BIN");
    EXPECT_EQ(read(*reader, frag, 0, 2500), cut(stamps({20, 22, 21}, 1024), 2500));
    // A chunk from inside, crossing from the second cluster into the third.
    EXPECT_EQ(read(*reader, frag, 1536, 1024), concat({Bytes(512, 22), Bytes(512, 21)}));
    EXPECT_EQ(read(*reader, *found.at("_ELETED.BIN"), 0, 2048), stamps({31, 33}, 1024));
    EXPECT_EQ(read(*reader, *found.at("_EUSED.BIN"), 0, 2048), stamps({40, 41}, 1024));
    // What the chain holds, and no more.
    EXPECT_EQ(read(*reader, *found.at("SHORT.BIN"), 0, 4096), stamps({50}, 1024));
    EXPECT_EQ(read(*reader, *found.at("OUTSIDE.BIN"), 0, 4096), stamps({60}, 1024));
    EXPECT_TRUE(read(*reader, *found.at("ONE.BIN"), 0, 10).empty());
    EXPECT_FALSE(errors().empty());
    // A raw find is read from its offset, whatever the table says.
    FoundObject raw;
    raw.flags = found_flags::kRawFind | found_flags::kDeleted;
    raw.offset = static_cast<std::int64_t>(image.ClusterAt(20));
    // Bytes come straight from the offset: the second half of cluster 20, then cluster 21,
    // although the table links 20 to 22.
    EXPECT_EQ(read(*reader, raw, 512, 1024), concat({Bytes(512, 20), Bytes(512, 21)}));
    EXPECT_EQ(reader->FileRead(frag, {}, 0, 0), 0u);
    // The clusters in use: the table's non-zero entries, by cluster number.
    EXPECT_TRUE(volume_->clusterBitmap.GetBit(22));
    // The deleted file starts at cluster 31, but the bitmap follows the table alone, where that
    // cluster is free.
    EXPECT_FALSE(volume_->clusterBitmap.GetBit(31));
    EXPECT_EQ(volume_->bytesPerCluster, 1024u);
}

TEST_F(FatReaderTest, Fat12EntriesAndTheLastClustersCount)
{
    G g;
    g.kind = FatImage::Fat12;
    g.totalSectors = 2000;
    g.sectorsPerFat = 6;  // 2048 entries for 1983 clusters
    FatImage image(g);
    // 1983 clusters numbered from 2 end at 1984. A reader that took the count for the highest
    // number would lose this one, so the chain runs through both final clusters.
    const std::uint32_t last = 1984;  // the highest cluster
    for (std::uint32_t c : {3u, 4u, 5u, last - 1, last}) image.Stamp(c);
    // FAT12 packs two 12-bit entries into three bytes, so odd and even clusters are decoded
    // differently.
    image.Chain({5, 4, 3, last, last - 1});  // odd and even entries
    image.Entry(image.RootEntryAt(0), "FAT12   BIN", 0x20, 5, 5 * 512);

    const auto reader = analyse(image);
    const auto found = objects();
    EXPECT_EQ(read(*reader, *found.at("FAT12.BIN"), 0, 5 * 512), stamps({5, 4, 3, last & 0xFF, (last - 1) & 0xFF}, 512));
    EXPECT_EQ(reader->Layout()->clusterCount, last - 1);
    EXPECT_TRUE(volume_->clusterBitmap.GetBit(last));
    EXPECT_TRUE(volume_->clusterBitmap.GetBit(last - 1));
}

TEST_F(FatReaderTest, Fat32RootIsTwoWhereverItLies)
{
    G g;
    g.kind = FatImage::Fat32;
    g.totalSectors = 70000;
    g.sectorsPerFat = 600;
    g.rootCluster = 9;
    FatImage image(g);
    // A FAT32 entry stores the first cluster in two halves, here 1 and 0x0010. Reading the low
    // half alone would lead to cluster 16. The number is 65552 in decimal, which is why the image
    // needs so many sectors.
    image.Entry(image.RootEntryAt(0), "DIR        ", 0x10, 0x10010, 0);  // high half used
    image.Chain({0x10010});
    image.Entry(image.ClusterAt(0x10010), "INNER   TXT", 0x20, 12, 1);
    image.Chain({12});

    analyse(image);
    const auto found = objects();
    ASSERT_TRUE(found.count("DIR"));
    // The root really starts at cluster 9, yet its entries have 2 as their parent.
    EXPECT_EQ(found.at("DIR")->parentId, 2);
    EXPECT_EQ(found.at("DIR")->id, 0x10010);
    EXPECT_EQ(found.at("INNER.TXT")->parentId, 0x10010);
}

TEST_F(FatReaderTest, FourKibibyteSectorsArePositionedInBytes)
{
    G g;
    g.bytesPerSector = 4096;
    g.totalSectors = 1024;
    g.sectorsPerFat = 1;
    g.rootEntries = 128;
    FatImage image(g);
    for (std::uint32_t c = 2; c < 20; ++c) image.Stamp(c);
    image.Entry(image.RootEntryAt(0), "SUB        ", 0x10, 7, 0);
    image.Chain({7});
    // 5000 bytes need one full 4096-byte cluster and 904 bytes of a second. The chain jumps from 9
    // to 12, so a wrong sector size or a missed link shows in the data.
    image.Entry(image.ClusterAt(7) + 64, "DATA    BIN", 0x20, 9, 5000);
    image.Chain({9, 12});

    const auto reader = analyse(image);
    const auto found = objects();
    ASSERT_TRUE(found.count("DATA.BIN"));
    EXPECT_EQ(found.at("DATA.BIN")->offset, static_cast<std::int64_t>(image.ClusterAt(9)));
    EXPECT_EQ(read(*reader, *found.at("DATA.BIN"), 0, 5000), [&] {
        Bytes b = stamps({9, 12}, 4096);
        b.resize(5000);
        return b;
    }());
    EXPECT_EQ(volume_->bytesPerSector, 4096u);
    // Sector numbers stay in units of 512 bytes even though the volume's own sectors are 4096
    // bytes long.
    EXPECT_EQ(reader->ClusterToSector(9), image.ClusterAt(9) / 512);
}

TEST_F(FatReaderTest, UnusableBootSectorsGiveOneErrorAndNoObjects)
{
    struct Case {
        const char* what;
        std::size_t at;
        // A braced {3} makes one byte of value 3, not three bytes, so the single-byte fields of
        // the boot sector are patched without touching their neighbours.
        Bytes value;
    } cases[] = {
        {"256 bytes per sector", 11, le16(256)},
        {"3000 bytes per sector", 11, le16(3000)},
        {"3 sectors per cluster", 13, {3}},
        {"no sectors per cluster", 13, {0}},
        {"no table", 16, {0}},
        {"tables past the end", 22, le16(0xFFFF)},
        {"root past the end", 17, le16(0xFFF0)},
        {"no data area", 19, le16(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log keeps the errors of earlier cases, so each case checks for exactly one more.
        const std::size_t errorsBefore = errors().size();
        FatImage image(G{});
        image.Entry(image.RootEntryAt(0), "FILE    TXT", 0x20, 5, 1);
        put(image.bytes, c.at, c.value);
        // Starting from -1 shows that the 0 comes from Analyse() itself.
        std::int32_t result = -1;
        analyse(image, &result);
        EXPECT_EQ(result, 0);
        // Not even the root object or the volume item is stored when the boot sector is refused.
        EXPECT_EQ(volume_->store.Count(), 0u);
        EXPECT_EQ(errors().size(), errorsBefore + 1);
    }
}

TEST_F(FatReaderTest, AStoppedRunListsNothingMore)
{
    FatImage image(G{});
    image.Entry(image.RootEntryAt(0), "FILE    TXT", 0x20, 5, 1);
    // This overrides the 1 from SetUp and has to come before analyse(), which reads a volume that
    // otherwise would give one file.
    app_.Analysis().running = 0;
    analyse(image);
    EXPECT_EQ(volume_->filesByFileSystem, 0);
}

TEST_F(FatReaderTest, SearchFindsParseFolderClustersOnce)
{
    FatImage image(G{});
    image.Entry(image.RootEntryAt(0), "KNOWN      ", 0x10, 10, 0);
    image.Chain({10});
    image.Entry(image.ClusterAt(10), "INKNOWN TXT", 0x20, 11, 1);
    // A folder cluster no entry leads to any more.
    image.Entry(image.ClusterAt(20), "ORPHAN  TXT", 0x20, 21, 1);
    image.Entry(image.ClusterAt(20) + 32, "ORPHDIR    ", 0x10, 22, 0);

    const auto reader = analyse(image);
    // Taken after the analysis, so the difference below comes from the four scans alone. The first
    // adds ORPHAN.TXT and ORPHDIR; the repeat, the find at cluster 19 and the one at cluster 10
    // add nothing.
    const std::size_t before = volume_->store.Count();
    FoundObject find;
    find.typeId = 25;
    find.offset = static_cast<std::int64_t>(image.ClusterAt(20));
    reader->ScanFoundRecords(find);
    reader->ScanFoundRecords(find);
    find.offset = static_cast<std::int64_t>(image.ClusterAt(19));  // the next find reaches the same cluster
    reader->ScanFoundRecords(find);
    find.offset = static_cast<std::int64_t>(image.ClusterAt(10));  // what the analysis listed
    reader->ScanFoundRecords(find);
    EXPECT_EQ(volume_->store.Count(), before + 2);
    const auto found = objects();
    ASSERT_TRUE(found.count("ORPHAN.TXT"));
    // No stored folder stands for cluster 20, so what was found there hangs under the root.
    EXPECT_EQ(found.at("ORPHAN.TXT")->parentId, 0);
    EXPECT_TRUE(found.at("ORPHDIR")->IsFolder());
}

}  // namespace
}  // namespace recovery
