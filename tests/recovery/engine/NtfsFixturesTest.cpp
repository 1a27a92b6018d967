// The NTFS reader on images made by mkntfs through ntfs-3g
// (tests/fixtures/make-fat-ntfs.sh), with The Sleuth Kit as the oracle:
// fls for names, deleted flags and sizes by record number, icat and the
// originals' hashes for what FileRead gives.
//
// Left out of the comparison: the system files and TSK's virtual entries
// ($MFT, ..., $Extend, $OrphanFiles); named streams; hard links beyond the
// one name we list (it must be one of TSK's); folder sizes; the content of
// deleted files whose clusters are in use again.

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

    std::map<std::int32_t, const FoundObject*> ours;
    for (const FoundObject* o : Objects()) {
        EXPECT_NE(o->id, 5);
        EXPECT_NE(o->parentId, 0);
        if (o->id >= 16 && !o->name.starts_with("$")) ours[o->id] = o;
    }
    const auto theirs = flsListing(image_);
    ASSERT_GT(theirs.size(), 30u);
    std::map<std::string, const FoundObject*> byPath;
    for (const auto& [number, record] : theirs) {
        SCOPED_TRACE(*record.names.begin());
        ASSERT_TRUE(ours.count(number));
        const FoundObject& o = *ours[number];
        const std::string path = PathOf(o);
        EXPECT_TRUE(record.names.count(path)) << path;
        EXPECT_EQ(o.Is(found_flags::kDeleted), record.deleted);
        EXPECT_EQ(o.IsFolder(), record.folder);
        if (!record.folder) {
            EXPECT_EQ(o.size, record.size);
        }
        byPath[path] = &o;
    }
    for (const auto& [number, o] : ours) EXPECT_TRUE(theirs.count(number)) << o->name;

    // A file with a DOS and a Win32 name is listed under its Win32 name.
    EXPECT_TRUE(byPath.count("/Long Win32 name.txt"));

    const auto readAll = [&](const FoundObject& o) { return readWhole(*reader_, o, 3000); };
    std::size_t compared = 0;
    for (const auto& [number, record] : theirs) {
        if (record.folder) continue;
        SCOPED_TRACE(*record.names.begin());
        EXPECT_EQ(readAll(*ours[number]), output({"icat", image_.string(), std::to_string(number)}).substr(0, record.size));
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

}  // namespace
}  // namespace recovery
