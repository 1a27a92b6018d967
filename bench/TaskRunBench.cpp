// A backup task with default settings, saved to and loaded from a temporary
// registry, run as a whole process of its own beside `rsync -a` and
// `cp -a --reflink=never` over the same tree. `bench_task_run --help` gives
// the options.
//
// --source names an existing tree, which is only read; without it a tree of
// small files (and --big files of --big-mb MB) is generated. The first copy
// times each command into an emptied destination; the re-run times the
// engine and rsync over an unchanged destination. Each round runs the
// commands in a rotated order; a warm-up round before them fills the page
// cache and is not counted. Every ratio is taken within its round and
// printed as minimum and median; the processor time of each command and the
// load average show how much a shared machine disturbed the figures.
// The program's own start-up is timed in the same rounds (`Vellumkeep
// /EXITNOW`, a whole process: start, main window, command line, end), and
// the run plus that start-up is compared with the peers too. So is the task
// run by the program itself, as a user starts it (`Vellumkeep
// /RUNTASKBYID=...`, timed from its start to the run's end in its log, and
// as a whole process: asked to end then, to its exit). --baseline-program
// runs another build of the program the same way, for a before/after.
// Each phase ends with whether start-up and run together meet their mark
// (the program's own run where it was timed): an unchanged re-run at most
// half of rsync's time; a first copy at most rsync's and half of cp's.
// --baseline names another build of this bench: its engine runs as one more
// peer in the same rounds, for a before/after ratio on the same tree.
// --phase move times a move task against `rsync -a --remove-source-files`,
// each round on fresh copies of the tree (made untimed); --phase archive a
// task that writes one ZIP archive for the run against `zip -r -7`. With
// --scratch the destinations lie in a folder there (/dev/shm, say, so that
// a move crosses file systems).
//
// --phase sync times a synchronise task instead, re-run over a pair of
// working folders (a copy of the tree, and a folder its first run filled)
// beside `rsync -a` over a pair of its own; with --edits N, N files are
// edited on each side of every pair before each round (untimed), and the
// peer is the two passes `rsync -au` takes, one each way. The baseline, if
// given, synchronises a third pair.
//
// Everything the bench makes lives in a fresh folder under $TMPDIR (or
// /tmp), removed at the end unless --keep is given.

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/TaskStart.h"
#include "backup/runner/run/TaskThread.h"
#include "bench/BenchOptions.h"
#include "bench/RunBenchSupport.h"
#include "bench/SavedTaskRun.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/sound/SoundPlayer.h"

namespace fs = std::filesystem;
using namespace runbench;

