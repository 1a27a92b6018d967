/*
 * Checks how a computer's volume list is built from simulated block devices, how it behaves when
 * rescanned or told of device changes, and which recovery destinations it refuses. A base fixture
 * lays out fake disks, an MBR and a mount entry and hands them to the volume list as sources; no
 * fake device is listed until a rescan, which a test starts directly or through a device change.
 * The derived fixture adds a loop disk over an image and maps test folders to device numbers, then
 * rescans and indexes the volumes. Its tests set the current volume before asking about a
 * destination, since the answer depends on both.
 */
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "platform/files/BlockDevices.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using namespace testbytes;

// A cylinder of 255 x 63 is 16,065 sectors, so this is two cylinders and 8,833 sectors; sda2 ends
// at sector 40,528, inside that remainder.
constexpr std::uint64_t kDiskSectors = 40963;  // not a whole number of 255 x 63 cylinders

class DriveEnumeration : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.SetPrompt(prompt_);
        app_.SetMainWindow(window_);
        // sda: an MBR disk with two partitions; sdb: a card reader without a
        // card; sdc: an unpartitioned stick; sr0, an unattached loop0, an
        // attached loop1, dm-0 over sda2.
        const fs::path sdaNode = fake_.node("sda", kDiskSectors * 512);
        fake_.addDisk("sda", 8, 0, kDiskSectors, false, "ATA", "Disk One");
        Bytes mbr = zeros(512);
        // Fills slot i of the partition table, which starts at byte 446 with 16 bytes a slot: type
        // at +4, first sector at +8, sector count at +12, both little-endian. For slot 1 these are
        // bytes 466, 470 and 474.
        auto entry = [&](int i, std::uint8_t type, std::uint32_t start, std::uint32_t count) {
            mbr[446 + 16 * i + 4] = type;
            put(mbr, 446 + 16 * i + 8, le32(start));
            put(mbr, 446 + 16 * i + 12, le32(count));
        };
        entry(0, 0x0c, 2048, 20480);
        entry(1, 0x83, 22528, 18000);
        // The boot signature in the last two bytes marks the sector as an MBR.
        put(mbr, 510, {0x55, 0xAA});
        // Opening for both reading and writing keeps the node's length; output mode alone would
        // truncate it to nothing before the 512 bytes are written.
        std::fstream out(sdaNode, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(mbr.data()), 512);
        // Closing flushes the sector, so that a later rescan reads it from the node.
        out.close();
        // Starts and lengths repeat those in the MBR and must be changed together with them. No
        // type is passed here, so the types the tests expect come from the MBR entries.
        fake_.addPartition("sda", "sda1", 1, 8, 1, 2048, 20480);
        fake_.addPartition("sda", "sda2", 2, 8, 2, 22528, 18000);
        fake_.addDisk("sdb", 8, 16, 0, true, "", "Card Reader");
        fake_.addDisk("sdc", 8, 32, 1000, true, "Stick", "Mini", 1000 * 512);
        fake_.addDisk("sr0", 11, 0, 2000);
        fake_.addDisk("loop0", 7, 0, 0);
        fake_.addDisk("loop1", 7, 1, 100, false, "", "", 100 * 512);
        fake_.setLoopBacking("loop1", dir_ / "backing.img");
        fake_.addDisk("dm-0", 253, 0, 18000);
        fake_.addSlave("dm-0", "sda2");
        fake_.label("sda1", "MYDATA");
        // Only sets the sources. Tests rely on the list still being empty of fake devices here:
        // one counts just its image's volumes, another lets a device change do the first scan.
        computer_.Volumes().SetSources(
            fake_.sources({platform::files::MountEntry{"/dev/sda1", dir_ / "mnt", "vfat", "rw"}}));
        fs::create_directories(dir_ / "mnt");
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    // Built from dir_, so it has to be declared after it; likewise computer_ takes app_ and must
    // follow it, which also destroys it first.
    fwtest::FakeBlockDevices fake_{dir_.path() / "root"};
    CApp app_;
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    CLocalComputer computer_{app_};
};

