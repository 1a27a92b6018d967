#pragma once

// One seeded random image (tests/fixtures/make-random-image) analysed and
// recovered whole as the wizard's automatic recovery does it, then compared
// with The Sleuth Kit (fls, icat) and with the generator's own record of
// what it wrote. Where the two peers disagree the record decides: a live
// file must come back at its own path with the record's bytes. A deleted
// file whose bytes icat still gives whole must come back with them, or be
// named among the files not recovered. Nothing may be written outside the
// destination.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/ContentHash.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/FaultyMount.h"

namespace recovery::randomimage {

namespace fs = std::filesystem;

// Kinds of finding. The first four are faults of ours; the rest describe
// where The Sleuth Kit and the record part, or what was left.
inline constexpr const char* kLiveMissing = "live file not at its path";
inline constexpr const char* kLiveBytes = "live file at its path with other bytes";
inline constexpr const char* kDeletedLost = "deleted file whole in icat, neither recovered nor named";
inline constexpr const char* kOutside = "written outside the destination";
inline constexpr const char* kTskLiveDiffers = "fls/icat give a live file otherwise than the record";
inline constexpr const char* kTskExtraLive = "fls lists a live file the record does not hold";
inline constexpr const char* kDeletedElsewhere = "deleted file recovered whole under another path";
inline constexpr const char* kDeletedNamed = "deleted file whole in icat, named as not recovered";
// Of an image with bad pages: faults of ours, then what was left.
inline constexpr const char* kReadableLost = "readable bytes of a live file lost or changed";
inline constexpr const char* kUnreadableUnnamed = "unreadable bytes of a live file not named";
inline constexpr const char* kBadPageNamed = "live file named with its bad page";

inline bool IsFault(const std::string& kind)
{
    return kind == kLiveMissing || kind == kLiveBytes || kind == kDeletedLost || kind == kOutside ||
           kind == kReadableLost || kind == kUnreadableUnnamed;
}

struct Finding {
    std::string kind;
    std::string path;
    std::string detail;
};

// What one image came to.
struct ImageResult {
    bool made = false;        // the generator made the image
    std::string error;        // why not, or why the run failed
    int liveFiles = 0;        // in the record
    int deletedFiles = 0;     // in the record
    int deletedListed = 0;    // deleted files fls lists with data
    int deletedWholeInIcat = 0;
    int deletedWholeOurs = 0;  // record's deleted contents among our recovered files
    int deletedWholeTsk = 0;   // the same among icat's
    std::vector<Finding> findings;

    int Faults() const
    {
        return static_cast<int>(std::ranges::count_if(findings, [](const Finding& f) { return IsFault(f.kind); }));
    }
};

struct RecordEntry {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
};

struct Record {
    std::map<std::string, RecordEntry> live;
    std::vector<RecordEntry> deleted;
};

inline Record ReadRecord(const fs::path& file)
{
    Record record;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() != 4) continue;
        RecordEntry entry{f[1], f[2], std::stoull(f[3])};
        if (f[0] == "live") record.live[entry.path] = entry;
        else record.deleted.push_back(entry);
    }
    return record;
}

// A file as `fls -r -m /` lists it.
struct TskFile {
    std::string path;
    std::string inode;
    std::uint64_t size = 0;
    bool deleted = false;
    bool reallocated = false;  // its name's record now holds another file
};

inline std::vector<TskFile> TskFiles(const fs::path& image, std::uint64_t sector = 0)
{
    std::vector<TskFile> out;
    std::istringstream lines(output({"fls", "-r", "-m", "/", "-o", std::to_string(sector), image.string()}));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
        if (f.size() < 7 || f[1].starts_with("/$") || f[3].starts_with("d/") || f[3].starts_with("-/d")) continue;
        std::string path = f[1];
        if (path.find(':') != std::string::npos || path.find("(Volume Label Entry)") != std::string::npos ||
            path.find(" ($FILE_NAME)") != std::string::npos)
            continue;
        TskFile file{.path = path, .inode = f[2], .size = std::stoull(f[6])};
        for (const std::string suffix : {" (deleted-realloc)", " (deleted)"}) {
            if (!file.path.ends_with(suffix)) continue;
            file.path.resize(file.path.size() - suffix.size());
            file.deleted = true;
            file.reallocated = suffix == " (deleted-realloc)";
            break;
        }
        out.push_back(std::move(file));
    }
    return out;
}

