// FAT and NTFS volumes whose own records cannot all be read: the copies the
// file systems keep stand in, a bad sector costs only what it holds, and
// every folder, file or record lost is named.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "recovery/engine/common/App.h"
#include "recovery/engine/fat/FileSystemFAT.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/image/SectorSource.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/FatImage.h"
#include "tests/recovery/engine/NtfsImage.h"
#include "tests/recovery/engine/NtfsToolImage.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

using namespace testbytes;
using G = FatImage::Geometry;
using Bytes = std::vector<std::uint8_t>;
using Range = std::pair<std::uint64_t, std::uint64_t>;  // bytes [from, to) of the volume

// Runs the real analysis over an image in memory in which chosen byte ranges cannot be read. A
// test builds its image, calls analyseFat or analyseNtfs with the bad ranges, then compares
// paths() with the files expected and lostNames() with the losses reported. Each analysis replaces
// volume_, so both helpers speak of the latest one.
class UnreadableMetadataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.SetMainWindow(window_);
        app_.Analysis().running = 1;
    }

    // A volume over the bytes whose reads fail with EIO where they touch a bad range.
    std::shared_ptr<CVolume> volumeOver(const Bytes& bytes, std::vector<Range> bad)
    {
        volume_ = CVolume::FromMemory(bytes);
        auto source = std::make_shared<MemorySectorSource>(bytes);
        // A request that touches a bad range fails whole, with no bytes delivered, even if most of
        // it is readable. Neighbouring data is therefore saved only when the reader asks again in
        // smaller pieces. Returning nullopt lets the read go through to the memory.
        source->SetInterceptor([bad = std::move(bad)](std::uint64_t position,
                                                      std::size_t length) -> std::optional<SourceRead> {
            // Both intervals are half-open, so touching ends do not overlap: with [1024, 1536)
            // bad, a read of 512 bytes at 512 succeeds, while one of 4096 bytes at 0 fails.
            for (const auto& [from, to] : bad)
                if (position < to && from < position + length) return SourceRead{0, EIO};
            return std::nullopt;
        });
        // Each opening hands out this same source, and the captured pointer keeps it alive after
        // this method returns. It must be set before the analysis starts, or the bad ranges would
        // not be seen.
        volume_->SetSourceOpener([source](int& error) { error = 0; return source; }, "memory");
        // Bad sectors are retried, and an empty sleep keeps the tests from waiting between the
        // attempts.
        volume_->SetRetrySleep([](auto) {});
        computer_.Adopt(*volume_);
        return volume_;
    }

    // The file-system analysis as the program runs it: boot sector, then the reader it names.
    template <class Reader>
    std::shared_ptr<Reader> analyse(const Bytes& bytes, std::vector<Range> bad)
    {
        volumeOver(bytes, std::move(bad));
        // The boot sector comes first because its result decides which file-system reader the next
        // step uses.
        volume_->AnalyseBootSector();
        volume_->AnalyseFileSystem();
        // Gives null when the analysis chose another kind of reader than the test asked for.
        return std::dynamic_pointer_cast<Reader>(volume_->FileSystem());
    }
    std::shared_ptr<CFileSystem_FAT> analyseFat(const FatImage& image, std::vector<Range> bad)
    {
        return analyse<CFileSystem_FAT>(image.bytes, std::move(bad));
    }
    std::shared_ptr<CFileSystem_NTFS> analyseNtfs(const Bytes& bytes, std::vector<Range> bad)
    {
        return analyse<CFileSystem_NTFS>(bytes, std::move(bad));
    }

    // Path -> object of every listed file and folder.
    std::map<std::string, const FoundObject*> paths()
    {
        // The pointers belong to the volume's store, so the map has to be taken anew after each
        // analysis. Two objects with the same path share one entry, and the later one wins.
        std::map<std::string, const FoundObject*> out;
        for (std::size_t i = 0; i < volume_->store.Count(); ++i) {
            const FoundObject* o = volume_->store.At(i);
            if (!o->Is(found_flags::kVolumeItem)) out[volume_->GetObjectPath(*o) + o->name] = o;
        }
        return out;
    }

    // The losses keep the order in which the volume lists them. Tests compare the complete list,
    // so a loss too many fails them as much as a missing one.
    std::vector<std::string> lostNames() const
    {
        std::vector<std::string> out;
        for (const auto& loss : volume_->metadataLosses.List()) out.push_back(loss.what);
        return out;
    }

    // Members are built in this order and destroyed in reverse: the registry is there before the
    // application, and the application outlives the computer, which is constructed from it.
    fwtest::ScopedRegistry registry_;
    CApp app_;
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    CLocalComputer computer_{app_};
    std::shared_ptr<CVolume> volume_;
};

