/*
 * Checks how mount tables are read and how drives are worked out from them. Text in the form of
 * the kernel's mount tables goes through the parsers, and the parsed table together with a fake
 * device tree gives each drive its kind, label and serial. Other tests use real bind mounts and
 * the real file system, to find every path a folder is shown at and the space of folders not made
 * yet.
 */
#include <gtest/gtest.h>

#include "platform/files/Drives.h"
#include "platform/files/MountTable.h"
#include "tests/support/BindMount.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

// Each line holds the device, the mount point, the type and the options. Besides ordinary drives
// there are kernel file systems, a mount on a single file, a blank written as an octal escape, one
// line with too few fields and one with a relative mount point.
const char* const kSampleMounts =
    "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
    "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec,relatime 0 0\n"
    "udev /dev devtmpfs rw,nosuid,relatime,size=8000000k 0 0\n"
    "/dev/sda2 / ext4 rw,relatime,errors=remount-ro 0 0\n"
    "/dev/sda1 /boot/efi vfat rw,relatime,fmask=0077 0 0\n"
    "/dev/sda3 /home ext4 rw,relatime 0 0\n"
    "tmpfs /tmp tmpfs rw,nosuid,nodev 0 0\n"
    "/dev/sdb1 /media/user/USB\\040STICK vfat rw,nosuid,nodev,relatime,uid=1000 0 0\n"
    "/dev/sr0 /media/user/CDROM iso9660 ro,nosuid,nodev 0 0\n"
    "/dev/sdc1 /media/user/DVD udf ro,nosuid,nodev 0 0\n"
    "server:/export /mnt/nfs nfs4 rw,relatime,vers=4.2 0 0\n"
    "//server/share /mnt/smb cifs rw,relatime 0 0\n"
    "user@host:/home/user /mnt/ssh fuse.sshfs rw,nosuid,nodev 0 0\n"
    "/dev/sda2 /etc/hosts ext4 rw,relatime 0 0\n"
    "broken line\n"
    "/dev/sda4 relative/point ext4 rw 0 0\n"
    "/dev/sda3 /home ext4 ro,relatime 0 0\n";  // a second mount on top of /home

// A sysfs and /dev/disk shaped like the kernel's and udev's.
class FakeDeviceTree {
public:
    FakeDeviceTree()
    {
        disk("sda", "0", {"sda1", "sda2", "sda3"});
        disk("sdb", "1", {"sdb1"});
        // Also marked as removable, yet expected as a CD-ROM drive below, so the removable flag
        // alone must not decide the kind.
        disk("sr0", "1", {});
        // udev writes a blank in a label as the four characters \x20, unlike the octal form in the
        // mount table, so labels need their own decoding.
        link("by-label", "USB\\x20STICK", "sdb1");
        link("by-uuid", "ABCD-1234", "sdb1");
        link("by-label", "root-fs", "sda2");
        link("by-uuid", "3f2a9c1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "sda2");
        link("by-uuid", "0123456789ABCDEF", "sda3");
    }

    DeviceSources sources() const
    {
        DeviceSources s;
        s.sysBlock = root_ / "sys/class/block";
        s.devDisk = root_ / "dev/disk";
        // Keeps the answers to what the tree holds, whatever devices the machine running the test
        // has.
        s.probeWithBlkid = false;
        // The sample mount points need not exist on this machine, so the question is answered
        // here: everything is a folder but /etc/hosts, which keeps that mount out of the drive
        // list.
        s.isFolder = [](const fs::path& p) { return p != "/etc/hosts"; };
        return s;
    }

private:
    // Partitions lie inside the folder of their disk, and "removable" exists only at the disk. To
    // learn whether sdb1 is removable, the code has to follow its link and look one level up.
    void disk(const std::string& name, const std::string& removable, const std::vector<std::string>& parts)
    {
        const fs::path device = root_ / "sys/devices/pci0000:00/block" / name;
        fs::create_directories(device);
        fs::create_directories(root_ / "sys/class/block");
        fwtest::writeFile(device / "removable", removable + "\n");
        fs::create_directory_symlink(device, root_ / "sys/class/block" / name);
        for (const auto& part : parts) {
            fs::create_directories(device / part);
            fwtest::writeFile(device / part / "partition", "1\n");
            fs::create_directory_symlink(device / part, root_ / "sys/class/block" / part);
        }
    }
    void link(const std::string& kind, const std::string& name, const std::string& device)
    {
        fs::create_directories(root_ / "dev/disk" / kind);
        // The target is relative to the link's own folder and leads to dev/ in the tree, where no
        // device file is made. The links therefore dangle, and only the name at their end is of
        // use.
        fs::create_symlink("../../" + device, root_ / "dev/disk" / kind / name);
    }

    // Declared before root_, which is initialised from it.
    fwtest::TempDir dir_;
    fs::path root_ = dir_.path();
};

}  // namespace

