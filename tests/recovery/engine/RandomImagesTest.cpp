// Seeded random FAT and NTFS images, each recovered whole and compared with
// The Sleuth Kit and the generator's record (bench_random_images runs many
// more seeds).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/engine/IcatBatch.h"
#include "tests/recovery/engine/RandomImageCheck.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

struct Seed {
    const char* kind;
    int seed;
    int operations;  // a cap that keeps each image to a few seconds
};

void PrintTo(const Seed& seed, std::ostream* out)
{
    *out << seed.kind << " seed " << seed.seed << ", " << seed.operations << " steps";
}

std::string SeedName(const ::testing::TestParamInfo<Seed>& info)
{
    return std::string(info.param.kind) + "_" + std::to_string(info.param.seed);
}

class RandomImages : public ::testing::TestWithParam<Seed> {
protected:
    RandomImages() { computer_.Volumes().SetSources(isolatedDeviceSources(dir_.path())); }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    CLocalComputer computer_{app_};
};

TEST_P(RandomImages, EveryLiveFileComesBackWholeAtItsPathAndEveryWholeDeletedFileIsRecoveredOrNamed)
{
    const Seed& seed = GetParam();
    // ntfs-3g mounts the NTFS images it makes (FUSE, as root).
    if (std::string(seed.kind) == "ntfs" && (::geteuid() != 0 || !fs::exists("/dev/fuse")))
        FW_SKIP_OR_FAIL() << "making an NTFS image needs root and /dev/fuse";
    const fs::path generator = fs::path(FW_TEST_SOURCE_DIR) / "tests/fixtures/make-random-image";
    const auto result =
        randomimage::CheckRandomImage(computer_, generator, seed.kind, seed.seed, dir_ / "work", seed.operations, icatAll);
    ASSERT_TRUE(result.made) << result.error;
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_GT(result.liveFiles, 5);
    EXPECT_GT(result.deletedFiles, 0);
    for (const auto& finding : result.findings) {
        if (randomimage::IsFault(finding.kind))
            ADD_FAILURE() << finding.kind << ": " << finding.path << " " << finding.detail;
    }
}

// Seeds that cover long, UTF-8 and deep names, fragmentation and deleted
// folders on each FAT, and compression, sparse files, hard links, streams,
// large folders and re-made names on NTFS; and the shapes they first went
// wrong on: short names in the OEM code page (fat16 2, fat32 3), a deleted
// file that takes a live file's name (ntfs 1), files renamed and then shrunk
// (ntfs 2, ntfs 4).
const Seed kSeeds[] = {
    {"fat12", 6, 40}, {"fat16", 9, 40}, {"fat32", 5, 40}, {"fat16", 2, 50}, {"fat32", 3, 50},
    {"ntfs", 1, 80},  {"ntfs", 2, 60},  {"ntfs", 3, 60},  {"ntfs", 4, 60},
};

INSTANTIATE_TEST_SUITE_P(Seeds, RandomImages, ::testing::ValuesIn(kSeeds), SeedName);

// The same kinds of image on a failing disk: a few pages inside live files
// fail (a FUSE file system of the tests' own). Every byte that reads comes
// back in place; every one that does not is zeros, named with its file.
class RandomImagesWithBadPages : public RandomImages {};

TEST_P(RandomImagesWithBadPages, EveryReadableByteIsKeptAndEveryUnreadableOneNamed)
{
    const Seed& seed = GetParam();
    if (::geteuid() != 0 || !fs::exists("/dev/fuse")) FW_SKIP_OR_FAIL() << "bad pages are served through FUSE (root)";
    const fs::path generator = fs::path(FW_TEST_SOURCE_DIR) / "tests/fixtures/make-random-image";
    const auto result = randomimage::CheckRandomImageWithBadPages(computer_, generator, seed.kind, seed.seed,
                                                                  dir_ / "work", seed.operations, 3, icatAll);
    ASSERT_TRUE(result.made) << result.error;
    ASSERT_TRUE(result.error.empty()) << result.error;
    EXPECT_TRUE(std::ranges::any_of(result.findings, [](const auto& f) { return f.kind == randomimage::kBadPageNamed; }));
    for (const auto& finding : result.findings) {
        if (randomimage::IsFault(finding.kind))
            ADD_FAILURE() << finding.kind << ": " << finding.path << " " << finding.detail;
    }
}

const Seed kBadPageSeeds[] = {{"fat16", 9, 40}, {"fat32", 5, 40}, {"ntfs", 3, 60}};

INSTANTIATE_TEST_SUITE_P(Seeds, RandomImagesWithBadPages, ::testing::ValuesIn(kBadPageSeeds), SeedName);

// A whole disk as dd gives it: a FAT32 primary partition and an NTFS and a
// FAT16 logical one, each a seeded image, each checked at its partition's
// offset as an image of its own is.
TEST_F(RandomImages, EveryPartitionOfAWholeDiskIsRecoveredAsItsOwnImageIs)
{
    if (::geteuid() != 0 || !fs::exists("/dev/fuse")) FW_SKIP_OR_FAIL() << "making an NTFS image needs root and /dev/fuse";
    const fs::path generator = fs::path(FW_TEST_SOURCE_DIR) / "tests/fixtures/make-random-image";
    const std::vector<std::string> kinds{"fat32", "ntfs", "fat16"};
    const auto results = randomimage::CheckRandomDisk(computer_, generator, kinds, 11, dir_ / "disk", 40, icatAll);
    ASSERT_EQ(results.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i]);
        const auto& result = results[i];
        ASSERT_TRUE(result.made) << result.error;
        ASSERT_TRUE(result.error.empty()) << result.error;
        EXPECT_GT(result.liveFiles, 5);
        for (const auto& finding : result.findings) {
            if (randomimage::IsFault(finding.kind))
                ADD_FAILURE() << finding.kind << ": " << finding.path << " " << finding.detail;
        }
    }
}

}  // namespace
}  // namespace recovery
