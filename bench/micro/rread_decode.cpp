// Decoding an Rread that carries a full 32768-byte chunk of a file.
#include <benchmark/benchmark.h>

#include <vector>

#include "ninep/fcall.hpp"

namespace {

void BM_RreadDecode(benchmark::State& state) {
  std::vector<uint8_t> data(32768, 0x5a);
  ninep::Fcall r;
  r.type = ninep::Rread;
  r.tag = 1;
  r.data = data;
  std::vector<uint8_t> message;
  if (!ninep::encode(r, message)) state.SkipWithError("encode failed");
  for (auto _ : state) {
    auto decoded = ninep::decode(message);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(BM_RreadDecode);

}  // namespace