// A long name lies in front of its short entry with its last part first. That part's order byte
// has 0x40 added to the number of parts: 0x42 opens a run of two and 0x01 must follow. If the
// opening entry is missing or a number is out of line, the short name is used. Deletion overwrites
// the order bytes with 0xE5, so there the position of the parts is all that is left to go by.
TEST(FatLongNames, ARunIsTakenOnlyWithItsFirstEntryAndEveryPartInOrder)
{
    const struct {
        const char* what;
        std::vector<std::pair<std::uint8_t, const char*>> parts;  // as they lie, the first entry first
        bool deleted;
        const char* name;
    } cases[] = {
        {"whole", {{0x42, "ame.txt"}, {0x01, "A long file n"}}, false, "A long file name.txt"},
        {"the first entry lost", {{0x01, "A long file n"}}, false, "ALONGF~1.TXT"},
        {"the first entry overwritten by zeros", {{0x00, ""}, {0x01, "A long file n"}}, false, "ALONGF~1.TXT"},
        {"parts out of order", {{0x41, "ame.txt"}, {0x02, "A long file n"}}, false, "ALONGF~1.TXT"},
        {"a part of another run between", {{0x42, "ame.txt"}, {0x03, "A long file n"}}, false, "ALONGF~1.TXT"},
        {"deleted: the numbers are gone", {{0xE5, "ame.txt"}, {0xE5, "A long file n"}}, true, "A long file name.txt"},
    };
    for (const auto& c : cases) {
        FatImage image(G{});
        std::size_t at = 0;
        for (const auto& [order, text] : c.parts) {
            image.LongName(image.RootEntryAt(at), order, text);
            // LongName has filled the entire entry, so all 32 bytes are cleared, not just the
            // order byte.
            if (order == 0) std::memset(image.bytes.data() + image.RootEntryAt(at), 0, 32);
            ++at;
        }
        // The short entry must directly follow the parts, at index `at`, which now equals their
        // number.
        image.Entry(image.RootEntryAt(at), "ALONGF~1TXT", 0x20, 5, 3);
        // Deletion marks the short entry the same way, in the first byte of its name.
        if (c.deleted) image.bytes[image.RootEntryAt(at)] = 0xE5;
        // The parts and the short entry, at + 1 entries of 32 bytes.
        const std::span<const std::uint8_t> root(image.bytes.data() + image.RootEntryAt(0), 32 * (at + 1));
        EXPECT_EQ(CFileSystem_FAT::GetEntryName(root, at), c.name) << c.what;
    }
}

TEST_F(UnreadableMetadataTest, AFat16RootSectorThatCannotBeReadCostsOnlyItsOwnEntriesAndIsNamed)
{
    FatImage image(G{});
    image.Entry(image.RootEntryAt(0), "KEPT    TXT", 0x20, 5, 10);
    // Sixteen 32-byte entries fill a 512-byte sector, so entries 0, 16 and 32 open the root's
    // first three sectors and only the middle one is made unreadable.
    image.Entry(image.RootEntryAt(16), "LOST    TXT", 0x20, 6, 10);   // the root's second sector
    image.Entry(image.RootEntryAt(32), "ALSOKEPTTXT", 0x20, 7, 10);
    const std::uint64_t bad = image.RootEntryAt(16);
    analyseFat(image, {{bad, bad + 512}});

    const auto found = paths();
    EXPECT_TRUE(found.count("/KEPT.TXT"));
    EXPECT_TRUE(found.count("/ALSOKEPT.TXT"));
    EXPECT_FALSE(found.count("/LOST.TXT"));
    // ASSERT, because the next check takes the first loss out of the list.
    ASSERT_EQ(lostNames(), std::vector<std::string>{"/"});
    // The reason gives the lost bytes with both ends included, hence 511 and not 512.
    EXPECT_NE(volume_->metadataLosses.List()[0].reason.find(std::to_string(bad) + "-" + std::to_string(bad + 511)),
              std::string::npos);
}

