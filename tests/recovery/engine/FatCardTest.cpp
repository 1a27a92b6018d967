// FAT cards as cameras and people leave them, made with mkfs.fat and mtools
// at test time: folders made in deleted files' clusters, sessions of clips
// deleted and written again over the same clusters, short names in the OEM
// code page; compared with The Sleuth Kit.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/recovery/engine/FatImage.h"
#include "tests/recovery/engine/RecoveryRun.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

// One mtools command on the card (the image goes after the tool's name),
// or a local file of `bytes` bytes to copy in ("put").
struct Step {
    std::vector<std::string> args;
    std::size_t bytes = 0;
};

Step run(std::vector<std::string> args)
{
    return {std::move(args)};
}

// A file of its own content (made from its name) copied to `to`.
Step put(std::string to, std::size_t bytes)
{
    return {{"mcopy", "", "::" + to}, bytes};
}

class FatCards : public RecoveryRun {
protected:
    // mtools refuses images whose geometry it finds odd.
    fwtest::ScopedEnvironmentVariable skipCheck_{"MTOOLS_SKIP_CHECK", "1"};

    // A fresh FAT image (mkfs.fat's options, then its size in KiB) with
    // each step done in turn; the analysed volume over it.
    std::shared_ptr<CVolume> card(std::vector<std::string> format, const std::vector<Step>& steps)
    {
        image_ = dir_ / "card.img";
        format.insert(format.begin(), {"mkfs.fat", "-C"});
        format.insert(format.end() - 1, image_.string());
        EXPECT_FALSE(output(format).empty());
        const fs::path local = dir_ / "local";
        for (Step step : steps) {
            if (step.bytes > 0) {
                fwtest::writeFile(local, contentOf(step.args.back().substr(2), step.bytes));
                step.args[1] = local.string();
            }
            step.args.insert(step.args.begin() + 1, {"-i", image_.string()});
            EXPECT_FALSE(output(step.args).empty()) << step.args[0] << " " << step.args.back();
        }
        EXPECT_FALSE(output({"fsck.fat", "-n", image_.string()}).empty());
        auto volume = CVolume::FromPath(image_, kImageVolume);
        volume->size = fs::file_size(image_);
        computer_.Adopt(*volume);
        analyseVolume(*volume, app_);
        return volume;
    }

    // Bytes that differ from file to file and from block to block.
    static std::string contentOf(const std::string& name, std::size_t bytes)
    {
        std::string out;
        out.reserve(bytes);
        for (std::size_t block = 0; out.size() < bytes; ++block) {
            std::string line = name + " block " + std::to_string(block) + "\n";
            out += line.substr(0, bytes - out.size());
        }
        return out;
    }

    // Every object but the root and the volume: path -> deleted.
    std::map<std::string, bool> ourPaths(CVolume& volume)
    {
        std::map<std::string, bool> paths;
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            const FoundObject* o = volume.store.At(i);
            if (o->Is(found_flags::kVolumeItem) || o->id == volume.store.RootFolderId()) continue;
            paths[volume.GetObjectPath(*o) + o->name] = o->Is(found_flags::kDeleted);
        }
        return paths;
    }

    // The same from `fls -r -p`, without its own entries.
    std::map<std::string, bool> flsPaths()
    {
        std::map<std::string, bool> paths;
        std::istringstream lines(output({"fls", "-r", "-p", image_.string()}));
        for (std::string line; std::getline(lines, line);) {
            const std::string path = "/" + line.substr(line.find('\t') + 1);
            if (path.starts_with("/$") || path.find("(Volume Label Entry)") != std::string::npos) continue;
            paths[path] = line.find(" * ") != std::string::npos;
        }
        return paths;
    }

    FoundObject* byPath(CVolume& volume, const std::string& path)
    {
        for (std::size_t i = 0; i < volume.store.Count(); ++i)
            if (FoundObject* o = volume.store.At(i); volume.GetObjectPath(*o) + o->name == path) return o;
        return nullptr;
    }

    // Every listed file and folder, as the wizard recovers with everything selected.
    static std::vector<FoundObject*> everything(CVolume& volume)
    {
        std::vector<FoundObject*> items;
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            FoundObject* o = volume.store.At(i);
            if (!o->Is(found_flags::kVolumeItem) && o->id != volume.store.RootFolderId()) items.push_back(o);
        }
        return items;
    }
};

