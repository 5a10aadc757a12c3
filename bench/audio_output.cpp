// The sound output's costs against their references, measured in one run: the consumer's Pull per
// frame against the real-time budget of one frame and against copying the frames, SubmitAudio
// against a memcpy of its block, and the music test mix against libmpg123 decoding the same file
// alone. Reads the track that the build makes under <build>/fixtures/sound.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "platform/process.h"
#include "sound/audio_output.h"
#include "sound/mp3_decoder.h"
#include "sound/music_player.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kBlock = 480;  // one 10 ms device buffer or game block
constexpr double kFrameBudgetNs = 1e9 / 48000;

std::string Track() {
  // <build>/bench/bench_audio_output
  const fs::path build = fs::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
  return (build / "fixtures/sound/stereo48.mp3").string();
}

std::vector<uint8_t> ReadTrack() {
  std::ifstream in(Track(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The consumer on a ring held near a large target fill, as a steady game keeps it: the read
// position is wound back instead of producing, so only Pull is timed.
void BM_Pull(benchmark::State& state) {
  auto output = std::make_unique<ps2host::AudioOutput>();
  output->target.store(12000);
  std::vector<int16_t> source(2 * 32764);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int16_t>(i * 2654435761u);
  output->Produce(source.data(), 32764, 1, 0);
  const uint64_t written = output->written.load();
  output->readPos.store(written - 13500);
  std::vector<float> frames(2 * kBlock);
  for (auto _ : state) {
    output->Pull(frames.data(), kBlock);
    benchmark::DoNotOptimize(frames.data());
    if (written - output->readPos.load() < 11000) output->readPos.store(written - 13500);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_CopyFrames(benchmark::State& state) {
  std::vector<float> ring(2 * 32768, 0.25f);
  std::vector<float> frames(2 * kBlock);
  size_t at = 0;
  for (auto _ : state) {
    std::memcpy(frames.data(), ring.data() + 2 * at, sizeof(float) * 2 * kBlock);
    benchmark::DoNotOptimize(frames.data());
    benchmark::ClobberMemory();
    at = (at + kBlock) % (32768 - kBlock);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// The whole producer path with a running output and no consumer thread: the ring is emptied by
// hand after each block.
void BM_SubmitAudio(benchmark::State& state) {
  ps2host::AudioOutput& output = ps2host::AudioOutput::Instance();
  output.running.store(true);
  std::vector<int16_t> block(2 * kBlock);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i * 40503u);
  for (auto _ : state) {
    ps2host::SubmitAudio(block.data(), kBlock);
    output.readPos.store(output.written.load());
  }
  output.running.store(false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void BM_CopyBlock(benchmark::State& state) {
  std::vector<int16_t> block(2 * kBlock, 7);
  std::vector<int16_t> copy(2 * kBlock);
  for (auto _ : state) {
    std::memcpy(copy.data(), block.data(), block.size() * sizeof(int16_t));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// The whole track mixed into silence, from the open to its end.
void BM_MusicMix(benchmark::State& state) {
  const std::vector<uint8_t> bytes = ReadTrack();
  std::vector<int16_t> frames(2 * kBlock);
  int64_t mixed = 0;
  for (auto _ : state) {
    ps2host::MusicPlayer player;
    if (!player.OpenBytes(bytes, 0, false, Track())) {
      state.SkipWithError("no track");
      return;
    }
    while (player.IsPlaying()) {
      std::fill(frames.begin(), frames.end(), 0);
      player.MixInto(frames.data(), kBlock);
      mixed += kBlock;
    }
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed(mixed);
}

// libmpg123 decoding the same track, frame by frame, and nothing else.
void BM_DecodeAlone(benchmark::State& state) {
  const std::vector<uint8_t> bytes = ReadTrack();
  int64_t decoded = 0;
  for (auto _ : state) {
    ps2host::Mp3Decoder decoder(bytes, ps2host::Id3v2End(bytes));
    ps2host::Mp3Decoder::Frame frame;
    while (decoder.DecodeFrame(&frame)) decoded += frame.samples.size() / 2;
    benchmark::DoNotOptimize(frame.samples.data());
  }
  state.SetItemsProcessed(decoded);
}

BENCHMARK(BM_Pull);
BENCHMARK(BM_CopyFrames);
BENCHMARK(BM_SubmitAudio);
BENCHMARK(BM_CopyBlock);
BENCHMARK(BM_MusicMix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // Nanoseconds per frame from the items-per-second counters.
  const auto perFrame = [&](const char* name) {
    const double rate = reporter.Counter(name, "items_per_second");
    return rate > 0 ? 1e9 / rate : 0;
  };
  const double pull = perFrame("BM_Pull");
  const double copy = perFrame("BM_CopyFrames");
  if (pull > 0 && copy > 0) {
    std::printf(
        "Pull: %.2f ns per frame; %.5f of the real-time budget of one frame (%.1f us); %.1f "
        "times copying the frames\n",
        pull, pull / kFrameBudgetNs, kFrameBudgetNs / 1000, pull / copy);
  }
  const double submit = perFrame("BM_SubmitAudio");
  const double block = perFrame("BM_CopyBlock");
  if (submit > 0 && block > 0) {
    std::printf("SubmitAudio: %.2f ns per frame; %.1f times a memcpy of the block\n", submit,
                submit / block);
  }
  const double mix = perFrame("BM_MusicMix");
  const double decode = perFrame("BM_DecodeAlone");
  if (mix > 0 && decode > 0) {
    std::printf(
        "music mix: %.2f ns per output frame; %.2f times libmpg123 decoding the same file alone "
        "(%.2f ns per source frame)\n",
        mix, mix / decode, decode);
  }
  return 0;
}