TEST_F(UnreadableMetadataTest, FolderClustersThatCannotBeReadAreNamedAndACutLongNameLeavesTheShortName)
{
    for (const auto kind : {FatImage::Fat16, FatImage::Fat32}) {
        SCOPED_TRACE(kind);
        G g;
        g.kind = kind;
        // FAT32 is recognised by at least 65525 clusters, so the volume has to be this large. 540
        // sectors of 128 four-byte entries give 69120 entries for it.
        if (kind == FatImage::Fat32) g.totalSectors = 70000, g.sectorsPerFat = 540;
        FatImage image(g);
        // DOCS spans clusters 10 and 11; a long name's first entry ends
        // cluster 10, its second part and short entry begin cluster 11.
        image.Entry(image.RootEntryAt(0), "DOCS       ", 0x10, 10, 0);
        // Links 10 to 11, so the folder can go on in cluster 11 although the contents of cluster
        // 10 are lost. The allocation table itself stays readable.
        image.Chain({10, 11});
        image.Entry(image.ClusterAt(10), "INFIRST TXT", 0x20, 20, 4);
        // 480 is 15 * 32, the last entry of the 512-byte cluster.
        image.LongName(image.ClusterAt(10) + 480, 0x42, "ame.txt");
        image.LongName(image.ClusterAt(11), 0x01, "A long file n");
        image.Entry(image.ClusterAt(11) + 32, "ALONGF~1TXT", 0x20, 21, 4);
        // Cluster 30, the root of FAT32 or a folder of FAT16, holds one file.
        image.Entry(image.RootEntryAt(1), "GONE       ", 0x10, 30, 0);
        // The end mark differs between FAT16 and FAT32, so the image supplies the right one.
        image.SetFat(30, image.EndOfChain());
        image.Entry(image.ClusterAt(30), "INGONE  TXT", 0x20, 22, 4);
        // Cluster 10 goes with the opening entry of the long name. What cluster 11 still holds
        // begins with part 1, a run without its start, so the file is listed as ALONGF~1.TXT.
        analyseFat(image, {{image.ClusterAt(10), image.ClusterAt(10) + 512}, {image.ClusterAt(30), image.ClusterAt(31)}});

        const auto found = paths();
        EXPECT_FALSE(found.count("/DOCS/INFIRST.TXT"));
        EXPECT_TRUE(found.count("/DOCS/ALONGF~1.TXT"));
        EXPECT_FALSE(found.count("/DOCS/ame.txt"));
        EXPECT_FALSE(found.count("/GONE/INGONE.TXT"));
        // A folder read in part and one lost entirely are both named, once each.
        EXPECT_EQ(lostNames(), (std::vector<std::string>{"/DOCS/", "/GONE/"}));
    }
}

// The FAT32 root is a cluster chain and not a fixed area as on FAT16, so its loss comes through
// reading clusters. It must still be reported as "/".
TEST_F(UnreadableMetadataTest, Fat32RootClusterThatCannotBeReadIsNamed)
{
    G g;
    g.kind = FatImage::Fat32;
    g.totalSectors = 70000;
    g.sectorsPerFat = 540;
    // The root is placed away from the usual cluster 2, so the reader has to take its position
    // from the boot sector.
    g.rootCluster = 5;
    FatImage image(g);
    image.Entry(image.RootEntryAt(0), "ROOTFILETXT", 0x20, 20, 4);
    analyseFat(image, {{image.ClusterAt(5), image.ClusterAt(6)}});
    EXPECT_FALSE(paths().count("/ROOTFILE.TXT"));
    EXPECT_EQ(lostNames(), std::vector<std::string>{"/"});
}

