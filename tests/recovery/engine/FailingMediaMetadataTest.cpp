// FAT and NTFS images made by their own tools, served by a FUSE file system
// whose listed pages fail with EIO, read as a file and through a read-only
// loop device: the copies the file systems keep stand in for what cannot be
// read, and what no copy gives is named.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/NtfsToolImage.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/FaultyMount.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPage = 4096;

// A read-only loop device over a file, detached when it ends.
class LoopDevice {
public:
    explicit LoopDevice(const fs::path& file)
    {
        const std::string attached = output({"losetup", "-r", "-f", "--show", file.string()});
        path_ = attached.substr(0, attached.find('\n'));
    }
    ~LoopDevice()
    {
        if (!path_.empty()) output({"losetup", "-d", path_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class FailingMediaMetadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.SetMainWindow(window_);
        fs::create_directories(backing());
        fs::create_directories(dir_ / "mnt");
    }

    fs::path backing() const { return dir_ / "backing"; }

    // The image opened as the user opens one, and its file system analysed.
    std::shared_ptr<CVolume> analysed(const fs::path& image)
    {
        auto volume = computer_.OpenImageFile(image);
        if (!volume) return nullptr;
        volume->SetRetrySleep([](auto) {});
        volume->AnalyseBootSector();
        app_.Analysis().running = 1;
        volume->AnalyseFileSystem();
        app_.Analysis().running = 0;
        return volume;
    }

    static std::map<std::string, std::int64_t> files(CVolume& volume)
    {
        std::map<std::string, std::int64_t> out;
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            const FoundObject* o = volume.store.At(i);
            if (!o->IsFolder() && !o->Is(found_flags::kVolumeItem)) out[volume.GetObjectPath(*o) + o->name] = o->size;
        }
        return out;
    }

    static std::vector<std::string> lost(const CVolume& volume)
    {
        std::vector<std::string> out;
        for (const auto& loss : volume.metadataLosses.List()) out.push_back(loss.what);
        return out;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    CLocalComputer computer_{app_};
};

TEST_F(FailingMediaMetadata, NtfsBootSectorAndFirstMftRecordsComeFromTheirCopiesThroughAFileAndALoopDevice)
{
    testbytes::NtfsToolImage image(backing() / "ntfs.img", 8);
    if (!image.Made()) FW_SKIP_OR_FAIL() << "mkntfs did not make the image";
    std::map<std::string, std::uint64_t> records;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        records["/" + name] = image.Put(name, std::string(3000 + i, 'a' + i));
    }
    const std::uint64_t mft = image.RecordOffset(0);
    const std::uint64_t second = image.RecordOffset(64);  // the first files' records
    const auto clean = analysed(image.Path());
    ASSERT_TRUE(clean);
    const auto expected = files(*clean);
    ASSERT_EQ(expected.count("/file5.txt"), 1u);

    fwtest::FaultyMount mount(backing(), dir_ / "mnt");
    if (!mount.mounted()) FW_SKIP_OR_FAIL() << mount.why();
    mount.setRules("eio-read /ntfs.img 0 4096\neio-read /ntfs.img " + std::to_string(mft) + " 4096\n");
    {
        SCOPED_TRACE("as a file");
        const auto volume = analysed(mount.root() / "ntfs.img");
        ASSERT_TRUE(volume);
        EXPECT_EQ(files(*volume), expected);
        EXPECT_TRUE(lost(*volume).empty());
    }
    // A page of records no copy holds: through a block device the kernel
    // may fail its neighbours with it, but no file goes unnamed.
    mount.setRules("eio-read /ntfs.img " + std::to_string(second) + " 4096\n");
    LoopDevice loop(mount.root() / "ntfs.img");
    if (loop.path().empty()) FW_SKIP_OR_FAIL() << "no loop device";
    {
        SCOPED_TRACE("through a loop device");
        const auto volume = analysed(loop.path());
        ASSERT_TRUE(volume);
        const auto listed = files(*volume);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> named;  // record ranges, both ends in
        for (const std::string& what : lost(*volume)) {
            std::uint64_t from = 0, to = 0;
            ASSERT_EQ(std::sscanf(what.c_str(), "$MFT records %lu-%lu", &from, &to), 2) << what;
            named.push_back({from, to});
        }
        ASSERT_FALSE(named.empty());
        EXPECT_LE(named.front().first, 64u);
        EXPECT_GE(named.front().second, 67u);
        for (const auto& [path, record] : records) {
            const bool inNamed = std::ranges::any_of(named, [&](const auto& r) { return record >= r.first && record <= r.second; });
            EXPECT_NE(listed.count(path) == 1, inNamed) << path << " at record " << record;
        }
    }
}

TEST_F(FailingMediaMetadata, FatRootsThatCannotBeReadCostOnlyTheirBadPagesAndAreNamed)
{
    fwtest::ScopedEnvironmentVariable skipCheck("MTOOLS_SKIP_CHECK", "1");
    // 4 KiB clusters: mkfs.fat aligns the FAT16 root region and the FAT32
    // data area to them, so a bad page is a whole page of either.
    const struct {
        const char* what;
        std::vector<std::string> format;  // mkfs.fat's options and size in KiB
        int files;
        std::uint64_t badPage;            // where mkfs.fat puts what is lost
        std::size_t lostFiles;            // of those in the root
    } cases[] = {
        // 512 root entries in four pages from byte 36,864: the second page's 128 are lost.
        {"FAT16 root region", {"-F", "16", "-s", "8", "-r", "512", "32768"}, 300, 36864 + kPage, 128},
        // The root is cluster 2, one page at byte 671,744: all of it is lost.
        {"FAT32 root cluster", {"-F", "32", "-s", "8", "327680"}, 40, 671744, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = backing() / "fat.img";
        fs::remove(image);
        std::vector<std::string> format = {"mkfs.fat", "-C"};
        format.insert(format.end(), c.format.begin(), c.format.end() - 1);
        format.insert(format.end(), {image.string(), c.format.back()});
        ASSERT_FALSE(output(format).empty());
        std::vector<std::string> copy = {"mcopy", "-i", image.string()};
        const fs::path local = dir_ / "local";
        fs::create_directories(local);
        for (int i = 0; i < c.files; ++i) {
            const fs::path file = local / ("F" + std::to_string(1000 + i) + ".TXT");
            fwtest::writeFile(file, "file " + std::to_string(i));
            copy.push_back(file.string());
        }
        copy.push_back("::/");
        output(copy);
        fs::remove_all(local);

        const auto clean = analysed(image);
        ASSERT_TRUE(clean);
        const auto all = files(*clean);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.files));

        fwtest::FaultyMount mount(backing(), dir_ / "mnt");
        if (!mount.mounted()) FW_SKIP_OR_FAIL() << mount.why();
        mount.setRules("eio-read /fat.img " + std::to_string(c.badPage) + " 4096\n");
        const auto volume = analysed(mount.root() / "fat.img");
        ASSERT_TRUE(volume);
        EXPECT_EQ(files(*volume).size(), all.size() - c.lostFiles);
        EXPECT_EQ(lost(*volume), std::vector<std::string>{"/"});
    }
}

}  // namespace
}  // namespace recovery
