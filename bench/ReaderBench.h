#pragma once

// What the file-system reader benchmarks share: running the peer tools,
// timing, the generated tree, the analysis as the program runs it, the
// per-object listing of an existing image, and the benchmark's whole run.

#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/filesystem/FileSystem.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/volume/Volume.h"

namespace readerbench {

// A private scratch folder under $TMPDIR holding the run's own registry.
inline std::optional<std::filesystem::path> makeWorkFolder(const std::string& stem)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return std::nullopt;
    const std::filesystem::path work(pattern);
    setenv("FW_REGISTRY_DB", (work / "registry.db").c_str(), 1);
    return work;
}

// Runs a command without a shell; its exit status (stdout to /dev/null when quiet).
inline int run(std::vector<std::string> args, bool quiet = true)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            if (std::FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 1);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double bestOfThree(const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// One line per object: path, size, "deleted" or "live", and the SHA-256 of
// the bytes recovery writes for it: no more than the volume holds of it, and
// without its holes, which recovery leaves as holes (a file with holes gets
// a fifth field, "holes=N", their bytes).
inline void listObjects(recovery::CVolume& volume, recovery::CFileSystem& reader)
{
    using namespace recovery;
    std::vector<std::uint8_t> buffer(2 << 20);
    for (std::size_t i = 0; i < volume.store.Count(); ++i) {
        const FoundObject& o = *volume.store.At(i);
        if (o.Is(found_flags::kVolumeItem) || &o == &reader.RootObject()) continue;
        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        std::uint64_t holes = 0;
        if (!o.IsFolder() && o.size > 0) {
            const ObjectDataLimit limit = volume.DataLimitOf(o);
            const std::uint64_t size = limit.encrypted ? 0 : std::min<std::uint64_t>(o.size, limit.bytes);
            for (std::uint64_t at = 0; at < size;) {
                const DataExtent extent = volume.ExtentOf(o, at);
                const std::uint64_t end = extent.end > at ? std::min(extent.end, size) : size;
                if (extent.hole) {
                    holes += end - at;
                    at = end;
                    continue;
                }
                const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), end - at));
                const std::uint32_t got = std::min(want, volume.ReadObjectData(o, buffer, at, want));
                crypto_hash_sha256_update(&state, buffer.data(), got);
                if (got < want) break;
                at += want;
            }
        }
        unsigned char hash[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state, hash);
        std::printf("%s%s\t%lld\t%s\t", volume.GetObjectPath(o).c_str(), o.name.c_str(),
                    static_cast<long long>(o.size), o.Is(found_flags::kDeleted) ? "deleted" : "live");
        for (unsigned char b : hash) std::printf("%02x", b);
        if (holes != 0) std::printf("\tholes=%llu", static_cast<unsigned long long>(holes));
        std::printf("\n");
    }
}

// N files of 0.5 to 4 KB, 100 to a folder, ten folders to a parent, as
// "D<i/1000>/S<i/100%10>/F<i>.BIN" (8.3 names, so FAT keeps them as they are).
inline std::string generatedName(int i)
{
    return "D" + std::to_string(i / 1000) + "/S" + std::to_string(i / 100 % 10) + "/F" + std::to_string(i) + ".BIN";
}