TEST_F(UnreadableMetadataTest, TheSecondTableStandsInForTheFirstAndChainsItCannotGiveSayWhy)
{
    FatImage image(G{});
    // One file of three clusters, one whose chain loops after two.
    image.Entry(image.RootEntryAt(0), "WHOLE   BIN", 0x20, 300, 1536);
    // The directory entry gives only the first cluster, 300. The other two are known from the
    // table alone.
    image.Chain({300, 301, 302});
    image.Entry(image.RootEntryAt(1), "LOOPING BIN", 0x20, 20, 1536);
    // 20 leads to 21 and 21 back to 20. Its size asks for three clusters, but only two different
    // ones exist.
    image.SetFat(20, 21);
    image.SetFat(21, 20);
    // The second copy repeats the first.
    const std::size_t table = 512, tableBytes = std::size_t{image.g_.sectorsPerFat} * 512;
    // This copy has to come after the last table entry is set, or the second table would lack the
    // chains.
    std::memcpy(image.bytes.data() + table + tableBytes, image.bytes.data() + table, tableBytes);
    for (std::uint32_t c : {300u, 301u, 302u}) image.Stamp(c);
    // Entries 256-511 of the first copy: WHOLE.BIN's chain.
    const std::uint64_t badFirst = table + 512;

    {
        SCOPED_TRACE("the second copy reads");
        auto reader = analyseFat(image, {{badFirst, badFirst + 512}});
        const auto found = paths();
        ASSERT_TRUE(found.count("/WHOLE.BIN"));
        EXPECT_EQ(reader->DataLimit(*found.at("/WHOLE.BIN")).bytes, 1536u);
        // A table sector that the other copy supplies costs nothing, so it is not reported as a
        // loss.
        EXPECT_TRUE(lostNames().empty());
        const ObjectDataLimit looping = reader->DataLimit(*found.at("/LOOPING.BIN"));
        // Each cluster of the loop counts once: 2 * 512 bytes of the 1536 claimed.
        EXPECT_EQ(looping.bytes, 1024u);
        EXPECT_EQ(looping.why, "its cluster chain loops back to cluster 20 after 2 clusters");
    }
    {
        SCOPED_TRACE("neither copy reads");
        // The same sector is bad in both copies, tableBytes apart.
        auto reader = analyseFat(image, {{badFirst, badFirst + 512}, {badFirst + tableBytes, badFirst + tableBytes + 512}});
        const auto found = paths();
        ASSERT_TRUE(found.count("/WHOLE.BIN"));
        const ObjectDataLimit whole = reader->DataLimit(*found.at("/WHOLE.BIN"));
        // Cluster 300 is known from the directory entry, so its 512 bytes remain. Where the file
        // goes on is not known.
        EXPECT_EQ(whole.bytes, 512u);
        EXPECT_EQ(whole.why, "the allocation-table entry of its cluster 300 could not be read: its chain is not known "
                             "after 1 cluster");
        EXPECT_EQ(lostNames(), std::vector<std::string>{"allocation table"});
    }
}

// The small NTFS volume with its mirror filled as a formatter leaves it.
NtfsImage mirroredNtfs()
{
    NtfsImage image;
    image.setRecord(NtfsRecord(1024, 1).fileName(5, u"$MFTMirr"));
    image.setRecord(NtfsRecord(1024, 2).fileName(5, u"$LogFile"));
    image.setRecord(NtfsRecord(1024, 3).fileName(5, u"$Volume"));
    image.setRecord(NtfsRecord(1024, 5, 3).fileName(5, u"."));
    image.setRecord(NtfsRecord(1024, 28).fileName(5, u"late.txt"));
    image.setRecord(NtfsRecord(1024, 29).fileName(5, u"later.txt"));
    image.setRecord(NtfsRecord(1024, 24).fileName(5, u"lost.txt"));
    const std::size_t mirror = 2 * NtfsImage::kClusterBytes;
    // Copies records 0-3 to the mirror at cluster 2. It has to follow the setRecord calls, or the
    // mirror would hold older versions of those records. Record 5, the root folder, is not part of
    // the mirror.
    std::memcpy(image.bytes.data() + mirror, image.bytes.data() + NtfsImage::RecordOffset(0), 4 * NtfsImage::kRecordSize);
    return image;
}