TEST(MountTableTest, ParsesEscapesAndSkipsMalformedLines)
{
    // The octal escapes stand for a blank, a tab and a backslash. Two lines are dropped, one for
    // having too few fields and one for its relative mount point, while the last is kept although
    // it lacks the two closing numbers.
    const auto table = MountTable::parse("a /x\\040y\\011z\\134w t ro,noatime 0 0\nshort line\nb rel t rw 0 0\n"
                                         "c /tail t rw\n");
    ASSERT_EQ(table.entries().size(), 2u);
    EXPECT_EQ(table.entries()[0].mountPoint, "/x y\tz\\w");
    EXPECT_TRUE(table.entries()[0].readOnly());
    EXPECT_TRUE(table.entries()[0].hasOption("noatime"));
    // Options are compared whole, so the beginning of "noatime" does not match.
    EXPECT_FALSE(table.entries()[0].hasOption("noat"));
    EXPECT_EQ(table.entries()[1].mountPoint, "/tail");
    EXPECT_FALSE(table.entries()[1].readOnly());
}

TEST(MountTableTest, RootIsTheLongestWholeComponentPrefix)
{
    const auto table = MountTable::parse(kSampleMounts);
    struct Case {
        const char* path;
        const char* root;  // "" when none
        const char* below;
    };
    // A path belongs to the longest mount point that matches in whole components, so "USB STICKER"
    // falls back to "/" instead of the stick. Dots and doubled slashes are resolved first:
    // "/mnt/nfs/../smb/x" is on /mnt/smb. A trailing slash stays in "a/", but alone after the root
    // it leaves nothing.
    const Case cases[] = {
        {"/media/user/USB STICK/backup/2024/not-made-yet", "/media/user/USB STICK", "backup/2024/not-made-yet"},
        {"/media/user/USB STICK", "/media/user/USB STICK", ""},
        {"/media/user/USB STICK/", "/media/user/USB STICK", ""},
        {"/media/user/USB STICK/a/", "/media/user/USB STICK", "a/"},
        {"/media/user/USB STICKER/x", "/", "media/user/USB STICKER/x"},
        {"/mnt/nfs/../smb/x", "/mnt/smb", "x"},
        {"/mnt//ssh/./deep", "/mnt/ssh", "deep"},
        {"/home/user/docs", "/home", "user/docs"},
        {"/tmp/work", "/tmp", "work"},
        {"/srv/data", "/", "srv/data"},
        {"/", "/", ""},
        {"relative/path", "", ""},
    };
    for (const auto& c : cases) {
        const MountEntry* entry = table.find(c.path);
        // No entry is compared as an empty string, which is how the table writes "none".
        EXPECT_EQ(entry ? entry->mountPoint.string() : std::string(), c.root) << c.path;
        EXPECT_EQ(pathBelowRoot(table, c.path), c.below) << c.path;
    }
    // The later of two mounts on one folder is the one that shows.
    ASSERT_TRUE(table.find("/home/x"));
    EXPECT_TRUE(table.find("/home/x")->readOnly());
    // Compares pointers: both calls must return the same entry, the later /home.
    EXPECT_EQ(table.at("/home/"), table.find("/home/x"));
    // Unlike find, at accepts only a mount point itself and does not climb to the one above.
    EXPECT_EQ(table.at("/home/user"), nullptr);

    EXPECT_TRUE(isPathPrefix("/a/b", "/a/b/c"));
    // A trailing slash makes no difference, and a path counts as its own prefix.
    EXPECT_TRUE(isPathPrefix("/a/b/", "/a/b"));
    EXPECT_FALSE(isPathPrefix("/a/b", "/a/bc"));
    // False although the components match, because relative paths are not accepted.
    EXPECT_FALSE(isPathPrefix("a", "a/b"));
}

