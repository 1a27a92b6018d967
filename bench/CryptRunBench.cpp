// An encrypting backup task with default settings, run as a whole process
// beside the same task unencrypted, `rsync -a` over the same tree, and
// `rsync -a` followed by `sync -f` on the destination's file system (a copy
// that is on the disk when it ends, as the program's run is), then
// the decryption of everything it stored by the decrypt wizard's engine.
// `bench_crypt_run --help` gives the options.
//
// --source names an existing tree, which is only read; without it a tree of
// small files (and --big files of --big-mb MB) is generated. Each round
// empties the destinations, runs the copies in a rotated order and then
// decrypts the encrypted copy of that round; a warm-up round before them
// fills the page cache, is not counted, and checks that the decrypted tree
// is the source. Every ratio is taken within its round and printed as
// minimum and median, with each command's processor time and the load
// average. Where the program is found, the encrypting task is also run by
// the program itself (`Vellumkeep /RUNTASKBYID=...`, timed from its start to
// the run's end in its log), and the targets use that run: an encrypted
// first copy at most rsync's time, 0.6 times rsync's followed by the flush,
// and three times the unencrypted one, and its decryption at most twice the
// encrypted copy. --baseline names another build of the program (of an
// earlier version, say), whose run of the same task is one more peer.
//
// --older N measures something else instead: a tree of N files encrypted
// one at a time by the helper (each with a salt of its own, as earlier
// versions stored them), decrypted by the engine beside the helper run
// once per file, one after the other; the target is half the helper's time.
//
// Everything the bench makes lives in a fresh folder under $TMPDIR (or
// /tmp), removed at the end unless --keep is given.

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "backup/crypt/CryptFile.h"
#include "backup/model/FileUtils.h"
#include "backup/model/Settings.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/ui/tools/DecryptFiles.h"
#include "bench/BenchOptions.h"
#include "bench/RunBenchSupport.h"
#include "bench/SavedTaskRun.h"
#include "platform/files/MountTable.h"
#include "platform/registry/RegistryDatabase.h"

namespace fs = std::filesystem;
using namespace runbench;