inline void makeTree(const std::filesystem::path& root, int files)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> size(512, 4096);
    for (int i = 0; i < files; ++i) {
        const std::filesystem::path file = root / generatedName(i);
        if (i % 100 == 0) std::filesystem::create_directories(file.parent_path());
        std::vector<char> data(size(random));
        for (char& c : data) c = static_cast<char>(random());
        std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

// The files the benchmarks delete from their image: every tenth.
inline std::vector<std::string> deletedNames(int files)
{
    std::vector<std::string> names;
    for (int i = 0; i < files; i += 10) names.push_back(generatedName(i));
    return names;
}

// The volume of an image file the benchmark works on, opened as the
// program opens an image (its partition tables walked): the image itself,
// or with `partition` (Linux numbering: 1-4 the primaries, 5 on the logical
// partitions) that partition of the disk it holds. Null when the image holds
// a partitioned disk and no partition, or one it lacks, is named: its
// partitions are then listed on `told` (the runs end with 2 then).
inline std::shared_ptr<recovery::CVolume> openImageVolume(recovery::CLocalComputer& computer,
                                                          const std::filesystem::path& image, int partition = 0,
                                                          std::FILE* told = stderr)
{
    using namespace recovery;
    const auto disk = computer.OpenImageFile(image);
    if (!disk) {
        std::fprintf(told, "cannot open %s\n", image.c_str());
        return nullptr;
    }
    const auto partitions = disk->Children();
    if (partition == 0 && partitions.empty()) return disk;
    for (const auto& volume : partitions)
        if (partition != 0 && volume->layout.partitions[0].partitionNumber == static_cast<std::uint32_t>(partition))
            return volume;
    if (partition == 0)
        std::fprintf(told, "%s holds a partitioned disk: name one of its partitions with --partition N\n", image.c_str());
    else
        std::fprintf(told, "%s has no partition %d\n", image.c_str(), partition);
    for (const auto& volume : partitions) {
        const PartitionInformation& entry = volume->layout.partitions[0];
        std::fprintf(told, "  partition %u: sector %llu, %llu sectors, type 0x%02x, %s, label \"%s\"",
                     entry.partitionNumber, static_cast<unsigned long long>(volume->baseOffset / kSectorSize),
                     static_cast<unsigned long long>(entry.partitionLength / kSectorSize), entry.partitionType,
                     volume->GetFileSystemName().c_str(), volume->Label().c_str());
        if (volume->IsCut())
            std::fprintf(told, ", cut: %llu sectors in the image",
                         static_cast<unsigned long long>(volume->size / kSectorSize));
        std::fputc('\n', told);
    }
    return nullptr;
}

// The volume's file system analysed as the program's file-system analysis
// does it (boot sector, then the reader it names), on this thread.
inline void analyseVolume(recovery::CLocalComputer& computer, recovery::CVolume& volume)
{
    volume.AnalyseBootSector();
    computer.App().Analysis().running = 1;
    volume.AnalyseFileSystem();
    computer.App().Analysis().running = 0;
}

// An image (or its partition) opened and analysed; null as openImageVolume.
inline std::shared_ptr<recovery::CVolume> analyseImage(recovery::CLocalComputer& computer,
                                                       const std::filesystem::path& image, int partition = 0)
{
    auto volume = openImageVolume(computer, image, partition);
    if (volume) analyseVolume(computer, *volume);
    return volume;
}

// Recovers every listed live and deleted file of the volume into `folder`
// as the wizard's automatic recovery does (the files the object filter
// passes, unattended, nothing replaced), below their folders as tsk_recover
// writes them. Every file the run left out is told on standard error, with
// its reason.
struct RecoveryCount {
    int recovered = -1;  // -1: the run could not start
    std::size_t leftOut = 0;
    std::size_t metadataLost = 0;  // folders, files and records the analysis could not read
    std::size_t damaged = 0;       // kept with unreadable bytes, named: not recovered whole
};

inline RecoveryCount recoverAll(recovery::CLocalComputer& computer, const std::shared_ptr<recovery::CVolume>& volume,
                                const std::filesystem::path& folder)
{
    using namespace recovery;
    std::vector<FoundObject*> files;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        FoundObject* object = volume->store.At(i);
        if (object->IsFolder() || object->Is(found_flags::kVolumeItem) || object->Is(found_flags::kRawFind)) continue;
        if (computer.Filter().IsFilteredOut(*object, &computer.FileTypes())) continue;
        files.push_back(object);
    }
    computer.App().Settings().SetText(SettingsText::DestinationFolder, std::filesystem::absolute(folder).string());
    computer.App().Settings().Set(SettingsInt::KeepFolderStructure, 1);
    computer.SetCurrentVolume(volume);
    CRecovery& recovery = computer.Recovery();
    recovery.SetItems(std::move(files));
    const std::size_t leftBefore = recovery.NotRecoveredTotal();
    const std::size_t damagedBefore = recovery.DamagedTotal();
    if (!recovery.StartRecovery(true)) return {};
    recovery.Wait();
    const auto left = recovery.NotRecoveredSince(leftBefore);
    for (const auto& file : left)
        std::fprintf(stderr, "not recovered: %s: %s\n", file.name.c_str(), file.reason.c_str());
    const auto lost = volume->metadataLosses.List();
    for (const auto& loss : lost) std::fprintf(stderr, "not read: %s: %s\n", loss.what.c_str(), loss.reason.c_str());
    const auto damaged = recovery.DamagedSince(damagedBefore);
    for (const auto& file : damaged) {
        std::string ranges;
        for (const ByteRange& range : file.unreadable)
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(range.from) + "-" + std::to_string(range.to - 1);
        std::fprintf(stderr, "unreadable bytes: %s: %s\n", file.path.c_str(), ranges.c_str());
    }
    return {recovery.RecoveredCount(), left.size(), lost.size(), damaged.size()};
}

