// The NTFS reader on images made by mkntfs through ntfs-3g
// (tests/fixtures/make-fat-ntfs.sh), with The Sleuth Kit as the oracle:
// fls for names, deleted flags and sizes by record number, icat and the
// originals' hashes for what FileRead gives.
//
// Left out of the comparison: the system files and TSK's virtual entries
// ($MFT, ..., $Extend, $OrphanFiles); named streams; folder sizes; the
// content of deleted files whose clusters are in use again.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/recovery/engine/SleuthKitOracle.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

struct Record {
    std::set<std::string> names;  // every path TSK gives the record
    bool deleted = false;
    bool folder = false;
    std::int64_t size = 0;
};

// fls's listing by record number, without system files and streams.
std::map<std::int32_t, Record> flsListing(const fs::path& image)
{
    std::map<std::int32_t, Record> out;
    for (const auto& f : flsBodyLines(image)) {
        std::string path = f[1];
        // Lines of $FILE_NAME times repeat a record under another address.
        if (path.starts_with("/$") || path.find(':') != std::string::npos ||
            path.find(" ($FILE_NAME)") != std::string::npos)
            continue;
        const std::int32_t number = std::stoi(f[2]);
        if (number < 16) continue;
        Record& r = out[number];
        if (takeDeletedSuffix(path)) r.deleted = true;
        r.names.insert(path);
        r.folder = f[3].size() > 2 && f[3][2] == 'd';  // the record's type, after the name's
        r.size = std::stoll(f[6]);
    }
    return out;
}

using NtfsFixturesTest = FixtureImageTest;

TEST_P(NtfsFixturesTest, ListsAndReadsAsTheSleuthKitDoes)
{
    ASSERT_NO_FATAL_FAILURE(Analyse());
    const auto ntfs = std::dynamic_pointer_cast<CFileSystem_NTFS>(reader_);
    ASSERT_NE(ntfs, nullptr);
    ASSERT_NE(ntfs->Mft(), nullptr);
    EXPECT_EQ(volume_->bytesPerSector, name_ == "ntfs-4k" ? 4096u : 512u);

    // One object per name: a file with hard links has several.
    std::multimap<std::int32_t, const FoundObject*> ours;
    for (const FoundObject* o : Objects()) {
        EXPECT_NE(o->id, 5);
        EXPECT_NE(o->parentId, 0);
        if (o->id >= 16 && !o->name.starts_with("$")) ours.emplace(o->id, o);
    }
    const auto theirs = flsListing(image_);
    ASSERT_GT(theirs.size(), 30u);
    std::map<std::string, const FoundObject*> byPath;
    for (const auto& [number, record] : theirs) {
        SCOPED_TRACE(*record.names.begin());
        ASSERT_TRUE(ours.count(number));
        std::set<std::string> paths;
        for (auto [it, end] = ours.equal_range(number); it != end; ++it) {
            const FoundObject& o = *it->second;
            const std::string path = PathOf(o);
            paths.insert(path);
            EXPECT_EQ(o.Is(found_flags::kDeleted), record.deleted);
            EXPECT_EQ(o.IsFolder(), record.folder);
            if (!record.folder) {
                EXPECT_EQ(o.size, record.size);
            }
            byPath[path] = &o;
        }
        // A file under every name; a folder (one name) where TSK also walks a loop of folders.
        if (record.folder) EXPECT_TRUE(paths.size() == 1 && record.names.count(*paths.begin())) << *paths.begin();
        else EXPECT_EQ(paths, record.names);
    }
    for (const auto& [number, o] : ours) EXPECT_TRUE(theirs.count(number)) << o->name;
    // Thirty names of one file, most of them in its attribute list's records.
    EXPECT_EQ(std::ranges::count_if(byPath, [](const auto& p) { return p.first.starts_with("/Links/"); }), 30);

    // A file with a DOS and a Win32 name is listed under its Win32 name.
    EXPECT_TRUE(byPath.count("/Long Win32 name.txt"));

    const auto readAll = [&](const FoundObject& o) { return readWhole(*reader_, o, 3000); };
    std::vector<std::string> numbers;
    for (const auto& [number, record] : theirs)
        if (!record.folder) numbers.push_back(std::to_string(number));
    const std::map<std::string, std::string> icat = icatAll(image_, numbers);
    std::size_t compared = 0;
    for (const auto& [number, record] : theirs) {
        if (record.folder) continue;
        SCOPED_TRACE(*record.names.begin());
        for (auto [it, end] = ours.equal_range(number); it != end; ++it)
            EXPECT_EQ(readAll(*it->second), icat.at(std::to_string(number)).substr(0, record.size));
        ++compared;
    }
    EXPECT_GE(compared, 20u);

    std::vector<std::string> hashed;
    for (const auto& [hash, path] : originalHashes(name_)) {
        if (!byPath.count(path)) continue;
        SCOPED_TRACE(path);
        EXPECT_EQ(Sha256(readAll(*byPath[path])), hash);
        hashed.push_back(path);
    }
    for (const char* expected : {"/Frag/Fragmented live.bin", "/Frag/Fragmented deleted.bin", "/Sparse.bin",
                                 "/Resident.txt", "/Deleted resident.txt", "/Gone/INSIDE.TXT", "/DELSHORT.TXT",
                                 "/Docs/Deep/Deeper/Ünïcødé name.txt"})
        EXPECT_NE(std::ranges::find(hashed, expected), hashed.end()) << expected;
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsFixturesTest, ::testing::Values("ntfs", "ntfs-4k", "ntfs-loop"), ImageTestName);

// The fixture tests take icat's output for every file from icat_batch, in
// one process: it gives what icat gives, for files of every kind (resident,
// fragmented, sparse, deleted) on both file systems.
TEST(IcatBatch, GivesWhatIcatGives)
{
    fwtest::TempDir dir;
    for (const std::string name : {"ntfs", "fat16"}) {
        SCOPED_TRACE(name);
        const fs::path image = dir / (name + ".img");
        unpackFixture(name, image);
        // Files of each kind, then deleted ones, ten in all.
        std::vector<std::string> inodes, deleted;
        for (const auto& f : flsBodyLines(image)) {
            if (f[3].starts_with("d/")) continue;
            if (f[1].find("Fragmented") != std::string::npos || f[1].find("Sparse") != std::string::npos ||
                f[1].find("esident") != std::string::npos)
                inodes.push_back(f[2]);
            else if (f[1].ends_with(" (deleted)"))
                deleted.push_back(f[2]);
        }
        for (std::size_t i = 0; i < deleted.size() && inodes.size() < 10; ++i) inodes.push_back(deleted[i]);
        ASSERT_GE(inodes.size(), 4u);
        const auto batch = icatAll(image, inodes);
        for (const std::string& inode : inodes)
            EXPECT_EQ(batch.at(inode), output({"icat", image.string(), inode})) << inode;
    }
}

}  // namespace
}  // namespace recovery
