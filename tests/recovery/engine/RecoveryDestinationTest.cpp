// Where recovered files go when the destination is not an empty folder:
// names of folders the user's files or links already have, many folders in
// one run, and a destination that fills up.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/core/DateTime.h"

#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "tests/recovery/engine/RecoveryRun.h"
#include "tests/recovery/engine/SmallTarget.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/Requirements.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

std::size_t entriesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class RecoveryDestination : public RecoveryRun {};

// mkfs.fat and mtools: Docs and Pics/Sub with their files, and one in the root.
TEST_F(RecoveryDestination, AFolderWhoseNameIsTakenGoesBesideItAndASecondRunReplacesNothing)
{
    const fs::path img = dir_ / "taken.img";
    const std::map<std::string, std::string> content = {
        {"Docs/a.txt", std::string(700, 'a')},     {"Docs/b.txt", std::string(3000, 'b')},
        {"Docs/c.txt", std::string(10, 'c')},      {"Pics/p.jpg", std::string(5000, 'p')},
        {"Pics/Sub/s.png", std::string(900, 's')}, {"root.txt", std::string(40, 'r')},
    };
    ASSERT_FALSE(output({"mkfs.fat", "-C", "-F", "16", img.string(), "20000"}).empty());
    ASSERT_FALSE(output({"mmd", "-i", img.string(), "::/Docs", "::/Pics", "::/Pics/Sub"}).empty());
    for (const auto& [path, bytes] : content) {
        const fs::path local = dir_ / fs::path(path).filename();
        fwtest::writeFile(local, bytes);
        ASSERT_FALSE(output({"mcopy", "-i", img.string(), local.string(), "::/" + path}).empty()) << path;
    }
    auto volume = CVolume::FromPath(img, kImageVolume);
    volume->size = fs::file_size(img);
    computer_.Adopt(*volume);
    analyseVolume(*volume, app_);

    // The user's file has one name, a link to a folder outside the other.
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    fs::create_directories(out());
    fwtest::writeFile(out() / "Docs", "the user's notes");
    fs::create_symlink(outside, out() / "Pics");

    // The files, and the folder rows the view adds after a folder's files.
    std::vector<FoundObject*> everything;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        FoundObject* o = volume->store.At(i);
        if (!o->Is(found_flags::kVolumeItem) && o->id != volume->store.RootFolderId()) everything.push_back(o);
    }
    const auto where = [](const std::string& path, int run) {
        fs::path moved = path.starts_with("Docs/") ? "Docs (2)" / fs::path(path.substr(5))
                         : path.starts_with("Pics/") ? "Pics (2)" / fs::path(path.substr(5))
                                                     : fs::path(path);
        if (run == 0) return moved;
        return moved.parent_path() / NumberedName(moved.filename().string(), 2);
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        recover(volume, everything);
        EXPECT_EQ(computer_.Recovery().RecoveredCount(), static_cast<int>(content.size()));
        for (int r = 0; r <= run; ++r)
            for (const auto& [path, bytes] : content) EXPECT_EQ(fwtest::readFile(out() / where(path, r)), bytes) << path;
        EXPECT_EQ(fwtest::readFile(out() / "Docs"), "the user's notes");
        EXPECT_EQ(fs::read_symlink(out() / "Pics"), outside);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_EQ(entriesIn(out()), 5u + run);  // Docs, Docs (2), Pics, Pics (2), root.txt (and root (2).txt)
        EXPECT_EQ(entriesIn(out() / "Docs (2)"), 3u * (run + 1));
        EXPECT_EQ(entriesIn(out() / "Pics (2)" / "Sub"), 1u + run);
        EXPECT_EQ(loggedWith("Recovery completed.").size(), run + 1u);
    }
}

// More folders than a run keeps open, visited in turn twice: each file goes
// to its own folder, and a folder let go and met again keeps the name it got.
TEST_F(RecoveryDestination, FoldersMetAgainAfterManyOthersKeepTheirPlace)
{
    constexpr int kFolders = 150;
    std::vector<std::uint8_t> data(2 * kFolders * 512);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 512);
    auto volume = memoryVolume(data);
    std::vector<FoundObject*> items;
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < kFolders; ++f) {
            if (pass == 0) addObject(*volume, 1000 + f, f % 3 == 2 ? 1000 + f - 1 : 5, "F" + std::to_string(f), 0, 0,
                                     found_flags::kFolder);
            const int n = pass * kFolders + f;
            items.push_back(addObject(*volume, 5000 + n, 1000 + f, "file" + std::to_string(pass) + ".bin",
                                      512 * n, 512));
        }
    }
    fs::create_directories(out());
    fwtest::writeFile(out() / "F0", "taken");
    recover(volume, items);

    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 2 * kFolders);
    const auto folderOf = [](int f) {
        const fs::path own = f == 0 ? "F0 (2)" : "F" + std::to_string(f);
        return f % 3 == 2 ? fs::path("F" + std::to_string(f - 1)) / own : own;
    };
    for (int f = 0; f < kFolders; ++f) {
        SCOPED_TRACE(f);
        for (int pass = 0; pass < 2; ++pass) {
            const int n = pass * kFolders + f;
            EXPECT_EQ(fwtest::readFile(out() / folderOf(f) / ("file" + std::to_string(pass) + ".bin")),
                      std::string(512, static_cast<char>(n)));
        }
    }
    EXPECT_EQ(fwtest::readFile(out() / "F0"), "taken");
    EXPECT_FALSE(fs::exists(out() / "F0 (3)"));
}

TEST_F(RecoveryDestination, AFileTheFullDiskCutsShortIsRemovedNamedAndTheRunSaysItDidNotComplete)
{
    const SmallTarget target(out(), "1m");
    if (!target.mounted()) FW_SKIP_OR_FAIL() << "mounting a tmpfs is not allowed here";
    std::vector<std::uint8_t> data(4 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 / 4096);
    auto volume = memoryVolume(data);
    FoundObject* small = addObject(*volume, 20, 5, "small.bin", 0, 5000);
    FoundObject* huge = addObject(*volume, 21, 5, "huge.bin", 0, 3 << 20);
    huge->modified = platform::unixToFileTime(1'600'000'000);
    FoundObject* after = addObject(*volume, 22, 5, "after.bin", 8192, 100);
    recover(volume, {small, huge, after});

    // The room the cut file took is given back: the next file fits.
    EXPECT_EQ(fwtest::readFile(out() / "small.bin"), std::string(data.begin(), data.begin() + 5000));
    EXPECT_EQ(fwtest::readFile(out() / "after.bin"), std::string(data.begin() + 8192, data.begin() + 8292));
    EXPECT_EQ(entriesIn(out()), 2u);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 2);
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "huge.bin");
    EXPECT_EQ(left[0].reason, "the destination could not take it whole: No space left on device");
    EXPECT_EQ(left[0].by, CRecovery::LeftOutBy::Destination);
    EXPECT_FALSE(computer_.Recovery().LastRunStopped());
    EXPECT_EQ(loggedWith("'" + (out() / "huge.bin").string() +
                         "' could not be written whole (No space left on device); the incomplete file was removed")
                  .size(),
              1u);
    EXPECT_EQ(loggedWith("Recovery did not complete: 1 file(s) could not be written to the destination.").size(), 1u);
    EXPECT_TRUE(loggedWith("Recovery completed.").empty());
    EXPECT_EQ(loggedWith("2 file(s) recovered.").size(), 1u);
}

}  // namespace
}  // namespace recovery
