/*
 * Checks the ordering of device names and the tracing of a block device to the disk area or file
 * that holds its data. A fake device tree supplies a disk, a partition, two mapped devices and a
 * loop device.
 */
#include <gtest/gtest.h>

#include "platform/files/BlockDevices.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/TestEnvironment.h"

namespace platform::files {
namespace {

TEST(BlockDevices, NaturalOrder)
{
    // Digits compare as one number, so sdb2 comes before sdb10, while letters compare as text, so
    // sdaa sorts between sda and sdb.
    std::vector<std::string> names = {"sdb10", "sdb2", "sda", "nvme1n1", "nvme0n10", "nvme0n2", "sdaa", "sdb"};
    std::sort(names.begin(), names.end(), naturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"nvme0n2", "nvme0n10", "nvme1n1", "sda", "sdaa", "sdb", "sdb2", "sdb10"}));
}

TEST(BlockDevices, StorageFollowsPartitionsMappersAndLoopFiles)
{
    fwtest::TempDir dir;
    fwtest::FakeBlockDevices fake(dir / "root");
    fake.addDisk("sda", 8, 0, 100000);
    // Start and length are given in sectors of 512 bytes and come back in bytes, so 2048 becomes
    // 1048576.
    fake.addPartition("sda", "sda1", 1, 8, 1, 2048, 4096);
    fake.addDisk("dm-1", 253, 1, 4096);
    fake.addSlave("dm-1", "sda1");
    fake.addDisk("dm-2", 253, 2, 4096);  // no members known
    fake.addDisk("loop0", 7, 0, 64);
    fake.setLoopBacking("loop0", dir / "inner.img", 512);
    const auto sources = fake.sources();

    const auto sda1 = storageOfDevice("sda1", sources);
    ASSERT_TRUE(sda1 && sda1->size() == 1);
    EXPECT_EQ((*sda1)[0].disk, "sda");
    EXPECT_EQ((*sda1)[0].start, 2048u * 512);
    EXPECT_EQ((*sda1)[0].length, 4096u * 512);
    const auto mapper = storageOfDevice("dm-1", sources);
    ASSERT_TRUE(mapper);
    // The mapper leads through its member sda1 to the same area of sda.
    EXPECT_TRUE((*mapper)[0].overlaps((*sda1)[0]));
    // Without members the place of the data is unknown, and no answer is given rather than an
    // empty list.
    EXPECT_FALSE(storageOfDevice("dm-2", sources));
    EXPECT_FALSE(storageOfDevice("../etc", sources));
    const auto loop = storageOfDevice("loop0", sources);
    ASSERT_TRUE(loop);
    EXPECT_EQ((*loop)[0].file, dir / "inner.img");
    EXPECT_EQ((*loop)[0].start, 512u);

    // The first covers bytes 0 to 999 and the second starts at 1000; touching is not overlapping.
    const StorageExtent a{"sda", std::nullopt, 0, 1000}, b{"sda", std::nullopt, 1000, 10}, c{"sdb", std::nullopt, 0, 5000};
    EXPECT_FALSE(a.overlaps(b));
    EXPECT_FALSE(a.overlaps(c));
    // Start plus length would wrap round to 998 here, so the overlap cannot be worked out from a
    // plainly added end.
    EXPECT_TRUE(a.overlaps(StorageExtent{"sda", std::nullopt, 999, UINT64_MAX}));
}

}  // namespace
}  // namespace platform::files
