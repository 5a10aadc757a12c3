// The host mixer against the SPU2 model and against real time, measured in one run: the same
// routing-layer writes (48 sounding voices on looping samples, sweeping, reverb on both cores)
// played by each, frames a second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/recording_reporter.h"
#include "bench/spu2_passes.h"
#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/sd_route.h"
#include "sound/sound_state.h"

namespace {

namespace zq = ks2::sound::zq;

constexpr unsigned kFrames = 4800;  // 100 ms a pass
constexpr uint32_t kUpload = 0x40000;

void WriteBusyScript() {
  uint8_t* ram = ps2host::iop::TheVm().ram;
  for (uint32_t b = 0; b < 64; ++b) {
    uint8_t* block = ram + kUpload + 16 * b;
    block[0] = static_cast<uint8_t>(0x20 | (b % 10));
    block[1] = b < 8 ? 4 : (b == 63 ? 3 : 0);  // every start block passes the loop start
    for (int i = 2; i < 16; ++i) block[i] = static_cast<uint8_t>(b * 37 + i * 11);
  }
  zq::InitVoices();
  zq::VoiceTrans(0, 0, kUpload, 0x10000, 64 * 16);
  for (unsigned core = 0; core < 2; ++core) {
    zq::SetEffectAttr(core, 0x104, 0x3000, 0x3000, 0, 0);
    zq::EnableEffect(core, true);
    for (unsigned v = 0; v < 24; ++v) {
      zq::SetVoiceAddress(core, v, 0x10000 + 16 * (v % 8));
      zq::SetVoicePitch(core, v, static_cast<uint16_t>(0x800 + 0x90 * v));
      zq::SetVoiceEnvelope(core, v, 0x80FF, 0x1FC0);
      zq::SetVoiceVolume(core, v, 0x2000, 0x800C);  // the right side sweeps
      zq::SetVoiceMix(core, v, true, true, true, true);
      zq::KeyOn(core, v);
    }
  }
}

void BM_HostMixer48VoicesWithReverb(benchmark::State& state) {
  zq::SelectMixer(false);
  WriteBusyScript();
  ks2::sound::mixer::HostAudioMixer& mixer = ks2::sound::mixer::TheHostMixer();
  uint64_t until = 1000000;
  mixer.Advance(until);
  for (auto _ : state) {
    until += kFrames * 1000000 / 48000;
    mixer.Advance(until);
    benchmark::DoNotOptimize(mixer.out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  state.counters["active"] =
      __builtin_popcount(mixer.cores[0].active) + __builtin_popcount(mixer.cores[1].active);
}

// What the title plays most of the time: one voice, dry, no reverb, so that the mixer's cost per
// block of frames rather than per voice shows.
void BM_HostMixerOneDryVoice(benchmark::State& state) {
  zq::SelectMixer(false);
  WriteBusyScript();  // for the sample; every voice is then silenced but one
  for (unsigned core = 0; core < 2; ++core) {
    zq::EnableEffect(core, false);
    zq::KeyOff(core, 0xFFFFFF);
    for (unsigned v = 0; v < 24; ++v) zq::SetVoiceVolume(core, v, 0x2000, 0x2000);  // no sweeps
  }
  ks2::sound::mixer::HostAudioMixer& mixer = ks2::sound::mixer::TheHostMixer();
  // From the mixer's own time, which the passes before this one have moved on.
  uint64_t until = mixer.Now() + 1000000;
  mixer.Advance(until);  // the released voices end
  zq::SetVoiceMix(0, 0, true, true, false, false);
  zq::KeyOn(0, 0);
  mixer.Advance(until);
  for (auto _ : state) {
    until += kFrames * 1000000 / 48000;
    mixer.Advance(until);
    benchmark::DoNotOptimize(mixer.out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  state.counters["active"] =
      __builtin_popcount(mixer.cores[0].active) + __builtin_popcount(mixer.cores[1].active);
}

void BM_Spu2Model48VoicesWithReverb(benchmark::State& state) {
  zq::SelectMixer(true);
  WriteBusyScript();
  ps2host::iop::Spu2& model = ps2host::iop::TheSoundState().spu2;
  ps2host::bench::RunSpu2Passes(state, model, kFrames);
}

BENCHMARK(BM_HostMixer48VoicesWithReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu2Model48VoicesWithReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostMixerOneDryVoice)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double mixer = reporter.Counter("BM_HostMixer48VoicesWithReverb", "items_per_second");
  const double model = reporter.Counter("BM_Spu2Model48VoicesWithReverb", "items_per_second");
  if (mixer > 0 && model > 0) {
    std::printf(
        "host mixer, 48 voices with reverb: %.0f frames/s; %.2f times the SPU2 model on the same "
        "writes (%.0f frames/s); %.1f times real time (48000 frames/s)\n",
        mixer, mixer / model, model, mixer / 48000);
  }
  const double quiet = reporter.Counter("BM_HostMixerOneDryVoice", "items_per_second");
  if (quiet > 0) {
    std::printf("host mixer, one dry voice: %.0f frames/s; %.1f times real time (48000 frames/s)\n",
                quiet, quiet / 48000);
  }
  return 0;
}