inline std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file below `root`, relative path -> bytes.
inline std::map<std::string, std::string> FilesBelow(const fs::path& root)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path());
    return files;
}

// Every entry below `root` but `skip`, relative path -> size and time.
inline std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Listing(const fs::path& root,
                                                                                     const fs::path& skip)
{
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const bool file = it->is_regular_file();
        entries[fs::relative(it->path(), root).string()] = {file ? it->file_size() : 0, it->last_write_time()};
    }
    return entries;
}

// `name` and its numbered forms "stem (n).ext", as recovery names a file whose name is taken.
inline std::vector<std::string> NumberedForms(const std::string& path)
{
    std::vector<std::string> forms{path};
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    const auto dot = name.rfind('.');
    const bool extension = dot != std::string::npos && dot != 0;
    const std::string stem = extension ? name.substr(0, dot) : name;
    const std::string ext = extension ? name.substr(dot) : "";
    for (int n = 2; n <= 20; ++n) forms.push_back(folder + stem + " (" + std::to_string(n) + ")" + ext);
    return forms;
}

// icat's output for each of the inodes of an image (of its file system at
// `sector`), as output() gives it: a blank for none, empty where icat fails.
using IcatMany = std::function<std::map<std::string, std::string>(
    const fs::path& image, const std::vector<std::string>& inodes, std::uint64_t sector)>;

inline std::map<std::string, std::string> IcatEach(const fs::path& image, const std::vector<std::string>& inodes,
                                                   std::uint64_t sector)
{
    std::map<std::string, std::string> contents;
    for (const std::string& inode : inodes)
        contents[inode] = output({"icat", "-o", std::to_string(sector), image.string(), inode});
    return contents;
}

// Runs the generator for one image and its record; false when it failed.
inline bool GenerateImage(const fs::path& generator, const std::string& kind, int seed, const fs::path& image,
                          const fs::path& recordFile, int operations)
{
    std::vector<std::string> args{generator.string(), std::to_string(seed), kind, image.string(), recordFile.string()};
    if (operations > 0) args.push_back(std::to_string(operations));
    return !output(args).empty() && fs::exists(recordFile);
}

