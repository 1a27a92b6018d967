/*
 * Checks how CFileSystem recognises a file system from its boot sector and what the base class
 * answers when no specific reader stands behind it. The detection test formats image files with
 * mkfs.fat and mkntfs, so both tools must be on the path, and then tries hand-made sectors for the
 * rules on order and length.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "recovery/engine/filesystem/FileSystem.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/support/TestEnvironment.h"

extern char** environ;

namespace recovery {
namespace {

namespace fs = std::filesystem;
using namespace testbytes;

// Runs a program found on the path with its output discarded. Returns its exit code, or -1 if it
// could not be started or was ended by a signal.
int runQuietly(std::vector<std::string> args)
{
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which is taken by value so that they are writable
    // and outlive the call. The array must end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes bootSectorOf(const fs::path& image)
{
    std::ifstream in(image, std::ios::binary);
    // The buffer starts zeroed, so a file shorter than 512 bytes gives a sector padded with zeros.
    Bytes sector(512);
    in.read(reinterpret_cast<char*>(sector.data()), 512);
    return sector;
}

TEST(FileSystemDetect, BootSectorsOfRealFormattersAndCraftedOnes)
{
    fwtest::TempDir dir;
    struct Made {
        std::string name;
        std::uintmax_t size;
        std::vector<std::string> command;
        std::int32_t type;
    } made[] = {
        {"fat12.img", 2u << 20, {"mkfs.fat", "-F", "12"}, 1},
        {"fat16.img", 20u << 20, {"mkfs.fat", "-F", "16"}, 4},
        {"fat32.img", 40u << 20, {"mkfs.fat", "-F", "32"}, 11},
        {"ntfs.img", 8u << 20, {"mkntfs", "-F", "-Q", "-q"}, 7},
    };
    for (auto& m : made) {
        const fs::path image = dir / m.name;
        { std::ofstream(image).close(); }
        // resize_file needs an existing file, hence the empty one created just before.
        fs::resize_file(image, m.size);
        m.command.push_back(image.string());
        ASSERT_EQ(runQuietly(m.command), 0) << m.name;
        EXPECT_EQ(CFileSystem::DetectType(bootSectorOf(image)), m.type) << m.name;
    }

    Bytes sector = zeros(512);
    EXPECT_EQ(CFileSystem::DetectType(sector), 0);
    put(sector, 3, ascii("NTFS    "));
    EXPECT_EQ(CFileSystem::DetectType(sector), 7);
    put(sector, 54, ascii("FAT16   "));
    EXPECT_EQ(CFileSystem::DetectType(sector), 4);  // the later test wins
    put(sector, 54, ascii("FAT16  x"));
    EXPECT_EQ(CFileSystem::DetectType(sector), 7);  // eight exact bytes
    // The NTFS mark takes bytes 3 to 10, so 11 bytes are just enough and 10 are too few.
    EXPECT_EQ(CFileSystem::DetectType(Bytes(sector.begin(), sector.begin() + 11)), 7);
    EXPECT_EQ(CFileSystem::DetectType(Bytes(sector.begin(), sector.begin() + 10)), 0);
    EXPECT_EQ(CFileSystem::DetectType({}), 0);
}

TEST(FileSystemBase, NamesRootAndBaseResults)
{
    CFileSystem reader;
    EXPECT_EQ(reader.FileSystemName(), "Unknown");
    EXPECT_EQ(reader.PartitionType(), 0);
    EXPECT_EQ(reader.RootObject().flags, 0x82);
    EXPECT_EQ(reader.RootObject().name, ".");
    EXPECT_EQ(reader.Analyse(), 0);
    Bytes buffer(512);
    EXPECT_EQ(reader.FileRead(reader.RootObject(), buffer, 0, 512), 0u);

    const std::pair<std::int32_t, const char*> names[] = {{1, "FAT12"}, {4, "FAT16"}, {6, "FAT16"},  {7, "NTFS"},
                                                          {128, "NTFS"}, {11, "FAT32"}, {12, "FAT32"}, {14, "Unknown"},
                                                          {0, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [type, name] : names) {
        reader.SetTypeName(type);
        EXPECT_EQ(reader.FileSystemName(), name) << type;
        // SetTypeName changes only the displayed name; the partition type stays 0 whatever number
        // is passed.
        EXPECT_EQ(reader.PartitionType(), 0);
    }
    // Names are cut to 29 characters.
    reader.SetFileSystemName(std::string(40, 'x'));
    EXPECT_EQ(reader.FileSystemName(), std::string(29, 'x'));
}

}  // namespace
}  // namespace recovery
