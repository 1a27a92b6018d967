// Recovery of found objects into a destination folder: the fixtures' files
// against The Sleuth Kit and the originals, signature finds under the size
// rules, names from a hostile disk, the destination check, stops and bad
// sectors, and "Try to open".

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/core/DateTime.h"
#include "platform/mime/FileTypeInfo.h"
#include "platform/shell/FakeShell.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/carving/ProbableSize.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/carving/Searcher.h"
#include "recovery/engine/image/SectorSource.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/engine/RecoveryRun.h"
#include "platform/files/MountTable.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using platform::ui::MessageAnswer;

bool logged(const CLocalComputer& computer, std::string_view text)
{
    const auto lines = const_cast<CLocalComputer&>(computer).Log().Lines();
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string bytesOf(const std::vector<std::uint8_t>& data, std::int64_t offset, std::int64_t size)
{
    const auto end = std::min<std::int64_t>(offset + size, static_cast<std::int64_t>(data.size()));
    return std::string(data.begin() + offset, data.begin() + end);
}

class RecoveryTest : public RecoveryRun {};

// --- The fixtures: every live and deleted file ---

class RecoverFixtures : public RecoveryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecoverFixtures, EveryFileAsTheSleuthKitReadsIt)
{
    const std::string name = GetParam();
    const auto volume = fixture(name);
    const fs::path& image = image_;

    const std::vector<FoundObject*> items = files(*volume);
    std::map<std::string, std::vector<const FoundObject*>> byPath;
    // Every file of a known size, an empty one too (written empty).
    int sized = 0;
    for (const FoundObject* o : items) {
        byPath[volume->GetObjectPath(*o) + o->name].push_back(o);
        if (o->size >= 0) ++sized;
    }
    ASSERT_GT(items.size(), 15u);
    recover(volume, items);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), sized);
    EXPECT_TRUE(logged(computer_, "Recovery completed."));

    const fs::path out = dir_ / "out";
    const auto hashes = manifest(name);
    int compared = 0, originals = 0;
    const auto listing = flsFiles(image);
    std::vector<std::string> addresses;
    for (const auto& [path, listed] : listing) addresses.push_back(listed.address);
    const std::map<std::string, std::string> icat = icatAll(image, addresses);
    for (const auto& [path, listed] : listing) {
        const auto ours = byPath.find(path);
        if (listed.size == 0 || ours == byPath.end() || ours->second.size() != 1) continue;
        SCOPED_TRACE(path);
        const std::string& theirs = icat.at(listed.address);
        auto hash = hashes.find(path);
        if (hash == hashes.end() && listed.deleted) {
            // A deleted 8.3 name lost its first character.
            const std::size_t first = path.rfind('/') + 1;
            hash = std::ranges::find_if(hashes, [&](const auto& h) {
                return h.first.size() == path.size() && h.first.compare(0, first, path, 0, first) == 0 &&
                       h.first.compare(first + 1, std::string::npos, path, first + 1) == 0;
            });
        }
        // Deleted files whose clusters another file took hold nothing of theirs.
        if (listed.deleted && (hash == hashes.end() || sha256(theirs) != hash->second)) continue;
        const fs::path file = out / path.substr(1);
        ASSERT_TRUE(fs::is_regular_file(file));
        const std::string recovered = fwtest::readFile(file);
        EXPECT_EQ(recovered, theirs);
        if (hash != hashes.end()) {
            EXPECT_EQ(sha256(recovered), hash->second);
            ++originals;
        }
        const FoundObject& object = *ours->second.front();
        if (object.modified != 0) {
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            const std::uint64_t ticks = object.modified - platform::kFileTimeUnixOffset;
            EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(ticks / 10'000'000));
            EXPECT_EQ(st.st_mtim.tv_nsec, static_cast<long>(ticks % 10'000'000 * 100));
        }
        ++compared;
    }
    EXPECT_GE(compared, 12);
    EXPECT_GE(originals, 10);
    for (const char* fragmented : {"Frag/Fragmented live.bin", "Frag/Fragmented deleted.bin"})
        EXPECT_TRUE(fs::is_regular_file(out / fragmented)) << fragmented;
    EXPECT_TRUE(fs::is_directory(out / "Docs" / "Deep" / "Deeper"));
    ASSERT_TRUE(fs::is_regular_file(out / "EMPTY.TXT"));
    EXPECT_EQ(fs::file_size(out / "EMPTY.TXT"), 0u);
    if (name.starts_with("ntfs")) {
        // Every name of the file with thirty links, each with its bytes.
        const std::string linked = fwtest::readFile(out / "Links/Linked file with a long name number 00.txt");
        EXPECT_EQ(sha256(linked), hashes.at("/Links/Linked file with a long name number 00.txt"));
        int links = 0;
        for (const auto& entry : fs::directory_iterator(out / "Links")) {
            EXPECT_EQ(fwtest::readFile(entry.path()), linked) << entry.path();
            ++links;
        }
        EXPECT_EQ(links, 30);
        // The hole of the sparse file stays one.
        struct stat st {};
        ASSERT_EQ(::stat((out / "Sparse.bin").c_str(), &st), 0);
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, static_cast<std::uint64_t>(st.st_size) / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, RecoverFixtures,
                         ::testing::Values("fat12", "fat16", "fat32", "fat16-4k", "ntfs", "ntfs-4k"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// --- A folder made where a deleted one was ---

// mkfs.fat and mtools: "Projects" is deleted and a folder of a longer name
// made after it in the root takes its cluster (mtools gives it new entry
// slots: the deleted entry comes first); A/Old is deleted and B/New, walked
// after A, takes Old's cluster.
struct FatKind {
    const char* bits;
    const char* kilobytes;
    const char* sectorsPerCluster;
};

void PrintTo(const FatKind& kind, std::ostream* out)
{
    *out << "FAT" << kind.bits;
}

class FolderOverDeletedFolder : public RecoveryTest, public ::testing::WithParamInterface<FatKind> {
protected:
    // mtools refuses images whose geometry it finds odd.
    fwtest::ScopedEnvironmentVariable skipCheck_{"MTOOLS_SKIP_CHECK", "1"};

    fs::path makeImage()
    {
        const fs::path img = dir_ / "reused.img";
        const auto put = [&](const std::string& name, const std::string& content, const std::string& to) {
            const fs::path local = dir_ / name;
            fwtest::writeFile(local, content);
            return !output({"mcopy", "-i", img.string(), local.string(), "::" + to}).empty();
        };
        const auto mtools = [&](std::vector<std::string> args) {
            args.insert(args.begin() + 1, {"-i", img.string()});
            return !output(args).empty();
        };
        const bool made =
            !output({"mkfs.fat", "-C", "-F", GetParam().bits, "-s", GetParam().sectorsPerCluster, img.string(),
                     GetParam().kilobytes})
                 .empty() &&
            mtools({"mmd", "::/Projects", "::/A", "::/B", "::/A/Old"}) &&
            put("old1.txt", std::string(700, 'o'), "/Projects/") && put("old2.txt", std::string(900, 'p'), "/A/Old/") &&
            mtools({"mdeltree", "::/Projects"}) && mtools({"mdeltree", "::/A/Old"}) && forgetNextFree(img) &&
            mtools({"mmd", "::/A much longer folder name"}) && forgetNextFree(img) && mtools({"mmd", "::/B/New"}) &&
            put("new1.txt", std::string(3000, 'n'), "/A much longer folder name/") &&
            put("new2.txt", std::string(1500, 'm'), "/A much longer folder name/") &&
            put("new3.txt", std::string(600, 'q'), "/B/New/");
        EXPECT_TRUE(made);
        return img;
    }

    // FAT32 keeps a hint where the next free cluster is, past those just
    // freed; without it mtools takes the first free one, as a system does
    // that keeps no hint.
    bool forgetNextFree(const fs::path& img)
    {
        if (std::string_view(GetParam().bits) != "32") return true;
        std::fstream file(img, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(512 + 492);
        file.write("\xFF\xFF\xFF\xFF", 4);
        return file.good();
    }
};

TEST_P(FolderOverDeletedFolder, TheLiveFolderKeepsItsFilesAsTheSleuthKitListsThem)
{
    const fs::path img = makeImage();
    auto volume = CVolume::FromPath(img, kImageVolume);
    volume->size = fs::file_size(img);
    computer_.Adopt(*volume);
    analyseVolume(*volume, app_);

    // Path -> "deleted"/"live" and "folder"/"file", ours and fls's.
    std::map<std::string, std::string> ours, theirs;
    std::vector<FoundObject*> everything;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        FoundObject* o = volume->store.At(i);
        if (o->Is(found_flags::kVolumeItem) || o->id == volume->store.RootFolderId()) continue;
        everything.push_back(o);
        ours[volume->GetObjectPath(*o) + o->name] =
            std::string(o->Is(found_flags::kDeleted) ? "deleted " : "live ") + (o->IsFolder() ? "folder" : "file");
    }
    std::istringstream lines(output({"fls", "-r", "-m", "/", img.string()}));
    std::map<std::string, std::string> addresses;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
        if (f.size() < 7 || f[1].starts_with("/$") || f[1].find("(Volume Label Entry)") != std::string::npos) continue;
        std::string path = f[1];
        const bool deleted = path.ends_with(" (deleted)");
        if (deleted) path.resize(path.size() - 10);
        theirs[path] = std::string(deleted ? "deleted " : "live ") + (f[3].starts_with("d/") ? "folder" : "file");
        if (!deleted && !f[3].starts_with("d/")) addresses[path] = f[2];
    }
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(addresses.size(), 3u);
    // Each deleted folder's cluster went to a live one.
    const auto clusterOf = [&](std::string_view name) {
        const auto o = std::ranges::find(everything, name, &FoundObject::name);
        return o == everything.end() ? -1 : (*o)->firstCluster;
    };
    EXPECT_EQ(clusterOf("Projects"), clusterOf("A much longer folder name"));
    EXPECT_EQ(clusterOf("Old"), clusterOf("New"));

    // Everything selected, as the wizard recovers: the live files as icat gives them.
    recover(volume, everything);
    std::vector<std::string> inodes;
    for (const auto& [path, inode] : addresses) inodes.push_back(inode);
    const auto icat = icatAll(img, inodes);
    for (const auto& [path, inode] : addresses) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fwtest::readFile(out() / path.substr(1)), icat.at(inode));
    }
    EXPECT_EQ(fwtest::readFile(out() / "B" / "New" / "new3.txt"), std::string(600, 'q'));
    for (const char* deleted : {"Projects", "A/Old"})
        EXPECT_TRUE(!fs::exists(out() / deleted) || fs::is_empty(out() / deleted)) << deleted;
}

