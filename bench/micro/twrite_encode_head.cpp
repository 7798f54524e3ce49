// Encoding the front of a Twrite of one 32768-byte block, its data left where they lie: what the
// client sends in front of the block, in the same write.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/micro/fixtures.hpp"
#include "ninep/fcall.hpp"

namespace {

void BM_TwriteEncodeHead(benchmark::State& state) {
  std::vector<uint8_t> data(32768, 0x5a);
  const ninep::Fcall t = bench::sampleTwrite(data);
  for (auto _ : state) {
    auto head = ninep::encodeTwriteHead(t.tag, t.fid, t.offset, t.data);
    benchmark::DoNotOptimize(head);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TwriteEncodeHead);

}  // namespace
