// The FAT reader on images made by mkfs.fat and mtools
// (tests/fixtures/make-fat-ntfs.sh), with The Sleuth Kit as the oracle:
// fls for names, deleted flags and sizes, icat and the originals' hashes
// for what FileRead gives.
//
// Left out of the comparison: TSK's virtual entries ($MBR, $FAT1, ...,
// $OrphanFiles) and the volume label entry; folder sizes (TSK counts the
// clusters, the entry says 0); the content of deleted files whose clusters another file has
// taken since (their first cluster is in use, or icat gives no original).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>

#include "recovery/engine/common/ByteRecord.h"
#include "tests/recovery/engine/SleuthKitOracle.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

struct Listed {
    bool deleted = false;
    bool folder = false;
    std::int64_t size = 0;
    std::string inode;
    bool operator==(const Listed& o) const
    {
        return deleted == o.deleted && folder == o.folder && (folder || size == o.size);
    }
};

std::ostream& operator<<(std::ostream& out, const Listed& l)
{
    return out << (l.deleted ? "deleted " : "") << (l.folder ? "folder" : "file " + std::to_string(l.size));
}

// fls's listing as path -> entry, without what TSK makes up.
std::map<std::string, Listed> flsListing(const fs::path& image)
{
    std::map<std::string, Listed> out;
    for (const auto& f : flsBodyLines(image)) {
        std::string path = f[1];
        if (path.starts_with("/$") || path.find("(Volume Label Entry)") != std::string::npos) continue;
        Listed entry;
        entry.deleted = takeDeletedSuffix(path);
        entry.folder = f[3].starts_with("d/");
        entry.size = std::stoll(f[6]);
        entry.inode = f[2];
        out[path] = entry;
    }
    return out;
}

using FatFixturesTest = FixtureImageTest;

TEST_P(FatFixturesTest, ListsAndReadsAsTheSleuthKitDoes)
{
    ASSERT_NO_FATAL_FAILURE(Analyse());
    ASSERT_NE(std::dynamic_pointer_cast<CFileSystem_FAT>(reader_), nullptr);

    std::map<std::string, Listed> ours;
    std::map<std::string, const FoundObject*> byPath;
    for (const FoundObject* o : Objects()) {
        ours[PathOf(*o)] = Listed{o->Is(found_flags::kDeleted), o->IsFolder(), o->size, {}};
        byPath[PathOf(*o)] = o;
    }
    const auto theirs = flsListing(image_);
    ASSERT_GT(theirs.size(), 20u);
    EXPECT_EQ(ours, theirs);

    // Content: what icat gives.
    const auto readAll = [&](const FoundObject& o) { return readWhole(*reader_, o, 1024); };
    auto reused = [&](const FoundObject& o) {
        return o.Is(found_flags::kDeleted) && volume_->clusterBitmap.GetBit(static_cast<std::uint64_t>(o.firstCluster));
    };
    // icat's content of every file, asked in one go.
    std::vector<std::string> inodes;
    for (const auto& [path, listed] : theirs)
        if (!listed.folder) inodes.push_back(listed.inode);
    const std::map<std::string, std::string> icatOf = icatAll(image_, inodes);
    const auto icat = [&](const std::string& inode) -> const std::string& { return icatOf.at(inode); };
    std::size_t compared = 0;
    for (const auto& [path, listed] : theirs) {
        if (listed.folder || !byPath.count(path) || reused(*byPath[path])) continue;
        SCOPED_TRACE(path);
        // icat has a blank for a file of no bytes.
        if (listed.size == 0) {
            EXPECT_TRUE(readAll(*byPath[path]).empty());
            continue;
        }
        EXPECT_EQ(readAll(*byPath[path]), icat(listed.inode));
        ++compared;
    }
    EXPECT_GE(compared, 10u);

    // And the originals that went in.
    std::vector<std::string> hashed;
    for (auto [hash, path] : originalHashes(name_)) {
        if (!byPath.count(path)) {
            // A deleted 8.3 name has lost its first character.
            const auto slash = path.rfind('/');
            path[slash + 1] = '_';
        }
        if (!byPath.count(path) || reused(*byPath[path])) continue;
        SCOPED_TRACE(path);
        // Clusters a later file took (one that is deleted by now as well)
        // hold no trace of the original for anyone.
        if (Sha256(icat(theirs.at(path).inode)) != hash) continue;
        EXPECT_EQ(Sha256(readAll(*byPath[path])), hash);
        hashed.push_back(path);
    }
    EXPECT_GE(hashed.size(), 12u);
    for (const char* fragmented : {"/Frag/Fragmented live.bin", "/Frag/Fragmented deleted.bin"})
        EXPECT_NE(std::ranges::find(hashed, fragmented), hashed.end()) << fragmented;
}

