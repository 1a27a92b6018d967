// A run over a million files adds every name to the files list and looks
// every one up in the index; both must stay flat per file as lists grow.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "backup/runner/storage/Storage.h"

namespace {

std::vector<std::string> makeNames(std::size_t count)
{
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        names.push_back("/home/user/documents/folder" + std::to_string(i % 997) + "/file" + std::to_string(i) + ".txt");
    return names;
}

void FilesListFileAdd(benchmark::State& state)
{
    const auto names = makeNames(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        TFilesList list;
        for (const auto& name : names) list.FileAdd(name);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FilesListFileAdd)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void IndexListFind(benchmark::State& state)
{
    const auto names = makeNames(static_cast<std::size_t>(state.range(0)));
    TIndexList index;
    for (const auto& name : names) index.Append(name, 45000.0);
    for (auto _ : state) {
        for (const auto& name : names) benchmark::DoNotOptimize(index.Find(name));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(IndexListFind)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
