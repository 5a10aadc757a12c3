// A replay pass of a GSRP1 stream with split decoding ("GS decode" and "GS") against the same
// pass without it, as the replay tool runs them: frames of PACKED sprites drawn by the software
// GS, with the GS sync at each frame's end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/recording_reporter.h"
#include "gs/gif_appliers.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "gs/replay_stream.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFF;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutGif(std::vector<uint8_t>& out, int path, const std::vector<uint32_t>& words) {
  out.push_back('W');
  out.push_back(static_cast<uint8_t>(path));
  PutU32(out, static_cast<uint32_t>(4 * words.size()));
  for (const uint32_t word : words) PutU32(out, word);
}

void Quadword(std::vector<uint32_t>& words, uint64_t low, uint64_t high) {
  words.insert(words.end(), {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                             static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32)});
}

// A 640 x 448 frame at block 0 and 8 frames of 2000 small sprites each.
std::vector<uint8_t> Stream() {
  std::vector<uint8_t> out = {'G', 'S', 'R', 'P', '1'};
  out.resize(ps2host::gs::kReplayHeadBytes, 0);
  std::vector<uint32_t> setUp;
  Quadword(setUp, 3 | uint64_t{1} << 15 | uint64_t{1} << 60, 0xE);
  Quadword(setUp, uint64_t{10} << 16, 0x4C);                         // FRAME_1: width 640
  Quadword(setUp, uint64_t{639} << 16 | uint64_t{447} << 48, 0x40);  // SCISSOR_1
  Quadword(setUp, 0x30000, 0x47);                                    // TEST_1: Z always
  PutGif(out, 2, setUp);
  constexpr uint32_t kSprites = 2000;
  for (uint32_t frame = 0; frame < 8; ++frame) {
    std::vector<uint32_t> words;
    Quadword(
        words,
        kSprites | uint64_t{1} << 15 | uint64_t{1} << 46 | uint64_t{6} << 47 | uint64_t{3} << 60,
        0x551);
    for (uint32_t i = 0; i < kSprites; ++i) {
      const uint32_t x = (i * 37 + frame * 5) % 600 * 16, y = (i * 53) % 420 * 16;
      Quadword(words, (i & 0xFF) | uint64_t{0x80} << 32, 0x40 | uint64_t{0x80} << 32);
      Quadword(words, x | uint64_t{y} << 32, 0);
      Quadword(words, (x + 256) | uint64_t{y + 256} << 32, 0);
    }
    PutGif(out, 2, words);
    out.push_back('V');
  }
  return out;
}

// One pass over the records, posting in split mode and applying directly otherwise.
void Pass(const std::vector<uint8_t>& file, bool split) {
  ps2host::gs::Gs& gs = ps2host::gs::GetGs();
  ps2host::gs::ReplayStream stream(file.data(), file.size());
  ps2host::gs::ReplayRecord record;
  while (stream.Next(record) == ps2host::gs::ReplayStream::Read::kRecord) {
    const auto count = static_cast<uint32_t>(record.words.size());
    if (record.kind == 'W') {
      if (split) {
        ps2host::GsPostGif(record.path, record.words.data(), count, kNoSource);
      } else {
        ps2host::ApplyGifRun(gs, record.path, record.words.data(), count, kNoSource);
      }
    } else if (record.kind == 'V') {
      ps2host::GsThread::DrainAll();
      gs.FinishJobs();
    }
  }
}

void BM_ReplayDirect(benchmark::State& state) {
  const std::vector<uint8_t> file = Stream();
  for (auto _ : state) Pass(file, false);
}

void BM_ReplaySplit(benchmark::State& state) {
  const std::vector<uint8_t> file = Stream();
  ps2host::StartGsThread();
  for (auto _ : state) Pass(file, true);
  ps2host::GsThread::Stop();
}

BENCHMARK(BM_ReplayDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaySplit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Split mode is chosen once per process, before the GS threads start.
  ps2host::platform::SetEnvironment("PS2HOST_GS_SPLIT", "1");
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double split = reporter.TimePerIteration("BM_ReplaySplit");
  const double direct = reporter.TimePerIteration("BM_ReplayDirect");
  if (split > 0 && direct > 0) {
    std::printf("a replay pass with split GS decoding against one without: time ratio %.2f\n",
                split / direct);
  }
  return 0;
}