TEST_F(UnreadableMetadataTest, TheMirrorStandsInForTheFirstMftRecordsAndLostRecordsAreNamed)
{
    const NtfsImage image = mirroredNtfs();
    const std::uint64_t first = NtfsImage::RecordOffset(0), lost = NtfsImage::RecordOffset(24);
    // The first range takes records 0-3, which the mirror holds, and the second takes records
    // 24-27, which have no copy.
    analyseNtfs(image.bytes, {{first, first + 4096}, {lost, lost + 4096}});
    const auto found = paths();
    // Records 28 and 29 lie behind the gap, so they show that the scan goes on after the lost
    // ones.
    EXPECT_TRUE(found.count("/late.txt"));
    EXPECT_TRUE(found.count("/later.txt"));
    EXPECT_TRUE(found.count("/$MFT"));
    EXPECT_TRUE(found.count("/$Volume"));
    EXPECT_FALSE(found.count("/lost.txt"));
    // The mirrored records are not reported. Lost neighbours are joined into one range, which also
    // counts records 25-27, though this test put no file there.
    EXPECT_EQ(lostNames(), std::vector<std::string>{"$MFT records 24-27"});
}

TEST_F(UnreadableMetadataTest, TheBootSectorCopyAtTheVolumesEndStandsIn)
{
    NtfsImage image = mirroredNtfs();
    // NTFS keeps a copy of its boot sector in the volume's last sector. Here that is the end of
    // the image.
    std::memcpy(image.bytes.data() + image.bytes.size() - 512, image.bytes.data(), 512);
    analyseNtfs(image.bytes, {{0, 4096}});
    // 7 is the partition type of NTFS, so the reader was chosen from the copy alone.
    EXPECT_EQ(volume_->FileSystem()->PartitionType(), 7);
    EXPECT_TRUE(paths().count("/late.txt"));
}

TEST_F(UnreadableMetadataTest, AnUnreadableExtensionRecordLeavesItsFileNamedAsIncomplete)
{
    NtfsImage image;
    // Builds one 32-byte entry of an attribute list: the attribute type at 0, the entry's length
    // at 4, the first cluster number within the attribute at 8 and the record that holds this
    // piece at 16.
    auto entry = [](std::uint32_t type, std::uint64_t vcn, std::uint32_t record) {
        Bytes e(32, 0);
        std::memcpy(e.data(), &type, 4);
        e[4] = 32;
        std::memcpy(e.data() + 8, &vcn, 8);
        std::memcpy(e.data() + 16, &record, 4);
        return e;
    };
    Bytes list;
    // The name and the data's first clusters are in record 16 itself. The data from its cluster 2
    // on is described in record 17.
    for (const auto& e : {entry(0x30, 0, 16), entry(0x80, 0, 16), entry(0x80, 2, 17)})
        list.insert(list.end(), e.begin(), e.end());
    // The run 21 02 C8 00 means one length byte and two offset bytes: two clusters from cluster
    // 200. The size of 2048 bytes needs four, so two are left for the extension record.
    image.setRecord(NtfsRecord(1024, 16).fileName(5, u"Split.bin").resident(0x20, list)
                        .nonResident(0x80, 2048, {0x21, 2, 200, 0, 0}));
    image.setRecord(NtfsRecord(1024, 17).base(16).nonResident(0x80, 0, {0x21, 2, 150, 0, 0}, 2));
    const std::uint64_t extension = NtfsImage::RecordOffset(17);
    auto reader = analyseNtfs(image.bytes, {{extension, extension + 1024}});
    const auto found = paths();
    ASSERT_TRUE(found.count("/Split.bin"));
    // Two losses are expected: the record that failed, and the file that is incomplete because of
    // it.
    EXPECT_EQ(lostNames(), (std::vector<std::string>{"$MFT record 17", "/Split.bin"}));
    const ObjectDataLimit limit = reader->DataLimit(*found.at("/Split.bin"));
    // The two clusters described in record 16, 2 * 512 of 2048 bytes.
    EXPECT_EQ(limit.bytes, 1024u);
    EXPECT_EQ(limit.why, "its extension record 17 could not be read");
}