struct CardCase {
    const char* name;
    std::vector<std::string> format;
    std::vector<Step> steps;
    // A deleted file and the live folder made in its freed cluster.
    const char* deletedFile;
    const char* liveFolder;
};

void PrintTo(const CardCase& c, std::ostream* out)
{
    *out << c.name;
}

// A camera's card: each session's folder is made after the clips of the
// session before were deleted, so it and its clips take their clusters.
// 8 MiB, nine sessions of three 1.5 MiB clips, eight sessions deleted: the
// deleted clips claim four times what the card holds.
std::vector<Step> cameraSessions()
{
    std::vector<Step> steps{run({"mmd", "::/DCIM"})};
    for (int s = 1; s <= 9; ++s) {
        const std::string folder = "/DCIM/10" + std::to_string(s) + "CAMER";
        if (s > 1) {
            const std::string before = "/DCIM/10" + std::to_string(s - 1) + "CAMER/CLIP_" + std::to_string(s - 1);
            for (int c = 1; c <= 3; ++c) steps.push_back(run({"mdel", "::" + before + std::to_string(c) + ".MP4"}));
        }
        steps.push_back(run({"mmd", "::" + folder}));
        for (int c = 1; c <= 3; ++c)
            steps.push_back(put(folder + "/CLIP_" + std::to_string(s) + std::to_string(c) + ".MP4", 1536u << 10));
    }
    steps.push_back(run({"mmd", "::/MISC"}));
    steps.push_back(put("/MISC/CARD.TXT", 300));
    return steps;
}

class FatCardImages : public FatCards, public ::testing::WithParamInterface<CardCase> {};

TEST_P(FatCardImages, EveryPathIsTheSleuthKitsAndEveryFileIsRecovered)
{
    const CardCase& c = GetParam();
    const auto volume = card(c.format, c.steps);
    EXPECT_EQ(ourPaths(*volume), flsPaths());
    // The image has the shape the case names.
    const FoundObject* deleted = byPath(*volume, c.deletedFile);
    const FoundObject* folder = byPath(*volume, c.liveFolder);
    ASSERT_TRUE(deleted && folder);
    EXPECT_EQ(deleted->firstCluster, folder->firstCluster);
    EXPECT_TRUE(folder->IsFolder() && !folder->Is(found_flags::kDeleted));

    // Everything selected: no file refused, every live file at its own path
    // with the bytes icat gives, as many files as tsk_recover -e writes.
    recover(volume, everything(*volume));
    EXPECT_EQ(computer_.Recovery().NotRecoveredTotal(), 0u);
    EXPECT_EQ(loggedWith("Recovery completed.").size(), 1u);
    const auto listing = flsFiles(image_);
    std::vector<std::string> live;
    for (const auto& [path, file] : listing)
        if (!file.deleted) live.push_back(file.address);
    const auto icat = icatAll(image_, live);
    for (const auto& [path, file] : listing) {
        if (file.deleted) continue;
        SCOPED_TRACE(path);
        const fs::path ours = out() / path.substr(1);
        ASSERT_TRUE(fs::is_regular_file(ours));
        EXPECT_TRUE(fwtest::readFile(ours) == icat.at(file.address));  // quietly: megabytes
    }
    const fs::path theirs = dir_ / "tsk";
    fs::create_directory(theirs);
    std::smatch count;
    const std::string said = output({"tsk_recover", "-e", image_.string(), theirs.string()});
    ASSERT_TRUE(std::regex_search(said, count, std::regex(R"(Files Recovered: (\d+))")));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), std::stoi(count[1]));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), static_cast<int>(listing.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Fat, FatCardImages,
    ::testing::Values(CardCase{"FolderInADeletedFilesCluster",
                               {"-F", "16", "-s", "4", "20000"},
                               {run({"mmd", "::/OLD"}), put("/OLD/REPORT.TXT", 3000), run({"mdel", "::/OLD/REPORT.TXT"}),
                                run({"mmd", "::/NEWDIR"}), put("/NEWDIR/PHOTO.JPG", 5000)},
                               "/OLD/_EPORT.TXT",
                               "/NEWDIR"},
                      // The deleted file's folder is walked before the live folder is met.
                      CardCase{"DeeperFolderInADeletedFilesCluster",
                               {"-F", "16", "-s", "4", "20000"},
                               {run({"mmd", "::/OLD", "::/A", "::/A/B"}), put("/OLD/REPORT.TXT", 3000),
                                run({"mdel", "::/OLD/REPORT.TXT"}), run({"mmd", "::/A/B/NEWDIR"}),
                                put("/A/B/NEWDIR/PHOTO.JPG", 5000)},
                               "/OLD/_EPORT.TXT",
                               "/A/B/NEWDIR"},
                      CardCase{"CameraSessions", {"-F", "16", "-s", "1", "8192"}, cameraSessions(),
                               "/DCIM/101CAMER/_LIP_11.MP4",
                               "/DCIM/102CAMER"}),
    [](const auto& info) { return std::string(info.param.name); });