namespace {

struct Options {
    std::string source;
    std::string phase = "both";
    std::string scratch;
    int workers = 0;
    int rounds = 5;
    int smallFiles = 20000;
    int bigFiles = 3;
    int bigMegabytes = 100;
    int edits = 0;
    bool keep = false;
    std::string baseline;
    std::string program;
    std::string baselineProgram;
    std::string runTask;  // internal: the child that runs the saved task once
};

Options parse(int argc, char** argv)
{
    using namespace benchoptions;
    Options o;
    const Parser parser(
        "[--source DIR] [--phase first|rerun|both|move|archive|sync] [--scratch DIR] [--edits N] [--workers N] "
        "[--rounds R] [--small N] [--big N] [--big-mb M] "
        "[--program PATH] [--keep] [--baseline PATH] [--baseline-program PATH]",
        "A backup task with default settings run as a whole process beside rsync -a and cp -a over the same tree,\n"
        "in alternating rounds; prints minimum and median of each and their ratios, with the load.",
        {Text("--source", "DIR", "an existing tree to back up (only read); else one is generated", o.source),
         Text("--phase", "PHASE",
              "first (copy into an empty destination), rerun (unchanged), both, move (a move task on fresh "
              "copies of the tree), archive (one ZIP archive for the run) or sync (a synchronise re-run)",
              o.phase),
         Text("--scratch", "DIR", "make the destinations in a fresh folder under DIR (else beside the tree)",
              o.scratch),
         Integer("--edits", "N", "sync: files edited on each side before each round (0: unchanged)", o.edits),
         Integer("--workers", "N", "threads of the run; 0 (the default) as the program's settings give", o.workers),
         Integer("--rounds", "R", "timed rounds (5)", o.rounds),
         Integer("--small", "N", "generated small files (20000)", o.smallFiles),
         Integer("--big", "N", "generated big files (3)", o.bigFiles),
         Integer("--big-mb", "M", "size of each big file in MB (100)", o.bigMegabytes),
         Text("--program", "PATH", "the Vellumkeep program, whose own start-up is timed beside the run", o.program),
         Switch("--keep", "keep the generated tree, destinations and logs", o.keep),
         Text("--baseline", "PATH", "another build of this bench, run as one more peer", o.baseline),
         Text("--baseline-program", "PATH", "another build of the program: its own run as one more peer",
              o.baselineProgram),
         Text("--run-task", "KEY", "(internal) run the saved task once", o.runTask)});
    parser.Parse(argc, argv);
    if (o.phase != "first" && o.phase != "rerun" && o.phase != "both" && o.phase != "move" && o.phase != "archive" &&
        o.phase != "sync")
        parser.Fail(argv[0], "--phase is first, rerun, both, move, archive or sync");
    if (o.rounds < 1 || o.workers < 0 || o.edits < 0)
        parser.Fail(argv[0], "--rounds must be 1 or more, --workers and --edits 0 or more");
    return o;
}

constexpr const char* kProgramRun = "Vellumkeep /RUNTASKBYID";

struct Peer {
    std::string name;
    fs::path destination;
    std::vector<std::string> command;
    std::vector<double> times;
    std::vector<double> cpu;
    bool startUp = false;  // the program's own start-up, added to the engine's run
    fs::path finishLog;    // a run in the program, timed to its end in this log
    fs::path source;       // a move's own copy of the tree, made afresh before each round
    std::vector<double> whole;  // a program run: from its start to its exit
};


// Rounds of every peer in rotated order; `before` readies a peer's
// destination untimed. The first round warms the cache and is not kept.
void measure(std::vector<Peer>& peers, int rounds, const std::function<void(const Peer&)>& before)
{
    for (int round = -1; round < rounds; ++round) {
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[(i + static_cast<std::size_t>(std::max(round, 0))) % peers.size()];
            if (before) before(peer);
            const Timing timing =
                peer.finishLog.empty() ? timeCommand(peer.command) : timeProgramRun(peer.command, peer.finishLog);
            if (round < 0) continue;
            peer.times.push_back(timing.wall);
            peer.cpu.push_back(timing.cpu);
            peer.whole.push_back(timing.whole);
        }
    }
}