INSTANTIATE_TEST_SUITE_P(Fat, FolderOverDeletedFolder,
                         ::testing::Values(FatKind{"12", "2000", "1"}, FatKind{"16", "20000", "4"},
                                           FatKind{"32", "40000", "1"}),
                         [](const auto& info) { return std::string("fat") + info.param.bits; });

// NTFS, through an ntfs-3g mount: D made, D/x.txt written, D removed with
// it, D made again and a new D/x.txt written. Both folders go to one
// destination folder, where the live file keeps its name: listed after the
// deleted one, recovered in a later run, or with every file in one folder.
TEST_F(RecoveryTest, ALiveFileInAFolderMadeAgainOverADeletedOneKeepsItsName)
{
    const auto volume = fixture("ntfs-refolder");
    const auto hashes = manifest("ntfs-refolder");
    FoundObject* live = nullptr;
    FoundObject* deleted = nullptr;
    for (FoundObject* o : files(*volume))
        if (o->name == "x.txt") (o->Is(found_flags::kDeleted) ? deleted : live) = o;
    ASSERT_TRUE(live && deleted);
    ASSERT_NE(live->parentId, deleted->parentId);
    ASSERT_EQ(volume->GetObjectPath(*live), volume->GetObjectPath(*deleted));

    struct Case {
        const char* name;
        bool keepFolders;
        std::vector<std::vector<FoundObject*>> runs;
        std::map<fs::path, std::string> written;  // path below the destination -> manifest entry
    } cases[] = {
        {"one run, the deleted file listed first", true, {{deleted, live}},
         {{"D/x.txt", "/D/x.txt"}, {"D/x (2).txt", "/D/x.txt (deleted)"}}},
        {"the deleted file alone first, then the live one", true, {{deleted}, {live}},
         {{"D/x.txt", "/D/x.txt"}, {"D/x (2).txt", "/D/x.txt (deleted)"}}},
        {"every file in one folder", false, {{deleted, live}},
         {{"x.txt", "/D/x.txt"}, {"x (2).txt", "/D/x.txt (deleted)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        app_.Settings().Set(SettingsInt::KeepFolderStructure, c.keepFolders ? 1 : 0);
        for (const auto& run : c.runs) recover(volume, run);
        std::map<fs::path, std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(out()))
            if (entry.is_regular_file())
                written[fs::relative(entry.path(), out())] = sha256(fwtest::readFile(entry.path()));
        std::map<fs::path, std::string> expected;
        for (const auto& [path, original] : c.written) expected[path] = hashes.at(original);
        EXPECT_EQ(written, expected);
    }
}

// --- Signature finds and the size rules ---

// Three finds of the sector search: GIF, PDF, GIF.
class SizeRules : public RecoveryTest {
protected:
    static constexpr std::int64_t kGif1 = 0x10000, kPdf = 0x30000, kGif2 = 0x58000;
    static constexpr std::int64_t kVolumeSize = 4 << 20;

    void SetUp() override
    {
        RecoveryTest::SetUp();
        ASSERT_TRUE(computer_.FileTypes().LoadFileTypes());
        data_.resize(kVolumeSize);
        for (std::size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<std::uint8_t>('a' + i % 23);
        auto plant = [&](std::int64_t at, std::string_view bytes) { std::ranges::copy(bytes, data_.begin() + at); };
        plant(kGif1, "GIF89a");
        plant(kPdf, "%PDF-1.4");
        plant(kGif2, "GIF89a");
        volume_ = memoryVolume(data_);
        volume_->store.EnableOffsetIndex(true);
        app_.Analysis().running = 1;
        CSearcher searcher(volume_, computer_.FileTypes().Snapshot(), app_, [&](FoundObject& find) {
            volume_->store.AddRawFound(std::make_unique<FoundObject>(find), nullptr);
        });
        searcher.ScanVolume();
        app_.Analysis().running = 0;
        for (std::size_t i = 0; i < volume_->store.Count(); ++i)
            if (FoundObject* o = volume_->store.At(i); o->Is(found_flags::kRawFind)) finds_.push_back(o);
        std::ranges::sort(finds_, {}, &FoundObject::offset);
        ASSERT_EQ(finds_.size(), 3u);
        ASSERT_EQ(finds_[0]->offset, kGif1);
        ASSERT_EQ(finds_[1]->offset, kPdf);
        ASSERT_EQ(finds_[2]->offset, kGif2);
    }

    std::int64_t defaultSize(const FoundObject& find)
    {
        return std::int64_t{computer_.FileTypes().TypeOf(find)->DefaultSizeKb()} * 1024;
    }

    std::vector<std::uint8_t> data_;
    std::shared_ptr<CVolume> volume_;
    std::vector<FoundObject*> finds_;
};

TEST_F(SizeRules, EachRuleAndScopeSizesTheFindsAndAsksOnlyWhereItMust)
{
    const std::int64_t gifDefault = defaultSize(*finds_[0]);
    const std::int64_t pdfDefault = defaultSize(*finds_[1]);
    using A = ProbableSizeAnswer;
    struct Case {
        const char* name;
        std::vector<A> answers;
        std::size_t questions;
        std::array<std::int64_t, 3> sizes;  // -2: not recovered
    } cases[] = {
        {"default size, this file only",
         {{A::kOk, SizeRule::TypeDefault, SizeRuleScope::ThisFile}, {A::kOk, SizeRule::TypeDefault, SizeRuleScope::ThisFile},
          {A::kOk, SizeRule::DistanceToNext, SizeRuleScope::ThisFile}},
         3, {gifDefault, pdfDefault, gifDefault}},
        {"next of the same type for all files",
         {{A::kOk, SizeRule::DistanceToNextOfType, SizeRuleScope::AllFiles}},
         1, {kGif2 - kGif1, pdfDefault, gifDefault}},
        {"next of any type for all files, none after the last",
         {{A::kOk, SizeRule::DistanceToNext, SizeRuleScope::AllFiles}},
         1, {kPdf - kGif1, kGif2 - kPdf, gifDefault}},
        {"next of the same type for this type only",
         {{A::kOk, SizeRule::DistanceToNextOfType, SizeRuleScope::ThisType},
          {A::kOk, SizeRule::Custom, SizeRuleScope::ThisFile, 777}},
         2, {kGif2 - kGif1, 777, gifDefault}},
        {"custom size for all files",
         {{A::kOk, SizeRule::Custom, SizeRuleScope::AllFiles, 5000}},
         1, {5000, 5 * 1024, 5 * 1024}},
        {"custom size for this type",
         {{A::kOk, SizeRule::Custom, SizeRuleScope::ThisType, 3000}, {A::kSkipFile}},
         2, {3000, -2, 3 * 1024}},
        {"skip and cancel",
         {{A::kSkipFile}, {A::kCancel}, {A::kOk, SizeRule::TypeDefault, SizeRuleScope::ThisFile}},
         3, {-2, -2, gifDefault}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh process as far as remembered rules go.
        fs::remove_all(dir_ / "out");
        CApp app;
        auto prompt = std::make_shared<ScriptedPrompt>();
        app.SetPrompt(prompt);
        app.Settings().SetText(SettingsText::DestinationFolder, (dir_ / "out").string());
        for (const auto& a : c.answers) prompt->QueueProbableSizeAnswer(a);
        CLocalComputer computer(app);
        computer.Volumes().SetSources(isolatedDeviceSources(dir_.path()));
        computer.FileTypes().LoadFileTypes();
        // The finds' store looks types up in the database of the test's computer; same records.
        computer.SetCurrentVolume(volume_);
        auto& recovery = computer.Recovery();
        recovery.SetItems({finds_.begin(), finds_.end()});
        ASSERT_TRUE(recovery.StartRecovery());
        recovery.Wait();
        EXPECT_EQ(prompt->ProbableSizeQuestions().size(), c.questions);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const FoundObject& find = *finds_[i];
            const fs::path file = dir_ / "out" / find.name;
            if (c.sizes[i] == -2) {
                EXPECT_FALSE(fs::exists(file));
                continue;
            }
            EXPECT_EQ(find.size, c.sizes[i]);
            ASSERT_TRUE(fs::exists(file));
            EXPECT_EQ(fwtest::readFile(file), bytesOf(data_, find.offset, c.sizes[i]));
        }
        const auto lines = computer.Log().Lines();
        const auto count = [&](std::string_view text) {
            return std::ranges::count_if(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        const auto answered = [&](int result) { return std::ranges::count(c.answers, result, &A::result); };
        EXPECT_EQ(count("recovery skipped"), answered(A::kSkipFile));
        EXPECT_EQ(count("recovery cancelled"), answered(A::kCancel));
        for (auto* find : finds_) find->size = -1;
    }
}

TEST_F(SizeRules, TheQuestionNamesTheFindAndItsDistances)
{
    const auto question = MakeProbableSizeQuestion(*finds_[0], volume_->store, computer_.FileTypes());
    EXPECT_EQ(question.offset, kGif1);
    EXPECT_EQ(question.size, finds_[0]->size);
    EXPECT_EQ(question.name, finds_[0]->name);
    EXPECT_EQ(question.typeName, computer_.FileTypes().TypeOf(*finds_[0])->GetDisplayName());
    EXPECT_EQ(question.defaultSizeBytes, defaultSize(*finds_[0]));
    EXPECT_EQ(question.distanceToNext, kPdf - kGif1);
    EXPECT_EQ(question.distanceToNextOfType, kGif2 - kGif1);
    const auto last = MakeProbableSizeQuestion(*finds_[2], volume_->store, computer_.FileTypes());
    EXPECT_EQ(last.distanceToNext, std::nullopt);
    EXPECT_EQ(last.distanceToNextOfType, std::nullopt);

    // A type the database does not know is named as the desktop names it.
    auto mime = std::make_shared<platform::mime::FakeFileTypeInfo>();
    mime->add("qqq", {"Quux document", ""});
    const auto previous = platform::mime::installFileTypeInfo(mime);
    FoundObject stranger;
    stranger.name = "found.qqq";
    stranger.offset = kGif2 + 4096;
    stranger.typeId = 0;
    const auto unknown = MakeProbableSizeQuestion(stranger, volume_->store, computer_.FileTypes());
    platform::mime::installFileTypeInfo(previous);
    EXPECT_EQ(unknown.typeName, "Quux document");
    EXPECT_EQ(unknown.defaultSizeBytes, 0);
    EXPECT_EQ(unknown.size, -1);
}

// --- Names from the disk ---

TEST_F(RecoveryTest, TheFileSystemsOwnFilesAreToldFromTheUsersAsTheSleuthKitTellsThem)
{
    // fls lists NTFS's own files at "/$..." paths: the root's and those in $Extend.
    for (const char* name : {"ntfs", "ntfs-4k"}) {
        SCOPED_TRACE(name);
        const auto volume = fixture(name);
        std::set<std::string> metadata;
        int users = 0;
        for (std::size_t i = 0; i < volume->store.Count(); ++i) {
            const FoundObject* o = volume->store.At(i);
            if (!o || o->Is(found_flags::kVolumeItem) || o->id == volume->store.RootFolderId()) continue;
            std::string path = volume->GetObjectPath(*o) + o->name;
            const bool ntfsOwn = path.starts_with("/$") && !o->Is(found_flags::kDeleted);
            auto lock = volume->store.LockShared();
            EXPECT_EQ(IsFileSystemMetadataWhileLocked(*volume, *o), ntfsOwn) << path;
            if (ntfsOwn) metadata.insert(path);
            else ++users;
        }
        EXPECT_GT(users, 10);
        for (const char* own : {"/$MFT", "/$MFTMirr", "/$LogFile", "/$Bitmap", "/$Boot", "/$UpCase", "/$Extend"})
            EXPECT_TRUE(metadata.contains(own)) << own;
    }
    // A user's file of such a name is the user's.
    auto volume = memoryVolume(std::vector<std::uint8_t>(8192, 'u'));
    volume->FileSystem()->SetPartitionType(7);
    const FoundObject* own = addObject(*volume, 20, 5, "$Budget.xls", 0, 100);
    auto lock = volume->store.LockShared();
    EXPECT_FALSE(IsFileSystemMetadataWhileLocked(*volume, *own));
}

TEST_F(RecoveryTest, NamesFromTheDiskStayInsideTheDestination)
{
    std::vector<std::uint8_t> data(64 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    auto volume = memoryVolume(data);
    const fs::path out = dir_ / "out";
    const fs::path sentinel = dir_ / "sentinel";
    fs::create_directories(sentinel);
    fwtest::writeFile(sentinel / "victim", "untouched");
    fs::create_directories(out);
    fs::create_symlink(sentinel, out / "link");               // a folder name leads through it
    fs::create_symlink(sentinel / "victim", out / "victim");  // a file name is written through it
    fwtest::writeFile(out / "old.txt", "from before the run");

    addObject(*volume, 10, 5, "..", 0, 0, found_flags::kFolder);
    addObject(*volume, 11, 5, "link", 0, 0, found_flags::kFolder);
    addObject(*volume, 12, 5, "sub", 0, 0, found_flags::kFolder);
    const std::string nul("c\0d", 3);
    struct Case {
        std::int32_t parent;
        std::string name;
        std::string where;  // relative to the destination
    } cases[] = {
        {12, "..", "sub/_.."},
        {5, "../../x", ".._.._x"},
        {5, "a/b", "a_b"},
        {5, "", "_"},
        {5, ".", "_."},
        {5, nul, "c_d"},
        {5, std::string(300, 'n') + ".txt", std::string(251, 'n') + ".txt"},
        {10, "x", "_../x"},
        {11, "f", "link (2)/f"},  // its folder's name is a link's: beside it
        // Names something already has: the link and the user's file stay.
        {5, "victim", "victim (2)"},
        {5, "old.txt", "old (2).txt"},
        {5, "_EST.TXT", "_EST.TXT"},
        {5, "_EST.TXT", "_EST (2).TXT"},
        {5, "_EST.TXT", "_EST (3).TXT"},
    };
    std::vector<FoundObject*> items;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(cases)); ++i)
        items.push_back(addObject(*volume, 100 + i, cases[i].parent, cases[i].name, 512 * i, 100 + i));
    recover(volume, items);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        if (c.where.empty()) continue;
        SCOPED_TRACE(c.where);
        EXPECT_FALSE(fs::is_symlink(out / c.where));
        EXPECT_EQ(fwtest::readFile(out / c.where), bytesOf(data, items[i]->offset, items[i]->size));
    }
    EXPECT_EQ(fwtest::readFile(sentinel / "victim"), "untouched");
    EXPECT_TRUE(fs::is_symlink(out / "victim"));
    EXPECT_EQ(fwtest::readFile(out / "old.txt"), "from before the run");
    EXPECT_EQ(std::distance(fs::directory_iterator(sentinel), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(out / "link"));
    // Nothing outside the destination but the sentinel and the source.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_TRUE(entry.path() == out || entry.path() == sentinel) << entry.path();
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), static_cast<int>(std::size(cases)));
}

TEST_F(RecoveryTest, AFileAlreadyThereIsNeverReplacedAndASecondRunKeepsTheFirst)
{
    std::vector<std::uint8_t> data(64 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    auto volume = memoryVolume(data);
    fs::create_directories(out() / "c.txt");
    fwtest::writeFile(out() / "a.txt", "user a");
    fwtest::writeFile(out() / "b.txt", "user b");
    fwtest::writeFile(out() / "b (2).txt", "user b2");
    fs::create_symlink(dir_ / "nowhere", out() / "d.txt");  // dangling: a creation through it would land outside
    struct Case {
        std::string name;
        std::vector<std::string> written;  // by the first run, then the second
    } cases[] = {
        {"a.txt", {"a (2).txt", "a (3).txt"}},
        {"b.txt", {"b (3).txt", "b (4).txt"}},
        {"c.txt", {"c (2).txt", "c (3).txt"}},
        {"d.txt", {"d (2).txt", "d (3).txt"}},
        {"new.txt", {"new.txt", "new (2).txt"}},
        // A deleted and a live file of one name: the live one, though listed
        // later, is taken first and takes the name, or the first free number.
        {"e.txt", {"e (2).txt", "e (4).txt"}},
        {"e.txt", {"e.txt", "e (3).txt"}},
    };
    std::vector<FoundObject*> items;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(cases)); ++i)
        items.push_back(addObject(*volume, 100 + i, 5, cases[i].name, 1024 * i, 300 + i,
                                  i == 5 ? found_flags::kDeleted : 0));
    for (std::size_t run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        recover(volume, items);
        EXPECT_EQ(computer_.Recovery().RecoveredCount(), static_cast<int>(std::size(cases)));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            for (std::size_t r = 0; r <= run; ++r) {
                const fs::path file = out() / cases[i].written[r];
                SCOPED_TRACE(file);
                EXPECT_FALSE(fs::is_symlink(file));
                EXPECT_EQ(fwtest::readFile(file), bytesOf(data, items[i]->offset, items[i]->size));
            }
            // The recovery line names the file written.
            EXPECT_EQ(loggedWith("Recovering file: " + cases[i].name + " [from '/' to '" +
                                 (out() / cases[i].written[run]).string() + "']")
                          .size(),
                      1u);
        }
        EXPECT_EQ(fwtest::readFile(out() / "a.txt"), "user a");
        EXPECT_EQ(fwtest::readFile(out() / "b.txt"), "user b");
        EXPECT_EQ(fwtest::readFile(out() / "b (2).txt"), "user b2");
        EXPECT_TRUE(fs::is_directory(out() / "c.txt"));
        EXPECT_TRUE(fs::is_symlink(out() / "d.txt"));
        EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    }
}

