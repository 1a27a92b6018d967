// The filter test window over a tree, offscreen, beside find(1) over the
// same tree, in the same process and in alternating order.
//
//   bench_filter_test (--tree DIR | --make N) [--rounds R] [--keep]
//
// --make N makes N small files in nested folders under a fresh folder in
// $TMPDIR (or /tmp), removed at the end unless --keep is given. For the
// window: the time from the scan's start to the first row and to "Done",
// and the longest gap between two ticks of a 10 ms timer on the main
// thread. For find: its whole run with the output thrown away. Minimum and
// median of each over the rounds (at least three), and the peak memory.

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/ui/taskprop/TaskPropFiltersTest.h"
#include "bench/BenchOptions.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string tree;
    int make = 0;
    int rounds = 3;
    bool keep = false;
};

Options parse(int argc, char** argv)
{
    using namespace benchoptions;
    Options o;
    const Parser parser("(--tree DIR | --make N) [--rounds R] [--keep]",
                        "The filter test window over a tree, offscreen, beside find(1), in alternating rounds.",
                        {Text("--tree", "DIR", "an existing tree to list", o.tree),
                         Integer("--make", "N", "make a tree of N small files instead", o.make),
                         Integer("--rounds", "R", "rounds, at least 3 (3)", o.rounds),
                         Switch("--keep", "keep the made tree", o.keep)});
    parser.Parse(argc, argv);
    if (o.tree.empty() == (o.make <= 0)) parser.Fail(argv[0], "give either --tree or --make");
    o.rounds = std::max(3, o.rounds);
    return o;
}

// Files of 1 to 2 KB, 100 to a folder, ten folders to a parent.
void makeTree(const fs::path& root, int files)
{
    const std::string data(2048, 'x');
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10));
        if (i % 100 == 0) fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(1024 + i % 1024));
    }
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

struct WindowRun {
    double firstRow = 0;
    double done = 0;
    double longestGap = 0;
    int rows = 0;
};

WindowRun runWindow(const std::string& tree)
{
    TTask task;
    task.Name = "Bench";
    task.GenerateID();
    task.SourceFolders.Add(tree);
    task.Filters.Add();  // include "*.*"

    TTaskFiltersTestForm form(task, nullptr);
    form.show();
    form.Timer()->stop();  // started by hand below, so the clock starts with the scan
    QCoreApplication::processEvents();

    WindowRun result;
    Clock::time_point lastTick = Clock::now();
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        result.longestGap = std::max(result.longestGap, seconds(now - lastTick));
        lastTick = now;
    });
    auto* doneLabel = form.findChild<QLabel*>("StatusDoneLabel");

    const Clock::time_point start = Clock::now();
    bool first = false;
    QObject::connect(form.Model(), &QAbstractItemModel::rowsInserted, [&] {
        if (!first) result.firstRow = seconds(Clock::now() - start);
        first = true;
    });
    probe.start();
    lastTick = Clock::now();
    form.StartScan();
    while (!doneLabel->isVisible()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    result.done = seconds(Clock::now() - start);
    probe.stop();
    result.rows = form.Model()->rowCount();
    form.reject();
    return result;
}

double runFind(const std::string& tree)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    const Clock::time_point start = Clock::now();
    find.start("find", {QString::fromStdString(tree), "-type", "f", "-printf", "%s %T@ %p\\n"});
    find.waitForFinished(-1);
    return seconds(Clock::now() - start);
}

void report(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("%-34s min %8.3f s   median %8.3f s\n", what, values.front(), values[values.size() / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const Options options = parse(argc, argv);
    QApplication app(argc, argv);

    fs::path made;
    std::string tree = options.tree;
    if (options.make > 0) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-filter-test-XXXXXX";
        if (!mkdtemp(pattern.data())) return 1;
        made = pattern;
        makeTree(made, options.make);
        tree = made.string();
    }

    runFind(tree);  // the page cache is warm from here on
    std::vector<double> firstRows, dones, gaps, finds;
    int rows = 0;
    for (int round = 0; round < options.rounds; ++round) {
        const bool findFirst = round % 2 == 1;
        if (findFirst) finds.push_back(runFind(tree));
        const WindowRun window = runWindow(tree);
        if (!findFirst) finds.push_back(runFind(tree));
        firstRows.push_back(window.firstRow);
        dones.push_back(window.done);
        gaps.push_back(window.longestGap);
        rows = window.rows;
    }

    std::printf("tree %s: %d rows listed, %d rounds\n", tree.c_str(), rows, options.rounds);
    report("window: scan start to first row", firstRows);
    report("window: scan start to Done", dones);
    report("window: longest main-thread gap", gaps);
    report("find -type f -printf", finds);
    std::sort(dones.begin(), dones.end());
    std::sort(finds.begin(), finds.end());
    std::printf("Done / find (medians): %.2f\n", dones[dones.size() / 2] / finds[finds.size() / 2]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);

    if (!made.empty() && !options.keep) fs::remove_all(made);
    return 0;
}