// Analyses the volume (an image, or a partition of the disk image at
// `sector`) as the program does, recovers every listed file unattended
// below its folders into `out` and compares with the record and with The
// Sleuth Kit at that sector; the findings go into `result`.
inline void CheckVolume(CLocalComputer& computer, const std::shared_ptr<CVolume>& volume, const fs::path& image,
                        std::uint64_t sector, const Record& record, const fs::path& work, const fs::path& out,
                        const IcatMany& icat, ImageResult& result)
{
    result.liveFiles = static_cast<int>(record.live.size());
    result.deletedFiles = static_cast<int>(record.deleted.size());
    volume->AnalyseBootSector();
    computer.App().Analysis().running = 1;
    volume->AnalyseFileSystem();
    computer.App().Analysis().running = 0;
    std::vector<FoundObject*> files;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        FoundObject* o = volume->store.At(i);
        if (o->IsFolder() || o->Is(found_flags::kVolumeItem) || o->Is(found_flags::kRawFind)) continue;
        files.push_back(o);
    }
    const auto before = Listing(work, out);
    computer.App().Settings().SetText(SettingsText::DestinationFolder, out.string());
    computer.App().Settings().Set(SettingsInt::KeepFolderStructure, 1);
    computer.SetCurrentVolume(volume);
    CRecovery& recovery = computer.Recovery();
    const std::size_t leftBefore = recovery.NotRecoveredTotal();
    recovery.SetItems(std::move(files));
    if (!recovery.StartRecovery(true)) {
        result.error = "the recovery did not start";
        return;
    }
    recovery.Wait();
    std::set<std::string> notRecovered;
    for (const auto& left : recovery.NotRecoveredSince(leftBefore)) notRecovered.insert(left.name);

    if (Listing(work, out) != before) result.findings.push_back({kOutside, work.string(), ""});
    const auto ours = FilesBelow(out);
    std::multiset<std::string> ourHashes;
    for (const auto& [path, bytes] : ours) ourHashes.insert(sha256Hex(bytes));

    // The Sleuth Kit's view: every file fls lists with its icat bytes.
    const std::vector<TskFile> tsk = TskFiles(image, sector);
    std::vector<std::string> inodes;
    for (const TskFile& file : tsk) inodes.push_back(file.inode);
    std::ranges::sort(inodes);
    inodes.erase(std::ranges::unique(inodes).begin(), inodes.end());
    std::map<std::string, std::string> icatHash;  // inode -> SHA-256
    for (const auto& [inode, bytes] : icat(image, inodes, sector))
        icatHash[inode] = bytes.empty() ? "" : sha256Hex(bytes == " " ? std::string() : bytes);
    std::map<std::string, const TskFile*> tskLive;
    for (const TskFile& file : tsk)
        if (!file.deleted) tskLive[file.path] = &file;

    for (const auto& [path, entry] : record.live) {
        const auto listed = tskLive.find(path);
        if (listed == tskLive.end() || icatHash[listed->second->inode] != entry.sha256)
            result.findings.push_back({kTskLiveDiffers, path,
                                       listed == tskLive.end() ? "not listed" : "other bytes"});
        const auto mine = ours.find(path.substr(1));
        if (mine == ours.end())
            result.findings.push_back({kLiveMissing, path, ""});
        else if (sha256Hex(mine->second) != entry.sha256)
            result.findings.push_back({kLiveBytes, path, std::to_string(mine->second.size()) + " bytes against " +
                                                              std::to_string(entry.size)});
    }
    for (const auto& [path, file] : tskLive)
        if (!record.live.contains(path)) result.findings.push_back({kTskExtraLive, path, ""});

    // Deleted files: whole where icat gives the bytes the record last wrote to one.
    std::multiset<std::string> deletedHashes;
    for (const RecordEntry& entry : record.deleted)
        if (entry.size > 0) deletedHashes.insert(entry.sha256);
    std::set<std::string> icatDeletedHashes;
    for (const TskFile& file : tsk) {
        if (!file.deleted || file.reallocated || file.size == 0) continue;
        ++result.deletedListed;
        const std::string& hash = icatHash[file.inode];
        icatDeletedHashes.insert(hash);
        if (!deletedHashes.contains(hash)) continue;
        ++result.deletedWholeInIcat;
        const std::string relative = file.path.substr(1);
        const bool atPath = std::ranges::any_of(NumberedForms(relative), [&](const std::string& form) {
            const auto mine = ours.find(form);
            return mine != ours.end() && sha256Hex(mine->second) == hash;
        });
        if (atPath) continue;
        const std::string name = fs::path(file.path).filename().string();
        if (ourHashes.contains(hash)) result.findings.push_back({kDeletedElsewhere, file.path, ""});
        else if (notRecovered.contains(name)) result.findings.push_back({kDeletedNamed, file.path, ""});
        else result.findings.push_back({kDeletedLost, file.path, ""});
    }
    for (const RecordEntry& entry : record.deleted) {
        if (entry.size == 0) continue;
        result.deletedWholeOurs += ourHashes.contains(entry.sha256) && !std::ranges::any_of(record.live, [&](const auto& l) {
            return l.second.sha256 == entry.sha256;
        });
        result.deletedWholeTsk += icatDeletedHashes.contains(entry.sha256);
    }
}