TEST_F(RecoveryTest, RecoveringAnImageTwiceIntoOneFolderKeepsBoth)
{
    const auto volume = fixture("fat16");
    const std::vector<FoundObject*> items = files(*volume);
    recover(volume, items);
    std::map<fs::path, std::string> first;
    for (const auto& entry : fs::recursive_directory_iterator(out()))
        if (entry.is_regular_file()) first[entry.path()] = fwtest::readFile(entry.path());
    ASSERT_GT(first.size(), 15u);
    recover(volume, items);
    for (const auto& [path, bytes] : first) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fwtest::readFile(path), bytes);
        // Every file of the second run lies beside the first's, under the next number.
        const std::string name = path.filename().string();
        const auto dot = name.rfind('.');
        const std::string numbered =
            dot == std::string::npos || dot == 0 ? name + " (2)" : name.substr(0, dot) + " (2)" + name.substr(dot);
        if (fs::exists(path.parent_path() / numbered))
            EXPECT_EQ(fwtest::readFile(path.parent_path() / numbered), bytes);
        else
            ADD_FAILURE() << "no second copy";
    }
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out())) files += entry.is_regular_file();
    EXPECT_EQ(files, 2 * first.size());
}

TEST_F(RecoveryTest, ARelativeDestinationIsRefusedAndNothingLandsInTheWorkingFolder)
{
    auto volume = memoryVolume(std::vector<std::uint8_t>(8192, 'r'));
    FoundObject* file = addObject(*volume, 20, 5, "found.bin", 0, 100);
    computer_.SetCurrentVolume(volume);
    const fs::path cwd = dir_ / "cwd";
    fs::create_directories(cwd);
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    auto shell = std::make_shared<platform::shell::FakeShell>();
    const auto previous = platform::shell::installShell(shell);
    for (const std::string folder : {"Recovered", "./out", "../up", "~/Recovered", ""}) {
        SCOPED_TRACE(folder);
        const std::string told = "The folder \"" + folder +
                                 "\" is not a full path. Enter the whole path of the folder, beginning with \"/\".";
        const std::size_t shown = prompt_->MessageBoxes().size();
        EXPECT_FALSE(computer_.CheckDestinationFolder(folder, false));
        ASSERT_EQ(prompt_->MessageBoxes().size(), shown + 1);
        EXPECT_EQ(prompt_->MessageBoxes()[shown].text, told);

        // A relative folder kept in the settings from before is refused by the run too.
        app_.Settings().SetText(SettingsText::DestinationFolder, folder);
        recover(volume, {file});
        EXPECT_EQ(loggedWith(told).size(), 1u);
        // An empty temporary folder is the system's.
        if (folder.empty()) continue;
        app_.Settings().Set(SettingsInt::UseCustomTempFolder, 1);
        app_.Settings().SetText(SettingsText::CustomTempFolder, folder);
        auto& tryOpen = computer_.TryOpenRecovery();
        tryOpen.SetItems({file});
        ASSERT_TRUE(tryOpen.StartTryOpen());
        tryOpen.Wait();
        EXPECT_EQ(loggedWith(told).size(), 2u);
        EXPECT_TRUE(fs::is_empty(cwd));
        EXPECT_TRUE(shell->requests.empty());
    }
    platform::shell::installShell(previous);
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_FALSE(fs::exists(dir_ / "up"));
    EXPECT_TRUE(loggedWith("Recovering file").empty());
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 0);
}

