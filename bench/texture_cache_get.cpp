// A texture-cache hit against hashing the texture once, from one run: the hit's key comes from
// register fields and the CLUT row hashes, so it reads no texel whatever the texture's size.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstdio>
#include <memory>

#include "bench/recording_reporter.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/texture_cache.h"
#include "gpu_bridge/texture_switches.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace {

using ps2host::testing::BridgeFixture;

// A 256 x 256 PSMT8 texture at block 0x1000, its palette in the CLUT.
constexpr uint64_t kTex0 =
    0x1000 | uint64_t{4} << 14 | uint64_t{0x13} << 20 | uint64_t{8} << 26 | uint64_t{8} << 30;

BridgeFixture& Fixture() {
  static BridgeFixture* fixture = [] {
    auto* f = new BridgeFixture;
    f->renderer->record = false;
    for (uint32_t i = 0; i < 256; ++i) (*f->gs.clut)[i] = i * 0x01010101u;
    ps2host::TheTextureSwitches().hdOn = false;
    ps2host::TheTextureSwitches().packOn = false;
    return f;
  }();
  return *fixture;
}

ps2host::gs::ContextRegisters Context() {
  ps2host::gs::ContextRegisters context;
  context.tex0 = kTex0;
  return context;
}

void BM_CacheHit(benchmark::State& state) {
  BridgeFixture& f = Fixture();
  const ps2host::gs::ContextRegisters context = Context();
  f.bridge.textures.Get(f.bridge, context, 0, 256, 256, 1);  // the miss that fills it
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.bridge.textures.Get(f.bridge, context, 0, 256, 256, 1));
  }
}

void BM_Xxh3OfTheTexture(benchmark::State& state) {
  BridgeFixture& f = Fixture();
  const ps2host::TextureCache::Entry& entry =
      f.bridge.textures.entries.begin()->second;  // made by the hit's run
  const uint8_t* bytes = f.gs.localMemory.get() + size_t{entry.firstBlock} * 256;
  const size_t size = size_t{entry.endBlock - entry.firstBlock} * 256;
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(bytes, size));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_CacheHit);
BENCHMARK(BM_Xxh3OfTheTexture);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double hit = reporter.TimePerIteration("BM_CacheHit");
  const double hash = reporter.TimePerIteration("BM_Xxh3OfTheTexture");
  if (hit > 0 && hash > 0) {
    std::printf("a cache hit against one XXH3 of the texture's bytes: ratio %.4f\n", hit / hash);
  }
  BridgeFixture& f = Fixture();
  // Every hit after the first miss: no decode, no content hash, no read-back, no upload.
  std::printf("texels read by hits: %llu decodes, %llu found unchanged, %llu blocks to the CPU\n",
              static_cast<unsigned long long>(f.bridge.decodes - 1),
              static_cast<unsigned long long>(f.bridge.unchanged),
              static_cast<unsigned long long>(f.bridge.blocksToCpu));
  return 0;
}
