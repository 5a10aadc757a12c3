#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "canvas/background_image.h"

// The reference of the launcher's drawing benchmarks: the copy of the 1280×720 background that
// every launcher frame starts from.
inline void BM_CopyBackground(benchmark::State& state) {
  const std::vector<uint32_t>& background = ks2::BackgroundImage(1280, 720);
  std::vector<uint32_t> frame(background.size());
  for (auto _ : state) {
    std::copy(background.begin(), background.end(), frame.begin());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