TEST(NumberedName, KeepsTheExtensionAndTheLength)
{
    EXPECT_EQ(NumberedName("a.txt", 2), "a (2).txt");
    EXPECT_EQ(NumberedName("archive.tar.gz", 3), "archive.tar (3).gz");
    EXPECT_EQ(NumberedName(".profile", 2), ".profile (2)");
    EXPECT_EQ(NumberedName("noext", 10), "noext (10)");
    const std::string longName = std::string(250, 'x') + ".jpeg";
    const std::string numbered = NumberedName(longName, 2);
    EXPECT_EQ(numbered.size(), 255u);
    EXPECT_TRUE(numbered.ends_with(" (2).jpeg"));
    // A cut never splits a character.
    const std::string wide = std::string(1, 'x') + [] { std::string s; for (int i = 0; i < 127; ++i) s += "\xC3\xA9"; return s; }();
    EXPECT_EQ(NumberedName(wide, 2).size() % 2, 1u);
}

// --- The destination check, by device ---

class DestinationOnSource : public RecoveryTest {
protected:
    void SetUp() override
    {
        RecoveryTest::SetUp();
        // The image being recovered is the backing file of loop2; the folder
        // "on-loop" lies on loop2, "elsewhere" on a file system of its own.
        fs::create_directories(dir_ / "on-loop");
        fs::create_directories(dir_ / "elsewhere");
        std::vector<std::uint8_t> data(1 << 20);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 253);
        data_ = data;
        fwtest::writeFile(dir_ / "source.img", std::string(data.begin(), data.end()));
        fake_.addDisk("loop2", 7, 2, 2048);
        fake_.setLoopBacking("loop2", dir_ / "source.img");
        auto sources = fake_.sources();
        const fs::path onLoop = dir_ / "on-loop";
        sources.deviceOfPath = [onLoop](const fs::path& path) -> std::optional<std::pair<unsigned, unsigned>> {
            if (platform::files::isPathPrefix(onLoop, path)) return std::pair{7u, 2u};
            return std::pair{0u, 60u};
        };
        computer_.Volumes().SetSources(sources);
        volume_ = computer_.OpenImageFile(dir_ / "source.img");
        ASSERT_NE(volume_, nullptr);
        volume_->store.SetRootFolderId(5);
        addObject(*volume_, 5, volume_->root.id, "", 0, 0, found_flags::kFolder);
        item_ = addObject(*volume_, 20, 5, "found.bin", 4096, 3000);
        app_.Settings().SetText(SettingsText::DestinationFolder, (dir_ / "on-loop" / "recovered").string());
    }

    fwtest::FakeBlockDevices fake_{dir_.path() / "root"};
    std::vector<std::uint8_t> data_;
    std::shared_ptr<CVolume> volume_;
    FoundObject* item_ = nullptr;
};

