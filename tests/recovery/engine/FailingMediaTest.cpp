// FAT32 and NTFS images on a disk that fails: a FUSE file system of the
// tests' own serves the image with listed pages failing with EIO. A bad page inside a
// large file and inside a small one costs those files only the page: every
// other byte comes back in place, the page's bytes are zeros named with
// their range, both files are counted apart from those recovered whole, and
// the run ends as failed. The failed reads the run costs stay few.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/recovery/engine/NtfsToolImage.h"
#include "tests/recovery/engine/RecoveryRun.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/FaultyMount.h"
#include "tests/support/Requirements.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPage = 4096;

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() | 1);
    return bytes;
}

struct ImageFile {
    std::string name;
    std::string content;
    std::uint64_t badAt;  // about where a page of the file's data fails (moved to lie on a page of the image)
};

// A 64 MiB image holding the files in its root folder, each in one piece.
bool makeImage(const fs::path& image, bool ntfs, const std::vector<ImageFile>& files)
{
    if (ntfs) {
        testbytes::NtfsToolImage made(image, 64);
        if (!made.Made()) return false;
        for (const ImageFile& file : files)
            if (made.Put(file.name, file.content) == 0) return false;
        return true;
    }
    if (output({"mkfs.fat", "-C", "-F", "32", "-s", "1", image.string(), "65536"}).empty()) return false;
    for (const ImageFile& file : files) {
        const fs::path local = image.parent_path() / "put.tmp";
        fwtest::writeFile(local, file.content);
        const bool put = !output({"mcopy", "-i", image.string(), local.string(), "::" + file.name}).empty();
        fs::remove(local);
        if (!put) return false;
    }
    return true;
}

struct Media {
    const char* name;
    bool ntfs;
};

class FailingMediaTest : public RecoveryRun, public ::testing::WithParamInterface<Media> {
protected:
    void TearDown() override
    {
        // The image closes before the mount goes.
        if (volume_) volume_->Close();
        volume_.reset();
        mount_.reset();
    }

    std::shared_ptr<CVolume> volume_;
    std::unique_ptr<fwtest::FaultyMount> mount_;
};

TEST_P(FailingMediaTest, ABadPageCostsALargeAndASmallFileOnlyThatPageNamedAndTheRunFails)
{
    const Media media = GetParam();
    const std::vector<ImageFile> imageFiles = {
        // In the second 2 MiB stretch of a 6 MiB file, and inside a small file.
        {"large.bin", randomBytes(6 << 20, 1), 3 * (1 << 20) + 2 * kPage},
        {"small.bin", randomBytes(100'000, 2), 10 * kPage},
    };
    const fs::path backing = dir_ / "backing";
    const fs::path mountPoint = dir_ / "mnt";
    fs::create_directories(backing);
    fs::create_directories(mountPoint);
    ASSERT_TRUE(makeImage(backing / "disk.img", media.ntfs, imageFiles));
    const std::string image = fwtest::readFile(backing / "disk.img");
    std::string rules;
    std::vector<ImageFile> files = imageFiles;
    for (ImageFile& file : files) {
        const auto at = image.find(file.content.substr(0, 4096));
        ASSERT_NE(at, std::string::npos);
        // FAT's clusters of 512 bytes need not lie on pages.
        file.badAt = (at + file.badAt + kPage - 1) / kPage * kPage - at;
        ASSERT_EQ(image.compare(at, file.content.size(), file.content), 0);
        rules += "eio-read /disk.img " + std::to_string(at + file.badAt) + " " + std::to_string(kPage) + "\n";
    }

    mount_ = std::make_unique<fwtest::FaultyMount>(backing, mountPoint);
    if (!mount_->mounted()) {
        FW_SKIP_OR_FAIL() << "no FUSE mount: " << mount_->why();
    }
    mount_->setRules(rules);
    volume_ = CVolume::FromPath(mountPoint / "disk.img", kImageVolume);
    volume_->size = image.size();
    computer_.Adopt(*volume_);
    analyseVolume(*volume_, app_);
    std::vector<FoundObject*> items;
    for (const ImageFile& file : imageFiles) {
        items.push_back(named(*volume_, file.name));
        ASSERT_NE(items.back(), nullptr) << file.name;
    }

    const std::size_t failedBefore = mount_->failedReads().size();
    recover(volume_, items);
    const std::size_t failedReads = mount_->failedReads().size() - failedBefore;

    const auto damaged = computer_.Recovery().DamagedSince(0);
    ASSERT_EQ(damaged.size(), imageFiles.size());
    for (const ImageFile& file : files) {
        SCOPED_TRACE(file.name);
        std::string expected = file.content;
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(file.badAt), kPage, '\0');
        const std::string recovered = fwtest::readFile(out() / file.name);
        ASSERT_EQ(recovered.size(), expected.size());
        EXPECT_TRUE(recovered == expected);
        const auto named = std::ranges::find(damaged, file.name, &CRecovery::Damaged::name);
        ASSERT_NE(named, damaged.end());
        EXPECT_EQ(named->unreadable, (std::vector<ByteRange>{{file.badAt, file.badAt + kPage}}));
        EXPECT_EQ(loggedWith("FileRecovery: '" + (out() / file.name).string() + "' holds unreadable bytes " +
                             std::to_string(file.badAt) + "-" + std::to_string(file.badAt + kPage - 1) +
                             ", written as zeros")
                      .size(),
                  1u);
    }
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 0);
    EXPECT_EQ(loggedWith("2 file(s) hold unreadable bytes and were not recovered whole").size(), 1u);
    EXPECT_TRUE(loggedWith("Recovery completed.").empty());
    // A bad page is found with a handful of failed reads, the kernel's own
    // retries of the page included, and never read again once known.
    EXPECT_LE(failedReads, 8 * imageFiles.size()) << failedReads << " failed reads";
}

INSTANTIATE_TEST_SUITE_P(Media, FailingMediaTest,
                         ::testing::Values(Media{"Fat32", false}, Media{"Ntfs", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace recovery
