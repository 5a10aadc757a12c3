// The fast DMA chain walk (host pointers into RAM) against the reference walk (every tag and
// word through the EE bus) on one chain of 512 cnt and ref tags with TTE payloads, collected as
// the VIF1 worker's copy is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/recording_reporter.h"
#include "ee_devices/dma.h"
#include "guest/ee_bus.h"

namespace {

constexpr uint32_t kChainAt = 0x100000;
constexpr uint32_t kDataAt = 0x200000;
constexpr uint32_t kTags = 512;

// Writes the tags into guest RAM, even ones as cnt and odd ones as ref, with the last one turned
// into an end tag. The whole chain takes 40,960 bytes, so it stops well short of kDataAt.
void BuildChain() {
  uint8_t* ram = ps2host::EeBus::Instance().Ram();
  uint32_t at = kChainAt;
  for (uint32_t i = 0; i < kTags; ++i) {
    const bool ref = (i & 1) != 0;
    const uint32_t qwc = 8;
    // The low bits hold the quadword count and the tag id starts at bit 28: a cnt tag's first word
    // is 0x10000008, a ref's 0x30000008 and the end's 0x70000008. The last two words are the
    // payload that TTE sends along.
    const uint32_t tag[4] = {qwc | (i + 1 == kTags ? 7u
                                    : ref          ? 3u
                                                   : 1u)
                                       << 28,
                             ref ? kDataAt + 0x80 * i : 0, 0x11111111, 0x22222222};
    std::memcpy(ram + at, tag, 16);
    // A cnt tag's data follows it, so the next tag lies 16 + 8 * 16 = 144 bytes on. A ref's data
    // lies at kDataAt, so its successor comes right after the 16-byte tag.
    at += ref || i + 1 == kTags ? 16 : 16 + qwc * 16;
  }
}

void RunWalk(benchmark::State& state, bool fast) {
  BuildChain();
  ps2host::SetDmaFastForTesting(fast);
  std::vector<uint32_t> data;
  std::vector<ps2host::DmaRun> runs;
  // Reserved up front, and only cleared between passes, so that growing the vectors is not timed.
  // The chain's 4096 quadwords are 16,384 words, well within the reservation.
  data.reserve(65536);
  runs.reserve(1024);
  uint64_t quadwords = 0;
  for (auto _ : state) {
    data.clear();
    runs.clear();
    // A fresh state for each pass starts the walk at the first tag again.
    ps2host::DmaChannelState chain{0x144, 0, 0, kChainAt, 0, 0};
    quadwords += ps2host::CollectDmaChain(chain, data, runs, 65536, true).quadwords;
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["quadwords"] =
      benchmark::Counter(static_cast<double>(quadwords), benchmark::Counter::kIsRate);
  // The switch outlives this benchmark, so the fast walk is put back for whatever runs next.
  ps2host::SetDmaFastForTesting(true);
}

void BM_ChainFast(benchmark::State& state) { RunWalk(state, true); }
void BM_ChainReference(benchmark::State& state) { RunWalk(state, false); }

BENCHMARK(BM_ChainFast);
BENCHMARK(BM_ChainReference);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double fast = reporter.Counter("BM_ChainFast", "quadwords");
  const double reference = reporter.Counter("BM_ChainReference", "quadwords");
  if (fast > 0 && reference > 0) {
    std::printf(
        "DMA chain walk, fast vs PS2HOST_DMA_FAST=off: %.1f M quadwords/s against %.1f M "
        "quadwords/s; ratio %.2f\n",
        fast / 1e6, reference / 1e6, fast / reference);
  }
  return 0;
}