TEST_F(DestinationOnSource, WarnsAndTakesAnotherFolder)
{
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Ok);
    prompt_->QueueFolder((dir_ / "on-loop" / "still").string());  // on the source again: asked again
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Ok);
    prompt_->QueueFolder((dir_ / "elsewhere" / "out").string());
    recover(volume_, {item_});

    const auto boxes = prompt_->MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Warning!");
    EXPECT_EQ(boxes[0].text,
              "The destination folder is on the same drive with the source. You should change the destination "
              "location for recovered files.\nSelect another destination folder for recovered files?");
    EXPECT_EQ(boxes[0].buttons, platform::ui::MessageButtons::OkCancel);
    ASSERT_EQ(prompt_->FolderRequests().size(), 2u);
    EXPECT_EQ(prompt_->FolderRequests()[0].title, "Select destination folder for recovered files");
    EXPECT_EQ(fwtest::readFile(dir_ / "elsewhere" / "out" / "found.bin"), bytesOf(data_, 4096, 3000));
    EXPECT_EQ(app_.Settings().GetText(SettingsText::DestinationFolder), (dir_ / "elsewhere" / "out").string());
    EXPECT_FALSE(fs::exists(dir_ / "on-loop" / "recovered"));
    EXPECT_FALSE(fs::exists(dir_ / "on-loop" / "still"));
}

TEST_F(DestinationOnSource, CancelCopiesNothing)
{
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Cancel);
    recover(volume_, {item_});
    EXPECT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_TRUE(prompt_->FolderRequests().empty());
    EXPECT_TRUE(logged(computer_, "Recovery completed."));
    EXPECT_FALSE(logged(computer_, "Recovering file"));
    EXPECT_TRUE(fs::is_empty(dir_ / "on-loop"));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 0);
}