TEST(MountTableTest, MountViewsTellTheFolderEachMountShows)
{
    // A varying number of optional fields ends at a lone hyphen, so a line without one cannot be
    // read. Also dropped are a root that is not absolute, a device not written as two numbers, and
    // a short line, which leaves three.
    const auto views = parseMountViews(
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        // A bind mount: a folder of the same file system, at another place, blanks escaped.
        "61 22 8:2 /srv/my\\040data /mnt/data\\040here rw shared:1 master:2 - ext4 /dev/sda2 rw\n"
        // No optional fields at all.
        "70 22 0:45 / /tmp rw - tmpfs tmpfs rw\n"
        "71 22 0:46 / /no/separator rw ext4 /dev/sdb rw\n"
        "72 22 0:47 relative /rel rw - ext4 /dev/sdc rw\n"
        "73 22 nodevice / /x rw - ext4 /dev/sdd rw\n"
        "short line\n");
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].device, "8:2");
    EXPECT_EQ(views[0].root, "/");
    EXPECT_EQ(views[1].device, "8:2");
    EXPECT_EQ(views[1].root, "/srv/my data");
    EXPECT_EQ(views[1].mountPoint, "/mnt/data here");
    EXPECT_EQ(views[2].mountPoint, "/tmp");
}

// One folder under two paths that share no prefix: every path it is shown
// at is known, down to the part not made yet, and a path a later mount
// covers is not one of them.
TEST(MountTableTest, AFolderIsKnownUnderEveryPathABindMountShowsItAt)
{
    const fwtest::TempDir temp;
    // The mount table names real paths, so a link on the way to the temporary folder has to be
    // resolved before comparing.
    const fs::path dir = fs::canonical(temp.path());
    fs::create_directories(dir / "a/inner/deep");
    fs::create_directories(dir / "c");
    // Declared after temp and therefore destroyed before it.
    const fwtest::BindMount bound(dir / "a", dir / "b");
    if (!bound.mounted()) FW_SKIP_OR_FAIL() << "bind mounts are refused here";

    const auto views = currentMountViews();
    using Paths = std::vector<fs::path>;
    // The path that was asked for comes first, then the others. The part below the mount is
    // carried over: "a" is shown at "b", so "a/inner" is also "b/inner".
    EXPECT_EQ(pathsOfFolder(dir / "a/inner", views), (Paths{dir / "a/inner", dir / "b/inner"}));
    EXPECT_EQ(pathsOfFolder(dir / "b/inner/deep", views), (Paths{dir / "b/inner/deep", dir / "a/inner/deep"}));
    // The mount point itself leads back to the folder it shows.
    EXPECT_EQ(pathsOfFolder(dir / "b", views), (Paths{dir / "b", dir / "a"}));
    // Nothing exists below "inner/not", yet the missing part is added to both paths.
    EXPECT_EQ(pathsOfFolder(dir / "a/inner/not/made", views), (Paths{dir / "a/inner/not/made", dir / "b/inner/not/made"}));
    EXPECT_EQ(pathsOfFolder(dir / "c", views), (Paths{dir / "c"}));
    EXPECT_EQ(pathsOfFolder(dir / "c/not/made", views), (Paths{dir / "c/not/made"}));

    // Covered by a mount of its own, b/inner shows another folder now.
    const fwtest::BindMount covered(dir / "c", dir / "b/inner");
    ASSERT_TRUE(covered.mounted());
    // Views are a snapshot, so the table has to be read again to see the new mount.
    const auto later = currentMountViews();
    // "b/inner" now shows "c", so it is no longer a path of "a/inner" and belongs to "c" instead.
    EXPECT_EQ(pathsOfFolder(dir / "a/inner", later), (Paths{dir / "a/inner"}));
    EXPECT_EQ(pathsOfFolder(dir / "c", later), (Paths{dir / "c", dir / "b/inner"}));
}

