// Versions kept in one flat folder beside versions kept next to their
// files. A tree (a copy of --source, which is only read, or --files N
// small files in one folder) is backed up into two destinations, one per
// way of keeping versions; then, round after round, every file changes
// and both tasks run again in the same round, in alternating order, each
// storing every file and keeping a version of each. Every round's kept
// versions grow by the tree's file count until the quota trims them.
// Prints each round's times and the ratio flat / beside, with their
// minimum and median; with a quota, also each way's last run before its
// first trimming run beside that run, since trimming must cost about what
// storing does. `bench_dated_copies --help` gives the options.
//
// Everything the bench makes lives in a fresh folder under $TMPDIR (or
// /tmp), removed at the end unless --keep is given.

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/run/TaskThread.h"
#include "bench/BenchOptions.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string source;
    int files = 0;
    int rounds = 0;
    int quota = 0;
    int workers = 0;
    bool keep = false;
};

Options parse(int argc, char** argv)
{
    using namespace benchoptions;
    Options o;
    const Parser parser("(--source DIR | --files N) [--rounds R] [--quota K] [--workers N] [--keep]",
                        "Backup runs that keep a version of every file, into one flat versions folder and beside\n"
                        "the files, in alternating order in each round; prints each round's times and the ratio\n"
                        "flat / beside with their minimum and median, and with a quota the last run before\n"
                        "trimming beside the first run that trims.",
                        {Text("--source", "DIR", "the tree to back up (only read: a copy of it changes)", o.source),
                         Integer("--files", "N", "instead of a tree: N small files in one folder", o.files),
                         Integer("--rounds", "R", "timed rounds after the first copy (4, or quota + 2)", o.rounds),
                         Integer("--quota", "K", "versions kept per file; 0 (the default) for no limit", o.quota),
                         Integer("--workers", "N", "threads of each run; 0 as the machine gives", o.workers),
                         Switch("--keep", "keep the copy of the tree and the destinations", o.keep)});
    parser.Parse(argc, argv);
    if (o.source.empty() == (o.files <= 0)) parser.Fail(argv[0], "give either --source or --files");
    if (!o.source.empty() && !fs::is_directory(o.source)) parser.Fail(argv[0], "--source must name a folder");
    if (o.rounds < 0 || o.quota < 0 || o.workers < 0 || o.files < 0)
        parser.Fail(argv[0], "--rounds, --files, --quota and --workers must be 0 or more");
    if (o.rounds == 0) o.rounds = std::max(4, o.quota + 2);
    return o;
}

// A run's lines go nowhere: only its errors are counted.
class CountingSink : public TaskLogSink {
public:
    explicit CountingSink(int& errors) : errors_(errors) {}
    void Log(TLogType type, const std::string&) override { errors_ += type == ltError; }
    void TrimAtProgramStart() override {}

private:
    int& errors_;
};

struct Peer {
    const char* name;
    std::unique_ptr<TTask> task;
    std::vector<double> times;
    std::vector<double> cpu;
};

// Processor seconds of the whole process (the run's threads are in it).
double cpuSeconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing runOnce(TTask& task, int workers)
{
    TRunParts parts = TRunParts::Default();
    parts.workers = workers;
    const double cpuBefore = cpuSeconds();
    const Clock::time_point start = Clock::now();
    task.Running = true;
    TTaskThread::Start(std::make_unique<TTaskThread>(task, parts), false);
    // Each line the run logs waits for this thread: served as it comes, not
    // at the next poll, so the time is the run's own.
    while (task.Thread) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    return {std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds() - cpuBefore};
}

// Every file of the tree a little newer than before.
std::size_t touchAll(const fs::path& root)
{
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        fs::last_write_time(entry.path(), entry.last_write_time() + std::chrono::seconds(2));
        ++files;
    }
    return files;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication app(argc, argv);
    PublishSettings();

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "dated-copies-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path home = pattern;
    const fs::path source = home / "source";
    if (options.source.empty()) {
        fs::create_directories(source / "folder");
        for (int i = 0; i < options.files; ++i)
            std::ofstream(source / "folder" / ("file " + std::to_string(i) + ".txt")) << "content of file " << i;
    } else {
        fs::copy(options.source, source, fs::copy_options::recursive);
    }

    int errors = 0;
    SetTaskLogSinkFactory([&](TTask&) -> std::unique_ptr<TaskLogSink> { return std::make_unique<CountingSink>(errors); });
    std::vector<Peer> peers;
    for (const bool flat : {false, true}) {
        auto task = std::make_unique<TTask>();
        task->Name = flat ? "flat" : "beside";
        task->ID = flat ? "dated-copies-flat" : "dated-copies-beside";
        task->SourceFolders.Add(source.string());
        task->DestLocal = (home / task->Name).string();
        task->Filters.Add().fnWildcard = "*.*";
        task->VersionsKeepType = flat ? vkArcFolder : vkSameFolder;
        task->VersionsKeepArcFolder = (home / "flat-versions").string();
        task->VersionsKeepArcFolderKeepStruct = false;
        task->VersionsKeepFilesNum = options.quota;
        task->ResetExpandedPaths();
        peers.push_back({flat ? "flat folder" : "beside the files", std::move(task), {}});
    }

    for (Peer& peer : peers) runOnce(*peer.task, options.workers);
    std::printf("%-8s %16s %16s %8s\n", "round", peers[0].name, peers[1].name, "ratio");
    std::vector<double> ratios;
    for (int round = 0; round < options.rounds; ++round) {
        const std::size_t files = touchAll(source);
        std::size_t kept = 0;
        std::error_code error;
        for (fs::directory_iterator it(home / "flat-versions", error), end; !error && it != end; it.increment(error))
            ++kept;
        // A version's name has whole seconds: the round's names are new ones.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[(i + static_cast<std::size_t>(round)) % peers.size()];
            const Timing timing = runOnce(*peer.task, options.workers);
            peer.times.push_back(timing.wall);
            peer.cpu.push_back(timing.cpu);
        }
        ratios.push_back(peers[1].times.back() / peers[0].times.back());
        std::printf("%-8d %14.2f s %14.2f s %8.2f   (%zu files, %zu versions kept before)\n", round + 1,
                    peers[0].times.back(), peers[1].times.back(), ratios.back(), files, kept);
    }
    std::printf("ratio flat / beside: min %.2f, median %.2f; %d error lines\n",
                *std::min_element(ratios.begin(), ratios.end()), median(ratios), errors);
    // Round K keeps the K-th version of each file; round K + 1 is the first that trims.
    const auto quota = static_cast<std::size_t>(options.quota);
    if (quota > 0 && quota < peers[0].times.size()) {
        for (const Peer& peer : peers)
            std::printf("%s: run before trimming (round %zu) %.2f s (%.2f s CPU), first run that trims (round %zu) "
                        "%.2f s (%.2f s CPU), ratio %.2f (CPU %.2f)\n",
                        peer.name, quota, peer.times[quota - 1], peer.cpu[quota - 1], quota + 1, peer.times[quota],
                        peer.cpu[quota], peer.times[quota] / peer.times[quota - 1],
                        peer.cpu[quota] / peer.cpu[quota - 1]);
    }

    SetTaskLogSinkFactory(nullptr);
    TTaskThread::JoinEndedRuns();
    peers.clear();
    if (!options.keep) fs::remove_all(home);
    else std::printf("kept: %s\n", home.c_str());
    return errors == 0 ? 0 : 1;
}