void report(const char* title, const std::vector<Peer>& peers, double loadBefore)
{
    std::printf("\n%s (%zu rounds, load average %.1f before, %.1f after)\n", title, peers.front().times.size(),
                loadBefore, loadAverage());
    std::printf("  %-46s %10s %10s %10s\n", "", "min", "median", "cpu median");
    for (const Peer& peer : peers)
        std::printf("  %-46s %9.3fs %9.3fs %9.3fs\n", peer.name.c_str(),
                    *std::min_element(peer.times.begin(), peer.times.end()), median(peer.times), median(peer.cpu));
    // A program run is timed to its log's last line; the whole process goes
    // on to its exit, asked for then (as at a session's end).
    for (const Peer& peer : peers)
        if (!peer.finishLog.empty()) {
            const std::string what = peer.name + ", to its exit";
            std::printf("  %-46s %9.3fs %9.3fs\n", what.c_str(), *std::min_element(peer.whole.begin(), peer.whole.end()),
                        median(peer.whole));
        }
    const Peer& own = peers.front();
    // Before and after: the program's run beside another build's, in the same rounds.
    if (const auto first = std::find_if(peers.begin(), peers.end(), [](const Peer& p) { return !p.finishLog.empty(); });
        first != peers.end())
        for (auto other = std::next(first); other != peers.end(); ++other) {
            if (other->finishLog.empty()) continue;
            std::vector<double> ratios;
            for (std::size_t r = 0; r < first->times.size(); ++r) ratios.push_back(first->times[r] / other->times[r]);
            const std::string what = std::string(kProgramRun) + " to " + other->name;
            std::printf("  %-46s %10.2f %10.2f\n", what.c_str(), *std::min_element(ratios.begin(), ratios.end()),
                        median(ratios));
        }
    const auto startUp = std::find_if(peers.begin(), peers.end(), [](const Peer& p) { return p.startUp; });
    const auto ratiosTo = [&](const Peer& peer, bool withStartUp) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < own.times.size(); ++r)
            ratios.push_back((own.times[r] + (withStartUp ? startUp->times[r] : 0)) / peer.times[r]);
        return ratios;
    };
    const auto programRun = std::find_if(peers.begin(), peers.end(), [](const Peer& p) { return !p.finishLog.empty(); });
    for (const Peer& peer : peers) {
        if (&peer == &own || peer.startUp || !peer.finishLog.empty()) continue;
        if (programRun != peers.end()) {
            for (const bool toExit : {false, true}) {
                std::vector<double> ratios;
                for (std::size_t r = 0; r < own.times.size(); ++r)
                    ratios.push_back((toExit ? programRun->whole[r] : programRun->times[r]) / peer.times[r]);
                const std::string what = std::string(kProgramRun) + (toExit ? " to exit" : "") + " to " + peer.name;
                std::printf("  %-46s %10.2f %10.2f\n", what.c_str(), *std::min_element(ratios.begin(), ratios.end()),
                            median(ratios));
            }
        }
        for (const bool withStartUp : {false, true}) {
            if (withStartUp && startUp == peers.end()) continue;
            const std::vector<double> ratios = ratiosTo(peer, withStartUp);
            const std::string what = (withStartUp ? "run + start-up to " : "ratio to ") + peer.name;
            std::printf("  %-46s %10.2f %10.2f\n", what.c_str(), *std::min_element(ratios.begin(), ratios.end()),
                        median(ratios));
        }
    }
    // The measure the targets use: the program's start-up and its run (the
    // program's own run from its command line where it was timed), against
    // each peer's whole run.
    if (startUp == peers.end()) return;
    for (const Peer& peer : peers) {
        if (&peer == &own || peer.startUp || !peer.finishLog.empty() || peer.name.starts_with("baseline")) continue;
        std::vector<double> ratios = ratiosTo(peer, true);
        if (programRun != peers.end())
            for (std::size_t r = 0; r < ratios.size(); ++r) ratios[r] = programRun->times[r] / peer.times[r];
        // A first copy may take as long as rsync's; an unchanged re-run half.
        const bool firstCopy = std::string_view(title) == "first copy";
        const double limit = peer.name.starts_with("rsync") ? (firstCopy ? 1.0 : 0.5)
                             : peer.name.starts_with("cp") ? 0.5
                                                          : 0;
        if (limit == 0) continue;
        const double at = median(ratios);
        std::printf("  target: start-up + run <= %.2fx %s: %s (median %.2fx, min %.2fx)\n", limit, peer.name.c_str(),
                    at <= limit ? "met" : "not met", at, *std::min_element(ratios.begin(), ratios.end()));
    }
}

// ---- Synchronise ----

// A pair of working folders and the commands that synchronise it; times
// per round.
struct SyncPeer {
    std::string name;
    fs::path a, b;
    std::vector<std::vector<std::string>> passes;  // timed together
    std::vector<double> times;
    std::vector<double> cpu;
};

// The same files edited on each side of every pair: new bytes at the start
// and one modification time, newer than any before.
class PairEdits {
public:
    PairEdits(const fs::path& tree, int perSide) : perSide_(perSide)
    {
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            if (entry.is_regular_file() && fs::file_size(entry.path()) > 0)
                files_.push_back(fs::relative(entry.path(), tree));
        std::sort(files_.begin(), files_.end());
    }

    void Apply(int round, const std::vector<SyncPeer>& pairs)
    {
        if (perSide_ == 0) return;
        std::mt19937_64 random(static_cast<std::uint64_t>(round) + 132);
        std::vector<fs::path> picked;
        std::sample(files_.begin(), files_.end(), std::back_inserter(picked),
                    std::min<std::size_t>(files_.size(), static_cast<std::size_t>(perSide_) * 2), random);
        std::shuffle(picked.begin(), picked.end(), random);
        std::vector<char> bytes(64);
        fill(bytes, random);
        const auto when = fs::file_time_type::clock::now() + std::chrono::seconds(round + 2);
        for (std::size_t i = 0; i < picked.size(); ++i)
            for (const SyncPeer& pair : pairs) {
                const fs::path file = (i % 2 == 0 ? pair.a : pair.b) / picked[i];
                std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
                out.write(bytes.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(bytes.size(),
                                                                                        fs::file_size(file))));
                out.close();
                fs::last_write_time(file, when);
            }
    }

private:
    int perSide_;
    std::vector<fs::path> files_;
};

