// The SPU2 model against real time and the sound state's idle pass against an empty call,
// measured in one run: 48 sounding voices with reverb on both cores, frames a second against the
// 48000 the output needs; SoundInterrupts with nothing due against calling an empty function.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/recording_reporter.h"
#include "bench/spu2_passes.h"
#include "guest/guest_clock.h"
#include "iop/vm.h"
#include "sound/sound_state.h"

namespace {

using ps2host::iop::Spu2;

// RunSpu2Passes turns this into a clock step of 4800 * 1000000 / 48000 = 100000, which divides
// without a remainder, so the passes do not drift from the frame count.
constexpr unsigned kFrames = 4800;  // 100 ms a pass

// Every voice of both cores keyed on to looping noise blocks, sweeping, with reverb on.
void SetUpBusyModel(Spu2& model) {
  // Writes 64 ADPCM blocks of 16 bytes, 0x400 bytes from 0x10000 on, which all 48 voices share.
  for (uint32_t b = 0; b < 64; ++b) {
    uint8_t* block = &model.ram[0x10000 + 16 * b];
    // The low four bits are the block's shift, running from 0 to 9, and the high four select
    // filter 2.
    block[0] = static_cast<uint8_t>(0x20 | (b % 10));
    // The first block carries the loop-start flag and the last one loop end with repeat, so a
    // voice goes round the 64 blocks and does not run out of data during the passes.
    block[1] = b == 0 ? 4 : (b == 63 ? 3 : 0);
    for (int i = 2; i < 16; ++i) block[i] = static_cast<uint8_t>(b * 37 + i * 11);
  }
  for (unsigned core = 0; core < 2; ++core) {
    model.SetEffectAttr(core, 0x104, 0x3000, 0x3000, 0, 0);
    model.cores[core].attr = 4;
    for (unsigned v = 0; v < 24; ++v) {
      // Packs parameter, voice and core into one number: parameter 2 of voice 5 on core 1 gives
      // 0x200 | 0x0A | 1 = 0x20B.
      const auto entry = [&](unsigned code) {
        return static_cast<uint16_t>((code << 8) | (v << 1) | core);
      };
      // Start addresses are spread over the first eight blocks (voice 9 starts at 0x10010), while
      // the loop address is the first block for every voice.
      model.cores[core].voices[v].ssa = 0x10000 + 16 * (v % 8);
      model.cores[core].voices[v].lsax = 0x10000;
      // Ranges from 0x800 for voice 0 to 0x14F0 for voice 23, so the voices of a core do not step
      // in unison.
      model.SetParam(entry(2), static_cast<uint16_t>(0x800 + 0x90 * v));
      model.SetParam(entry(3), 0x80FF);
      model.SetParam(entry(4), 0x1FC0);
      model.SetParam(entry(0), 0x2000);
      model.SetParam(entry(1), static_cast<uint16_t>(0x8000 | 0x0C));  // sweeping
    }
    // The mask has 24 bits, one for each voice of the core.
    for (uint16_t code = 0x18; code <= 0x1B; ++code) {
      model.SetSwitch(static_cast<uint16_t>((code << 8) | core), 0xFFFFFF);
    }
    // Key-on comes last, once the addresses, parameters and mixing switches are in place for the
    // voices to start from.
    model.SetSwitch(static_cast<uint16_t>((0x15 << 8) | core), 0xFFFFFF);
  }
}

void BM_Spu2Voices48WithReverb(benchmark::State& state) {
  Spu2 model;
  SetUpBusyModel(model);
  ps2host::bench::RunSpu2Passes(state, model, kFrames);
}

void BM_SoundInterruptsIdle(benchmark::State& state) {
  ps2host::SetGuestClockVirtual(true);
  ps2host::iop::Vm vm;
  // The catch-up call is made once outside the timing; the loop then passes false. As the guest
  // clock is virtual, real time spent in the loop does not make anything due.
  ps2host::iop::SoundInterrupts(vm, true);
  for (auto _ : state) benchmark::DoNotOptimize(ps2host::iop::SoundInterrupts(vm, false));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Has the signature of SoundInterrupts, so passing the arguments costs the same. The noinline
// attribute keeps a real call in the loop, and the use of &vm keeps the body from being optimised
// away.
__attribute__((noinline)) bool EmptyCall(ps2host::iop::Vm& vm, bool catchUp) {
  benchmark::DoNotOptimize(&vm);
  return catchUp;
}

void BM_EmptyCall(benchmark::State& state) {
  ps2host::iop::Vm vm;
  for (auto _ : state) benchmark::DoNotOptimize(EmptyCall(vm, false));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_Spu2Voices48WithReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundInterruptsIdle);
BENCHMARK(BM_EmptyCall);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double frames = reporter.Counter("BM_Spu2Voices48WithReverb", "items_per_second");
  if (frames > 0) {
    std::printf(
        "SPU2, 48 voices with reverb: %.0f frames/s; %.1f times real time (48000 frames/s)\n",
        frames, frames / 48000);
  }
  const double idle = reporter.Counter("BM_SoundInterruptsIdle", "items_per_second");
  const double empty = reporter.Counter("BM_EmptyCall", "items_per_second");
  // Both figures are rates, so the cost ratio is the reference over the measured one: 50 million
  // calls a second against 500 million gives 20 ns, 2 ns and 10 times.
  if (idle > 0 && empty > 0) {
    std::printf("SoundInterrupts with nothing due: %.1f ns; %.1f times an empty call (%.2f ns)\n",
                1e9 / idle, empty / idle, 1e9 / empty);
  }
  return 0;
}
