// Encoding a Twrite of one 32768-byte block of standard input into a reused buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/micro/fixtures.hpp"
#include "ninep/fcall.hpp"

namespace {

void BM_TwriteEncode(benchmark::State& state) {
  std::vector<uint8_t> data(32768, 0x5a);
  const ninep::Fcall t = bench::sampleTwrite(data);
  std::vector<uint8_t> message;
  for (auto _ : state) {
    auto encoded = ninep::encode(t, message);
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(message.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(BM_TwriteEncode);

}  // namespace