namespace {

constexpr const char* kPassword = "bench password";

struct Options {
    std::string source;
    int workers = 0;
    int rounds = 5;
    TreeShape shape;
    int older = 0;
    bool keep = false;
    std::string program;
    std::string baseline;
    std::string runTask;      // internal: the child that runs the saved task once
    std::string decryptFrom;  // internal: the child that decrypts a stored tree
    std::string decryptInto;
};

Options parse(int argc, char** argv)
{
    using namespace benchoptions;
    Options o;
    const Parser parser(
        "[--source DIR] [--workers N] [--rounds R] [--small N] [--big N] [--big-mb M] [--program PATH] [--older N] "
        "[--keep] [--baseline PATH]",
        "An encrypting backup task with default settings run as a whole process beside the same task unencrypted\n"
        "and rsync -a, then the decryption of what it stored by the decrypt wizard's engine, in alternating rounds;\n"
        "prints minimum and median of each and their ratios, with the load.",
        {Text("--source", "DIR", "an existing tree to back up (only read); else one is generated", o.source),
         Integer("--workers", "N", "threads of the run; 0 (the default) as the program's settings give", o.workers),
         Integer("--rounds", "R", "timed rounds (5)", o.rounds),
         Integer("--small", "N", "generated small files (20000)", o.shape.smallFiles),
         Integer("--big", "N", "generated big files (3)", o.shape.bigFiles),
         Integer("--big-mb", "M", "size of each big file in MB (100)", o.shape.bigMegabytes),
         Text("--program", "PATH", "the Vellumkeep program, which also runs the encrypting task", o.program),
         Integer("--older", "N",
                 "instead: N files of a salt each decrypted by the engine beside the helper run once per file",
                 o.older),
         Switch("--keep", "keep the generated tree, destinations and logs", o.keep),
         Text("--baseline", "PATH", "another build of the Vellumkeep program, whose run is one more peer",
              o.baseline),
         Text("--run-task", "KEY", "(internal) run the saved task once", o.runTask),
         Text("--decrypt", "DIR", "(internal) decrypt the files stored in DIR", o.decryptFrom),
         Text("--into", "DIR", "(internal) where --decrypt puts them", o.decryptInto)});
    parser.Parse(argc, argv);
    if (o.rounds < 1 || o.workers < 0 || o.older < 0)
        parser.Fail(argv[0], "--rounds must be 1 or more, --workers and --older 0 or more");
    return o;
}

// The child: every encrypted file below `from` decrypted by the wizard's
// engine into `into`, keeping the folder structure, as a user would.
int decryptStored(int argc, char** argv, const fs::path& from, const fs::path& into)
{
    QCoreApplication app(argc, argv);
    LoadSettings();
    TDecryptRequest request;
    request.decryptor = DefaultExternalEncryptors()[0].Name;
    request.password = kPassword;
    request.targetFolder = into.string();
    request.keepStructure = true;
    for (const auto& entry : fs::recursive_directory_iterator(from))
        if (entry.is_regular_file() && HasFileExtension(entry.path().string(), "crypt"))
            request.sources.push_back(entry.path().string());
    std::sort(request.sources.begin(), request.sources.end());
    TDecryptFilesJob job;
    const TDecryptOutcome outcome = job.Run(request, platform::files::MountTable::current());
    std::fflush(nullptr);
    std::_Exit(outcome.notDecrypted == 0 && outcome.decrypted == static_cast<int>(request.sources.size()) ? 0 : 1);
}

struct Peer {
    std::string name;
    fs::path destination;
    std::vector<std::string> command;
    fs::path finishLog;  // a run in the program, timed to its end in this log
    std::vector<double> times;
    std::vector<double> cpu;
};

void emptyFolder(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

Timing timePeer(const Peer& peer)
{
    return peer.finishLog.empty() ? timeCommand(peer.command) : timeProgramRun(peer.command, peer.finishLog);
}

void printRatio(const std::string& what, const std::vector<double>& top, const std::vector<double>& bottom,
                double limit)
{
    std::vector<double> ratios;
    for (std::size_t r = 0; r < top.size(); ++r) ratios.push_back(top[r] / bottom[r]);
    const double at = median(ratios);
    std::printf("  %-44s %10.2f %10.2f   target <= %.1fx: %s\n", what.c_str(),
                *std::min_element(ratios.begin(), ratios.end()), at, limit, at <= limit ? "met" : "not met");
}

// A tree of files as the helper stores them when run once per file: each
// with a salt of its own. Made on every core (the helper's default cost).
std::vector<fs::path> makeOlderTree(const fs::path& root, int count)
{
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i)
        files.push_back(root / "enc" / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".txt.crypt"));
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                const fs::path plain = root / "src" / files[i].lexically_relative(root / "enc").replace_extension();
                std::error_code error;
                fs::create_directories(plain.parent_path(), error);
                fs::create_directories(files[i].parent_path(), error);
                std::ofstream(plain) << "file " << i << " of a backup made when each file had a salt of its own\n";
                if (!vkcrypt::encryptFile(plain.string(), files[i].string(), kPassword)) failed = true;
            }
        });
    threads.clear();
    if (failed) files.clear();
    return files;
}