TEST_F(DestinationOnSource, TryOpenRefusesATemporaryFolderOnTheSource)
{
    app_.Settings().Set(SettingsInt::UseCustomTempFolder, 1);
    app_.Settings().SetText(SettingsText::CustomTempFolder, (dir_ / "on-loop").string());
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Cancel);
    auto shell = std::make_shared<platform::shell::FakeShell>();
    const auto previous = platform::shell::installShell(shell);
    computer_.SetCurrentVolume(volume_);
    auto& tryOpen = computer_.TryOpenRecovery();
    tryOpen.SetItems({item_});
    ASSERT_TRUE(tryOpen.StartTryOpen());
    tryOpen.Wait();
    platform::shell::installShell(previous);
    EXPECT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_TRUE(shell->requests.empty());
    EXPECT_TRUE(fs::is_empty(dir_ / "on-loop"));
}

// --- Stops, bad sectors, empty files, missing folders ---

// Stops the recovery at the first progress message of the file named so.
class StoppingTarget final : public MessageTarget {
public:
    StoppingTarget(CRecovery& recovery, std::string name) : recovery_(recovery), name_(std::move(name)) {}
    void Post(AppMessage message) override
    {
        const FoundObject* object = recovery_.CurrentFile().object;
        if (message.id == kMsgRecoveryProgress && object && object->name == name_ && !stopped_) {
            stopped_ = true;
            recovery_.Stop();
        }
    }

private:
    CRecovery& recovery_;
    std::string name_;
    bool stopped_ = false;
};

TEST_F(RecoveryTest, AStopInTheMiddleOfAFileLeavesNoPartOfItAndSaysSoOnce)
{
    std::vector<std::uint8_t> data(9 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 4096);
    auto volume = memoryVolume(data);
    FoundObject* small = addObject(*volume, 19, 5, "small.bin", 0, 5000);
    FoundObject* big = addObject(*volume, 20, 5, "big.bin", 512, 8 << 20);
    big->modified = platform::unixToFileTime(1'600'000'000);
    big->created = big->modified;
    FoundObject* next = addObject(*volume, 21, 5, "next.bin", 0, 100);
    // The user's own file of the name: the stop must not take it either.
    fs::create_directories(out());
    fwtest::writeFile(out() / "big.bin", "the user's");
    auto stopper = std::make_shared<StoppingTarget>(computer_.Recovery(), "big.bin");
    app_.SetMainWindow(stopper);
    recover(volume, {small, big, next});

    EXPECT_EQ(fwtest::readFile(out() / "small.bin"), bytesOf(data, 0, 5000));
    EXPECT_EQ(fwtest::readFile(out() / "big.bin"), "the user's");
    EXPECT_FALSE(fs::exists(out() / "big (2).bin"));
    EXPECT_FALSE(fs::exists(out() / "next.bin"));
    EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 2);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
    // The cut file and the one never tried are both named.
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, "big.bin");
    EXPECT_EQ(left[1].name, "next.bin");
    EXPECT_EQ(left[1].reason, "the recovery was stopped before it was tried");
    for (const auto& l : left) EXPECT_EQ(l.by, CRecovery::LeftOutBy::Stop);
    EXPECT_TRUE(computer_.Recovery().LastRunStopped());
    EXPECT_EQ(loggedWith("the incomplete file was removed").size(), 1u);
    EXPECT_EQ(loggedWith((out() / "big (2).bin").string()).size(), 2u);  // its recovery line and the removal
    EXPECT_EQ(loggedWith("Recovery aborted.").size(), 1u);
    EXPECT_EQ(loggedWith("1 file(s) recovered.").size(), 1u);
    EXPECT_TRUE(loggedWith("Recovery completed.").empty());
}

TEST_F(RecoveryTest, AStopAfterTheLastChunkKeepsTheWholeFile)
{
    std::vector<std::uint8_t> data(3 << 20, 'w');
    auto volume = memoryVolume(data);
    // One chunk: the stop at its only progress message comes after its last bytes.
    FoundObject* whole = addObject(*volume, 20, 5, "whole.bin", 0, 1 << 20);
    auto stopper = std::make_shared<StoppingTarget>(computer_.Recovery(), "whole.bin");
    app_.SetMainWindow(stopper);
    recover(volume, {whole});
    EXPECT_EQ(fs::file_size(out() / "whole.bin"), 1u << 20);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
    EXPECT_EQ(loggedWith("Recovery completed.").size(), 1u);
    EXPECT_TRUE(loggedWith("Recovery aborted.").empty());
}

// Raw files over a disk with bad sectors: every sector that reads is kept in
// place, only the bad ones are zeros, the file is named with their bytes,
// counted apart from the files recovered whole, and the run ends as failed.
TEST_F(RecoveryTest, BadSectorsCostOnlyThemselvesAndTheFileIsNamedWithThem)
{
    struct Case {
        const char* what;
        std::int64_t size;
        std::vector<std::uint64_t> bad;  // sectors of the file's data
    };
    const std::vector<Case> cases = {
        {"one in the second chunk of a large file", 5 * (1 << 20) + 1234, {(kRecoveryChunkSize + 512 * 10) / 512}},
        {"one in each of four chunks", 8 << 20, {100, 4096 + 7, 8192 + 4000, 12288 + 1}},
        {"one in a small file", 100'000, {50}},
        {"the last sector of a file", 10'000, {19}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> data(9 << 20);
        std::mt19937 random(3);
        for (auto& b : data) b = static_cast<std::uint8_t>(random() | 1);
        auto volume = memoryVolume(data);
        const std::string name = "damaged" + std::to_string(i) + ".bin";
        FoundObject* file = addObject(*volume, 20, 5, name, 4096, c.size);
        std::vector<std::uint64_t> bad;
        for (const std::uint64_t sector : c.bad) bad.push_back(4096 + sector * 512);
        source_->SetInterceptor([bad](std::uint64_t position, std::size_t length) -> std::optional<SourceRead> {
            for (const std::uint64_t at : bad)
                if (position <= at && at < position + length) return SourceRead{0, EIO};
            return std::nullopt;
        });
        const std::size_t damagedBefore = computer_.Recovery().DamagedTotal();
        recover(volume, {file});

        std::string expected = bytesOf(data, 4096, c.size);
        std::vector<ByteRange> ranges;
        std::string named;
        for (const std::uint64_t sector : c.bad) {
            const std::uint64_t from = sector * 512;
            const std::uint64_t to = std::min<std::uint64_t>(from + 512, static_cast<std::uint64_t>(c.size));
            std::fill(expected.begin() + static_cast<std::ptrdiff_t>(from),
                      expected.begin() + static_cast<std::ptrdiff_t>(to), '\0');
            ranges.push_back({from, to});
            named += (named.empty() ? "" : ", ") + std::to_string(from) + "-" + std::to_string(to - 1);
        }
        const std::string recovered = fwtest::readFile(out() / name);
        ASSERT_EQ(recovered.size(), expected.size());
        EXPECT_TRUE(recovered == expected);
        EXPECT_EQ(loggedWith("FileRecovery: '" + (out() / name).string() + "' holds unreadable bytes " + named +
                             ", written as zeros")
                      .size(),
                  1u);
        const auto damaged = computer_.Recovery().DamagedSince(damagedBefore);
        ASSERT_EQ(damaged.size(), 1u);
        EXPECT_EQ(damaged[0].path, (out() / name).string());
        EXPECT_EQ(damaged[0].unreadable, ranges);
        EXPECT_EQ(computer_.Recovery().RecoveredCount(), 0);
        EXPECT_EQ(loggedWith("1 file(s) hold unreadable bytes and were not recovered whole").size(), i + 1);
        EXPECT_FALSE(logged(computer_, "ReadError"));
    }
    EXPECT_TRUE(loggedWith("Recovery completed.").empty());
}

TEST_F(RecoveryTest, AReadThatComesBackShortIsReportedAndTheFileEndsThere)
{
    std::vector<std::uint8_t> data(8192, 'q');
    auto volume = memoryVolume(data);
    // A raw read past the volume's end.
    FoundObject* tail = addObject(*volume, 20, 5, "tail.bin", 6144, 5000);
    recover(volume, {tail});
    EXPECT_EQ(fwtest::readFile(dir_ / "out" / "tail.bin"), std::string(2048, 'q'));
    EXPECT_TRUE(logged(computer_, "CRecovery::FileRecovery.ReadError: ReadedSize = 2048, ReqSize = 5000"));
}

TEST_F(RecoveryTest, ChunksThatGiveNothingEndTheFileWithOneLine)
{
    std::vector<std::uint8_t> data(24 << 20, 'd');
    auto volume = memoryVolume(data);
    FoundObject* file = addObject(*volume, 20, 5, "fading.bin", 0, 20 << 20);
    // Nothing past the first chunk can be read.
    source_->SetInterceptor([](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        if (position >= kRecoveryChunkSize) return SourceRead{0, EIO};
        return std::nullopt;
    });
    recover(volume, {file});
    EXPECT_EQ(fwtest::readFile(dir_ / "out" / "fading.bin"), std::string(kRecoveryChunkSize, 'd'));
    const auto lines = computer_.Log().Lines();
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) {
                  return l.find("nothing more could be read of 'fading.bin' after 2097152 bytes") != std::string::npos;
              }),
              1);
    EXPECT_FALSE(logged(computer_, "ReadError"));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 0);
}

