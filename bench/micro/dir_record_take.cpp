// Taking one stat record off the front of a directory read's data, checked, and reading its fields
// where they lie, as a listing does for every entry it keeps and shows.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "bench/micro/fixtures.hpp"
#include "ninep/dir.hpp"

namespace {

void BM_TakeDirRecord(benchmark::State& state) {
  std::vector<uint8_t> record;
  ninep::appendDirEntry(bench::sampleEntry(), record);
  for (auto _ : state) {
    std::span<const uint8_t> data = record;
    auto taken = ninep::DirRecord::take(data);
    benchmark::DoNotOptimize(taken);
    ninep::DirView view = taken->view();
    benchmark::DoNotOptimize(view);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TakeDirRecord);

}  // namespace
