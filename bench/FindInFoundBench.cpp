// The find pane over many found objects: the criteria test per object for a
// table of criteria, then whole searches through the explore view's search
// thread into the real results list with the pane's commits on an offscreen
// event loop (every object matching, then a tenth), timing the end, the
// first shown row, the longest pass of the event loop (a 1 ms timer notes
// the gaps; the results list sorts large commits on its worker thread, so
// only swapping them in counts), the view's own relayout over all rows, and
// Close until the thread has ended. Each
// search runs `--searches` times (default 5); the medians are printed last.
//
//   bench_find_in_found [--objects N | --image FILE] [--searches N] [benchmark flags]
//
// Objects (default 1,000,000) come from the explorer benchmarks' generator;
// an image is opened and analysed first.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/FoundObjectGenerator.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/FindInFound.h"
#include "recovery/ui/explore/SearchBarView.h"
#include "recovery/ui/explore/VolumeExploreRules.h"
#include "recovery/ui/explore/VolumeExploreView.h"

using namespace recovery;
using namespace recovery::ui;

namespace {

struct World {
    std::unique_ptr<ui::CApp> app;
    std::unique_ptr<CLocalComputer> computer;
    std::shared_ptr<CVolume> volume;
};

World* world = nullptr;
int objectCount = 1000000;
int searchCount = 5;
std::string imagePath;

void makeWorld()
{
    world = new World;
    world->app = std::make_unique<ui::CApp>();
    world->app->SetPrompt(std::make_shared<ScriptedPrompt>());
    world->computer = std::make_unique<CLocalComputer>(*world->app);
    if (!imagePath.empty()) {
        world->volume = world->computer->OpenImageFile(imagePath);
        if (!world->volume || !world->volume->StartFileSystemAnalysis()) {
            std::fprintf(stderr, "cannot analyse %s\n", imagePath.c_str());
            std::exit(1);
        }
        world->volume->JoinAnalysisThreads();
    } else {
        world->volume = CVolume::FromMemory(std::vector<std::uint8_t>(4096));
        world->computer->Adopt(*world->volume);
        recovery::bench::GenerateFoundObjects(*world->volume, objectCount);
    }
    world->computer->SetCurrentVolume(world->volume);
    world->computer->SetExploredVolume(world->volume);
}

SearchCriteria criteriaCase(int index)
{
    SearchCriteria c;
    switch (index) {
    case 1:
        c.mask = "*.doc";
        break;
    case 2:
        c.mask = "a?c*";
        break;
    case 3:
        c.mask = "*a*b*c*";
        c.deletedOnly = c.ignoreFolders = false;
        break;
    case 4:
        c.sizeChoice = SearchCriteria::kLarge;
        c.size = 1048576;
        c.comparator = 1;
        break;
    case 5:
        c.dateChoice = SearchCriteria::kSpecifyDates;
        c.from = 125000000000000000ULL;
        c.to = 130000000000000000ULL;
        break;
    default:
        break;
    }
    return c;
}

const char* criteriaNames[] = {"defaults", "*.doc", "a?c*", "*a*b*c* (all states)", "large", "date range"};

void BM_Matches(benchmark::State& state)
{
    const SearchCriteria criteria = criteriaCase(static_cast<int>(state.range(0)));
    const FoundObjectStore& store = world->volume->store;
    std::size_t matched = 0, tested = 0;
    for (auto _ : state) {
        auto lock = store.LockShared();
        matched = 0;
        tested = store.CountWhileLocked();
        for (std::size_t i = 0; i < tested; ++i) matched += MatchesCriteria(criteria, *store.AtWhileLocked(i));
    }
    state.SetLabel(criteriaNames[state.range(0)]);
    state.counters["matched"] = static_cast<double>(matched);
    state.counters["ns/object"] =
        benchmark::Counter(static_cast<double>(tested), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// A view at layout 3 over the world's volume with the real panes.
struct SearchWindow {
    QWidget host;
    CVolumeExploreView* view = nullptr;
    CFindInFound* find = nullptr;

    SearchWindow()
    {
        ExplorePaneFactories factories;
        factories.tree = [](QWidget* p, QWidget* v) { return MakeTreePane(*world->computer, p, v); };
        factories.filesList = [](QWidget* p, QWidget* v) { return MakeFilesListPane(*world->computer, p, v); };
        factories.findPane = [this](QWidget* p, QWidget* v) {
            auto parts = CFindInFound::Create(*world->computer, p, v);
            find = static_cast<CFindInFound*>(parts.pane);
            return parts;
        };
        host.resize(1000, 600);
        view = new CVolumeExploreView(*world->computer, &host, &host, factories, ExploreDialogs{});
        view->setGeometry(0, 0, 1000, 600);
        host.show();
        view->ShowPanes(explore_layouts::kFind);
        QApplication::processEvents();
    }

    void setCriteria(const QString& mask)
    {
        CSearchBarView& bar = find->Bar();
        qobject_cast<QLineEdit*>(bar.Control(1062))->setText(mask);
        qobject_cast<QCheckBox*>(bar.Control(1090))->setChecked(false);
        qobject_cast<QCheckBox*>(bar.Control(1091))->setChecked(false);
        qobject_cast<QPushButton*>(bar.Control(1))->click();  // no main window: criteria only
    }

    // The thread has ended, Search is enabled again and every row is shown.
    bool ended() const
    {
        return !view->Rules().SearchRunning() && find->Bar().Control(1)->isEnabled() && !find->CommitPending();
    }
};

// This thread's processor time: with the machine loaded, the wall-clock
// figures show the scheduler as much as the work.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct SearchFigures {
    double endMs = 0, threadEndMs = -1, firstRowMs = -1, longestPassMs = 0, closeMs = 0;
    double longestPassCpuMs = 0, uiCpuMs = 0, closeCpuMs = 0;
    double relayoutMs = 0;  // the view's own layout over every row, as after each swap
    int rows = 0;
};

SearchFigures timeSearch(const QString& mask)
{
    SearchFigures figures;
    SearchWindow window;
    window.setCriteria(mask);
    QElapsedTimer clock, gap;
    QTimer ticker;
    ticker.setInterval(1);
    double gapCpu = threadCpuMs();
    const double startCpu = gapCpu;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        figures.longestPassMs = std::max(figures.longestPassMs, gap.nsecsElapsed() / 1e6);
        gap.restart();
        const double cpu = threadCpuMs();
        figures.longestPassCpuMs = std::max(figures.longestPassCpuMs, cpu - gapCpu);
        gapCpu = cpu;
        if (figures.firstRowMs < 0 && window.find->ResultsView()->Model().Count() > 0)
            figures.firstRowMs = clock.nsecsElapsed() / 1e6;
    });
    ticker.start();
    gap.start();
    clock.start();
    window.view->HandleMessage({.id = kMsgStartSearch});
    while (!window.ended()) {
        // Blocks until an event comes (the ticker's at the latest): with a
        // time limit Qt would not wait, and the loop would spin.
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (figures.threadEndMs < 0 && !window.view->Rules().SearchRunning())
            figures.threadEndMs = clock.nsecsElapsed() / 1e6;
    }
    figures.endMs = clock.nsecsElapsed() / 1e6;
    // The view lays its rows out again on a later pass of the event loop:
    // that pass counts too.
    const double settled = figures.endMs + 50;
    while (clock.nsecsElapsed() / 1e6 < settled) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    figures.longestPassMs = std::max(figures.longestPassMs, gap.nsecsElapsed() / 1e6);
    figures.longestPassCpuMs = std::max(figures.longestPassCpuMs, threadCpuMs() - gapCpu);
    figures.uiCpuMs = threadCpuMs() - startCpu;
    ticker.stop();
    figures.rows = window.find->ResultsView()->Model().Count();
    const double relayoutCpu = threadCpuMs();
    window.find->ResultsView()->doItemsLayout();
    figures.relayoutMs = threadCpuMs() - relayoutCpu;