TEST_F(RecoveryTest, AnEmptyFileIsWrittenAnEmptyResultIsDeletedAndAMissingTreeIsMadeTopFirst)
{
    auto volume = memoryVolume(std::vector<std::uint8_t>(8192, 1));
    addObject(*volume, 30, 5, "Top", 0, 0, found_flags::kFolder);
    addObject(*volume, 31, 30, "Middle", 0, 0, found_flags::kFolder);
    FoundObject* empty = addObject(*volume, 32, 31, "empty.txt", 0, 0);
    FoundObject* unreadable = addObject(*volume, 33, 31, "unreadable.txt", 512, 100);
    FoundObject* kept = addObject(*volume, 34, 31, "kept.txt", 1024, 10);
    source_->SetInterceptor([](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        if (position == 512) return SourceRead{0, EIO};
        return std::nullopt;
    });
    const fs::path root = dir_ / "missing" / "a" / "b";
    app_.Settings().SetText(SettingsText::DestinationFolder, root.string());
    recover(volume, {empty, unreadable, kept});

    EXPECT_EQ(fwtest::readFile(root / "Top" / "Middle" / "kept.txt"), std::string(10, '\1'));
    // A file of no bytes is written as it is; one whose bytes cannot be read is not.
    ASSERT_TRUE(fs::is_regular_file(root / "Top" / "Middle" / "empty.txt"));
    EXPECT_EQ(fs::file_size(root / "Top" / "Middle" / "empty.txt"), 0u);
    EXPECT_FALSE(fs::exists(root / "Top" / "Middle" / "unreadable.txt"));
    EXPECT_FALSE(logged(computer_, "CRecovery::FileRecovery of 'empty.txt' failed because file size == 0"));
    EXPECT_TRUE(logged(computer_, "CRecovery::FileRecovery of 'unreadable.txt' failed because file size == 0"));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 2);

    // A path that cannot be made: a file stands where a folder must go.
    fwtest::writeFile(dir_ / "blocker", "x");
    EXPECT_FALSE(computer_.Recovery().CreateFolderPath((dir_ / "blocker" / "sub" / "deeper").string()));
    // The text's line breaks show as escapes: the log keeps one event per line.
    EXPECT_TRUE(logged(computer_, "\\nCan't create folder:\\n\"" + (dir_ / "blocker" / "sub").string() +
                                      "\"\\n\\nError code: 20 (Not a directory)"));
}

TEST_F(RecoveryTest, AFolderRowMakesItsFolderAndAnObjectOfAnotherDriveIsRefused)
{
    auto volume = memoryVolume(std::vector<std::uint8_t>(8192, 'n'));
    FoundObject* docs = addObject(*volume, 30, 5, "Docs", 0, 0, found_flags::kFolder);
    FoundObject* inside = addObject(*volume, 31, 30, "inside.txt", 512, 10);
    FoundObject* empty = addObject(*volume, 32, 5, "Empty", 0, 0, found_flags::kFolder);
    // A list made on another drive: read here, its offset would give this drive's bytes.
    auto other = memoryVolume(std::vector<std::uint8_t>(8192, 'o'));
    FoundObject* foreign = addObject(*other, 31, 5, "foreign.txt", 1024, 10);
    // The list as the view makes it: a folder's contents, then the folder.
    recover(volume, {inside, docs, foreign, empty});

    EXPECT_EQ(fwtest::readFile(out() / "Docs" / "inside.txt"), std::string(10, 'n'));
    EXPECT_TRUE(fs::is_directory(out() / "Empty"));
    EXPECT_FALSE(fs::exists(out() / "foreign.txt"));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
    EXPECT_EQ(computer_.Recovery().Items().size(), 3u);
    EXPECT_TRUE(loggedWith("CreateFile").empty());
    EXPECT_EQ(loggedWith("not one of the drive").size(), 1u);
    EXPECT_TRUE(logged(computer_, "Recovery completed."));
}