TEST_F(DriveEnumeration, KindsOrderParentsAndFacts)
{
    computer_.Volumes().Rescan();
    const auto volumes = computer_.Volumes().Volumes();
    struct Want {
        std::string name;
        std::int32_t kind;
        std::string display;
        std::string parent;
        std::int32_t state;
    };
    // Physical drives come first, then logical ones, by name within each group. loop1 and sdc have
    // no partitions and appear twice, the logical entry having the physical one as parent. dm-0
    // has no parent although it lies over sda2, and sr0 and the unattached loop0 are left out.
    const std::vector<Want> want = {
        {"loop1", kPhysicalDrive, "Drive 0", "", kStateReady},
        {"sda", kPhysicalDrive, "ATA, Disk One", "", kStateReady},
        {"sdb", kPhysicalDrive, "Card Reader", "", kStateNotAvailable},
        {"sdc", kPhysicalDrive, "Stick, Mini", "", kStateReady},
        {"dm-0", kLogicalDrive, "dm-0", "", kStateReady},
        {"loop1", kLogicalDrive, "loop1", "loop1", kStateReady},
        {"sda1", kLogicalDrive, "sda1 (MYDATA)", "sda", kStateReady},
        {"sda2", kLogicalDrive, "sda2", "sda", kStateReady},
        {"sdc", kLogicalDrive, "sdc", "sdc", kStateReady},
    };
    // Stops the test on a mismatch, because the loop and the fixed indexes below would otherwise
    // read past the end.
    ASSERT_EQ(volumes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name + " " + std::to_string(want[i].kind));
        const auto& v = *volumes[i];
        EXPECT_EQ(v.deviceName, want[i].name);
        EXPECT_EQ(v.kind, want[i].kind);
        EXPECT_EQ(v.GetDisplayName(), want[i].display);
        const auto parent = v.GetParentVolume();
        EXPECT_EQ(parent ? parent->deviceName : "", want[i].parent);
        if (parent) {
            EXPECT_EQ(v.root.parentId, parent->root.id);
        }
        EXPECT_EQ(v.state, want[i].state);
        EXPECT_LT(v.root.id, -30);
    }
    const auto& sda = *volumes[1];
    EXPECT_EQ(sda.driveNumber, 1);
    // 40,963 x 512 is 20,973,056 bytes; counting whole cylinders only would give 16,450,560.
    EXPECT_EQ(sda.size, kDiskSectors * 512);  // the last partial cylinder counts
    EXPECT_EQ(sda.totalSectors, kDiskSectors);
    EXPECT_EQ(sda.geometry.tracksPerCylinder, 255u);
    EXPECT_EQ(sda.layout.partitions[0].partitionType, 0x0c);
    EXPECT_EQ(sda.layout.partitions[1].startingOffset, 22528 * 512);
    const auto& sda1 = *volumes[6];
    // A partition carries the number of its whole disk, 8:0 and not its own 8:1; the partition
    // number tells it from its siblings.
    EXPECT_EQ(sda1.deviceNumber.deviceType, static_cast<std::int64_t>(makedev(8, 0)));
    EXPECT_EQ(sda1.deviceNumber.partitionNumber, 1);
    // A partition's layout has its own entry at index 0, with the offset still counted from the
    // start of the disk: 1,048,576 bytes.
    EXPECT_EQ(sda1.layout.partitions[0].startingOffset, 2048 * 512);
    EXPECT_EQ(sda1.layout.partitions[0].partitionType, 0x0c);
    EXPECT_EQ(sda1.size, 20480u * 512);  // an unmounted partition keeps sysfs' size
    EXPECT_EQ(sda1.rootPath, (dir_ / "mnt").string());
    EXPECT_EQ(sda1.Label(), "MYDATA");
    // Index 7 is sda2, so the type is that of the second MBR slot.
    EXPECT_EQ(volumes[7]->layout.partitions[0].partitionType, 0x83);
    EXPECT_EQ(volumes[2]->size, 0u);
}

TEST_F(DriveEnumeration, RescansKeepImagesLastAndDropFoundVolumes)
{
    // A 2 MiB image with one partition of 200 sectors from sector 100.
    Bytes image = zeros(4096 * 512);
    image[446 + 4] = 0x06;
    put(image, 446 + 8, le32(100));
    put(image, 446 + 12, le32(200));
    put(image, 510, {0x55, 0xAA});
    fwtest::writeFile(dir_ / "disk.img", std::string(image.begin(), image.end()));
    const auto opened = computer_.OpenImageFile(dir_ / "disk.img");
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(computer_.Volumes().GetCount(), 2u);  // the image and its partition
    const auto partition = opened->Children().at(0);

    // The reader walks the list, fetches an entry and reads a sector while the main thread rescans
    // twice, so listing and reading have to withstand the list being rebuilt under them.
    std::atomic<bool> stop{false};
    std::jthread reader([&] {
        Bytes buffer(512);
        while (!stop) {
            for (const auto& v : computer_.Volumes().Volumes()) (void)v->GetDisplayName();
            (void)computer_.Volumes().GetAt(0);
            // The result is in bytes: one sector gives 512.
            EXPECT_EQ(partition->ReadSectors(buffer, 0, 1), 512u);
        }
    });
    computer_.Volumes().Rescan();
    computer_.Volumes().Rescan();
    // Must come before the join, since the reader's loop ends only on this flag.
    stop = true;
    reader.join();

    const auto volumes = computer_.Volumes().Volumes();
    // The nine volumes of the fake devices plus the image; the image's partition has left the
    // list.
    ASSERT_EQ(volumes.size(), 10u);
    EXPECT_EQ(volumes.back(), opened);
    EXPECT_EQ(opened->Children().at(0), partition);  // lives on as the image's child
    EXPECT_EQ(computer_.Volumes().GetAt(99), nullptr);
}

