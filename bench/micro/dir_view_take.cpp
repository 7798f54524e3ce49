// Taking one stat record off the front of a directory read's data as a borrowed view, as a listing
// does for every entry it checks and shows.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "bench/micro/fixtures.hpp"
#include "ninep/dir.hpp"

namespace {

void BM_TakeDirView(benchmark::State& state) {
  std::vector<uint8_t> record;
  ninep::appendDirEntry(bench::sampleEntry(), record);
  for (auto _ : state) {
    std::span<const uint8_t> data = record;
    ninep::DirView view;
    auto taken = ninep::takeDirView(data, view);
    benchmark::DoNotOptimize(taken);
    benchmark::DoNotOptimize(view);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TakeDirView);

}  // namespace