INSTANTIATE_TEST_SUITE_P(Images, FatFixturesTest, ::testing::Values("fat12", "fat16", "fat32", "fat16-4k"),
                         ImageTestName);

// mkfs.fat's FAT32 on a sparse 5 GiB image, with a file placed by hand
// beyond 4 GiB: its offset and its content come from 64-bit positions.
TEST(FatLargeVolume, AFileBeyondFourGibibytes)
{
    fwtest::ScopedRegistry registry;
    fwtest::TempDir dir;
    CApp app;
    CLocalComputer computer(app);
    const fs::path image = dir / "big.img";
    ASSERT_FALSE(output({"mkfs.fat", "-C", "-F", "32", "-s", "8", image.string(), "5242880"}).empty());

    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    std::array<std::uint8_t, 512> boot{};
    file.read(reinterpret_cast<char*>(boot.data()), boot.size());
    const std::uint64_t fatAt = std::uint64_t{loadLe<std::uint16_t>(boot.data() + 14)} * 512;
    const std::uint64_t fatBytes = std::uint64_t{loadLe<std::uint32_t>(boot.data() + 36)} * 512;
    const std::uint64_t dataAt = fatAt + 2 * fatBytes;
    const std::uint32_t rootCluster = loadLe<std::uint32_t>(boot.data() + 44);
    const std::uint32_t cluster = 1'100'000;
    const std::uint64_t position = dataAt + std::uint64_t{cluster - 2} * 4096;
    ASSERT_GT(position, 4ull << 30);
    auto writeAt = [&](std::uint64_t at, const std::string& bytes) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    std::string entry = "FAR     BIN";
    entry.resize(32, '\0');
    entry[11] = 0x20;
    auto putLe = [](std::string& s, std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    putLe(entry, 20, cluster >> 16, 2);
    putLe(entry, 26, cluster & 0xFFFF, 2);
    putLe(entry, 28, 5000, 4);
    writeAt(dataAt + std::uint64_t{rootCluster - 2} * 4096, entry);
    std::string links(8, '\0');
    putLe(links, 0, cluster + 1, 4);
    putLe(links, 4, 0x0FFFFFFF, 4);
    writeAt(fatAt + 4ull * cluster, links);
    std::string content(8192, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i % 23);
    writeAt(position, content);
    file.close();

    auto volume = CVolume::FromPath(image, kImageVolume);
    volume->size = fs::file_size(image);
    computer.Adopt(*volume);
    volume->AnalyseBootSector();
    volume->store.SetRootFolderId(2);
    auto reader = std::make_shared<CFileSystem_FAT>(*volume);
    app.Analysis().running = 1;
    ASSERT_EQ(reader->Analyse(), 1);
    const FoundObject* far = nullptr;
    for (std::size_t i = 0; i < volume->store.Count(); ++i)
        if (volume->store.At(i)->name == "FAR.BIN") far = volume->store.At(i);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->offset, static_cast<std::int64_t>(position));
    std::vector<std::uint8_t> buffer(5120);
    ASSERT_EQ(reader->FileRead(*far, buffer, 0, 5000), 5000u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5000), content.substr(0, 5000));
    const std::string inode = output({"ifind", "-n", "/FAR.BIN", image.string()});
    ASSERT_FALSE(inode.empty());
    EXPECT_EQ(output({"icat", image.string(), inode.substr(0, inode.find('\n'))}), content.substr(0, 5000));
}

}  // namespace
}  // namespace recovery