TEST_F(DriveEnumeration, DeviceChangesAreLoggedRescannedAndPosted)
{
    // No rescan has run yet, so the nine volumes counted next come from the one this event starts.
    computer_.Volumes().OnDeviceChange(kDeviceArrival, "sdc");
    EXPECT_EQ(computer_.Volumes().GetCount(), 9u);
    computer_.Volumes().OnDeviceChange(kDeviceRemoveComplete, "sdc");
    // An event code that is neither arrival nor removal posts nothing, which keeps the message
    // count at two.
    computer_.Volumes().OnDeviceChange(0x8006, "sdc");
    const auto messages = window_->MessagesWithId(kMsgDrivesChanged);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].wParam, kDeviceArrival);
    EXPECT_EQ(messages[0].text, "sdc");
    EXPECT_EQ(messages[1].wParam, kDeviceRemoveComplete);
    const auto lines = computer_.Log().Lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) { return l.find("Volume sdc: Medium connected!") != std::string::npos; }));
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) { return l.find("Drive sdc: Medium removed!") != std::string::npos; }));
}

// The test folders stand on fake devices by their device numbers.
class DestinationCheck : public DriveEnumeration {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, as the steps below add to its devices and then
        // replace its sources.
        DriveEnumeration::SetUp();
        for (const char* name : {"on-sda1", "on-sda2", "on-dm", "on-loop", "on-tmpfs", "on-nfs", "on-btrfs", "odd"})
            fs::create_directories(dir_ / name);
        // 2,048 sectors are 1 MiB, the length makeImage gives the backing file.
        fake_.addDisk("loop2", 7, 2, 2048);
        fake_.setLoopBacking("loop2", dir_ / "source.img");
        makeImage();
        auto sources = fake_.sources({
            {"/dev/sda1", dir_ / "mnt", "vfat", "rw"},
            {"tmpfs", dir_ / "on-tmpfs", "tmpfs", "rw"},
            {"server:/share", dir_ / "on-nfs", "nfs4", "rw"},
            {"/dev/sda1", dir_ / "on-btrfs", "btrfs", "rw"},
        });
        const fs::path base = dir_.path();
        // Stands in for asking the system which device a path is on, answering with major and
        // minor numbers. The base path is captured by value because the function is called after
        // SetUp has returned. The 0:x numbers match no fake disk, so for on-btrfs only the mount
        // entry leads back to sda1, and "odd" has a number that belongs to no fake device.
        sources.deviceOfPath = [base](const fs::path& path) -> std::optional<std::pair<unsigned, unsigned>> {
            const std::vector<std::pair<std::string, std::pair<unsigned, unsigned>>> map = {
                {"on-sda1", {8, 1}}, {"on-sda2", {8, 2}}, {"on-dm", {253, 0}},  {"on-loop", {7, 2}},
                {"on-tmpfs", {0, 50}}, {"on-nfs", {0, 51}}, {"on-btrfs", {0, 52}}, {"odd", {8, 99}}};
            for (const auto& [name, number] : map)
                if (platform::files::isPathPrefix(base / name, path)) return number;
            return std::pair{8u, 3u};  // elsewhere: the untraced sda3
        };
        computer_.Volumes().SetSources(sources);
        computer_.Volumes().Rescan();
        // The kind is part of the key because an unpartitioned disk is listed twice under one
        // name: "sdc/1" is the physical drive and "sdc/2" the logical one.
        for (const auto& v : computer_.Volumes().Volumes()) byName_[v->deviceName + "/" + std::to_string(v->kind)] = v;
    }
    void makeImage()
    {
        // resize_file needs an existing file, so an empty one is created first.
        std::ofstream(dir_ / "source.img").close();
        fs::resize_file(dir_ / "source.img", 1 << 20);
    }
    std::map<std::string, std::shared_ptr<CVolume>> byName_;
};