// The engine on the whole tree beside the helper run once per file, in
// alternating rounds.
int benchOlder(const Options& options, const fs::path& root, const std::string& self)
{
    std::printf("Encrypting %d files with a salt each in %s ...\n", options.older, root.c_str());
    const std::vector<fs::path> files = makeOlderTree(root, options.older);
    if (files.empty()) {
        std::fprintf(stderr, "could not make the files\n");
        return 1;
    }
    const fs::path opened = root / "opened", alone = root / "alone";
    std::vector<double> engine, helper, engineCpu, helperCpu;
    const double loadBefore = loadAverage();
    for (int round = -1; round < options.rounds; ++round) {
        emptyFolder(opened);
        const Timing byEngine = timeCommand({self, "--decrypt", (root / "enc").string(), "--into", opened.string()});
        emptyFolder(alone);
        Timing byHelper{};
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Timing one = timeCommand({FW_CRYPT_PROGRAM, "-e", files[i].string(),
                                            (alone / ("f" + std::to_string(i))).string(), kPassword});
            byHelper.wall += one.wall;
            byHelper.cpu += one.cpu;
            byHelper.ok = byHelper.ok && one.ok;
        }
        if (round < 0) {
            std::printf("Warm-up: engine %s, helper %s\n", byEngine.ok ? "ok" : "FAILED", byHelper.ok ? "ok" : "FAILED");
            continue;
        }
        engine.push_back(byEngine.wall);
        engineCpu.push_back(byEngine.cpu);
        helper.push_back(byHelper.wall);
        helperCpu.push_back(byHelper.cpu);
    }
    std::printf("\n%d files of a salt each (%d rounds, %u cores, load average %.1f before, %.1f after)\n", options.older,
                options.rounds, std::thread::hardware_concurrency(), loadBefore, loadAverage());
    std::printf("  %-44s %10s %10s %10s\n", "", "min", "median", "cpu median");
    for (const auto& [name, times, cpu] : {std::tuple{"decrypt wizard engine", &engine, &engineCpu},
                                           std::tuple{"helper once per file", &helper, &helperCpu}})
        std::printf("  %-44s %9.3fs %9.3fs %9.3fs\n", name, *std::min_element(times->begin(), times->end()),
                    median(*times), median(*cpu));
    printRatio("engine to the helper once per file", engine, helper, 0.5);
    if (!options.keep) fs::remove_all(root);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    if (!options.runTask.empty()) return runSavedTask(argc, argv, options.runTask, options.workers);
    if (!options.decryptFrom.empty()) return decryptStored(argc, argv, options.decryptFrom, options.decryptInto);

    const fs::path root = makeBenchHome("fw-cryptbench");
    if (root.empty()) return 1;
    if (options.older > 0) return benchOlder(options, root, fs::canonical("/proc/self/exe").string());

    fs::path src = root / "src";
    if (options.source.empty()) {
        std::printf("Generating %d small files and %d files of %d MB in %s ...\n", options.shape.smallFiles,
                    options.shape.bigFiles, options.shape.bigMegabytes, root.c_str());
        makeTree(src, options.shape);
    } else {
        src = fs::absolute(options.source).lexically_normal();
        if (!fs::is_directory(src)) {
            std::fprintf(stderr, "no such folder: %s\n", src.c_str());
            return 2;
        }
    }

    // What the task dialog makes: a backup of every file of the folder,
    // with "Use encryption" ticked at the first definition for one of them.
    const auto saveTask = [&](const fs::path& destination, const fs::path& log, bool encrypted) {
        QCoreApplication app(argc, argv);
        LoadSettings();
        GlobalSettings().FirstStart = false;
        SaveSettings();
        TTask made;
        made.Name = encrypted ? "Encrypted" : "Plain";
        made.SourceFolders.Add(src.string());
        made.DestLocal = destination.string();
        made.Filters.Add().fnWildcard = "*.*";
        made.LogUseDefault = false;
        made.LogFileName = log.string();
        if (encrypted) {
            made.CryptUse = true;
            made.CryptType = DefaultExternalEncryptors()[0].Name;
            made.CryptPassword = kPassword;
        }
        const std::string key = std::string(kSectionTasks) + "\\" + made.ID;
        made.SaveToRegistry(key);
        return key;
    };
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string workers = std::to_string(options.workers);
    const std::string program = options.program.empty() ? FW_VELLUMKEEP_PROGRAM : options.program;
    const fs::path encrypted = root / "enc";
    std::vector<Peer> peers{
        {"Vellumkeep encrypted", encrypted,
         {self, "--run-task", saveTask(encrypted, root / "enc.log", true), "--workers", workers}},
        {"Vellumkeep unencrypted", root / "plain",
         {self, "--run-task", saveTask(root / "plain", root / "plain.log", false), "--workers", workers}},
        {"rsync -a", root / "rsync", {"rsync", "-a", src.string() + "/", (root / "rsync").string() + "/"}},
        // The paths go in as the shell's arguments, never as its text.
        {"rsync -a + sync -f", root / "rsync-sync",
         {"sh", "-c", "rsync -a \"$1\" \"$2\" && sync -f \"$2\"", "sh", src.string() + "/",
          (root / "rsync-sync").string() + "/"}}};
    constexpr std::size_t kPlain = 1, kRsync = 2, kRsyncSync = 3;
    const auto programPeer = [&](const std::string& name, const std::string& path, const std::string& tag) {
        const std::string key = saveTask(root / tag, root / (tag + ".log"), true);
        return Peer{name, root / tag, {path, "/RUNTASKBYID=" + key.substr(key.rfind('\\') + 1)}, root / (tag + ".log")};
    };
    std::optional<std::size_t> own, base;
    if (::access(program.c_str(), X_OK) == 0) {
        own = peers.size();
        peers.push_back(programPeer("Vellumkeep /RUNTASKBYID encrypted", program, "prog"));
    } else {
        std::printf("No program at %s: the program's own run is not timed.\n", program.c_str());
    }
    if (!options.baseline.empty()) {
        base = peers.size();
        peers.push_back(programPeer("baseline /RUNTASKBYID encrypted", fs::canonical(options.baseline).string(), "base"));
    }
    const fs::path opened = root / "opened";
    Peer decrypt{"decrypt wizard engine", opened,
                 {self, "--decrypt", encrypted.string(), "--into", opened.string()}};
    std::printf("Source %s, %d worker(s), %d rounds, whole processes\n", src.c_str(),
                options.workers > 0 ? options.workers : RunWorkers(), options.rounds);

    const double loadBefore = loadAverage();
    for (int round = -1; round < options.rounds; ++round) {
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[(i + static_cast<std::size_t>(std::max(round, 0))) % peers.size()];
            emptyFolder(peer.destination);
            const Timing timing = timePeer(peer);
            if (round < 0) continue;
            peer.times.push_back(timing.wall);
            peer.cpu.push_back(timing.cpu);
        }
        emptyFolder(opened);
        const Timing timing = timePeer(decrypt);
        if (round >= 0) {
            decrypt.times.push_back(timing.wall);
            decrypt.cpu.push_back(timing.cpu);
            continue;
        }
        // The warm-up's decryption is the source again (below the folder
        // the stored tree has under its mount point).
        const std::string below = ExtractPathNoRoot(encrypted.string(), platform::files::MountTable::current());
        const bool same =
            timeCommand({"diff", "-r", "-q", src.string(), (opened / below).string()}).ok;
        std::printf("Warm-up: the decrypted tree %s the source\n", same ? "is" : "is NOT");
    }

    std::printf("\nencrypted first copy (%d rounds, load average %.1f before, %.1f after)\n", options.rounds,
                loadBefore, loadAverage());
    std::printf("  %-44s %10s %10s %10s\n", "", "min", "median", "cpu median");
    peers.push_back(decrypt);
    for (const Peer& peer : peers)
        std::printf("  %-44s %9.3fs %9.3fs %9.3fs\n", peer.name.c_str(),
                    *std::min_element(peer.times.begin(), peer.times.end()), median(peer.times), median(peer.cpu));
    const Peer& engine = peers[0];
    const Peer& plain = peers[kPlain];
    const Peer& rsync = peers[kRsync];
    const Peer& rsyncSync = peers[kRsyncSync];
    const Peer& whole = own ? peers[*own] : engine;
    printRatio(whole.name + " to rsync -a", whole.times, rsync.times, 1.0);
    printRatio(whole.name + " to rsync -a + sync -f", whole.times, rsyncSync.times, 0.6);
    if (base) {
        printRatio(peers[*base].name + " to rsync -a + sync -f", peers[*base].times, rsyncSync.times, 0.6);
        printRatio(whole.name + " to the baseline", whole.times, peers[*base].times, 1.0);
    }
    printRatio(whole.name + " to unencrypted", whole.times, plain.times, 3.0);
    if (&whole != &engine) printRatio("engine encrypted to unencrypted", engine.times, plain.times, 3.0);
    printRatio("decryption to " + whole.name, peers.back().times, whole.times, 2.0);

    if (options.keep) {
        // The encrypting run, to repeat it by hand (under a profiler, say).
        std::printf("\nXDG_CONFIG_HOME=%s XDG_DATA_HOME=%s %s=%s", (root / "config").c_str(), (root / "data").c_str(),
                    platform::registry::kDatabaseEnvironmentVariable, (root / "registry.db").c_str());
        for (const std::string& arg : engine.command) std::printf(" '%s'", arg.c_str());
        std::printf("\n");
    } else
        fs::remove_all(root);
    return 0;
}
