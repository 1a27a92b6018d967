// The FAT reader where it meets the short entries' extra fields: names in
// the case the entry's flags give, the free space the FSInfo sector or the
// table tells, and entries claiming sizes no cluster chain backs.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "recovery/engine/fat/FileSystemFAT.h"
#include "tests/recovery/engine/RecoveryRun.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

using FatEntries = RecoveryRun;

TEST_F(FatEntries, ShortNamesTakeTheCaseTheirFlagsGiveAsTheSleuthKitShowsThem)
{
    const auto volume = fixture("fat-case");
    std::set<std::string> ours;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        const FoundObject* o = volume->store.At(i);
        if (o->Is(found_flags::kVolumeItem) || o->id == volume->store.RootFolderId()) continue;
        ours.insert(volume->GetObjectPath(*o) + o->name);
    }
    std::set<std::string> theirs;
    std::istringstream lines(output({"fls", "-r", "-p", image_.string()}));
    for (std::string line; std::getline(lines, line);) {
        const std::string path = "/" + line.substr(line.find('\t') + 1);
        if (!path.starts_with("/$") && path.find("(Volume Label Entry)") == std::string::npos) theirs.insert(path);
    }
    EXPECT_EQ(ours, theirs);
    EXPECT_TRUE(ours.contains("/hello.txt") && ours.contains("/README.txt") && ours.contains("/notes.TXT") &&
                ours.contains("/docs/inner.md") && ours.contains("/_one.txt"));

    // Recovered under the same names, with their contents.
    recover(volume, files(*volume));
    const auto hashes = manifest("fat-case");
    for (const auto& [path, hash] : hashes) {
        if (path == "/gone.txt") continue;  // its first character is lost
        SCOPED_TRACE(path);
        EXPECT_EQ(sha256(fwtest::readFile(out() / path.substr(1))), hash);
    }
}

// Free clusters by fsstat: FAT32's FSInfo figure, else the clusters its
// table listing leaves out of the whole range.
std::uint64_t fsstatFreeClusters(const fs::path& image)
{
    const std::string text = output({"fsstat", image.string()});
    std::smatch m;
    const auto number = [&](const char* pattern) {
        return std::regex_search(text, m, std::regex(pattern)) ? std::stoull(m[1]) : 0;
    };
    const std::uint64_t sectorsPerCluster = number(R"(Cluster Size: (\d+))") / number(R"(Sector Size: (\d+))");
    if (text.find("Free Sector Count (FS Info)") != std::string::npos)
        return number(R"(Free Sector Count \(FS Info\): (\d+))") / sectorsPerCluster;
    std::uint64_t used = 0;
    const std::regex run(R"(\n\d+-\d+ \((\d+)\) -> )");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), run); it != std::sregex_iterator(); ++it)
        used += std::stoull((*it)[1]) / sectorsPerCluster;
    return number(R"(Total Cluster Range: 2 - (\d+))") - 1 - used;
}

TEST_F(FatEntries, FreeSpaceIsWhatFsstatCounts)
{
    for (const char* name : {"fat12", "fat16", "fat32", "fat16-4k", "fat-case"}) {
        SCOPED_TRACE(name);
        const auto volume = fixture(name);
        const auto reader = std::dynamic_pointer_cast<CFileSystem_FAT>(volume->FileSystem());
        ASSERT_NE(reader, nullptr);
        const std::uint64_t expected = fsstatFreeClusters(image_);
        EXPECT_GT(expected, 0u);
        EXPECT_EQ(reader->FreeClusters(), expected);
        EXPECT_EQ(volume->freeBytes.load(), expected * volume->bytesPerCluster);
        // The table agrees with the FSInfo sector on these images.
        EXPECT_EQ(reader->Table().CountFree(*reader->Layout()), expected);
    }
}

TEST_F(FatEntries, AnFsInfoCountThatCannotBeTrueIsCountedInTheTable)
{
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        bool taken;  // the FSInfo figure is used as it stands
    } cases[] = {
        {"unknown", 488, 0xFFFFFFFF, false},
        {"beyond the cluster count", 488, 0x00FFFFFF, false},
        {"not an FSInfo sector", 0, 0x12345678, false},
        {"a figure that can be true", 488, 1234, true},
    };
    const fs::path file = dir_ / "card.img";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unpackFixture("fat32", file);
        const std::uint64_t counted = fsstatFreeClusters(file);
        {
            std::fstream image(file, std::ios::in | std::ios::out | std::ios::binary);
            image.seekp(static_cast<std::streamoff>(kSectorSize + c.offset));
            const char bytes[4] = {static_cast<char>(c.value), static_cast<char>(c.value >> 8),
                                   static_cast<char>(c.value >> 16), static_cast<char>(c.value >> 24)};
            image.write(bytes, 4);
        }
        auto volume = CVolume::FromPath(file, kImageVolume);
        volume->size = fs::file_size(file);
        computer_.Adopt(*volume);
        analyseVolume(*volume, app_);
        const auto reader = std::dynamic_pointer_cast<CFileSystem_FAT>(volume->FileSystem());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->FreeClusters(), c.taken ? c.value : counted);
    }
}

TEST_F(FatEntries, SizesNoChainBacksAreNamedNotRecoveredAndNoPartIsWritten)
{
    const auto volume = fixture("fat-claimed");
    FoundObject* live = named(*volume, "ONE.TXT");
    FoundObject* deleted = named(*volume, "_ONE.TXT");
    FoundObject* other = named(*volume, "OTHER.TXT");
    ASSERT_TRUE(live && deleted && other);
    EXPECT_EQ(live->size, 0xFFFFFFFF);
    EXPECT_EQ(deleted->size, 0xFFFFFFFF);
    const std::uint64_t clusterBytes = volume->bytesPerCluster;

    recover(volume, {live, deleted, other});
    const auto hashes = manifest("fat-claimed");
    // The live file's chain is one cluster.
    EXPECT_EQ(loggedWith("'ONE.TXT' claims 4294967295 bytes; its volume holds at most " + std::to_string(clusterBytes))
                  .size(),
              1u);
    // The deleted one follows the free clusters from its first on, and no further.
    EXPECT_EQ(loggedWith("'_ONE.TXT' claims 4294967295 bytes").size(), 1u);
    EXPECT_EQ(sha256(fwtest::readFile(out() / "OTHER.TXT")), hashes.at("/OTHER.TXT"));
    EXPECT_TRUE(loggedWith("'OTHER.TXT' claims").empty());
    EXPECT_TRUE(loggedWith("ReadError").empty());
    // Neither is whole: no beginning of either passes for the file under its name.
    EXPECT_FALSE(fs::exists(out() / "ONE.TXT"));
    EXPECT_FALSE(fs::exists(out() / "_ONE.TXT"));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, "ONE.TXT");
    EXPECT_EQ(left[0].reason,
              "only " + std::to_string(clusterBytes) + " of its 4294967295 bytes can be read: its cluster chain ends after 1 cluster");
    EXPECT_EQ(left[1].name, "_ONE.TXT");
}

}  // namespace
}  // namespace recovery