void reportSync(const std::vector<SyncPeer>& pairs, int edits, double loadBefore)
{
    const std::string title = edits > 0 ? "synchronise after " + std::to_string(edits) + " edits on each side"
                                        : std::string("unchanged synchronise re-run");
    std::printf("\n%s (%zu rounds, load average %.1f before, %.1f after)\n", title.c_str(),
                pairs.front().times.size(), loadBefore, loadAverage());
    std::printf("  %-34s %10s %10s %10s\n", "", "min", "median", "cpu median");
    for (const SyncPeer& pair : pairs)
        std::printf("  %-34s %9.3fs %9.3fs %9.3fs\n", pair.name.c_str(),
                    *std::min_element(pair.times.begin(), pair.times.end()), median(pair.times), median(pair.cpu));
    const SyncPeer& own = pairs.front();
    for (const SyncPeer& peer : pairs) {
        if (&peer == &own) continue;
        std::vector<double> wall;
        std::vector<double> cpu;
        for (std::size_t r = 0; r < own.times.size(); ++r) {
            wall.push_back(own.times[r] / peer.times[r]);
            cpu.push_back(own.cpu[r] / peer.cpu[r]);
        }
        const std::string what = "ratio to " + peer.name;
        std::printf("  %-34s %10.2f %10.2f %10.2f (cpu)\n", what.c_str(), *std::min_element(wall.begin(), wall.end()),
                    median(wall), median(cpu));
        if (!peer.name.starts_with("rsync")) continue;
        const double limit = edits > 0 ? 1.0 : 0.5;
        std::printf("  target: run <= %.2fx %s: %s (median %.2fx)\n", limit, peer.name.c_str(),
                    median(wall) <= limit ? "met" : "not met", median(wall));
    }
}

