// The native driver's synthesizer step against the driver's tick period, and the sequence
// players' event walk against a plain scan of the same track bytes, measured in one run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/recording_reporter.h"
#include "iop/vm.h"
#include "sound/sd_route.h"
#include "sound/zq_driver.h"
#include "sound/zq_synth.h"
#include "tests/sound/zq_bank_builder.h"

namespace {

namespace zq = ks2::sound::zq;

constexpr uint32_t kHeader = 0x10000;
constexpr uint32_t kSequence = 0x40000;
constexpr uint32_t kEvents = 200000;
constexpr double kTicksPerSecond = 1e9 / 4194671.0;  // 238.4

uint8_t* Ram(uint32_t address) { return ps2host::iop::TheVm().ram + address; }

// Three held notes on every port (48 voices), and a bank whose one sample takes any note.
void HoldFortyEight() {
  zq::SelectMixer(false);
  zq::InitVoices();
  zq::ResetSynth();
  const ks2::sound::testing::BankBuilder bank(ks2::sound::testing::SimpleBank());
  std::memcpy(Ram(kHeader), bank.bytes.data(), bank.bytes.size());
  for (unsigned port = 0; port < zq::kSynthPorts; ++port) {
    zq::RegisterBank(port, 0x1000, kHeader, 0);
    for (uint8_t channel = 0; channel < 3; ++channel) {
      const uint8_t start[] = {static_cast<uint8_t>(0xC0 | channel), 0,
                               static_cast<uint8_t>(0x90 | channel),
                               static_cast<uint8_t>(40 + port + channel), 100};
      zq::AppendPortQueue(port, start, sizeof start);
    }
  }
  zq::SynthStep();
}

// Full queues: controllers and bends on the sounding channels, every message touching voices.
void FillQueues(unsigned pass) {
  for (unsigned port = 0; port < zq::kSynthPorts; ++port) {
    while (zq::PortQueueFree(port) >= 3) {
      const uint8_t channel = static_cast<uint8_t>(zq::PortQueueFree(port) % 3);
      const uint8_t value = static_cast<uint8_t>((zq::PortQueueFree(port) + pass) & 0x7F);
      static constexpr uint8_t kControllers[] = {7, 10, 11};
      const uint8_t kind = static_cast<uint8_t>(zq::PortQueueFree(port) / 3 % 4);
      const uint8_t message[3] = {static_cast<uint8_t>((kind == 3 ? 0xE0 : 0xB0) | channel),
                                  kind == 3 ? value : kControllers[kind],
                                  kind == 3 ? static_cast<uint8_t>(64) : value};
      zq::AppendPortQueue(port, message, 3);
    }
  }
}

void BM_SynthStep48VoicesFullQueues(benchmark::State& state) {
  HoldFortyEight();
  unsigned pass = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FillQueues(pass++);
    state.ResumeTiming();
    zq::SynthStep();
  }
  unsigned active = 0;
  for (unsigned core = 0; core < 2; ++core) active += zq::ActiveList(core).size();
  state.counters["voices"] = active;
}

// A sequence file of one song: kEvents note messages a tick apart, mostly in running status,
// with a controller every 64th event, then the end of the track.
std::vector<uint8_t> TrackBytes() {
  std::vector<uint8_t> track;
  for (uint32_t i = 0; i < kEvents; ++i) {
    track.push_back(1);
    if (i % 64 == 0) {
      track.insert(track.end(), {0xB0, 11, static_cast<uint8_t>(i & 0x7F)});
      continue;
    }
    if (i % 64 == 1) track.push_back(0x90);
    track.insert(track.end(), {static_cast<uint8_t>(40 + i % 40), static_cast<uint8_t>(i & 1)});
  }
  track.insert(track.end(), {0, 0xFF, 0x2F, 0});
  return track;
}

void LoadSequence(const std::vector<uint8_t>& track) {
  std::vector<uint8_t> file(80, 0);
  std::memcpy(&file[0], "IECSsreV", 8);
  file[8] = 16;  // the Sequ chunk
  std::memcpy(&file[16], "IECSuqeS", 8);
  file[36] = 48;  // the Midi chunk
  std::memcpy(&file[48], "IECSidiM", 8);
  file[64] = 24;  // song 0's record at Midi + 24 = 72
  file[72] = 8;   // its track 8 bytes on, at 80
  file[76] = 0xE0;
  file[77] = 0x01;  // resolution 480
  file.insert(file.end(), track.begin(), track.end());
  std::memcpy(Ram(kSequence), file.data(), file.size());
}

void BM_SequencerEvents(benchmark::State& state) {
  const std::vector<uint8_t> track = TrackBytes();
  LoadSequence(track);
  zq::ResetSequencers();
  if (zq::RegisterSequence(0, kSequence) != 0 || zq::SelectSong(0, 0) != 0) {
    state.SkipWithError("the sequence does not register");
    return;
  }
  for (auto _ : state) {
    zq::SelectSong(0, 0);
    benchmark::DoNotOptimize(zq::SeekSequence(0, kEvents));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}

// The reference: the same bytes walked by delta time and status with running status and nothing
// else.
void BM_PlainTrackScan(benchmark::State& state) {
  const std::vector<uint8_t> track = TrackBytes();
  for (auto _ : state) {
    const uint8_t* p = track.data();
    const uint8_t* const end = p + track.size();
    uint32_t time = 0, events = 0;
    uint8_t running = 0;
    while (p < end) {
      uint32_t delta = 0;
      do delta = (delta << 7) | (*p & 0x7F);
      while ((*p++ & 0x80) != 0 && p < end);
      time += delta;
      if (p >= end) break;
      uint8_t status = *p;
      if (status >= 0x80) {
        ++p;
        running = status;
      } else {
        status = running;
      }
      if (status == 0xFF) break;
      const uint8_t kind = status >> 4;
      p += kind == 0xC || kind == 0xD ? 1 : 2;
      ++events;
    }
    benchmark::DoNotOptimize(time);
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEvents);
}

BENCHMARK(BM_SynthStep48VoicesFullQueues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SequencerEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTrackScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double stepUs = reporter.TimePerIteration("BM_SynthStep48VoicesFullQueues");
  if (stepUs > 0) {
    const double periodUs = 1e6 / kTicksPerSecond;
    std::printf(
        "synthesizer step, 48 sounding voices and 16 full queues: %.1f us, %.4f of the driver's "
        "tick period (%.1f us, %.1f ticks a second)\n",
        stepUs, stepUs / periodUs, periodUs, kTicksPerSecond);
  }
  const double sequencer = reporter.Counter("BM_SequencerEvents", "items_per_second");
  const double scan = reporter.Counter("BM_PlainTrackScan", "items_per_second");
  if (sequencer > 0 && scan > 0) {
    std::printf(
        "sequence player: %.0f events/s; %.2f times a plain scan of the same bytes (%.0f "
        "events/s)\n",
        sequencer, sequencer / scan, scan);
  }
  return 0;
}
