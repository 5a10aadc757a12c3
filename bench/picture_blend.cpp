// The in-between picture: blending two recorded frames of about 10,000 vertices against copying
// the current frame's recording, which is the first step of every blend.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/recording_reporter.h"
#include "gs/gs_recording.h"
#include "gs/picture_blend.h"

namespace {

using ps2host::GsRecord;
using ps2host::GsRecording;

// A frame of 400 Gouraud strips of 25 vertices (colour, position), each strip turned a little
// further in the second frame, and an A+D packet between every ten strips.
GsRecording MakeFrame(double turn) {
  GsRecording recording;
  std::vector<uint32_t>& words = recording.path2Words;
  for (uint32_t strip = 0; strip < 400; ++strip) {
    if (strip % 10 == 0) {
      const uint64_t tag = 1 | (uint64_t{1} << 60);
      words.insert(words.end(), {static_cast<uint32_t>(tag), static_cast<uint32_t>(tag >> 32), 0xE,
                                 0, strip, 0, 0x42, 0});
    }
    const uint64_t tag = 25 | (uint64_t{1} << 46) | (uint64_t{4 | 8} << 47) | (uint64_t{2} << 60);
    words.insert(words.end(),
                 {static_cast<uint32_t>(tag), static_cast<uint32_t>(tag >> 32), 0x51, 0});
    const double cx = 100 + (strip % 20) * 25, cy = 60 + (strip / 20) * 18;
    for (uint32_t v = 0; v < 25; ++v) {
      const double angle = turn + v * 0.25;
      const double radius = 8 + v;
      const uint32_t x = static_cast<uint32_t>(std::lround((cx + radius * std::cos(angle)) * 16));
      const uint32_t y = static_cast<uint32_t>(std::lround((cy + radius * std::sin(angle)) * 16));
      words.insert(words.end(), {v * 10, 255 - v * 10, strip & 255, 0x80, x, y, 1000 + v, 0});
    }
  }
  GsRecord record;
  record.kind = 'W';
  record.path = 2;
  record.count = static_cast<uint32_t>(words.size());
  recording.records.push_back(record);
  return recording;
}

void BM_BlendPictures(benchmark::State& state) {
  const GsRecording previous = MakeFrame(0);
  const GsRecording current = MakeFrame(0.05);
  ps2host::BlendStats stats;
  for (auto _ : state) {
    GsRecording out;
    ps2host::BlendPictures(stats, previous, current, 0.5f, out,
                           ps2host::BlendWindow::FromOffset(0));
    benchmark::DoNotOptimize(out.path2Words.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["vertices"] = stats.vertices;
  state.counters["blended"] = stats.blended;
}

void BM_CopyRecording(benchmark::State& state) {
  const GsRecording current = MakeFrame(0.05);
  for (auto _ : state) {
    GsRecording out;
    out = current;
    benchmark::DoNotOptimize(out.path2Words.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_BlendPictures)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyRecording)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Prints the blend's time as a multiple of the copy's.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double blend = reporter.Counter("BM_BlendPictures", "items_per_second");
  const double copy = reporter.Counter("BM_CopyRecording", "items_per_second");
  if (blend > 0 && copy > 0) {
    std::printf("blending 10,000 vertices against copying the recording: ratio %.2f\n",
                blend / copy);
  }
  return 0;
}
