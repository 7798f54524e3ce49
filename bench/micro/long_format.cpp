// Formatting the long-format line of one entry, without writing it out.
#include "commands/long_format.hpp"

#include <benchmark/benchmark.h>

#include "bench/micro/fixtures.hpp"

namespace {

void BM_LongFormat(benchmark::State& state) {
  const ninep::DirEntry d = bench::sampleEntry();
  const ninep::DirView view = ninep::viewOf(d);
  commands::LongFormat format;
  for (auto _ : state) {
    std::string_view line = format.format(view);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LongFormat);

}  // namespace