TEST(DrivesTest, DriveTableFromTheSampleMountTable)
{
    const FakeDeviceTree tree;
    const auto drives = listDrives(MountTable::parse(kSampleMounts), tree.sources());

    struct Row {
        const char* root;
        DriveKind kind;
        bool readOnly;
        const char* label;
        std::uint32_t serial;
    };
    // Sorted by mount point, not in table order, where the stick comes before the CD-ROM. Kernel
    // file systems, /tmp, the mount on a file and the malformed lines are left out, and /home
    // appears once, read-only as in its later line.
    const Row expected[] = {
        {"/", DriveKind::Fixed, false, "root-fs", 0x3f2a9c1e},
        {"/boot/efi", DriveKind::Fixed, false, "", 0},
        {"/home", DriveKind::Fixed, true, "", 0x89ABCDEF},  // NTFS-style serial: its low half
        {"/media/user/CDROM", DriveKind::CdRom, true, "", 0},
        {"/media/user/DVD", DriveKind::CdRom, true, "", 0},
        {"/media/user/USB STICK", DriveKind::Removable, false, "USB STICK", 0xABCD1234},
        {"/mnt/nfs", DriveKind::Network, false, "", 0},
        {"/mnt/smb", DriveKind::Network, false, "", 0},
        {"/mnt/ssh", DriveKind::Network, false, "", 0},
    };
    // Has to stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(drives.size(), std::size(expected));
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(expected[i].root);
        EXPECT_EQ(drives[i].root, expected[i].root);
        EXPECT_EQ(drives[i].kind, expected[i].kind);
        EXPECT_EQ(drives[i].readOnly, expected[i].readOnly);
        EXPECT_EQ(drives[i].label, expected[i].label);
        EXPECT_EQ(drives[i].serial, expected[i].serial);
    }
}

TEST(DrivesTest, DriveOfAPathIncludesMemoryFileSystems)
{
    const FakeDeviceTree tree;
    const auto table = MountTable::parse(kSampleMounts);
    // Memory file systems are missing from the drive list but are found when asked for by path,
    // and the path need not exist.
    const auto tmp = driveOf(table, "/tmp/not/yet/there", tree.sources());
    ASSERT_TRUE(tmp);
    EXPECT_EQ(tmp->root, "/tmp");
    EXPECT_EQ(tmp->kind, DriveKind::Ram);
    const auto stick = driveOf(table, "/media/user/USB STICK/new", tree.sources());
    ASSERT_TRUE(stick);
    EXPECT_EQ(stick->kind, DriveKind::Removable);
    EXPECT_EQ(stick->device, "/dev/sdb1");
    EXPECT_FALSE(driveOf(table, "relative", tree.sources()));
}

TEST(DrivesTest, SerialsFromVolumeIdentifiers)
{
    struct Case {
        const char* uuid;
        std::uint32_t serial;
    };
    // Eight digits with a dash in the middle are joined as they are, in either case. Sixteen
    // digits give their lower eight, a full UUID its first eight, and anything else 0.
    const Case cases[] = {
        {"ABCD-1234", 0xABCD1234}, {"abcd-1234", 0xABCD1234},
        {"0123456789ABCDEF", 0x89ABCDEF}, {"3f2a9c1e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", 0x3f2a9c1e},
        {"", 0},          {"not-hex", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(serialFromUuid(c.uuid), c.serial) << c.uuid;
}

TEST(DrivesTest, VolumeOfAFolderNotMadeYetIsThatOfItsNearestParent)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "file", "x");
    const auto existing = volumeStatus(dir.path());
    ASSERT_TRUE(existing);
    EXPECT_GT(existing->total, 0);
    // The second path goes through a plain file, which cannot contain anything; the search upwards
    // has to get past that as well as past missing folders.
    for (const fs::path& p : {dir / "a/b/c", dir / "file/below"}) {
        const auto future = volumeStatus(p);
        ASSERT_TRUE(future) << p;
        // Total size is compared because, unlike free space, it does not change when other
        // programs write.
        EXPECT_EQ(future->total, existing->total);
    }
    // An empty path has no parent to fall back on, so there is no answer.
    EXPECT_FALSE(volumeStatus(""));
}
