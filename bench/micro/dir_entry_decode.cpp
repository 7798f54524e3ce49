// Decoding one stat record, as stat does for the one entry it shows.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/micro/fixtures.hpp"
#include "ninep/dir.hpp"

namespace {

void BM_DecodeDirEntry(benchmark::State& state) {
  std::vector<uint8_t> record;
  ninep::appendDirEntry(bench::sampleEntry(), record);
  for (auto _ : state) {
    auto entry = ninep::decodeDirEntry(record);
    benchmark::DoNotOptimize(entry);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DecodeDirEntry);

}  // namespace