TEST_F(UnreadableMetadataTest, TheMftsOwnExtensionRecordIsNoSecondMft)
{
    NtfsImage image;
    auto entry = [](std::uint32_t type, std::uint64_t vcn, std::uint32_t record) {
        Bytes e(32, 0);
        std::memcpy(e.data(), &type, 4);
        e[4] = 32;
        std::memcpy(e.data() + 8, &vcn, 8);
        std::memcpy(e.data() + 16, &record, 4);
        return e;
    };
    Bytes list;
    // The $MFT's data from its cluster 48 on is described in record 20. That record lies within
    // the first 48 clusters, which hold 24 records of 1024 bytes, so it can be found before the
    // second piece is known.
    for (const auto& e : {entry(0x30, 0, 0), entry(0x80, 0, 0), entry(0x80, 48, 20)})
        list.insert(list.end(), e.begin(), e.end());
    // The $MFT's data in two pieces, the second in record 20, whose base
    // reference is record 0 with its sequence number 1.
    image.setRecord(NtfsRecord(1024, 0).fileName(5, u"$MFT").resident(0x20, list)
                        .nonResident(0x80, NtfsImage::kRecords * NtfsImage::kRecordSize, {0x11, 48, 16}));
    // The run list of a separate piece counts from cluster 0 again, so 11 10 40 means 16 clusters
    // from cluster 64. That is right behind the first piece, which covers clusters 16-63.
    image.setRecord(NtfsRecord(1024, 20).base(0).fileName(5, u"$MFT")
                        .nonResident(0x80, 0, {0x11, 16, 64}, 48));
    // Bytes 32-39 of a record hold the base reference, its last two the sequence number. A base of
    // record 0 without a sequence number would be all zeros, the same as in a record that has no
    // base.
    image.bytes[NtfsImage::RecordOffset(20) + 38] = 1;
    image.setRecord(NtfsRecord(1024, 21).fileName(5, u"after.txt"));
    analyseNtfs(image.bytes, {});
    std::size_t mfts = 0;
    // Counted in the store and not through paths(), whose map would fold two objects of the same
    // path into one.
    for (std::size_t i = 0; i < volume_->store.Count(); ++i) mfts += volume_->store.At(i)->name == "$MFT";
    EXPECT_EQ(mfts, 1u);
    EXPECT_TRUE(paths().count("/after.txt"));
    EXPECT_TRUE(lostNames().empty());
}

