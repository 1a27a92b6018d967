// A backup task with default settings, saved to and loaded from a temporary
// registry, over a generated tree: the first copy and an unchanged re-run,
// each beside `rsync -a` over the same tree, measured in the same process.
//
//   bench_task_run [--small N] [--big N] [--big-mb M] [--keep]
//
// Everything lives in a fresh folder under $TMPDIR (or /tmp), removed at the
// end unless --keep is given.

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/TaskLogger.h"
#include "backup/runner/TaskThread.h"
#include "platform/registry/RegistryDatabase.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int smallFiles = 20000;
    int bigFiles = 3;
    int bigMegabytes = 100;
    bool keep = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (arg == "--small")
            options.smallFiles = next();
        else if (arg == "--big")
            options.bigFiles = next();
        else if (arg == "--big-mb")
            options.bigMegabytes = next();
        else if (arg == "--keep")
            options.keep = true;
    }
    return options;
}

void writeBytes(const fs::path& file, std::size_t size, std::mt19937_64& random)
{
    std::vector<char> data(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t value = random();
        std::copy_n(reinterpret_cast<const char*>(&value), std::min<std::size_t>(8, size - i), data.data() + i);
    }
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Small files of 0.5 to 4 KB, 100 to a folder, ten folders to a parent;
// big files in a folder of their own.
void makeTree(const fs::path& root, const Options& options)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> smallSize(512, 4096);
    for (int i = 0; i < options.smallFiles; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10));
        if (i % 100 == 0) fs::create_directories(folder);
        writeBytes(folder / ("f" + std::to_string(i) + ".txt"), smallSize(random), random);
    }
    fs::create_directories(root / "big");
    std::vector<char> block(1 << 20);
    for (int i = 0; i < options.bigFiles; ++i) {
        std::ofstream out(root / "big" / ("big" + std::to_string(i) + ".bin"), std::ios::binary);
        for (int mb = 0; mb < options.bigMegabytes; ++mb) {
            for (std::size_t j = 0; j < block.size(); j += 8) {
                const std::uint64_t value = random();
                std::copy_n(reinterpret_cast<const char*>(&value), 8, block.data() + j);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
}

double seconds(const std::function<void()>& work)
{
    ::sync();  // earlier writes are not paid for by this one
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void runTask(TTask& task)
{
    task.Running = true;
    TTaskThread::Start(std::make_unique<TTaskThread>(task), false);
    while (task.Thread) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void rsync(const fs::path& from, const fs::path& to)
{
    const int code = QProcess::execute("rsync", {"-a", QString::fromStdString(from.string() + "/"),
                                                 QString::fromStdString(to.string() + "/")});
    if (code != 0) std::fprintf(stderr, "rsync failed (%d)\n", code);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "fw-taskbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    for (const char* folder : {"config", "data"}) fs::create_directories(root / folder);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv(platform::registry::kDatabaseEnvironmentVariable, (root / "registry.db").c_str(), 1);
    QCoreApplication app(argc, argv);

    const fs::path src = root / "src", dst = root / "dst", mirror = root / "rsync";
    std::printf("Generating %d small files and %d files of %d MB in %s ...\n", options.smallFiles, options.bigFiles,
                options.bigMegabytes, root.c_str());
    makeTree(src, options);

    LoadSettings();
    InstallTaskLogger();
    std::string key;
    {
        // What the task dialog makes: a backup of every file of the folder.
        TTask made;
        made.Name = "Benchmark";
        made.SourceFolders.Add(src.string());
        made.DestLocal = dst.string();
        made.Filters.Add().fnWildcard = "*.*";
        made.LogUseDefault = false;
        made.LogFileName = (root / "Vellumkeep.log").string();
        key = std::string(kSectionTasks) + "\\" + made.ID;
        made.SaveToRegistry(key);
    }
    TTask task;
    task.LoadFromRegistry(key);

    const double firstOwn = seconds([&] { runTask(task); });
    const double firstRsync = seconds([&] { rsync(src, mirror); });
    std::vector<double> againOwn, againRsync;
    for (int i = 0; i < 3; ++i) {
        againOwn.push_back(seconds([&] { runTask(task); }));
        againRsync.push_back(seconds([&] { rsync(src, mirror); }));
    }

    std::printf("\n%-28s %10s %10s %8s\n", "", "Vellumkeep", "rsync -a", "ratio");
    std::printf("%-28s %9.2fs %9.2fs %8.2f\n", "first copy", firstOwn, firstRsync, firstOwn / firstRsync);
    std::printf("%-28s %9.2fs %9.2fs %8.2f\n", "unchanged re-run (median 3)", median(againOwn), median(againRsync),
                median(againOwn) / median(againRsync));

    if (!options.keep) fs::remove_all(root);
    return 0;
}