    // Close soon after a search started, while its thread surely runs: the
    // whole Close (stop, join, one commit pass, the layout change).
    window.view->HandleMessage({.id = kMsgStartSearch});
    clock.restart();
    while (clock.elapsed() < 20) QApplication::processEvents(QEventLoop::AllEvents, 5);
    clock.restart();
    const double closeCpu = threadCpuMs();
    window.view->HandleMessage({.id = kMsgCloseSearch});
    figures.closeMs = clock.nsecsElapsed() / 1e6;
    figures.closeCpuMs = threadCpuMs() - closeCpu;
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    {
        using namespace benchoptions;
        Parser parser("[--objects N | --image FILE] [--searches N] [--benchmark_...]",
                      "The find pane's criteria test per object, then whole searches into the real results list.",
                      {Integer("--objects", "N", "generated found objects (1000000)", objectCount),
                       ExistingFile("--image", "FILE", "analyse this image and search its objects instead", imagePath),
                       Integer("--searches", "N", "repetitions of each search (5)", searchCount)});
        parser.PassThrough("--benchmark_");
        args = parser.Parse(argc, argv);
        searchCount = std::max(1, searchCount);
    }
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    makeWorld();

    for (int index = 0; index < 6; ++index)
        benchmark::RegisterBenchmark("Matches", BM_Matches)->Arg(index)->Unit(benchmark::kMillisecond)->Iterations(5);
    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("objects %zu\n", world->volume->store.Count());
    const auto print = [](const char* label, const SearchFigures& f) {
        std::printf("search, %s: %d rows; thread joined %.1f ms; last row shown %.1f ms; first row %.1f ms; "
                    "longest event-loop pass %.1f ms (%.1f ms processor); user-interface processor time %.1f ms; "
                    "Close (stop, join, one pass) %.2f ms (%.2f ms processor); the view's relayout %.1f ms processor\n",
                    label, f.rows, f.threadEndMs, f.endMs, f.firstRowMs, f.longestPassMs, f.longestPassCpuMs, f.uiCpuMs,
                    f.closeMs, f.closeCpuMs, f.relayoutMs);
    };
    for (const auto& [label, mask] : {std::pair{"every object", QString("*")}, std::pair{"a tenth", QString("*7.*")}}) {
        std::vector<SearchFigures> runs;
        for (int run = 0; run < searchCount; ++run) {
            runs.push_back(timeSearch(mask));
            print(label, runs.back());
        }
        // Each figure's median on its own.
        const auto median = [&runs](double SearchFigures::*field) {
            std::vector<double> values;
            for (const SearchFigures& f : runs) values.push_back(f.*field);
            std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
            return values[values.size() / 2];
        };
        SearchFigures m = runs.front();
        for (double SearchFigures::*field :
             {&SearchFigures::endMs, &SearchFigures::threadEndMs, &SearchFigures::firstRowMs, &SearchFigures::longestPassMs,
              &SearchFigures::closeMs, &SearchFigures::longestPassCpuMs, &SearchFigures::uiCpuMs, &SearchFigures::closeCpuMs,
              &SearchFigures::relayoutMs})
            m.*field = median(field);
        std::printf("median of %d, ", searchCount);
        print(label, m);
    }
    world->volume->JoinAnalysisThreads();
    return 0;
}