// Generates the image of `kind` and `seed` in `work` (made empty), recovers
// every listed file into work/out and compares. `operations` caps the
// generator's steps (0: as the seed says).
inline ImageResult CheckRandomImage(CLocalComputer& computer, const fs::path& generator, const std::string& kind,
                                    int seed, const fs::path& work, int operations = 0,
                                    const IcatMany& icat = IcatEach)
{
    ImageResult result;
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path image = work / (kind + ".img");
    const fs::path recordFile = work / (kind + ".record");
    if (!GenerateImage(generator, kind, seed, image, recordFile, operations)) {
        result.error = "the generator failed";
        return result;
    }
    result.made = true;
    auto volume = CVolume::FromPath(image, kImageVolume);
    volume->size = fs::file_size(image);
    computer.Adopt(*volume);
    CheckVolume(computer, volume, image, 0, ReadRecord(recordFile), work, work / "out", icat, result);
    return result;
}

// A 4 KiB page of the image that holds 4 KiB of a live file.
struct DataPage {
    std::uint64_t imageOffset = 0;
    std::string path;  // the file's, as the record has it
    std::uint64_t fileOffset = 0;
};

// The pages of the image that hold live files' bytes, found by content in
// the files the sound recovery wrote below `out` (those that match the
// record); a page whose content the image holds twice is left out.
inline std::vector<DataPage> LiveDataPages(const fs::path& image, const Record& record, const fs::path& out)
{
    constexpr std::size_t kPage = 4096;
    const std::string bytes = ReadBytes(image);
    const std::string_view view(bytes);
    std::multimap<std::size_t, std::uint64_t> pages;  // hash of a page's bytes -> its offset
    for (std::uint64_t at = 0; at + kPage <= bytes.size(); at += kPage)
        pages.emplace(std::hash<std::string_view>()(view.substr(at, kPage)), at);
    std::vector<DataPage> found;
    std::set<std::uint64_t> taken;
    for (const auto& [path, entry] : record.live) {
        const std::string content = ReadBytes(out / path.substr(1));
        if (content.size() < kPage || sha256Hex(content) != entry.sha256) continue;
        const std::string_view file(content);
        for (std::uint64_t at = 0; at + kPage <= content.size(); at += 512) {
            const auto page = file.substr(at, kPage);
            if (page.find_first_not_of('\0') == std::string_view::npos) continue;
            const auto [first, last] = pages.equal_range(std::hash<std::string_view>()(page));
            std::vector<std::uint64_t> same;
            for (auto it = first; it != last; ++it)
                if (view.substr(it->second, kPage) == page) same.push_back(it->second);
            if (same.size() == 1 && taken.insert(same[0]).second) found.push_back({same[0], path, at});
        }
    }
    return found;
}

