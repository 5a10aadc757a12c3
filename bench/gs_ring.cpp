// The GS ring: a long PACKED stream posted through the EE ring to the "GS" thread against the same
// stream applied on the posting thread (the direct path), as words a second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/recording_reporter.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFF;
constexpr uint32_t kPacketWords = 4096;  // one DMA transfer's worth

// PACKED sprites (RGBAQ, XYZ2, XYZ2 a loop), cut into packets of 4096 words.
std::vector<uint32_t> PackedStream(uint32_t packets) {
  std::vector<uint32_t> words;
  const uint32_t loops = (kPacketWords - 4) / 12;
  for (uint32_t p = 0; p < packets; ++p) {
    const uint64_t tag = uint64_t{loops} | uint64_t{1} << 15 | uint64_t{1} << 46 |
                         uint64_t{6} << 47 | uint64_t{3} << 60;
    const uint32_t head[4] = {static_cast<uint32_t>(tag), static_cast<uint32_t>(tag >> 32), 0x551,
                              0};
    words.insert(words.end(), head, head + 4);
    for (uint32_t i = 0; i < loops; ++i) {
      const uint32_t x = (i * 37) % 600 * 16, y = (i * 53) % 400 * 16;
      const uint32_t loop[12] = {i & 0xFF, 0x80, 0x40, 0x80, x, y, 0, 0, x + 320, y + 320, 0, 0};
      words.insert(words.end(), loop, loop + 12);
    }
    words.resize((p + 1) * kPacketWords, 0);
  }
  return words;
}

void PostStream(const std::vector<uint32_t>& stream) {
  for (size_t at = 0; at < stream.size(); at += kPacketWords) {
    ps2host::GsPostGif(2, stream.data() + at, kPacketWords, kNoSource);
  }
}

// The model decodes only: drawing would cost the same on both roads and hide the ring's share.
void DecodeOnly() {
  ps2host::gs::Gs& gs = ps2host::gs::GetGs();
  gs.softwareDrawing = false;
  gs.drawHook = nullptr;
}

void BM_DirectPath(benchmark::State& state) {
  DecodeOnly();
  ps2host::GsThread::Stop();
  const std::vector<uint32_t> stream = PackedStream(256);
  for (auto _ : state) PostStream(stream);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_GsRing(benchmark::State& state) {
  DecodeOnly();
  ps2host::StartGsThread();
  const std::vector<uint32_t> stream = PackedStream(256);
  for (auto _ : state) {
    PostStream(stream);
    ps2host::GsThread::DrainAll();
  }
  ps2host::GsThread::Stop();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_DirectPath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GsRing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double ring = reporter.Counter("BM_GsRing", "items_per_second");
  const double direct = reporter.Counter("BM_DirectPath", "items_per_second");
  if (ring > 0 && direct > 0) {
    std::printf("a long PACKED stream through the GS ring against the direct path: ratio %.2f\n",
                ring / direct);
  }
  return 0;
}