TEST_F(DestinationCheck, FoldersOnTheStorageBeingReadAreRefused)
{
    const auto image = computer_.OpenImageFile(dir_ / "source.img");
    ASSERT_NE(image, nullptr);
    auto found = std::make_shared<CVolume>();
    found->kind = kFoundVolume;
    // This is byte 1,052,672, and the volume ends at 1,060,864, while sda1 spans 1,048,576 to
    // 11,534,336. Its parent is the whole disk, so only the byte range can tell that on-sda1 is
    // refused and on-sda2 accepted.
    found->baseOffset = 2048 * 512 + 4096;  // inside sda1
    found->size = 8192;
    found->SetParentVolume(byName_.at("sda/1"));

    struct Case {
        std::shared_ptr<CVolume> volume;
        const char* folder;
        bool accepted;
    } cases[] = {
        {byName_.at("sda1/2"), "on-sda1", false},
        {byName_.at("sda/1"), "on-sda1", false},
        {byName_.at("sda2/2"), "on-sda1", true},
        {found, "on-sda1", false},
        {found, "on-sda2", true},
        {byName_.at("sda2/2"), "on-dm", false},
        {byName_.at("sda1/2"), "on-dm", true},
        {image, "on-loop", false},
        {image, "on-sda1", true},
        {byName_.at("sda/1"), "on-tmpfs", true},
        {byName_.at("sda/1"), "on-nfs", true},
        {byName_.at("sda1/2"), "on-btrfs", false},
        {byName_.at("sda2/2"), "on-btrfs", true},
        {byName_.at("sdc/1"), "odd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume->GetDisplayName() + " -> " + c.folder);
        computer_.SetCurrentVolume(c.volume);
        const fs::path folder = dir_ / c.folder / "recovered";
        EXPECT_EQ(computer_.CheckDestinationFolder(folder.string(), true), c.accepted);
        // The check also creates an accepted folder, and a refused one must leave nothing behind.
        EXPECT_EQ(fs::exists(folder), c.accepted);
        // Several cases share a folder, so a leftover would make a later refusal look like a
        // creation.
        fs::remove(folder);
    }
    EXPECT_TRUE(prompt_->MessageBoxes().empty());
}

TEST_F(DestinationCheck, TheUserIsToldUnlessQuiet)
{
    computer_.SetCurrentVolume(byName_.at("sda1/2"));
    EXPECT_FALSE(computer_.CheckDestinationFolder((dir_ / "on-sda1" / "x").string(), false));
    ASSERT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_EQ(prompt_->MessageBoxes()[0].caption, "Error");
    EXPECT_EQ(prompt_->MessageBoxes()[0].text,
              "The distination folder is on the same drive with the source. You should change the destination "
              "location for recovered files.");

    // The same on-sda1 folder becomes acceptable once the source is sda2.
    computer_.SetCurrentVolume(byName_.at("sda2/2"));
    // The missing folders above the destination are made, top first.
    const fs::path deep = dir_ / "on-sda1" / "a" / "b";
    EXPECT_TRUE(computer_.CheckDestinationFolder(deep.string(), false));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(prompt_->MessageBoxes().size(), 1u);
    // A file standing where the folder or one above it should be is no
    // folder: the reason is said in words.
    const fs::path file = dir_ / "on-sda1" / "a-file";
    fwtest::writeFile(file, "x");
    // Tries the file itself and a path below it; both fail with the same error, and the message
    // names the path asked for, not the file in the way.
    for (const fs::path& refused : {file, file / "below"}) {
        const std::size_t shown = prompt_->MessageBoxes().size();
        EXPECT_FALSE(computer_.CheckDestinationFolder(refused.string(), false));
        ASSERT_EQ(prompt_->MessageBoxes().size(), shown + 1);
        EXPECT_EQ(prompt_->MessageBoxes()[shown].text,
                  "\nCan't create folder:\n\"" + refused.string() + "\"\n\nError code: 20 (Not a directory)");
    }
    // An existing folder is accepted; the settings' folder stands in for none.
    app_.Settings().SetText(SettingsText::DestinationFolder, (dir_ / "on-sda1").string());
    EXPECT_TRUE(computer_.CheckDestinationFolder(std::nullopt, false));
    // One box for the refused drive and one for each of the two blocked paths; accepted folders
    // add none.
    EXPECT_EQ(prompt_->MessageBoxes().size(), 3u);
}

}  // namespace
}  // namespace recovery