// Names that fit 8.3 get no long name: mtools keeps them in code page 850
// (upper case, with the entry's lower-case flags where the name was lower).
TEST_F(FatCards, ShortNamesAreReadInTheOemCodePage)
{
    const std::vector<std::string> names{"é.txt", "ÇA.TXT", "smørbrød.txt", "ÄÖÜ.DAT", "ñ", "naïve.c", "ß.txt",
                                         "Ø", "õ.bin", "PLAIN.TXT"};
    std::vector<Step> steps;
    for (const std::string& name : names) steps.push_back(put("/" + name, 10));
    const auto volume = card({"-F", "12", "2000"}, steps);

    // fls shows each character past ASCII as "^".
    std::set<std::string> ours, shown, expected, expectedShown;
    for (const auto& [path, deleted] : ourPaths(*volume)) ours.insert(path.substr(1));
    for (const auto& [path, deleted] : flsPaths()) shown.insert(path.substr(1));
    for (const std::string& name : names) {
        expected.insert(name);
        std::string shownName;
        for (const char ch : name)
            if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) shownName += static_cast<unsigned char>(ch) < 0x80 ? ch : '^';
        expectedShown.insert(shownName);
    }
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(shown, expectedShown);
    // No file of them came with a long name: the names are the short entries'.
    for (const std::string& name : names) ASSERT_NE(byPath(*volume, "/" + name), nullptr) << name;

    recover(volume, files(*volume));
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(out())) written.insert(entry.path().filename().string());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(fwtest::readFile(out() / "smørbrød.txt"), contentOf("/smørbrød.txt", 10));
}

// Live entries sharing one chain (a cross-linked table no check accepts)
// claim more than the volume holds: the run's bound stops them, and the run
// says it ended with files left out.
TEST_F(FatCards, CrossLinkedLiveFilesStopAtTheRunsBoundAndTheRunSaysSo)
{
    using testbytes::FatImage;
    FatImage image(FatImage::Geometry{});  // FAT16, 4,096 sectors of one cluster each
    constexpr std::uint32_t kFirst = 10, kClusters = 1500;
    for (std::uint32_t c = kFirst; c < kFirst + kClusters - 1; ++c) image.SetFat(c, c + 1);
    image.SetFat(kFirst + kClusters - 1, image.EndOfChain());
    for (int n = 0; n < 8; ++n)
        image.Entry(image.RootEntryAt(n), "SAME" + std::to_string(n) + "   BIN", 0x20, kFirst, kClusters * 512);
    auto volume = CVolume::FromMemory(image.bytes);
    computer_.Adopt(*volume);
    analyseVolume(*volume, app_);
    std::vector<FoundObject*> items = files(*volume);
    ASSERT_EQ(items.size(), 8u);

    recover(volume, items);
    // Twice the 2 MiB volume takes five of the 750 KiB files.
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 5);
    EXPECT_EQ(computer_.Recovery().NotRecoveredTotal(), 3u);
    EXPECT_TRUE(loggedWith("Recovery completed.").empty());
    EXPECT_EQ(loggedWith("Recovery ended: 3 file(s) were not recovered; the lines above say why.").size(), 1u);
    EXPECT_EQ(loggedWith("5 file(s) recovered.").size(), 1u);
}

}  // namespace
}  // namespace recovery
