// The explorer's files list over a store of many found objects: filling it
// (Reset, one AddObject per object, Commit), a full sort by each column in
// each direction, a commit of 1,000 new rows into the sorted ones, a re-sort
// with every row selected, one screenful of cells at random places, the
// worst type-ahead (no row matches), and page-downs of the real view
// offscreen, each rendered. Beside the sort, a peer: the same sort with the
// full comparison on every step (no keys).
//
//   bench_found_object_list [--objects N] [benchmark flags]
//
// Objects (default 1,000,000): raw-find names and names with non-ASCII
// letters, a tenth folders, sizes and dates spread over wide ranges.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/BenchOptions.h"
#include "bench/FoundObjectGenerator.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/explore/FilesListView.h"

using namespace recovery;
using namespace recovery::ui;

namespace {

// Reads this process's resident memory from the Linux status file. Six characters skip "VmRSS:",
// then atol passes over the blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
// Without such a line the result is 0.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Everything the benchmarks share. The object pointers are not owned here: the generator hands the
// objects to the volume's store, so they are usable only while volume lives.
struct World {
    std::unique_ptr<ui::CApp> app;
    std::unique_ptr<CLocalComputer> computer;
    std::shared_ptr<CVolume> volume;
    std::vector<FoundObject*> objects;
    std::vector<FoundObject*> late;  // the 1,000 rows of the adding commit
    std::unique_ptr<CFilesListView> list;
    long storeKiB = 0;
};

// A global, because the registered benchmark functions receive nothing but their State. makeWorld
// must have run before any of them.
World* world = nullptr;
int objectCount = 1000000;

// Builds the parts in the order they need each other: the computer takes the app, the volume is
// adopted and made the explored one, and the list comes last, on top of the computer. QApplication
// must already exist, as the list is a widget.
void makeWorld()
{
    world = new World;
    world->app = std::make_unique<ui::CApp>();
    world->computer = std::make_unique<CLocalComputer>(*world->app);
    world->volume = CVolume::FromMemory(std::vector<std::uint8_t>(4096));
    world->computer->Adopt(*world->volume);
    world->computer->SetExploredVolume(world->volume);
    const long before = residentKiB();
    // Both groups come from one generator call, so they share one random sequence and their ids do
    // not overlap. With the default count, 1,001,000 objects are made and the last 1,000 become
    // late.
    std::vector<FoundObject*> all = recovery::bench::GenerateFoundObjects(*world->volume, objectCount + 1000);
    world->objects.assign(all.begin(), all.begin() + objectCount);
    world->late.assign(all.begin() + objectCount, all.end());
    // The growth covers the stored objects and also the pointer vectors alive at this point.
    world->storeKiB = residentKiB() - before;
    world->list = std::make_unique<CFilesListView>(*world->computer);
}

// Forty rows high, shown and laid out.
void showList(CFilesListView& list)
{
    list.show();
    list.resize(800, 40 * std::max(list.sizeHintForRow(0), 16) + list.header()->sizeHint().height() + 4);
    // Delivers the pending show and resize events now, so that this layout work does not land in a
    // timed loop.
    QApplication::processEvents();
}

// Brings the list to a known state of exactly objectCount rows, whatever it held before. It is the
// timed work of BM_Fill and the setup of the others, which compare Count() with objectCount to see
// whether they need it.
void fill(CFilesListView& list)
{
    list.Reset(world->volume);
    for (FoundObject* object : world->objects) list.AddObject(object);
    list.Model().busy = false;
    list.Commit();
}

void BM_Fill(benchmark::State& state)
{
    for (auto _ : state) fill(*world->list);
    state.counters["rows"] = world->list->Model().Count();
}

void BM_FullSort(benchmark::State& state)
{
    const ListOrder order{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    auto& list = *world->list;
    // BM_AddingCommit leaves 1,000 extra rows behind, and a benchmark filter can mean that nothing
    // was filled yet; both show as a different count.
    if (list.Model().Count() != objectCount) fill(list);
    for (auto _ : state) {
        state.PauseTiming();
        // The opposite direction is committed first, outside the timing, so the timed Commit has
        // real reordering to do. For column c and direction 0 the rows are put into {c, 1}, then
        // the order is set to {c, 0} and only its Commit is measured. Without this, later
        // iterations would sort rows already in order.
        list.Model().SetOrder(order.direction ? ListOrder{order.column, 0} : ListOrder{order.column, 1});
        list.Commit();
        list.Model().SetOrder(order);
        state.ResumeTiming();
        list.Commit();
    }
}

void BM_FullSortPeerCompareOnly(benchmark::State& state)
{
    const ListOrder order{static_cast<int>(state.range(0)), 0};
    std::vector<FoundObject*> rows = world->objects;
    for (auto _ : state) {
        state.PauseTiming();
        // The shuffle undoes the previous iteration's sort. Its seed is the same as in
        // BM_SortObjectsOnly, so the first iteration of both sorts the same sequence.
        std::shuffle(rows.begin(), rows.end(), std::mt19937(1));
        state.ResumeTiming();
        // Less than zero, not less or equal: std::sort needs a strict ordering, in which equal
        // rows do not come before each other.
        std::sort(rows.begin(), rows.end(),
                  [&](const FoundObject* a, const FoundObject* b) { return CompareObjects(*a, *b, order) < 0; });
    }
}

// The model's sort alone, without the view's layout change.
void BM_SortObjectsOnly(benchmark::State& state)
{
    const ListOrder order{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    // A copy, so that shuffling and sorting leave world->objects in its generated order for the
    // other benchmarks.
    std::vector<FoundObject*> rows = world->objects;
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(rows.begin(), rows.end(), std::mt19937(1));
        state.ResumeTiming();
        SortObjects(rows, order);
    }
}

void BM_AddingCommit(benchmark::State& state)
{
    auto& list = *world->list;
    for (auto _ : state) {
        state.PauseTiming();
        // Refilled for each iteration, since the late rows would otherwise already be in the list.
        // The fill commits its rows first, so the timed Commit meets 1,000 new rows beside
        // objectCount settled ones.
        fill(list);
        for (FoundObject* object : world->late) list.AddObject(object);
        state.ResumeTiming();
        list.Commit();
    }
    state.counters["rows"] = list.Model().Count();
}

void BM_ResortEverythingSelected(benchmark::State& state)
{
    auto& list = *world->list;
    fill(list);
    showList(list);
    // Selected once before the loop, so the timed part is the header click and the commit that
    // follows, with the selection to be carried along.
    list.SelectAllRows();
    for (auto _ : state) {
        list.ClickHeader(0);
        list.Commit();
    }
    // QItemSelection is a list of ranges, so this counts ranges and not rows: one unbroken block
    // counts as 1.
    state.counters["selected"] = static_cast<double>(list.selectionModel()->selection().size());
    list.hide();
}

void BM_Screenful(benchmark::State& state)
{
    auto& list = *world->list;
    if (list.Model().Count() != objectCount) fill(list);
    auto& model = list.Model();
    std::mt19937 random(3);
    std::size_t characters = 0;
    for (auto _ : state) {
        // The largest top is objectCount - 41, which keeps all forty rows inside the list. With
        // 1,000 objects top is at most 959 and the last row read is 998.
        const int top = static_cast<int>(random() % static_cast<unsigned>(objectCount - 40));
        for (int row = top; row < top + 40; ++row)
            for (int column = 0; column < model.columnCount(); ++column) {
                const QModelIndex index = model.index(row, column);
                // Adding up the text lengths uses each cell's text, so the compiler cannot drop
                // the work of making it.
                characters += model.data(index, Qt::DisplayRole).toString().size();
                benchmark::DoNotOptimize(model.data(index, Qt::DecorationRole));
            }
    }
    benchmark::DoNotOptimize(characters);
}

void BM_WorstTypeAhead(benchmark::State& state)
{
    auto& list = *world->list;
    if (list.Model().Count() != objectCount) fill(list);
    // The generated names start with jpg_ or one of the fixed words and contain no "#", so the
    // search cannot end early on a match.
    for (auto _ : state) benchmark::DoNotOptimize(list.FindItem(QStringLiteral("#"), 1));
}

void BM_RenderedPageDown(benchmark::State& state)
{
    auto& list = *world->list;
    if (list.Model().Count() != objectCount) fill(list);
    showList(list);
    list.SelectItem(0);
    list.setFocus();
    for (auto _ : state) {
        QTest::keyClick(&list, Qt::Key_PageDown);
        // repaint draws before it returns, whereas update would only queue a paint that could be
        // merged with later ones and fall outside the measured step.
        list.viewport()->repaint();
    }
    state.counters["row"] = list.CurrentRow();
    list.hide();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    {
        using namespace benchoptions;
        Parser parser("[--objects N] [--benchmark_...]",
                      "The explorer's files list over many found objects: fill, sorts, commits, screenfuls, "
                      "type-ahead, page-downs.",
                      {Integer("--objects", "N", "generated found objects, at least 1000 (1000000)", objectCount)});
        // Arguments with this prefix are not rejected here but stay in args, for the benchmark
        // library to read further down.
        parser.PassThrough("--benchmark_");
        args = parser.Parse(argc, argv);
    }
    // The random screenfuls take a remainder by objectCount - 40, which has to be positive.
    if (objectCount < 1000) objectCount = 1000;
    // The last argument 0 keeps a platform already chosen in the environment. It must be set
    // before QApplication is built.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    makeWorld();

    benchmark::RegisterBenchmark("Fill", BM_Fill)->Unit(benchmark::kMillisecond)->Iterations(3);
    // Three columns in two directions give six sorts. The iteration count is fixed, so the library
    // does not repeat the costly untimed preparation to find one itself.
    for (const int column : {kColumnName, kColumnSize, kColumnDate})
        for (const int direction : {0, 1})
            benchmark::RegisterBenchmark("FullSort", BM_FullSort)->Args({column, direction})->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("SortObjectsOnly", BM_SortObjectsOnly)->Args({kColumnName, 0})->Args({kColumnName, 1})
        ->Args({kColumnSize, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("FullSortPeerCompareOnly", BM_FullSortPeerCompareOnly)
        ->Arg(kColumnName)->Arg(kColumnSize)->Unit(benchmark::kMillisecond)->Iterations(2);
    benchmark::RegisterBenchmark("AddingCommit1000", BM_AddingCommit)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("ResortEverythingSelected", BM_ResortEverythingSelected)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("Screenful40Rows", BM_Screenful)->Unit(benchmark::kMicrosecond)->Iterations(1000);
    benchmark::RegisterBenchmark("WorstTypeAhead", BM_WorstTypeAhead)->Unit(benchmark::kMillisecond)->Iterations(20);
    benchmark::RegisterBenchmark("RenderedPageDown", BM_RenderedPageDown)->Unit(benchmark::kMillisecond)->Iterations(100);

    int benchArgc = static_cast<int>(args.size());
    benchmark::Initialize(&benchArgc, args.data());
    // Initialize removes the flags it knows and lowers benchArgc; anything left besides the
    // program name ends the run with code 2.
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The benchmarks may have been filtered out or have left extra rows, so the list is filled
    // once more to give the bytes per row for exactly objectCount rows.
    fill(*world->list);
    const double rows = world->list->Model().Count();
    std::printf("objects %d; store %.1f MiB; list array %.1f bytes per row\n", objectCount, world->storeKiB / 1024.0,
                static_cast<double>(world->list->Model().RowBytes()) / rows);
    return 0;
}