// The image of CheckRandomImage (checked as it checks one), then served by
// the tests' FUSE file system with `badPages` of its pages failing, each
// inside a live file's data, chosen by the seed, and recovered whole again
// into work/bad-out: every live file must come back as the record has it
// but for the bytes named unreadable, which are zeros.
inline ImageResult CheckRandomImageWithBadPages(CLocalComputer& computer, const fs::path& generator,
                                                const std::string& kind, int seed, const fs::path& work,
                                                int operations, int badPages, const IcatMany& icat = IcatEach)
{
    ImageResult result = CheckRandomImage(computer, generator, kind, seed, work, operations, icat);
    if (!result.made || !result.error.empty()) return result;
    const fs::path image = work / (kind + ".img");
    const Record record = ReadRecord(work / (kind + ".record"));
    std::vector<DataPage> pages = LiveDataPages(image, record, work / "out");
    std::mt19937 random(static_cast<unsigned>(seed));
    std::shuffle(pages.begin(), pages.end(), random);
    pages.resize(std::min<std::size_t>(pages.size(), static_cast<std::size_t>(badPages)));
    if (pages.empty()) {
        result.error = "no page of the image holds a live file's bytes alone";
        return result;
    }
    const fs::path backing = work / "bad-backing";
    fs::create_directories(backing);
    fs::create_directories(work / "bad-mnt");
    fs::create_hard_link(image, backing / "image.img");
    std::string rules;
    for (const DataPage& page : pages) rules += "eio-read /image.img " + std::to_string(page.imageOffset) + " 4096\n";

    const fs::path out = work / "bad-out";
    std::vector<CRecovery::Damaged> damaged;
    {
        fwtest::FaultyMount mount(backing, work / "bad-mnt");
        if (!mount.mounted()) {
            result.error = "no FUSE mount: " + mount.why();
            return result;
        }
        mount.setRules(rules);
        auto volume = CVolume::FromPath(work / "bad-mnt" / "image.img", kImageVolume);
        volume->size = fs::file_size(image);
        computer.Adopt(*volume);
        volume->AnalyseBootSector();
        computer.App().Analysis().running = 1;
        volume->AnalyseFileSystem();
        computer.App().Analysis().running = 0;
        std::vector<FoundObject*> files;
        for (std::size_t i = 0; i < volume->store.Count(); ++i) {
            FoundObject* o = volume->store.At(i);
            if (!o->IsFolder() && !o->Is(found_flags::kVolumeItem) && !o->Is(found_flags::kRawFind))
                files.push_back(o);
        }
        computer.App().Settings().SetText(SettingsText::DestinationFolder, out.string());
        computer.SetCurrentVolume(volume);
        CRecovery& recovery = computer.Recovery();
        const std::size_t damagedBefore = recovery.DamagedTotal();
        recovery.SetItems(std::move(files));
        if (!recovery.StartRecovery(true)) {
            result.error = "the recovery over bad pages did not start";
            return result;
        }
        recovery.Wait();
        damaged = recovery.DamagedSince(damagedBefore);
        // The mount goes: nothing may hold the file it serves.
        volume->Close();
        computer.SetCurrentVolume(nullptr);
    }

    for (const auto& [path, entry] : record.live) {
        const std::string sound = ReadBytes(work / "out" / path.substr(1));
        if (sha256Hex(sound) != entry.sha256) continue;  // the sound image's check found it
        const fs::path written = out / path.substr(1);
        if (!fs::exists(written)) {
            result.findings.push_back({kReadableLost, path, "not recovered"});
            continue;
        }
        std::string expected = sound;
        const auto named = std::ranges::find(damaged, written.string(), &CRecovery::Damaged::path);
        if (named != damaged.end()) {
            for (const ByteRange& range : named->unreadable)
                if (range.from < expected.size())
                    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(range.from),
                              expected.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(range.to, expected.size())), '\0');
        }
        const std::string got = ReadBytes(written);
        if (got == expected) {
            if (named != damaged.end()) result.findings.push_back({kBadPageNamed, path, ""});
            continue;
        }
        const auto [a, b] = std::ranges::mismatch(got, expected);
        const std::size_t at = static_cast<std::size_t>(a - got.begin());
        const bool unnamedZeros = at < got.size() && at < sound.size() && got[at] == '\0' && sound[at] != '\0';
        result.findings.push_back({unnamedZeros ? kUnreadableUnnamed : kReadableLost, path,
                                   "first at byte " + std::to_string(at) + " of " + std::to_string(sound.size())});
    }
    for (const DataPage& page : pages) {
        const auto named = std::ranges::find(damaged, (out / page.path.substr(1)).string(), &CRecovery::Damaged::path);
        const bool covered = named != damaged.end() && std::ranges::any_of(named->unreadable, [&](const ByteRange& r) {
            return r.from <= page.fileOffset && page.fileOffset + 4096 <= r.to;
        });
        if (!covered)
            result.findings.push_back({kUnreadableUnnamed, page.path,
                                       "its bad page at byte " + std::to_string(page.fileOffset) + " is not named"});
    }
    return result;
}