TEST_F(UnreadableMetadataTest, AFileHalfPastTheEndOfACutImageGivesTheBytesThereAndSaysWhyNotTheRest)
{
    NtfsImage image;
    // The boot sector claims twice the clusters the image holds.
    const std::uint64_t claimed = 2 * NtfsImage::kClusters;
    // Offset 40 of the boot sector holds the volume's size in sectors, and a cluster is one sector
    // here.
    std::memcpy(image.bytes.data() + 40, &claimed, 8);
    // Twenty clusters from 500 on: twelve in the image, eight past its end.
    image.setRecord(NtfsRecord(1024, 16).fileName(5, u"half.bin").nonResident(0x80, 20 * 512, {0x21, 20, 0xF4, 0x01, 0}));
    // 58 02 is cluster 600: past the image's end at 512 but within the 1024 claimed. The file is
    // therefore valid by the boot sector and only its bytes are absent.
    image.setRecord(NtfsRecord(1024, 17).fileName(5, u"beyond.bin").nonResident(0x80, 4 * 512, {0x21, 4, 0x58, 0x02, 0}));
    // Each cluster is filled with the low byte of its number, so a recovered byte tells which
    // cluster it came from.
    for (std::uint32_t c = 500; c < NtfsImage::kClusters; ++c) image.fillCluster(c, static_cast<std::uint8_t>(c));
    auto reader = analyseNtfs(image.bytes, {});
    const auto found = paths();
    ASSERT_TRUE(found.count("/half.bin") && found.count("/beyond.bin"));
    // Asked of the volume here and not of the reader, as it is the volume's answer that takes the
    // image's end into account.
    const ObjectDataLimit half = volume_->DataLimitOf(*found.at("/half.bin"));
    EXPECT_EQ(half.bytes, 12u * 512);
    EXPECT_TRUE(half.pastEnd);
    EXPECT_EQ(half.why, "the rest lies past the end of the image, which is cut short");
    EXPECT_EQ(volume_->DataLimitOf(*found.at("/beyond.bin")).bytes, 0u);

    fwtest::TempDir out;
    // The destination has to be set before StartRecovery.
    app_.Settings().SetText(SettingsText::DestinationFolder, out.path().string());
    computer_.SetCurrentVolume(volume_);
    CRecovery& recovery = computer_.Recovery();
    recovery.SetItems({const_cast<FoundObject*>(found.at("/half.bin")), const_cast<FoundObject*>(found.at("/beyond.bin"))});
    ASSERT_TRUE(recovery.StartRecovery(true));
    // The recovered files and the counts are only final after Wait returns.
    recovery.Wait();
    const std::string kept = fwtest::readFile(out / "half.bin");
    ASSERT_EQ(kept.size(), 12u * 512);
    // 244 from cluster 500 at the start and 255 from cluster 511 at the end: the kept part is the
    // file's beginning, in order.
    EXPECT_EQ(static_cast<std::uint8_t>(kept[0]), 500 % 256);
    EXPECT_EQ(static_cast<std::uint8_t>(kept.back()), 511 % 256);
    // With no byte to give, not even an empty file is created.
    EXPECT_FALSE(std::filesystem::exists(out / "beyond.bin"));
    // A file recovered in part does not count as recovered. It is listed with its reason below, as
    // is the one that gave nothing.
    EXPECT_EQ(recovery.RecoveredCount(), 0);
    const auto left = recovery.NotRecoveredSince(0);
    ASSERT_EQ(left.size(), 2u);
    // 12 * 512 = 6144 of 20 * 512 = 10240 bytes.
    EXPECT_EQ(left[0].reason, "only the first 6144 of its 10240 bytes were recovered: the rest lies past the end of the "
                              "image, which is cut short");
    EXPECT_EQ(left[1].reason, "only 0 of its 2048 bytes can be read: the rest lies past the end of the image, which is "
                              "cut short");
}

// On a volume of 4 KiB clusters an unreadable sector costs the record it
// lies in, not the cluster's other three.
TEST_F(UnreadableMetadataTest, AnUnreadableMftSectorCostsOnlyItsOwnRecord)
{
    fwtest::TempDir dir;
    // 8 sectors of 512 bytes make the 4 KiB cluster, which holds four records of 1024 bytes.
    NtfsToolImage tool(dir / "ntfs.img", 8);
    if (!tool.Made()) FW_SKIP_OR_FAIL() << "mkntfs is not installed";
    std::map<std::uint64_t, std::string> records;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        // Keyed by the record number that Put returns, so the map is sorted by position in the
        // $MFT.
        records[tool.Put(name, "content " + name)] = name;
    }
    // The second-lowest record has another test file on either side by number, so damage that
    // spreads would show.
    const auto [number, name] = *std::next(records.begin(), 1);
    const std::string bytes = fwtest::readFile(tool.Path());
    const Bytes image(bytes.begin(), bytes.end());
    const std::uint64_t at = tool.RecordOffset(number);
    // Only 512 of the record's 1024 bytes are bad, yet the record is lost as a whole. The records
    // around it must survive.
    analyseNtfs(image, {{at, at + 512}});

    const auto found = paths();
    // Each file is checked: the damaged one has to be absent and the others present.
    for (const auto& [record, file] : records) EXPECT_EQ(found.count("/" + file), record == number ? 0u : 1u) << file;
    EXPECT_EQ(lostNames(), std::vector<std::string>{"$MFT record " + std::to_string(number)});
}

}  // namespace
}  // namespace recovery
