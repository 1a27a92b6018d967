// A recovery killed with kill -9 in the middle of a large file, in a child
// process: no cut file is left under the file's name, and the next run into
// the same folder writes it whole and takes away what the killed run left.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "recovery/engine/recovery/RecoveryDestination.h"
#include "tests/recovery/engine/RecoveryRun.h"
#include "tests/support/TestProcess.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

// Where the child recovers to.
constexpr const char* kKilledRecoveryFolder = "FW_KILLED_RECOVERY_FOLDER";
constexpr std::int64_t kBigSize = 6 << 20;

std::vector<std::uint8_t> diskBytes()
{
    std::vector<std::uint8_t> data(8 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 4096 + i);
    return data;
}

std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

class RecoveryKilled : public RecoveryRun {
protected:
    std::shared_ptr<CVolume> disk() { return memoryVolume(diskBytes()); }
};

// The child's side: a run that says when its first chunk is written and
// then waits to be killed.
TEST_F(RecoveryKilled, DISABLED_ChildRun)
{
    const char* folder = std::getenv(kKilledRecoveryFolder);
    if (!folder) GTEST_SKIP() << "run by RecoveryKilled.MidFileLeavesNoCutFileUnderItsName";
    app_.Settings().SetText(SettingsText::DestinationFolder, folder);
    auto volume = disk();
    FoundObject* big = addObject(*volume, 20, 5, "big.bin", 4096, kBigSize);
    source_->SetInterceptor([](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        if (position < 4096 + kRecoveryChunkSize) return std::nullopt;
        std::puts("mid-file");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    recover(volume, {big});
}

TEST_F(RecoveryKilled, MidFileLeavesNoCutFileUnderItsName)
{
    fs::create_directories(out());
    fwtest::TestProcess::Options options;
    options.environment = {{kKilledRecoveryFolder, out().string()}};
    {
        fwtest::TestProcess child({fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=RecoveryKilled.DISABLED_ChildRun", "--gtest_also_run_disabled_tests"},
                                  options);
        ASSERT_TRUE(child.started());
        std::optional<std::string> line;
        while ((line = child.readLine(std::chrono::minutes(2))) && *line != "mid-file") {
        }
        ASSERT_EQ(line, "mid-file") << child.takeErrors();
        child.kill();
        ASSERT_EQ(child.waitForExit(std::chrono::minutes(1)), -1);
    }
    // The first chunk lies under a hidden temporary name, not under the file's.
    const auto left = entriesOf(out());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsTemporaryRecoveryName(left[0])) << left[0];
    EXPECT_EQ(fs::file_size(out() / left[0]), kRecoveryChunkSize);

    // The next run writes the file whole and the leftover goes; a user's
    // file that only looks alike stays.
    fwtest::writeFile(out() / ".notes.recovering", "the user's");
    auto volume = disk();
    FoundObject* big = addObject(*volume, 20, 5, "big.bin", 4096, kBigSize);
    recover(volume, {big});
    EXPECT_EQ(entriesOf(out()), (std::vector<std::string>{".notes.recovering", "big.bin"}));
    const auto data = diskBytes();
    EXPECT_TRUE(fwtest::readFile(out() / "big.bin") == std::string(data.begin() + 4096, data.begin() + 4096 + kBigSize));
}

TEST(TemporaryRecoveryNames, OnlyTheNamesTheRunGivesAreTakenForItsOwn)
{
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".big.bin.recovering-a1B2c3", true},
        {".x.recovering-ZZZZZZ", true},
        {"big.bin.recovering-a1B2c3", false},  // not hidden
        {".big.bin.recovering-a1B2c", false},  // five
        {".big.bin.recovering-a1B2c_", false},
        {".notes.recovering", false},
        {".recovering-a1B2c3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsTemporaryRecoveryName(c.name), c.ours) << c.name;
}

}  // namespace
}  // namespace recovery
