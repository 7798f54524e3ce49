// The column formatter on its own: one long-format line's six tab-separated cells, written and
// flushed, the way each entry of a long listing goes through it.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/columns.hpp"

namespace {

void BM_ColumnFormatter(benchmark::State& state) {
  const std::string text = "-rw-r--r--\tbench\tbench\t123456\tMar  5 14:03\tf0042424\n";
  commands::ColumnFormatter formatter;
  std::string out;
  for (auto _ : state) {
    out.clear();
    formatter.write(text);
    formatter.flush(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ColumnFormatter);

}  // namespace