// One file system's benchmark: how to build its image of `files` files (a
// tenth of them deleted) in the work folder.
struct ReaderBench {
    std::string name;   // "FAT32"
    std::string stem;   // of the work folder
    std::string about;  // how the image is made
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& work, int files)> buildImage;
    // Options of this reader alone, and a damaged copy of the generated
    // image made from them (none when they ask for none): its analysis is
    // timed beside the clean image's.
    std::vector<benchoptions::Option> options = {};
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& clean)> damage = {};
};

inline double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline std::size_t filesUnder(const std::filesystem::path& folder)
{
    std::size_t files = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != decltype(it)(); it.increment(ec))
        if (it->is_regular_file(ec)) ++files;
    return files;
}

// CPU seconds (user and system) of this process or of its ended children so far.
inline double cpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto sum = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sum(usage.ru_utime) + sum(usage.ru_stime);
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Our analysis and recovery of the image beside `tsk_recover -e` (every
// file) and `tsk_recover -a` (live files only), in interleaved rounds so
// that a busy moment of the machine falls on all three alike; each round
// writes into fresh folders under `into`. The recovery thread runs at the
// lowest priority, so the peers run at it too (nice 19): on a busy machine
// the times then compare like with like, and the CPU times always do.
// 0, or 1 when a round could not run.
inline int recoverBesideTheSleuthKit(const std::string& name, const std::filesystem::path& image, int partition,
                                     const std::filesystem::path& into, int rounds)
{
    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours, all, live, oursCpu, allCpu, liveCpu;
    std::size_t recovered = 0, leftOut = 0, damaged = 0, byAll = 0, byLive = 0;
    // The peers read the partition at its sector.
    std::string sector = "0";
    {
        recovery::CApp app;
        recovery::CLocalComputer computer(app);
        const auto volume = openImageVolume(computer, image, partition);
        if (!volume) return 2;
        sector = std::to_string(volume->DeviceOffset() / recovery::kSectorSize);
    }
    for (int r = 1; r <= rounds; ++r) {
        const fs::path round = into / ("round-" + std::to_string(r));
        std::error_code ec;
        if (fs::exists(round, ec)) {
            std::fprintf(stderr, "%s is there already: name a folder without earlier rounds\n", round.c_str());
            return 1;
        }
        fs::create_directories(round / "tsk-e", ec);
        fs::create_directories(round / "tsk-a", ec);
        auto start = Clock::now();
        double cpu = cpuSeconds(RUSAGE_SELF);
        {
            // The program's whole work: its objects made, analysed, recovered and let go.
            recovery::CApp app;
            recovery::CLocalComputer computer(app);
            const auto volume = analyseImage(computer, image, partition);
            if (!volume) return 2;
            if (!volume->FileSystem()) {
                std::fprintf(stderr, "no %s file system in %s\n", name.c_str(), image.c_str());
                return 1;
            }
            const RecoveryCount count = recoverAll(computer, volume, round / "ours");
            if (count.recovered < 0) return 1;
            recovered = static_cast<std::size_t>(count.recovered);
            leftOut = count.leftOut;
            damaged = count.damaged;
        }
        ours.push_back(seconds(Clock::now() - start));
        oursCpu.push_back(cpuSeconds(RUSAGE_SELF) - cpu);
        const auto peer = [&](const char* option, const char* folder, std::vector<double>& times,
                              std::vector<double>& cpus) {
            const double before = cpuSeconds(RUSAGE_CHILDREN);
            const auto started = Clock::now();
            const int status =
                run({"nice", "-n", "19", "tsk_recover", option, "-o", sector, image.string(), (round / folder).string()});
            times.push_back(seconds(Clock::now() - started));
            cpus.push_back(cpuSeconds(RUSAGE_CHILDREN) - before);
            return status == 0;
        };
        if (!peer("-e", "tsk-e", all, allCpu) || !peer("-a", "tsk-a", live, liveCpu)) return 1;
        byAll = filesUnder(round / "tsk-e");
        byLive = filesUnder(round / "tsk-a");
        std::printf("round %d: ours %.3f s (CPU %.3f), tsk_recover -e %.3f s (CPU %.3f), tsk_recover -a %.3f s (CPU %.3f)\n",
                    r, ours.back(), oursCpu.back(), all.back(), allCpu.back(), live.back(), liveCpu.back());
    }
    std::printf("%s, %d rounds, medians:\n", image.c_str(), rounds);
    std::printf("  ours (analysis and recovery) %8.3f s, CPU %.3f s  %zu files\n", median(ours), median(oursCpu),
                recovered);
    std::printf("  tsk_recover -e               %8.3f s, CPU %.3f s  %zu files\n", median(all), median(allCpu), byAll);
    std::printf("  tsk_recover -a               %8.3f s, CPU %.3f s  %zu files\n", median(live), median(liveCpu),
                byLive);
    std::printf("  ours / tsk_recover -e        %8.2f, CPU %.2f\n", median(all) > 0 ? median(ours) / median(all) : 0.0,
                median(allCpu) > 0 ? median(oursCpu) / median(allCpu) : 0.0);
    // A run that left files out failed, however fast it was.
    if (leftOut > 0 || damaged > 0) {
        std::fprintf(stderr, "the last round left %zu file(s) out and kept %zu with unreadable bytes\n", leftOut,
                     damaged);
        return 1;
    }
    return 0;
}

// Either lists an existing image (--image, with the analysis time alone on
// standard error) or builds one and times the analysis beside `fls -r`.
inline int runReaderBench(int argc, char** argv, const ReaderBench& bench)
{
    using namespace benchoptions;
    int files = 20000;
    bool keep = false;
    std::string image;
    std::string recoverInto;
    int rounds = 0;
    int partition = 0;
    std::vector<Option> options{Integer("--files", "N", "files in the generated image, a tenth deleted (20000)", files),
                                Switch("--keep", "keep the scratch folder with the image", keep),
                                ExistingFile("--image", "FILE", "list this existing image instead", image),
                                Text("--recover", "DIR",
                                     "with --image: recover every listed live and deleted file into DIR instead of "
                                     "listing, as the wizard does with everything selected; status 1 when it "
                                     "left a file out",
                                     recoverInto),
                                Integer("--rounds", "N",
                                        "with --recover: time N rounds of ours, `tsk_recover -e` and `tsk_recover -a` "
                                        "side by side, each round into DIR/round-K",
                                        rounds),
                                Integer("--partition", "N",
                                        "with --image holding a partitioned disk: work on its partition N (as Linux "
                                        "numbers them: 1-4 primary, 5 on logical); without it such an image's "
                                        "partitions are listed and the run ends with 2",
                                        partition)};
    std::string usage = "[--files N] [--keep]";
    for (const Option& option : bench.options) {
        options.push_back(option);
        usage += " [" + option.name + (option.value.empty() ? "" : " " + option.value) + "]";
    }
    const Parser parser(
        usage + " | --image FILE [--partition N] [--recover DIR [--rounds N]]",
        "The " + bench.name + " reader's analysis of a whole volume beside `fls -r` on the same image, best of three\n"
            "each. " + bench.about + "\nWith --image: one line per object (path, size, deleted or live, SHA-256 of "
            "what recovery writes,\nholes left out, and \"holes=N\" for a file with N bytes of holes) on standard "
            "output, and the analysis\ntime alone on standard error.",
        options);
    parser.Parse(argc, argv);
    if (files < 1) parser.Fail(argv[0], "--files must be 1 or more");
    if (!recoverInto.empty() && image.empty()) parser.Fail(argv[0], "--recover needs --image");
    if (rounds != 0 && recoverInto.empty()) parser.Fail(argv[0], "--rounds needs --recover");
    if (rounds < 0) parser.Fail(argv[0], "--rounds must be 1 or more");
    if (partition != 0 && image.empty()) parser.Fail(argv[0], "--partition needs --image");
    if (partition < 0) parser.Fail(argv[0], "--partition must be 1 or more");
    if (sodium_init() < 0) return 1;
    const auto folder = makeWorkFolder(bench.stem);
    if (!folder) return 1;
    const std::filesystem::path work = *folder;

    int result = 0;
    if (rounds > 0) {
        result = recoverBesideTheSleuthKit(bench.name, image, partition, recoverInto, rounds);
    } else {
        recovery::CApp app;
        recovery::CLocalComputer computer(app);
        if (!image.empty() && !recoverInto.empty()) {
            const auto start = std::chrono::steady_clock::now();
            const auto volume = analyseImage(computer, image, partition);
            const double analysis = seconds(std::chrono::steady_clock::now() - start);
            if (!volume) {
                result = 2;
            } else if (!volume->FileSystem()) {
                std::fprintf(stderr, "no %s file system in %s\n", bench.name.c_str(), image.c_str());
                result = 1;
            } else {
                const auto started = std::chrono::steady_clock::now();
                const RecoveryCount count = recoverAll(computer, volume, recoverInto);
                const double recovery = seconds(std::chrono::steady_clock::now() - started);
                std::printf("analysis %.3f s, recovery %.3f s: %d files recovered into %s\n", analysis, recovery,
                            count.recovered, recoverInto.c_str());
                if (count.damaged > 0)
                    std::printf("%zu file(s) kept with unreadable bytes, named on standard error\n", count.damaged);
                if (count.leftOut > 0) std::fprintf(stderr, "%zu file(s) were not recovered\n", count.leftOut);
                if (count.metadataLost > 0)
                    std::fprintf(stderr, "%zu folder(s), file(s) or record(s) could not be read\n", count.metadataLost);
                if (count.recovered < 0 || count.leftOut > 0 || count.metadataLost > 0 || count.damaged > 0) result = 1;
            }
        } else if (!image.empty()) {
            const auto start = std::chrono::steady_clock::now();
            const auto volume = analyseImage(computer, image, partition);
            const double analysis = seconds(std::chrono::steady_clock::now() - start);
            if (!volume) {
                result = 2;
            } else if (const auto reader = volume->FileSystem()) {
                listObjects(*volume, *reader);
                std::fprintf(stderr, "analysis %.3f s, %zu objects\n", analysis, volume->store.Count());
            } else {
                std::fprintf(stderr, "no %s file system in %s\n", bench.name.c_str(), image.c_str());
                result = 1;
            }
        } else if (const auto img = bench.buildImage(work, files)) {
            std::size_t objects = 0;
            const double ours = bestOfThree([&] { objects = analyseImage(computer, *img)->store.Count(); });
            const double fls = bestOfThree([&] { run({"fls", "-r", img->string()}); });
            std::printf("%s image of %d files (a tenth deleted), %zu objects listed\n", bench.name.c_str(), files,
                        objects);
            std::printf("  analysis  %8.3f s\n  fls -r    %8.3f s\n", ours, fls);
            if (const auto damaged = bench.damage ? bench.damage(*img) : std::nullopt) {
                std::size_t listed = 0;
                const double hostile = bestOfThree([&] { listed = analyseImage(computer, *damaged)->store.Count(); });
                std::printf("  damaged   %8.3f s (%zu objects listed; %.1f times the clean image's)\n", hostile,
                            listed, ours > 0 ? hostile / ours : 0.0);
            }
        } else {
            result = 1;
        }
    }
    if (!keep) std::filesystem::remove_all(work);
    else std::fprintf(stderr, "kept %s\n", work.c_str());
    return result;
}

}  // namespace readerbench
