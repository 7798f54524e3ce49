// Encoding a Twrite of one 32768-byte block of standard input into a reused buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "ninep/fcall.hpp"

namespace {

void BM_TwriteEncode(benchmark::State& state) {
  std::vector<uint8_t> data(32768, 0x5a);
  ninep::Fcall t;
  t.type = ninep::Twrite;
  t.tag = 1;
  t.fid = 2;
  t.offset = 1 << 20;
  t.data = data;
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
