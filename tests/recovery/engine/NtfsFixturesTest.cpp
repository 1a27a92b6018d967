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
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "recovery/engine/App.h"
#include "recovery/engine/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/Volume.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

fs::path fixtures()
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    return fs::path(source ? source : FW_TEST_SOURCE_DIR) / "tests" / "fixtures" / "ntfs";
}

struct Record {
    std::set<std::string> names;  // every path TSK gives the record
    bool deleted = false;
    bool folder = false;
    std::int64_t size = 0;
};

// fls -r -m / by record number, without system files and streams.
std::map<std::int32_t, Record> flsListing(const fs::path& image)
{
    std::map<std::int32_t, Record> out;
    std::istringstream lines(output({"fls", "-r", "-m", "/", image.string()}));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
        if (f.size() < 7) continue;
        std::string path = f[1];
        // Lines of $FILE_NAME times repeat a record under another address.
        if (path.starts_with("/$") || path.find(':') != std::string::npos ||
            path.find(" ($FILE_NAME)") != std::string::npos)
            continue;
        const std::int32_t number = std::stoi(f[2]);
        if (number < 16) continue;
        Record& r = out[number];
        if (const std::string suffix = " (deleted)"; path.ends_with(suffix)) {
            r.deleted = true;
            path.resize(path.size() - suffix.size());
        }
        r.names.insert(path);
        r.folder = f[3].size() > 2 && f[3][2] == 'd';  // the record's type, after the name's
        r.size = std::stoll(f[6]);
    }
    return out;
}

class NtfsFixturesTest : public ::testing::TestWithParam<const char*> {
protected:
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    CLocalComputer computer_{app_};
};

TEST_P(NtfsFixturesTest, ListsAndReadsAsTheSleuthKitDoes)
{
    const std::string name = GetParam();
    const fs::path image = dir_ / (name + ".img");
    fwtest::writeFile(image, output({"gzip", "-dc", (fixtures() / (name + ".img.gz")).string()}));
    ASSERT_GE(fs::file_size(image), 1u << 20);

    auto volume = CVolume::FromPath(image, kImageVolume);
    volume->size = fs::file_size(image);
    computer_.Adopt(*volume);
    volume->AnalyseBootSector();
    ASSERT_EQ(volume->FileSystem()->PartitionType(), 7);
    volume->store.SetRootFolderId(5);
    auto reader = std::make_shared<CFileSystem_NTFS>(*volume);
    reader->RootObject().id = 5;
    reader->RootObject().parentId = volume->root.id;
    volume->store.Insert(&reader->RootObject(), true);
    app_.Analysis().running = 1;
    reader->Analyse();
    ASSERT_EQ(volume->FileSystem(), reader);
    ASSERT_NE(reader->Mft(), nullptr);
    EXPECT_EQ(volume->bytesPerSector, name == "ntfs-4k" ? 4096u : 512u);

    std::map<std::int32_t, const FoundObject*> ours;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        const FoundObject* o = volume->store.At(i);
        if (o->Is(found_flags::kVolumeItem) || o == &reader->RootObject()) continue;
        EXPECT_NE(o->id, 5);
        EXPECT_NE(o->parentId, 0);
        if (o->id >= 16 && !o->name.starts_with("$")) ours[o->id] = o;
    }
    const auto theirs = flsListing(image);
    ASSERT_GT(theirs.size(), 30u);
    std::map<std::string, const FoundObject*> byPath;
    for (const auto& [number, record] : theirs) {
        SCOPED_TRACE(*record.names.begin());
        ASSERT_TRUE(ours.count(number));
        const FoundObject& o = *ours[number];
        const std::string path = volume->GetObjectPath(o) + o.name;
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

    auto readAll = [&](const FoundObject& o) {
        std::string bytes;
        std::vector<std::uint8_t> chunk(3000);
        for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(o.size); at += chunk.size()) {
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk.size(), o.size - at));
            const std::uint32_t got = reader->FileRead(o, chunk, at, want);
            bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
            if (got < want) break;
        }
        return bytes;
    };
    std::size_t compared = 0;
    for (const auto& [number, record] : theirs) {
        if (record.folder) continue;
        SCOPED_TRACE(*record.names.begin());
        EXPECT_EQ(readAll(*ours[number]), output({"icat", image.string(), std::to_string(number)}).substr(0, record.size));
        ++compared;
    }
    EXPECT_GE(compared, 20u);

    std::ifstream manifest(fixtures() / (name + ".sha256"));
    std::vector<std::string> hashed;
    const fs::path copy = dir_ / "content";
    const auto sha256 = [&](const std::string& bytes) {
        fwtest::writeFile(copy, bytes);
        return output({"sha256sum", copy.string()}).substr(0, 64);
    };
    for (std::string line; std::getline(manifest, line);) {
        const std::string hash = line.substr(0, 64);
        const std::string path = line.substr(66);
        if (!byPath.count(path)) continue;
        SCOPED_TRACE(path);
        EXPECT_EQ(sha256(readAll(*byPath[path])), hash);
        hashed.push_back(path);
    }
    for (const char* expected : {"/Frag/Fragmented live.bin", "/Frag/Fragmented deleted.bin", "/Sparse.bin",
                                 "/Resident.txt", "/Deleted resident.txt", "/Gone/INSIDE.TXT", "/DELSHORT.TXT",
                                 "/Docs/Deep/Deeper/Ünïcødé name.txt"})
        EXPECT_NE(std::ranges::find(hashed, expected), hashed.end()) << expected;
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsFixturesTest, ::testing::Values("ntfs", "ntfs-4k"), [](const auto& info) {
    std::string n = info.param;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

}  // namespace
}  // namespace recovery
