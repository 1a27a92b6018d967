#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/VolumeArrivalWatch.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"

namespace {

using platform::files::VolumeArrivalWatch;

}  // namespace

TEST(VolumeArrivalWatch, ReportsEachNewMountPointOnceInOrder)
{
    std::vector<std::string> volumes = {"/", "/home"};
    std::vector<std::string> arrived;
    VolumeArrivalWatch watch([&] { return volumes; }, [&](const std::string& p) { arrived.push_back(p); });
    EXPECT_TRUE(watch.isActive());

    watch.check();  // nothing changed: the volumes there at the start are known
    EXPECT_TRUE(arrived.empty());

    volumes = {"/media/b", "/", "/home", "/media/a"};  // several at once
    watch.check();
    EXPECT_EQ(arrived, (std::vector<std::string>{"/media/a", "/media/b"}));

    watch.check();  // a remount changes the table but adds nothing
    EXPECT_EQ(arrived.size(), 2u);

    volumes = {"/", "/home"};  // removals are no arrivals
    watch.check();
    EXPECT_EQ(arrived.size(), 2u);
    volumes.push_back("/media/a");  // mounted again later: a new arrival
    watch.check();
    EXPECT_EQ(arrived.back(), "/media/a");
    EXPECT_EQ(arrived.size(), 3u);
}

TEST(VolumeArrivalWatch, AnUnreadableTableIsNoWatch)
{
    VolumeArrivalWatch watch([] { return std::vector<std::string>{}; }, nullptr, "/nonexistent/mountinfo");
    EXPECT_FALSE(watch.isActive());
}

// A labelled ext2 image mounted through a loop device in a private mount
// namespace arrives once, with its label and serial.
TEST(VolumeArrivalWatch, AMountedImageArrivesWithItsLabelAndSerial)
{
    fwtest::TempDir dir;
    const std::string image = (dir / "stick.img").string();
    const std::string mountPoint = (dir / "stick").string();
    std::filesystem::create_directories(mountPoint);
    fwtest::TestProcess mkfs({"mkfs.ext2", "-q", "-F", "-L", "VKSTICK", "-U", "1a2b3c4d-0000-4000-8000-000000000001",
                              image, "1024"});
    if (mkfs.waitForExit(std::chrono::seconds(30)) != 0) FW_SKIP_OR_FAIL() << "mkfs.ext2 is not available";

    fwtest::TestProcess probe({"unshare", "--mount", "--propagation", "private", FW_VOLUME_ARRIVAL_PROBE, image,
                               mountPoint});
    const auto code = probe.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(code);
    const std::string output = probe.takeOutput();
    if (*code == 77 || (*code != 0 && output.empty()))
        FW_SKIP_OR_FAIL() << "mounting is refused here: " << probe.takeErrors();
    EXPECT_EQ(*code, 0) << output;
    EXPECT_EQ(output, "ARRIVED " + mountPoint + "|VKSTICK|1A2B3C4D\n");
}