// The MBR partition type of a generated image's file system.
inline std::string PartitionTypeOf(const std::string& kind)
{
    if (kind == "fat12") return "1";
    if (kind == "fat16") return "6";
    if (kind == "fat32") return "c";
    return "7";
}

// A whole disk of one generated image per kind (the seed of the i-th is
// seed + 1000 i): the first a primary partition, the others logical ones in
// an extended partition, laid out by sfdisk and copied in at their sectors.
// Each partition of the disk opened as an image is checked as
// CheckRandomImage checks an image; one result per kind, in order.
inline std::vector<ImageResult> CheckRandomDisk(CLocalComputer& computer, const fs::path& generator,
                                                const std::vector<std::string>& kinds, int seed, const fs::path& work,
                                                int operations = 0, const IcatMany& icat = IcatEach)
{
    std::vector<ImageResult> results(kinds.size());
    fs::remove_all(work);
    fs::create_directories(work);
    constexpr std::uint64_t kAlign = 2048;  // sectors, as partitioning tools align
    std::vector<fs::path> images, records;
    std::vector<std::uint64_t> starts, sizes;
    std::string table = "label: dos\n";
    std::uint64_t next = kAlign;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string name = std::to_string(i + 1) + "-" + kinds[i];
        images.push_back(work / (name + ".img"));
        records.push_back(work / (name + ".record"));
        if (!GenerateImage(generator, kinds[i], seed + 1000 * static_cast<int>(i), images[i], records[i], operations)) {
            results[i].error = "the generator failed";
            return results;
        }
        results[i].made = true;
        const std::uint64_t sectors = (fs::file_size(images[i]) + 511) / 512;
        // Each logical partition after its extended boot record's gap.
        if (i == 1) table += "start=" + std::to_string(next) + ", type=5\n";
        if (i >= 1) next += kAlign;
        starts.push_back(next);
        sizes.push_back(sectors);
        table += "start=" + std::to_string(next) + ", size=" + std::to_string(sectors) + ", type=" +
                 PartitionTypeOf(kinds[i]) + "\n";
        next += (sectors + kAlign - 1) / kAlign * kAlign;
    }
    const fs::path disk = work / "disk.img";
    const fs::path script = work / "disk.sfdisk";
    std::ofstream(script) << table;
    std::ofstream(disk).close();
    fs::resize_file(disk, (next + kAlign) * 512);
    if (output({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", disk.string()}, script.string()).empty()) {
        results[0].error = "sfdisk failed";
        return results;
    }
    {
        std::fstream out(disk, std::ios::in | std::ios::out | std::ios::binary);
        for (std::size_t i = 0; i < images.size(); ++i) {
            std::ifstream in(images[i], std::ios::binary);
            out.seekp(static_cast<std::streamoff>(starts[i] * 512));
            out << in.rdbuf();
        }
    }
    const auto opened = computer.OpenImageFile(disk);
    const auto partitions = opened ? opened->Children() : std::vector<std::shared_ptr<CVolume>>{};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::uint32_t number = i == 0 ? 1 : static_cast<std::uint32_t>(4 + i);
        const auto volume = std::ranges::find_if(partitions, [&](const auto& v) {
            return v->layout.partitions[0].partitionNumber == number;
        });
        if (volume == partitions.end() || (*volume)->baseOffset != starts[i] * 512 ||
            (*volume)->size.load() != sizes[i] * 512) {
            results[i].error = "partition " + std::to_string(number) + " not listed at its place and size";
            continue;
        }
        CheckVolume(computer, *volume, disk, starts[i], ReadRecord(records[i]), work,
                    work / ("out-" + std::to_string(number)), icat, results[i]);
    }
    return results;
}

}  // namespace recovery::randomimage
