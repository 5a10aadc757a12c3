// Dropping repeated image transfers from an in-between recording of 600 uploads (texture slots
// refilled with the same data, half of them twice, a tenth with new data) between sprites,
// against copying the recording, which every drop is preceded by in the bridge's step.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/recording_reporter.h"
#include "gs/gs_recording.h"
#include "gs/repeated_transfers.h"

namespace {

using ps2host::GsRecord;
using ps2host::GsRecording;

void Quadword(std::vector<uint32_t>& words, uint64_t low, uint64_t high) {
  words.insert(words.end(), {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                             static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32)});
}

GsRecording MakeRecording() {
  GsRecording recording;
  std::vector<uint32_t>& words = recording.path3Words;
  const auto record = [&](uint32_t from) {
    GsRecord entry;
    entry.kind = 'W';
    entry.path = 3;
    entry.offset = from;
    entry.count = static_cast<uint32_t>(words.size()) - from;
    recording.records.push_back(entry);
  };
  // The frame buffer, 640 x 448 at block 0, below the texture slots.
  Quadword(words, 2 | (uint64_t{1} << 60), 0xE);
  Quadword(words, uint64_t{10} << 16, 0x4C);
  Quadword(words, 639 | (uint64_t{447} << 48), 0x40);
  record(0);
  for (uint32_t upload = 0; upload < 600; ++upload) {
    const uint32_t from = static_cast<uint32_t>(words.size());
    // 400 slots of 16 x 16 texels, a block each; slots 0 to 199 written twice.
    const uint32_t slot = upload % 400;
    Quadword(words, 4 | (uint64_t{1} << 60), 0xE);
    Quadword(words, (uint64_t{0x2000 + slot * 4} << 32) | (uint64_t{1} << 48), 0x50);
    Quadword(words, 0, 0x51);
    Quadword(words, 16 | (uint64_t{16} << 32), 0x52);
    Quadword(words, 0, 0x53);
    Quadword(words, 64 | (uint64_t{2} << 58), 0);
    const uint32_t seed = upload % 60 == 59 ? upload : slot;
    for (uint32_t i = 0; i < 256; ++i) words.push_back(seed * 2654435761u + i);
    // A sprite drawn with it.
    Quadword(
        words,
        2 | (uint64_t{1} << 15) | (uint64_t{1} << 46) | (uint64_t{6} << 47) | (uint64_t{2} << 60),
        0x51);
    for (uint32_t v = 0; v < 2; ++v) {
      Quadword(words, 0x80808080, 0);
      Quadword(words, ((upload % 40) * 256 + v * 256) | (uint64_t{(upload / 40) * 256} << 32), 1);
    }
    record(from);
  }
  return recording;
}

void BM_DropRepeatedImageTransfers(benchmark::State& state) {
  const GsRecording recording = MakeRecording();
  uint32_t removed = 0;
  for (auto _ : state) {
    GsRecording copy = recording;
    removed = ps2host::DropRepeatedImageTransfers(copy);
    benchmark::DoNotOptimize(copy.path3Words.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["removed"] = removed;
}

void BM_CopyRecording(benchmark::State& state) {
  const GsRecording recording = MakeRecording();
  for (auto _ : state) {
    GsRecording copy = recording;
    benchmark::DoNotOptimize(copy.path3Words.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_DropRepeatedImageTransfers)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyRecording)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Prints the time of a copy and a drop as a multiple of the copy's alone.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double drop = reporter.Counter("BM_DropRepeatedImageTransfers", "items_per_second");
  const double copy = reporter.Counter("BM_CopyRecording", "items_per_second");
  if (drop > 0 && copy > 0) {
    std::printf(
        "copying and dropping repeated transfers from 600 uploads against copying alone: ratio "
        "%.2f\n",
        copy / drop);
  }
  return 0;
}