void emptyDestination(const Peer& peer)
{
    if (peer.destination.empty()) return;
    fs::remove_all(peer.destination);
    fs::create_directories(peer.destination);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    if (!options.runTask.empty()) return runSavedTask(argc, argv, options.runTask, options.workers);

    const fs::path root = makeBenchHome("fw-taskbench");
    if (root.empty()) return 1;

    fs::path src = root / "src";
    if (options.source.empty()) {
        std::printf("Generating %d small files and %d files of %d MB in %s ...\n", options.smallFiles,
                    options.bigFiles, options.bigMegabytes, root.c_str());
        makeTree(src, {options.smallFiles, options.bigFiles, options.bigMegabytes});
    } else {
        src = fs::absolute(options.source).lexically_normal();
        if (!fs::is_directory(src)) {
            std::fprintf(stderr, "no such folder: %s\n", src.c_str());
            return 2;
        }
    }

    // What the task dialog makes: a backup of every file of the folder.
    const auto saveTask = [&](const fs::path& destination, const fs::path& log,
                              const std::function<void(TTask&)>& shape = {}, const fs::path& source = {}) {
        QCoreApplication app(argc, argv);
        LoadSettings();
        // Past the first start's wizard, as a user is.
        GlobalSettings().FirstStart = false;
        SaveSettings();
        TTask made;
        made.Name = "Benchmark";
        made.SourceFolders.Add((source.empty() ? src : source).string());
        made.DestLocal = destination.string();
        made.Filters.Add().fnWildcard = "*.*";
        made.LogUseDefault = false;
        made.LogFileName = log.string();
        if (shape) shape(made);
        const std::string key = std::string(kSectionTasks) + "\\" + made.ID;
        made.SaveToRegistry(key);
        return key;
    };
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string workers = std::to_string(options.workers);

    // Where the destinations go: beside the tree, or in a folder of their own under --scratch.
    fs::path out = root;
    if (!options.scratch.empty()) {
        std::string pattern = (fs::path(options.scratch) / "fw-taskbench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "cannot make a folder in %s\n", options.scratch.c_str());
            return 2;
        }
        out = pattern;
    }
    const auto finish = [&] {
        if (options.keep) return;
        fs::remove_all(root);
        if (out != root) fs::remove_all(out);
    };

    if (options.phase == "move" || options.phase == "archive") {
        const bool move = options.phase == "move";
        const auto shape = [move](TTask& task) {
            if (move) {
                task.TaskAction = taMove;
            } else {
                task.CompressUse = true;
                task.CompressSeparate = false;
                task.CompressFilename = "run.zip";
            }
        };
        // A move takes its own fresh copy of the tree in each round.
        const auto sourceOf = [&](const char* name) { return move ? root / name : fs::path(); };
        const auto taskPeer = [&](const std::string& name, const std::string& program, const char* folder) {
            const fs::path source = sourceOf((std::string(folder) + "-src").c_str());
            const std::string key = saveTask(out / folder, root / (std::string(folder) + ".log"), shape, source);
            return Peer{name, out / folder, {program, "--run-task", key, "--workers", workers}, {}, {}, false, {},
                        source};
        };
        std::vector<Peer> peers{taskPeer("Vellumkeep", self, "dst")};
        if (move)
            peers.push_back({"rsync -a --remove-source-files", out / "rsync",
                             {"rsync", "-a", "--remove-source-files", (root / "rsync-src").string() + "/",
                              (out / "rsync").string() + "/"},
                             {}, {}, false, {}, root / "rsync-src"});
        else
            peers.push_back({"zip -r -7", out / "zip", {"zip", "-q", "-r", "-7", (out / "zip" / "run.zip").string(),
                                                        src.string()}, {}, {}});
        if (!options.baseline.empty())
            peers.push_back(taskPeer("baseline engine", fs::canonical(options.baseline).string(), "base"));
        std::printf("Source %s, destinations in %s, %d worker(s), %d rounds, whole processes\n", src.c_str(),
                    out.c_str(), options.workers > 0 ? options.workers : RunWorkers(), options.rounds);
        const auto before = [&](const Peer& peer) {
            emptyDestination(peer);
            if (peer.source.empty()) return;
            fs::remove_all(peer.source);
            fs::copy(src, peer.source, fs::copy_options::recursive);
        };
        const double load = loadAverage();
        measure(peers, options.rounds, before);
        report(move ? "move" : "archive", peers, load);
        // What a move left behind in its last round: a source it did not delete is a failed move, not a fast one.
        for (const Peer& peer : peers) {
            if (peer.source.empty()) continue;
            std::size_t left = 0;
            for (const auto& entry : fs::recursive_directory_iterator(peer.source)) left += entry.is_regular_file();
            if (left) std::printf("  %s left %zu source file(s) behind\n", peer.name.c_str(), left);
        }
        std::vector<double> ratios;
        for (std::size_t r = 0; r < peers[0].times.size(); ++r) ratios.push_back(peers[0].times[r] / peers[1].times[r]);
        const double at = median(ratios);
        const double goal = move ? 1.0 : 0.8;
        std::printf("  target: run <= %.2fx %s: %s (median %.2fx)\n", goal, peers[1].name.c_str(),
                    at <= goal ? "met" : "not met", at);
        finish();
        return 0;
    }

    if (options.phase == "sync") {
        // Each pair: a copy of the tree on one side, what its first run
        // (untimed) made of it on the other.
        const auto pairAt = [&](const std::string& name, const fs::path& folder) {
            SyncPeer pair{name, folder / "a", folder / "b", {}, {}, {}};
            fs::create_directories(pair.b);
            timeCommand({"cp", "-a", "--reflink=never", src.string() + "/.", pair.a.string()});
            return pair;
        };
        const auto engineRun = [&](const fs::path& folder, const std::string& program) {
            SyncPeer pair = pairAt("Vellumkeep synchronise", folder);
            const std::string taskKey = saveTask(pair.b, folder / "Vellumkeep.log", [](TTask& task) { task.TaskAction = taSynchronize; }, pair.a);
            pair.passes = {{program, "--run-task", taskKey, "--workers", workers}};
            return pair;
        };
        std::vector<SyncPeer> pairs{engineRun(root / "sync", self)};
        SyncPeer rsync = pairAt(options.edits > 0 ? "rsync -au, both ways" : "rsync -a", root / "rsync-pair");
        const std::string a = rsync.a.string() + "/";
        const std::string b = rsync.b.string() + "/";
        if (options.edits > 0)
            rsync.passes = {{"rsync", "-au", a, b}, {"rsync", "-au", b, a}};
        else
            rsync.passes = {{"rsync", "-a", a, b}};
        pairs.push_back(rsync);
        if (!options.baseline.empty()) {
            pairs.push_back(engineRun(root / "base-pair", fs::canonical(options.baseline).string()));
            pairs.back().name = "baseline synchronise";
        }
        for (SyncPeer& pair : pairs)
            for (const auto& pass : pair.passes) timeCommand(pass);
        std::printf("Source %s, %d worker(s), %d rounds, %d edits on each side, whole processes\n", src.c_str(),
                    options.workers > 0 ? options.workers : RunWorkers(), options.rounds, options.edits);

        PairEdits edits(src, options.edits);
        const double load = loadAverage();
        for (int round = -1; round < options.rounds; ++round) {
            edits.Apply(round, pairs);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                SyncPeer& pair = pairs[(i + static_cast<std::size_t>(std::max(round, 0))) % pairs.size()];
                Timing sum;
                for (const auto& pass : pair.passes) {
                    const Timing timing = timeCommand(pass);
                    sum.wall += timing.wall;
                    sum.cpu += timing.cpu;
                }
                if (round < 0) continue;
                pair.times.push_back(sum.wall);
                pair.cpu.push_back(sum.cpu);
            }
        }
        reportSync(pairs, options.edits, load);
        if (options.keep) {
            // The engine's run, to repeat it by hand (under a profiler, say).
            std::printf("\nXDG_CONFIG_HOME=%s XDG_DATA_HOME=%s %s=%s", (root / "config").c_str(), (root / "data").c_str(),
                        platform::registry::kDatabaseEnvironmentVariable, (root / "registry.db").c_str());
            for (const std::string& arg : pairs.front().passes.front()) std::printf(" '%s'", arg.c_str());
            std::printf("\n");
        }
        finish();
        return 0;
    }

    const std::string key = saveTask(out / "dst", root / "Vellumkeep.log");
    const std::string from = src.string() + "/";
    const std::string program = options.program.empty() ? FW_VELLUMKEEP_PROGRAM : options.program;
    std::vector<Peer> engine{{"Vellumkeep", out / "dst", {self, "--run-task", key, "--workers", workers}, {}, {}},
                             {"rsync -a", out / "rsync", {"rsync", "-a", from, (out / "rsync").string() + "/"}, {}, {}}};
    if (!options.baseline.empty()) {
        // A task of its own: its own destination, index and log.
        const std::string other = fs::canonical(options.baseline).string();
        const std::string baseKey = saveTask(out / "base", root / "baseline.log");
        engine.push_back({"baseline engine", out / "base", {other, "--run-task", baseKey, "--workers", workers}, {}, {}});
    }
    if (::access(program.c_str(), X_OK) == 0) {
        engine.push_back({"Vellumkeep start-up", {}, {program, "/EXITNOW"}, {}, {}, true});
        // The same task run by the program from its command line, start to
        // end; a task of its own, as the baseline's.
        const std::string programKey = saveTask(out / "prog", root / "program.log");
        const std::string id = programKey.substr(programKey.rfind('\\') + 1);
        engine.push_back({kProgramRun, out / "prog", {program, "/RUNTASKBYID=" + id}, {}, {}, false,
                          root / "program.log"});
        if (!options.baselineProgram.empty()) {
            // After the program's own peer, which the ratios take; a task of its own.
            const std::string baseKey = saveTask(out / "baseprog", root / "baseline-program.log");
            engine.push_back({"baseline /RUNTASKBYID", out / "baseprog",
                              {fs::canonical(options.baselineProgram).string(),
                               "/RUNTASKBYID=" + baseKey.substr(baseKey.rfind('\\') + 1)},
                              {}, {}, false, root / "baseline-program.log"});
        }
    } else
        std::printf("No program at %s: its start-up is not timed.\n", program.c_str());
    std::printf("Source %s, %d worker(s), %d rounds, whole processes\n", src.c_str(),
                options.workers > 0 ? options.workers : RunWorkers(), options.rounds);

    if (options.phase == "first" || options.phase == "both") {
        std::vector<Peer> first = engine;
        first.push_back({"cp -a --reflink=never", out / "cp",
                         {"cp", "-a", "--reflink=never", src.string() + "/.", (out / "cp").string()}, {}, {}});
        const double load = loadAverage();
        measure(first, options.rounds, emptyDestination);
        report("first copy", first, load);
    }
    if (options.phase == "rerun" || options.phase == "both") {
        // One untimed run of each leaves the destinations complete.
        for (Peer& peer : engine) {
            if (peer.startUp) continue;
            emptyDestination(peer);
            if (peer.finishLog.empty())
                timeCommand(peer.command);
            else
                timeProgramRun(peer.command, peer.finishLog);
        }
        const double load = loadAverage();
        measure(engine, options.rounds, nullptr);
        report("unchanged re-run", engine, load);
    }

    if (options.keep) {
        // The engine's run, to repeat it by hand (under a profiler, say).
        std::printf("\nXDG_CONFIG_HOME=%s XDG_DATA_HOME=%s %s=%s %s --run-task '%s' --workers %d\n", (root / "config").c_str(),
                    (root / "data").c_str(), platform::registry::kDatabaseEnvironmentVariable,
                    (root / "registry.db").c_str(), self.c_str(), key.c_str(), options.workers);
    }
    finish();
    return 0;
}
