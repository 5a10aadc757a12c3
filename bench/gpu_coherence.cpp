// GS memory coherence costs against their references, from one run: Flush after a 640 x 448
// PSMCT16 partial transfer over GPU-owned blocks against the GS model storing the same pixels, and
// InvalidateBlocks over the 4 MB with 2000 cached textures against one linear scan of them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/texture_cache.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace {

using ps2host::testing::BridgeFixture;

// Times two pairs of loops over GS memory bookkeeping and prints a ratio for each pair. The flush,
// the pixel stores and the invalidation share one bridge fixture that lives for the whole process,
// and the invalidation and its reference scan share one static list of texture entries. State
// therefore carries over between benchmarks, and the loops set again what they depend on, such as
// the pending blocks and the valid marks. A buffer width of 10 means 10 * 64 = 640 pixels, the
// full width of the transfer.
constexpr uint32_t kWidth = 640, kHeight = 448, kBase = 0x800, kBufferWidth = 10;

BridgeFixture& Fixture() {
  static BridgeFixture* fixture = [] {
    auto* f = new BridgeFixture;
    // Recording is switched off so that the test renderer does not keep a log that would grow with
    // the iterations and enter the timings.
    f->renderer->record = false;
    return f;
  }();
  return *fixture;
}

// The blocks the transfer touches, every one GPU-owned and written in part.
std::vector<uint32_t> TransferBlocks() {
  std::vector<uint32_t> blocks;
  // A PSMCT16 block covers 16 x 8 pixels, so these steps visit each block once: 40 across times 56
  // down gives 2240 blocks. At 256 bytes a block that is 573440 bytes, the same as 640 * 448 * 2.
  for (uint32_t y = 0; y < kHeight; y += 8) {
    for (uint32_t x = 0; x < kWidth; x += 16) {
      uint32_t nibble = 0;
      // The shift by 8 turns a byte address into a block number, since a block is 256 bytes.
      blocks.push_back(ps2host::gs::PixelAddress(kBase, kBufferWidth, x, y, 0x02, nibble) >> 8);
    }
  }
  return blocks;
}

void BM_FlushPartialTransfer(benchmark::State& state) {
  BridgeFixture& f = Fixture();
  const std::vector<uint32_t> blocks = TransferBlocks();
  f.bridge.patchDbp = kBase;
  f.bridge.patchDbw = kBufferWidth;
  f.bridge.patchDpsm = 0x02;
  f.bridge.patchDsax = 0;
  f.bridge.patchDsay = 0;
  f.bridge.patchRrw = kWidth;
  f.bridge.patchRrh = kHeight;
  for (auto _ : state) {
    // The list is assigned anew for each Flush, so the timed loop also includes copying 2240 block
    // numbers.
    f.bridge.pendingBlocks = blocks;
    f.bridge.Flush();
  }
  // Both totals belong to the shared fixture and keep adding up when the library calls this
  // function again with another iteration count; their quotient is the mean per flush.
  state.counters["words"] = static_cast<double>(f.bridge.patchedWords) / f.bridge.patchFlushes;
}

void BM_GsStoresThePixels(benchmark::State& state) {
  BridgeFixture& f = Fixture();
  // One pixel per 32-bit element, in 16-bit format: 0x7C1F is full red and full blue with green
  // and alpha at zero.
  std::vector<uint32_t> row(kWidth, 0x7C1F);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      ps2host::gs::WritePixelRow(f.gs, kBase, kBufferWidth, 0, y, 0x02, row.data(), kWidth);
    }
    benchmark::ClobberMemory();
  }
}

// 2000 textures of 64 x 64 PSMCT32 spread over the memory.
std::vector<ps2host::TextureCache::Entry>& Textures() {
  static std::vector<ps2host::TextureCache::Entry> entries = [] {
    std::vector<ps2host::TextureCache::Entry> made(2000);
    for (uint32_t i = 0; i < made.size(); ++i) {
      // Starts are 8 blocks apart and a texture is 64 blocks long (64 * 64 * 4 / 256), so
      // neighbours overlap and a block away from the ends lies in 8 textures. The last entry spans
      // 15992 to 16056, inside the 16384 blocks of memory.
      made[i].firstBlock = (i * 8) % 0x3F00;
      made[i].endBlock = made[i].firstBlock + 64;
    }
    return made;
  }();
  return entries;
}

void BM_InvalidateBlocks(benchmark::State& state) {
  BridgeFixture& f = Fixture();
  std::vector<ps2host::TextureCache::Entry>& entries = Textures();
  for (auto _ : state) {
    // Marking and registering the entries again is setup for the next invalidation, so it is kept
    // out of the measured time.
    state.PauseTiming();
    for (auto& e : entries) {
      e.valid = 1;
      f.bridge.textures.Register(e);
    }
    state.ResumeTiming();
    // The range is in blocks: 0x4000 * 256 bytes is the whole 4 MB.
    f.bridge.textures.InvalidateBlocks(0, 0x4000);
  }
}

void BM_LinearScan(benchmark::State& state) {
  std::vector<ps2host::TextureCache::Entry>& entries = Textures();
  for (auto _ : state) {
    for (auto& e : entries) {
      // Half-open overlap test against blocks 0 to 0x4000. It does not read valid, so later passes
      // do the same work as the first even though the marks are already cleared.
      if (e.firstBlock < 0x4000 && e.endBlock > 0) e.valid = 0;
    }
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_FlushPartialTransfer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GsStoresThePixels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvalidateBlocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinearScan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio(
      "BM_FlushPartialTransfer", "BM_GsStoresThePixels",
      "Flush of a 640x448 PSMCT16 partial transfer against the GS model storing its pixels");
  reporter.PrintRatio(
      "BM_InvalidateBlocks", "BM_LinearScan",
      "InvalidateBlocks over 4 MB with 2000 textures against one linear scan of them");
  return 0;
}