TEST_F(RecoveryTest, WithoutTheFolderStructureEveryFileGoesStraightIntoTheDestination)
{
    auto volume = memoryVolume(std::vector<std::uint8_t>(8192, 'k'));
    addObject(*volume, 30, 5, "Docs", 0, 0, found_flags::kFolder);
    addObject(*volume, 31, 30, "Deep", 0, 0, found_flags::kFolder);
    FoundObject* docsA = addObject(*volume, 40, 30, "a.txt", 0, 10);
    FoundObject* deepA = addObject(*volume, 41, 31, "a.txt", 512, 20);
    FoundObject* rootA = addObject(*volume, 42, 5, "a.txt", 1024, 30);
    FoundObject* deepB = addObject(*volume, 43, 31, "b.txt", 1536, 40);
    FoundObject* empty = addObject(*volume, 44, 5, "Empty", 0, 0, found_flags::kFolder);
    struct Case {
        int keep;
        std::map<std::string, std::size_t> files;  // path -> size
        std::vector<std::string> folders;
    } cases[] = {
        {1, {{"Docs/a.txt", 10}, {"Docs/Deep/a.txt", 20}, {"a.txt", 30}, {"Docs/Deep/b.txt", 40}}, {"Docs", "Docs/Deep", "Empty"}},
        // A name taken by an earlier file is numbered, as in any folder.
        {0, {{"a.txt", 10}, {"a (2).txt", 20}, {"a (3).txt", 30}, {"b.txt", 40}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        fs::remove_all(out());
        app_.Settings().Set(SettingsInt::KeepFolderStructure, c.keep);
        recover(volume, {docsA, deepA, rootA, deepB, empty});
        EXPECT_EQ(computer_.Recovery().RecoveredCount(), 4);
        std::map<std::string, std::size_t> files;
        std::vector<std::string> folders;
        for (const auto& entry : fs::recursive_directory_iterator(out())) {
            const std::string path = fs::relative(entry.path(), out()).string();
            if (entry.is_directory()) folders.push_back(path);
            else files[path] = fwtest::readFile(entry.path()).size();
        }
        std::ranges::sort(folders);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(folders, c.folders);
    }
}

TEST_F(RecoveryTest, ProgressIsPostedPerChunkAndTheCountDropsNoFile)
{
    std::vector<std::uint8_t> data(5 << 20, 7);
    auto volume = memoryVolume(data);
    FoundObject* file = addObject(*volume, 20, 5, "f.bin", 0, 5 << 20);
    recover(volume, {file});
    const auto progress = window_->MessagesWithId(kMsgRecoveryProgress);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0].lParam, 0);
    EXPECT_EQ(progress[1].lParam, 40);
    EXPECT_EQ(progress[2].lParam, 80);
    EXPECT_EQ(computer_.Recovery().CurrentFile().percentDone, 100);
    EXPECT_EQ(computer_.Recovery().TotalSize(), 5u << 20);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
}

// --- "Try to open" ---

class TryOpen : public RecoveryTest {
protected:
    void SetUp() override
    {
        RecoveryTest::SetUp();
        app_.Settings().Set(SettingsInt::UseCustomTempFolder, 1);
        app_.Settings().SetText(SettingsText::CustomTempFolder, (dir_ / "tmp").string());
        volume_ = memoryVolume(std::vector<std::uint8_t>(8192, 'o'));
        addObject(*volume_, 30, 5, "Docs", 0, 0, found_flags::kFolder);
        item_ = addObject(*volume_, 20, 30, "letter.txt", 512, 300);
        previous_ = platform::shell::installShell(shell_);
        computer_.SetCurrentVolume(volume_);
    }
    void TearDown() override { platform::shell::installShell(previous_); }

    void tryOpen()
    {
        auto& recovery = computer_.TryOpenRecovery();
        recovery.SetItems({item_});
        ASSERT_TRUE(recovery.StartTryOpen());
        recovery.Wait();
    }

    std::shared_ptr<CVolume> volume_;
    FoundObject* item_ = nullptr;
    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previous_;
};

TEST_F(TryOpen, OpensFromAPrivateFolderAndLogsEachAnswer)
{
    struct Case {
        platform::shell::OpenResult result;
        std::string line;
    } cases[] = {
        {{}, "File '%s'  opened successfully"},
        {{ENOENT, "No such file or directory", true}, "Opening file: \"%s\" failed! No application associated with this file"},
        {{EACCES, "Permission denied"}, "Opening file: \"%s\" failed! System error code: 13"},
    };
    fs::path folder;
    // Each run's file beside the last's, which may still be open.
    const char* names[] = {"letter.txt", "letter (2).txt", "letter (3).txt"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        shell_->result = c.result;
        tryOpen();
        const fs::path file = computer_.TryOpenRecovery().PrivateFolder() / "Docs" / names[i];
        if (folder.empty()) folder = file.parent_path().parent_path();
        EXPECT_EQ(file.parent_path().parent_path(), folder);  // one folder per process
        ASSERT_FALSE(shell_->requests.empty());
        EXPECT_EQ(shell_->requests.back().target, file.string());
        EXPECT_EQ(fwtest::readFile(file), std::string(300, 'o'));
        std::string line = c.line;
        line.replace(line.find("%s"), 2, file.string());
        EXPECT_TRUE(logged(computer_, line)) << line;
    }
    EXPECT_EQ(folder.parent_path(), dir_ / "tmp");
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(computer_.TryOpenRecovery().TempFiles().size(), 3u);
    EXPECT_EQ(computer_.TryOpenRecovery().RecoveredCount(), 3);  // not cleared between "Try to open" runs
}

TEST_F(TryOpen, DeleteTempFilesAsksAndRemovesFilesAndFolder)
{
    auto& recovery = computer_.TryOpenRecovery();
    EXPECT_TRUE(recovery.DeleteTempFiles());
    EXPECT_TRUE(prompt_->MessageBoxes().empty());  // nothing to delete: no question

    tryOpen();
    const fs::path folder = recovery.PrivateFolder();
    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    EXPECT_TRUE(recovery.DeleteTempFiles());
    EXPECT_TRUE(fs::exists(folder / "Docs" / "letter.txt"));
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    EXPECT_TRUE(recovery.DeleteTempFiles());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_directory(dir_ / "tmp"));
    ASSERT_EQ(prompt_->MessageBoxes().size(), 2u);
    EXPECT_EQ(prompt_->MessageBoxes()[0].caption, "Confirmation");
    EXPECT_EQ(prompt_->MessageBoxes()[0].text, "Delete temporary files?");
    EXPECT_EQ(prompt_->MessageBoxes()[0].buttons, platform::ui::MessageButtons::YesNo);

    // The next run makes a new private folder.
    tryOpen();
    EXPECT_NE(recovery.PrivateFolder(), folder);
    EXPECT_TRUE(fs::exists(recovery.PrivateFolder() / "Docs" / "letter.txt"));
}

TEST_F(TryOpen, WhatAKilledProcessLeftGoesAtTheNextRunAndTheSessionsEndTakesItsOwnUnasked)
{
    // A process that has ended, and the folder it left with its file.
    pid_t dead = 0;
    {
        fwtest::TestProcess child({"true"});
        ASSERT_TRUE(child.started());
        dead = child.pid();
        ASSERT_EQ(child.waitForExit(std::chrono::minutes(1)), 0);
    }
    const fs::path temporary = dir_ / "tmp";
    const auto leftover = [&](const std::string& name) {
        fs::create_directories(temporary / name / "Docs");
        fwtest::writeFile(temporary / name / "Docs" / "old.txt", "cut");
        return temporary / name;
    };
    const fs::path killed = leftover("fernwright-open-" + std::to_string(dead) + "-a1B2c3");
    // A running process's folder (our parent's), and what only looks alike, stay.
    const fs::path running = leftover("fernwright-open-" + std::to_string(::getppid()) + "-d4E5f6");
    const fs::path alike = leftover("fernwright-open-notes");

    tryOpen();
    auto& recovery = computer_.TryOpenRecovery();
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running / "Docs" / "old.txt"));
    EXPECT_TRUE(fs::exists(alike / "Docs" / "old.txt"));
    const fs::path own = recovery.PrivateFolder();
    EXPECT_TRUE(own.filename().string().starts_with("fernwright-open-" + std::to_string(::getpid()) + "-"));
    EXPECT_TRUE(fs::exists(own / "Docs" / "letter.txt"));

    // At the session's end nobody is asked: this process's own go.
    recovery.RemoveTempFiles();
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(recovery.TempFiles().empty());
    EXPECT_TRUE(prompt_->MessageBoxes().empty());
    EXPECT_TRUE(fs::exists(running / "Docs" / "old.txt"));
}

}  // namespace
}  // namespace recovery
