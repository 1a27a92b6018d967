// FAT cards as cameras and people leave them, made with mkfs.fat and mtools
// at test time: folders made in deleted files' clusters, sessions of clips
// deleted and written again over the same clusters, short names in the OEM
// code page; compared with The Sleuth Kit.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "tests/recovery/engine/FatImage.h"
#include "tests/recovery/engine/RecoveryRun.h"
#include "tests/recovery/engine/SmallTarget.h"
#include "tests/support/Requirements.h"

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
    // each step done in turn and then `edit` on its bytes; the analysed
    // volume over it.
    std::shared_ptr<CVolume> card(std::vector<std::string> format, const std::vector<Step>& steps,
                                  const std::function<void(std::string&)>& edit = {})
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
        if (edit) {
            std::string bytes = fwtest::readFile(image_);
            edit(bytes);
            fwtest::writeFile(image_, bytes);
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

// A FAT32 card whose 500 deleted entries claim more than a small
// destination holds, recovered into it: every live file is kept, no deleted
// file is begun that the destination cannot take, and the run says it did
// not complete. Claims that run from each entry's cluster to the volume's
// end are read; claims of the whole volume are refused as they were.
TEST_F(FatCards, DeletedClaimsNeverPushLiveFilesOutOfAFullDestination)
{
    constexpr int kDeleted = 500, kLive = 26;
    const auto le16 = [](std::string& b, std::size_t at) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
        return byte(at) | byte(at + 1) << 8;
    };
    const auto le32 = [&](std::string& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; };
    const auto put16 = [](std::string& b, std::size_t at, std::uint32_t v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    };
    // The deleted entries "DNNN    BIN", each given a cluster past every
    // cluster in use (spread to the end, so the claims shrink in turn) and
    // the size `claim` gives it.
    const auto claimEach = [&](std::function<std::uint64_t(std::uint32_t first, std::uint32_t clusters)> claim) {
        return [=](std::string& b) {
            const std::uint32_t reserved = le16(b, 14), fats = static_cast<unsigned char>(b[16]);
            const std::uint32_t dataStart = reserved + fats * le32(b, 36);
            const std::uint32_t clusters = (le32(b, 32) - dataStart) / static_cast<unsigned char>(b[13]);
            std::uint32_t lastUsed = 2;
            for (std::uint32_t c = 2; c < clusters + 2; ++c)
                if ((le32(b, reserved * 512 + 4 * c) & 0x0FFFFFFF) != 0) lastUsed = c;
            const std::uint32_t stride = (clusters + 1 - lastUsed) / kDeleted;
            int n = 0;
            for (std::size_t at = 0; at + 32 <= b.size(); at += 32) {
                if (static_cast<unsigned char>(b[at]) != 0xE5 || b.compare(at + 4, 7, "    BIN") != 0 ||
                    !std::isdigit(static_cast<unsigned char>(b[at + 1])))
                    continue;
                const std::uint32_t first = lastUsed + 1 + static_cast<std::uint32_t>(n++) * stride;
                put16(b, at + 20, first >> 16);
                put16(b, at + 26, first & 0xFFFF);
                const auto size = static_cast<std::uint32_t>(claim(first, clusters));
                put16(b, at + 28, size & 0xFFFF);
                put16(b, at + 30, size >> 16);
            }
            EXPECT_EQ(n, kDeleted);
        };
    };
    struct Case {
        const char* name;
        std::function<std::uint64_t(std::uint32_t, std::uint32_t)> claim;
        bool read;  // the claims lie on the volume
    } cases[] = {
        {"to the volume's end",
         [](std::uint32_t first, std::uint32_t clusters) { return (clusters + 2 - first) * 512ull; }, true},
        {"the whole volume", [](std::uint32_t, std::uint32_t clusters) { return (clusters + 1) * 512ull; }, false},
    };

    // Empty files made in a folder the root lists before the live ones,
    // deleted and then given their claims.
    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    Step copyEmpty = run({"mcopy"});
    for (int i = 0; i < kDeleted; ++i) {
        fwtest::writeFile(empty / ("D" + std::to_string(100 + i) + ".BIN"), "");
    }
    for (const auto& entry : fs::directory_iterator(empty)) copyEmpty.args.push_back(entry.path().string());
    ASSERT_EQ(copyEmpty.args.size(), static_cast<std::size_t>(kDeleted) + 1);
    copyEmpty.args.push_back("::/OLD/");
    std::vector<Step> steps{run({"mmd", "::/OLD", "::/DCIM"}), copyEmpty};
    std::map<std::string, std::string> live;
    for (int i = 1; i <= kLive; ++i) {
        const std::string path = "/DCIM/IMG_" + std::to_string(1000 + i) + ".JPG";
        steps.push_back(put(path, 10000 + 1700 * static_cast<std::size_t>(i)));
        live[path.substr(1)] = contentOf(path, steps.back().bytes);
    }
    steps.push_back(run({"mdel", "::/OLD/*.BIN"}));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "card.img");
        const std::size_t logFrom = computer_.Log().Lines().size();
        const std::size_t leftFrom = computer_.Recovery().NotRecoveredTotal();
        const auto logged = [&](const std::string& text) {
            const auto lines = computer_.Log().Lines();
            return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(logFrom), lines.end(),
                                 [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        const auto volume = card({"-F", "32", "-s", "1", "40000"}, steps, claimEach(c.claim));
        // As a walk meets them: the deleted entries first.
        std::vector<FoundObject*> items = files(*volume);
        std::ranges::stable_partition(items, [](const FoundObject* o) { return o->Is(found_flags::kDeleted); });
        ASSERT_EQ(items.size(), static_cast<std::size_t>(kDeleted + kLive));
        std::uint64_t claimed = 0;
        for (const FoundObject* o : items)
            if (o->Is(found_flags::kDeleted)) claimed += static_cast<std::uint64_t>(o->size);
        EXPECT_GT(claimed, 100 * volume->Bytes());

        const SmallTarget target(out(), "4m");
        if (!target.mounted()) FW_SKIP_OR_FAIL() << "mounting a tmpfs is not allowed here";
        recover(volume, items);

        for (const auto& [path, bytes] : live) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(fwtest::readFile(out() / path) == bytes);  // quietly: kilobytes
        }
        CRecovery& recovery = computer_.Recovery();
        const auto left = recovery.NotRecoveredSince(leftFrom);
        EXPECT_EQ(left.size() + static_cast<std::size_t>(recovery.RecoveredCount()), items.size());
        std::size_t kept = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out())) kept += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(kept, static_cast<std::size_t>(recovery.RecoveredCount()));
        EXPECT_EQ(logged("Recovery completed."), 0);
        const auto byDestination =
            std::ranges::count(left, CRecovery::LeftOutBy::Destination, &CRecovery::NotRecovered::by);
        if (c.read) {
            EXPECT_GT(recovery.RecoveredCount(), kLive);
            EXPECT_GT(byDestination, 0);
            EXPECT_EQ(logged("Recovery did not complete: " + std::to_string(byDestination) +
                             " file(s) could not be written to the destination."),
                      1);
        } else {
            EXPECT_EQ(recovery.RecoveredCount(), kLive);
            EXPECT_EQ(byDestination, 0);
            EXPECT_EQ(logged("Recovery ended: 500 file(s) were not recovered"), 1);
        }
    }
}

}  // namespace
}  // namespace recovery
