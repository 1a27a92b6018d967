/*
 * Checks how CVolume and CLocalComputer find partitions, read boot sectors and object data, build
 * paths and record finds. Disks are either byte arrays built here or image files made by external
 * tools, whose mmls and fsstat reports then give the expected values. The fixture holds one app,
 * message window and computer for the length of a test, so volume IDs, messages and log lines add
 * up across its steps. walkedDisk registers a memory disk and walks its table; partitionsOf and
 * logged read back what came of it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using namespace testbytes;

// The file must exist before resize_file can grow it, hence the empty stream first. The grown part
// reads as zeros.
void makeFile(const fs::path& file, std::uintmax_t size)
{
    std::ofstream(file).close();
    fs::resize_file(file, size);
}

void writeAt(const fs::path& file, std::uint64_t offset, const Bytes& bytes)
{
    // Opening with in as well as out keeps the existing contents; out alone would truncate the
    // image and lose the partitions already written.
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFileBytes(const fs::path& file)
{
    const std::string text = fwtest::readFile(file);
    return Bytes(text.begin(), text.end());
}

struct Entry {
    std::uint8_t type;
    std::uint32_t start, count;
};

// A partition table sector: up to four entries and the signature.
Bytes tableSector(std::initializer_list<Entry> entries, bool signature = true)
{
    Bytes sector = zeros(512);
    int i = 0;
    for (const auto& e : entries) {
        // Entries are 16 bytes long and start at byte 446, so the second begins at 462 with its
        // start sector at 470. Four entries end at 510, where the signature goes; a fifth would
        // overlap it.
        const std::size_t at = 446 + 16 * static_cast<std::size_t>(i++);
        sector[at + 4] = e.type;
        put(sector, at + 8, le32(e.start));
        put(sector, at + 12, le32(e.count));
    }
    if (signature) put(sector, 510, {0x55, 0xAA});
    return sector;
}

// A new fixture is built per test. computer_ is declared last because it is constructed from app_,
// and so it is also destroyed first.
class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.SetPrompt(prompt_);
        app_.SetMainWindow(window_);
    }

    // A memory disk in the drive list, its partition table walked.
    std::shared_ptr<CVolume> walkedDisk(Bytes bytes, std::int32_t kind = kImageVolume)
    {
        auto volume = CVolume::FromMemory(std::move(bytes), kind);
        // ID, computer and list entry are in place before the walk, since found volumes refer to
        // their parent by ID and are announced through the computer.
        volume->root.id = computer_.NextVolumeId();
        volume->SetComputer(&computer_);
        computer_.Volumes().Add(volume);
        volume->AnalyseBootSector();
        return volume;
    }

    // Reduces the direct children to pairs of start sector and type byte, sorted so that the order
    // of discovery does not matter. baseOffset is relative to the parent, so grandchildren are
    // neither included nor comparable.
    static std::vector<std::pair<std::uint64_t, int>> partitionsOf(const CVolume& volume)
    {
        std::vector<std::pair<std::uint64_t, int>> out;
        for (const auto& child : volume.Children())
            out.emplace_back(child->baseOffset / 512, child->layout.partitions[0].partitionType);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Substring search over the log kept so far. Lines from earlier steps of the same test match
    // too, so a negative check needs text that no earlier step could have logged.
    bool logged(const std::string& text)
    {
        for (const auto& line : computer_.Log().Lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    CLocalComputer computer_{app_};
};

TEST_F(VolumeTest, PartitionWalkOfAnSfdiskImageEqualsMmls)
{
    const fs::path image = dir_ / "disk.img";
    ASSERT_FALSE(output({std::string(FW_TEST_SOURCE_DIR) + "/tests/recovery/engine/fixtures/make-partitioned-image",
                         image.string()})
                     .empty());
    const std::string listing = output({"mmls", "-a", image.string()});
    ASSERT_FALSE(listing.empty());
    std::vector<std::pair<std::uint64_t, int>> expected;
    // Takes the start sector and the hexadecimal type from a listing row: "002: 000:000 0000002048
    // 0000206847 0000204800 DOS FAT16 (0x06)" gives {2048, 6}. Headings and rows without a type in
    // brackets do not match and are skipped.
    const std::regex row(R"(^\d+:\s+\S+\s+(\d+)\s+\d+\s+\d+\s+.*\(0x([0-9a-fA-F]+)\)\s*$)");
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) expected.emplace_back(std::stoull(m[1]), std::stoi(m[2], nullptr, 16));
    }
    // Guards the comparison below: if the listing format stopped matching the pattern, two empty
    // lists would otherwise compare equal.
    ASSERT_EQ(expected.size(), 6u);

    const auto volume = computer_.OpenImageFile(image);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(partitionsOf(*volume), expected);
    // Beyond 4 GiB, in 64 bits.
    EXPECT_EQ(volume->Children().back()->baseOffset, 9'000'000ull * 512);
    // Six partitions plus the image itself. The message count below is 6 because opening the image
    // does not announce the image as a found volume.
    EXPECT_EQ(computer_.Volumes().GetCount(), 7u);
    EXPECT_EQ(window_->MessagesWithId(kMsgVolumeFound).size(), 6u);
    EXPECT_TRUE(logged("Found FAT16 volume at: 1048576"));
}

TEST_F(VolumeTest, CraftedTablesEndWhereTheyShould)
{
    const std::uint32_t total = 4096;  // sectors of each memory disk
    // Builds a zeroed disk of 4096 sectors and places the given sectors at their sector numbers,
    // so a case lists just the tables that matter.
    auto disk = [&](std::vector<std::pair<std::uint32_t, Bytes>> sectors) {
        Bytes bytes = zeros(std::size_t{total} * 512);
        for (const auto& [at, sector] : sectors) put(bytes, std::size_t{at} * 512, sector);
        return bytes;
    };
    // found must be in ascending order, as partitionsOf sorts its result. A null trace means the
    // log is not checked for that case. In the chained tables, a logical partition starts relative
    // to its own boot record (200 + 10 = 210), while a link to the next record is relative to the
    // first extended partition (200 + 300 = 500, then 500 + 10 = 510). A link of 0 therefore leads
    // back to sector 200, which closes the loop. An entry starting at 5000 lies past sector 4096
    // and is dropped; one that starts inside but is too long is kept and logged.
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::pair<std::uint64_t, int>> found;
        const char* trace;
    } cases[] = {
        {"no signature", disk({{0, tableSector({{0x06, 100, 100}}, false)}}), {}, nullptr},
        {"beyond the end and larger than the disk",
         disk({{0, tableSector({{0x06, 5000, 10}, {0x0b, 100, 9000}})}}), {{100, 0x0b}},
         "pPartition->NumberSectors > TotalSectors"},
        {"GPT protective entry", disk({{0, tableSector({{0xEE, 1, total - 1}})}}), {}, nullptr},
        {"an extended partition pointing at itself",
         disk({{0, tableSector({{0x05, 200, 1000}})}, {200, tableSector({{0x07, 10, 50}, {0x05, 0, 1000}})}}),
         {{210, 0x07}}, nullptr},
        {"two extended boot records in a cycle",
         disk({{0, tableSector({{0x05, 200, 1000}})},
               {200, tableSector({{0x07, 10, 50}, {0x05, 300, 100}})},
               {500, tableSector({{0x0c, 10, 50}, {0x05, 0, 100}})}}),
         {{210, 0x07}, {510, 0x0c}}, "loops"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The disks of earlier cases stay in the same computer; each new one gets its own ID, and
        // partitionsOf looks at this volume's children alone.
        const auto volume = walkedDisk(c.bytes);
        EXPECT_EQ(partitionsOf(*volume), c.found);
        if (c.trace) {
            EXPECT_TRUE(logged(c.trace));
        }
    }
}

// One file system to create: the image path is appended to command, and the size is in bytes.
// partitionType goes into the partition table, readerType is what the attached reader must report.
// They can differ: FAT16 is 0x06 in the table and 4 from the reader, FAT32 0x0c and 11.
struct Formatted {
    std::string name;
    std::vector<std::string> command;
    std::uintmax_t size;
    std::uint8_t partitionType;
    std::int32_t readerType;
};

TEST_F(VolumeTest, BootSectorsAtAnOffsetAgreeWithFsstat)
{
    const std::vector<Formatted> formats = {
        {"fat12", {"mkfs.fat", "-F", "12", "-n", "SMALL"}, 2u << 20, 0x01, 1},
        {"fat16", {"mkfs.fat", "-F", "16", "-n", "MYLABEL"}, 20u << 20, 0x06, 4},
        {"fat32", {"mkfs.fat", "-F", "32", "-n", "BIG"}, 40u << 20, 0x0c, 11},
        {"ntfs", {"mkntfs", "-F", "-Q", "-q", "-L", "NLAB"}, 8u << 20, 0x07, 7},
    };
    const fs::path diskImage = dir_ / "disk.img";
    // Room for 70 MiB of volumes with a gap of 1 MiB before each: the starts are sectors 2048,
    // 8192, 51200 and 135168, and the last volume ends at 151552 of 163840.
    makeFile(diskImage, 80u << 20);
    std::vector<Entry> entries;
    std::uint32_t next = 2048;
    for (const auto& f : formats) {
        const fs::path part = dir_ / (f.name + ".img");
        makeFile(part, f.size);
        auto command = f.command;
        command.push_back(part.string());
        ASSERT_FALSE(output(command).empty()) << f.name;
        writeAt(diskImage, std::uint64_t{next} * 512, readFileBytes(part));
        entries.push_back({f.partitionType, next, static_cast<std::uint32_t>(f.size / 512)});
        // Adds a gap of 2048 sectors after the volume: 2048 + 4096 + 2048 = 8192 for the second
        // start.
        next += static_cast<std::uint32_t>(f.size / 512) + 2048;
    }
    writeAt(diskImage, 0, tableSector({entries[0], entries[1], entries[2], entries[3]}));

    const auto disk = computer_.OpenImageFile(diskImage);
    ASSERT_NE(disk, nullptr);
    const auto children = disk->Children();
    // The loop pairs children with formats by index, so the counts must match and the walk must
    // keep table order.
    ASSERT_EQ(children.size(), formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(formats[i].name);
        const auto& volume = *children[i];
        const std::string stat = output({"fsstat", (dir_ / (formats[i].name + ".img")).string()});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Total (?:Sector )?Range: 0 - (\d+))")));
        // fsstat prints the last sector number, counted from 0, so the total is one more.
        EXPECT_EQ(volume.totalSectors, std::stoull(m[1]) + 1);
        ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Cluster Size: (\d+))")));
        EXPECT_EQ(volume.bytesPerCluster, std::stoul(m[1]));
        EXPECT_EQ(volume.FileSystem()->PartitionType(), formats[i].readerType);
        // The tool names the serial number differently for NTFS and FAT, but both branches leave
        // its hexadecimal digits in m[1] for the check after them. The label is compared for FAT
        // only, where command[4] is the volume name; in the NTFS command that index holds "-L".
        if (formats[i].readerType == 7) {
            ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Volume Serial Number: ([0-9A-F]+))")));
        } else {
            ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Volume ID: 0x([0-9a-f]+))")));
            EXPECT_EQ(volume.Label(), formats[i].command[4]);
        }
        EXPECT_EQ(volume.serial, std::stoull(m[1], nullptr, 16));
        EXPECT_GT(volume.totalClusters, 0u);
    }
}

TEST_F(VolumeTest, AVolumeFoundInsideAFoundVolumeReadsItsOwnBytes)
{
    Bytes bytes = zeros(4096 * 512);
    put(bytes, 0, tableSector({{0x83, 1000, 2000}}));
    // Inside the first volume, a table of its own, relative to it.
    put(bytes, 1000 * 512, tableSector({{0x06, 100, 500}}));
    // A minimal FAT16 boot sector: sectors per cluster at byte 13, the 16-bit sector total at 19,
    // the serial number at 39 and the type text at 54.
    Bytes boot = zeros(512);
    put(boot, 0, {0xEB, 0x3C, 0x90});
    put(boot, 3, ascii("MSDOS5.0"));
    boot[13] = 4;
    put(boot, 19, le16(500));
    put(boot, 39, le32(0xCAFEF00D));
    put(boot, 54, ascii("FAT16   "));
    put(boot, 510, {0x55, 0xAA});
    // The inner table says sector 100, and its parent starts at sector 1000, so the boot sector
    // belongs at 1100 on the disk. Read at sector 100 of the disk, the fields would come back as
    // zeros.
    put(bytes, 1100 * 512, boot);

    const auto disk = walkedDisk(bytes);
    ASSERT_EQ(disk->Children().size(), 1u);
    const auto outer = disk->Children()[0];
    ASSERT_EQ(outer->Children().size(), 1u);
    const auto inner = outer->Children()[0];
    // The offset is kept relative to the parent, 100 * 512 = 51200, which is also the number in
    // the display name. DeviceOffset adds the parent's start: 1100 * 512 = 563200.
    EXPECT_EQ(inner->baseOffset, 100u * 512);
    EXPECT_EQ(inner->DeviceOffset(), 1100u * 512);
    EXPECT_EQ(inner->serial, 0xCAFEF00Du);
    EXPECT_EQ(inner->totalSectors, 500u);
    EXPECT_EQ(inner->sectorsPerCluster, 4u);
    EXPECT_EQ(inner->GetDisplayName(), "Volume at: 51200");
    EXPECT_EQ(inner->GetFileSystemName(), "FAT16");
}

TEST_F(VolumeTest, AFoundNtfsVolumeTakesItsSizeFromItsBootSector)
{
    Bytes bytes = zeros(2048 * 512);
    put(bytes, 0, tableSector({{0x07, 64, 1000}}));
    Bytes boot = zeros(512);
    put(boot, 0, {0xEB, 0x52, 0x90});
    put(boot, 3, ascii("NTFS    "));
    boot[13] = 8;
    // The boot sector says 999 sectors where the partition table says 1000, so the test can tell
    // which one was used. NTFS leaves the last sector of a partition, which holds the backup boot
    // sector, out of its total. With 8 sectors per cluster, 999 / 8 gives 124 whole clusters.
    put(boot, 40, le32(999));
    put(boot, 510, {0x55, 0xAA});
    put(bytes, 64 * 512, boot);
    const auto disk = walkedDisk(bytes);
    ASSERT_EQ(disk->Children().size(), 1u);
    EXPECT_EQ(disk->Children()[0]->totalSectors, 999u);
    EXPECT_EQ(disk->Children()[0]->totalClusters, 999u / 8);
}

TEST_F(VolumeTest, SectorReadsRetryShortReadsAndNotFailures)
{
    app_.Settings().Set(SettingsInt::ReadRetries, 3);
    app_.Settings().Set(SettingsInt::RetryPauseMs, 7);
    Bytes bytes(64 * 512);
    // Every byte holds its sector number, so one byte of a buffer shows which sector it came from.
    // 64 sectors keep the number within a byte.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 512);
    auto source = std::make_shared<MemorySectorSource>(bytes);
    auto volume = std::make_shared<CVolume>();
    volume->kind = kImageVolume;
    volume->SetSourceOpener([source](int&) { return source; }, "/images/some.img");
    std::vector<std::chrono::milliseconds> pauses;
    // Records the pauses instead of sleeping, which keeps the test quick and lets it check their
    // number and length.
    volume->SetRetrySleep([&](std::chrono::milliseconds ms) { pauses.push_back(ms); });

    Bytes buffer(4 * 512);
    // Requests for no sectors, or for more than the buffer holds (5 * 512 = 2560 against 2048
    // bytes), must be refused before the source is touched, as the read count shows.
    EXPECT_EQ(volume->ReadSectors(buffer, 5, 0), 0u);
    EXPECT_EQ(source->ReadCount(), 0u);
    EXPECT_EQ(volume->ReadSectors(buffer, 5, 5), 0u);  // does not fit the buffer
    EXPECT_EQ(source->ReadCount(), 0u);

    EXPECT_EQ(volume->ReadSectors(buffer, 5, 4), 2048u);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[3 * 512], 8);

    // A short read without an error is tried again: one attempt and three retries make four reads
    // with three pauses between them. The 512 bytes that did arrive are still returned.
    source->SetInterceptor([](std::uint64_t, std::size_t) { return SourceRead{512, 0}; });
    EXPECT_EQ(volume->ReadSectors(buffer, 0, 4), 512u);
    EXPECT_EQ(source->ReadCount(), 1u + 4u);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(7)));

    // An error ends the request at once: the count goes from 5 to 6, with "retry 0" in the log.
    // Position 1024 is sector 2 in bytes.
    source->SetInterceptor([](std::uint64_t, std::size_t) { return SourceRead{0, EIO}; });
    EXPECT_EQ(volume->ReadSectors(buffer, 2, 1), 0u);
    EXPECT_EQ(source->ReadCount(), 6u);
    EXPECT_TRUE(logged("Volume some.img at position 1024 not read, retry 0"));
    source->SetInterceptor([](std::uint64_t, std::size_t) { return SourceRead{0, ETIMEDOUT}; });
    // Sector 2 is known unreadable now and not read again: another one times out.
    EXPECT_EQ(volume->ReadSectors(buffer, 3, 1), 0u);
    EXPECT_TRUE(logged("Read Timeout!"));
}

// Returns one byte more than asked, a count the raw read would not give, so the result reveals
// which path was taken.
class FakeNtfsReader : public CFileSystem {
public:
    FakeNtfsReader() { SetPartitionType(7); }
    std::uint32_t FileRead(const FoundObject&, std::span<std::uint8_t>, std::uint64_t, std::uint32_t size) override
    {
        return size + 1;
    }
};

TEST_F(VolumeTest, ObjectDataIsReadRawOrThroughTheReader)
{
    Bytes bytes(16 * 512);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 512);
    auto volume = CVolume::FromMemory(bytes);
    FoundObject object;
    object.offset = 2 * 512;
    Bytes buffer(4 * 512);
    EXPECT_EQ(volume->FileRead(object, buffer, 512, 0), 0u);
    // File offset 512 in an object that starts at sector 2 is sector 3 of the volume. The 1000
    // bytes end inside sector 4, so a size that is not a whole number of sectors is covered as
    // well.
    EXPECT_EQ(volume->FileRead(object, buffer, 512, 1000), 1000u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[512], 4);
    EXPECT_EQ(volume->ReadObjectData(object, buffer, 0, 1024), 1024u);
    // Sector 100 is past the 16 sectors of the volume: the read gives 0 and logs the sector
    // number.
    object.offset = 100 * 512;
    EXPECT_EQ(volume->FileRead(object, buffer, 0, 512), 0u);
    EXPECT_TRUE(logged("CVolume::FileRead: Can't read sector at: 100"));

    volume->SetFileSystem(std::make_shared<FakeNtfsReader>());
    // The object still points past the end, so 513 can only have come from the reader.
    EXPECT_EQ(volume->ReadObjectData(object, buffer, 0, 512), 513u);
    EXPECT_EQ(volume->GetFileSystemKind(), 1);
}

TEST_F(VolumeTest, ObjectPaths)
{
    auto volume = CVolume::FromMemory(zeros(512));
    auto& store = volume->store;
    store.SetRootFolderId(2);
    // Inserts an object and returns a plain pointer to it; the store takes ownership, so the
    // pointer is good just while the store keeps the object.
    auto add = [&](std::int32_t id, std::int32_t parent, std::string name, std::uint16_t flags = found_flags::kFolder) {
        auto o = std::make_unique<FoundObject>();
        o->id = id;
        o->parentId = parent;
        o->name = std::move(name);
        o->flags = flags;
        return store.Insert(std::move(o), true);
    };
    FoundObject* root = add(2, -31, ".");
    add(10, 2, "a/b");
    add(11, 10, "..");
    FoundObject* deep = add(12, 11, "file.txt", 0);
    add(20, 21, "loop1");
    add(21, 20, "loop2");
    FoundObject* inLoop = add(22, 20, "x", 0);
    FoundObject* orphan = add(30, 99, "x", 0);
    FoundObject* inGroup = add(40, -115, "x", 0);
    FoundObject* inRoot = add(41, 2, "y", 0);

    // A path names the folders above an object, not the object itself, so the root and a file
    // directly in it both give "/".
    EXPECT_EQ(volume->GetObjectPath(*root), "/");
    EXPECT_EQ(volume->GetObjectPath(*inRoot), "/");
    // A slash inside a name becomes an underscore and ".." gets one in front, so a recovered name
    // can neither add a level nor climb out of the target folder.
    EXPECT_EQ(GetFoundObjectPath(*volume, *deep), "/a_b/_../");
    // A loop ends the walk without the root.
    EXPECT_EQ(volume->GetObjectPath(*inLoop), "loop2/loop1/");
    // Nothing is found under parent 99, and -115 is not a folder of this store either, so the walk
    // adds no names and does not reach the root.
    EXPECT_EQ(volume->GetObjectPath(*orphan), "");
    EXPECT_EQ(volume->GetObjectPath(*inGroup), "");
}

TEST_F(VolumeTest, ImagesAndFoundVolumes)
{
    EXPECT_EQ(computer_.OpenImageFile(dir_ / "missing.img"), nullptr);
    const fs::path longPath = dir_ / (std::string(60, 'n') + ".img");
    makeFile(longPath, 1 << 20);
    const auto image = computer_.OpenImageFile(longPath);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->root.id, -31);
    EXPECT_EQ(image->GetSystemPath(), longPath.string());
    EXPECT_EQ(image->GetDisplayName(), std::string(60, 'n') + ".img");
    EXPECT_EQ(image->state, kStateReady);
    EXPECT_EQ(image->totalSectors, 2048u);
    // Volume IDs count downwards: the image took -31, so the next is -32.
    EXPECT_EQ(computer_.NextVolumeId(), -32);

    // A boot sector at the start of an image is the image's own.
    FoundObject find;
    find.parentId = image->root.id;
    find.typeId = 4;
    EXPECT_EQ(computer_.AddFoundVolume(find), image);
    EXPECT_TRUE(image->root.Is(found_flags::kConfirmed));
    // Elsewhere it is a new volume; found there again, it is only confirmed.
    find.offset = 4096;
    const auto first = computer_.AddFoundVolume(find);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->root.Is(found_flags::kConfirmed));
    EXPECT_EQ(computer_.AddFoundVolume(find), first);
    EXPECT_TRUE(first->root.Is(found_flags::kConfirmed));
    find.offset = 8192;
    const auto second = computer_.AddFoundVolume(find);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->FileSystem()->PartitionType(), 4);
    // A found volume of unknown length extends to the end of its parent: 1048576 - 4096 = 1044480
    // bytes.
    EXPECT_EQ(first->size, (1u << 20) - 4096);
    EXPECT_EQ(first->root.parentId, image->root.id);
    // The parent's store refers to the volume's own root object, not to a copy, so flags set on
    // the volume show in both places.
    EXPECT_EQ(image->store.FindById(first->root.id), &first->root);
    const auto messages = window_->MessagesWithId(kMsgVolumeFound);
    // Four calls succeeded, but just the two that created a volume sent a message; confirming a
    // known one is silent.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].object, first.get());
    EXPECT_EQ(messages[0].owner.get(), static_cast<const void*>(first.get()));
    // Without a volume for the parent ID there is nothing to attach the find to, and the result is
    // null.
    find.parentId = -999;
    EXPECT_EQ(computer_.AddFoundVolume(find), nullptr);

    // A partition of a physical drive that is one of its logical drives.
    auto drive = CVolume::FromMemory(zeros(512), kPhysicalDrive);
    drive->root.id = computer_.NextVolumeId();
    auto logical = CVolume::FromMemory(zeros(512), kLogicalDrive);
    logical->root.id = computer_.NextVolumeId();
    logical->root.parentId = drive->root.id;
    // The match is made through the layout: the logical drive names the physical drive as parent
    // and starts at 1 MiB, exactly where the find lies. The existing drive is confirmed and no
    // second volume appears.
    logical->layout.partitions[0].startingOffset = 1 << 20;
    computer_.Volumes().Add(drive);
    computer_.Volumes().Add(logical);
    find.parentId = drive->root.id;
    find.offset = 1 << 20;
    EXPECT_EQ(computer_.AddFoundVolume(find), logical);
    EXPECT_TRUE(logical->root.Is(found_flags::kConfirmed));
}

TEST_F(VolumeTest, AnalysedObjectsAreStoredCountedAndLogged)
{
    computer_.FileTypes().LoadFileTypes();
    auto volume = CVolume::FromMemory(zeros(512));
    // Connects the volume to the computer, whose file types, settings, log and window the checks
    // below depend on.
    computer_.Adopt(*volume);
    volume->store.SetRootFolderId(2);
    app_.Settings().Set(SettingsInt::LogEachFoundFile, 1);
    auto object = [](std::int32_t id, const char* name, std::uint16_t flags) {
        FoundObject o;
        o.id = id;
        o.parentId = 2;
        o.name = name;
        o.flags = flags;
        return o;
    };

    EXPECT_NE(volume->AddAnalysedObject(object(3, "Docs", found_flags::kFolder)), nullptr);
    FoundObject* file = volume->AddAnalysedObject(object(4, "a.txt", 0));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(volume->store.FindById(4), file);
    EXPECT_EQ(volume->foldersByFileSystem, 1);
    EXPECT_EQ(volume->filesByFileSystem, 1);
    EXPECT_TRUE(logged("Found file: a.txt"));
    EXPECT_FALSE(logged("Found file: Docs"));
    // One message for the folder and one for the file, although only the file is logged.
    EXPECT_EQ(window_->MessagesWithId(kMsgObjectChanged).size(), 2u);

    // A type left out of the search is neither stored nor counted.
    CFileType* jpeg = computer_.FileTypes().FindById(83);
    // Type 83 must cover "photo.JPG" despite the capitals. Null tells the caller that the object
    // was not kept.
    computer_.FileTypes().Edit([&] { jpeg->SetKeepFinds(false); });
    EXPECT_EQ(volume->AddAnalysedObject(object(5, "photo.JPG", 0)), nullptr);
    EXPECT_EQ(volume->filesByFileSystem, 1);

    // The setting affects the log alone: the object is still counted.
    app_.Settings().Set(SettingsInt::LogEachFoundFile, 0);
    volume->AddAnalysedObject(object(6, "quiet.txt", 0));
    EXPECT_EQ(volume->filesByFileSystem, 2);
    EXPECT_FALSE(logged("quiet.txt"));

    EXPECT_FALSE(volume->AnalysisRunning());
    app_.Analysis().running = 1;
    EXPECT_TRUE(volume->AnalysisRunning());
}

}  // namespace
}  // namespace recovery
