#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "sound/spu2.h"

namespace ps2host::bench {

// Runs the model in passes of `frames` output frames from 1 s on, and counts the voices still
// sounding at the end (a busy set-up that fell silent measures nothing).
inline void RunSpu2Passes(benchmark::State& state, iop::Spu2& model, unsigned frames) {
  const iop::Spu2::CoreCallback none = [](unsigned) {};
  uint64_t until = 1000000;
  model.Advance(until, none, none);
  for (auto _ : state) {
    until += uint64_t{frames} * 1000000 / 48000;
    model.Advance(until, none, none);
    benchmark::DoNotOptimize(model.mixBuffer.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
  int sounding = 0;
  for (const auto& core : model.cores) {
    for (const auto& voice : core.voices) sounding += voice.phase != 0 && voice.envx != 0;
  }
  state.counters["sounding"] = sounding;
}

}  // namespace ps2host::bench
