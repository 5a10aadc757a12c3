// Pairs a second of the test title's VU1 program (VifTitleStream of testtitle/ee/vif.S) run
// through the translation registry and its hand-written translation, against the same runs
// interpreted.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/recording_reporter.h"
#include "ee_devices/vu.h"

namespace {

// The 17 pairs the stream loads with MPG at 0.
constexpr uint32_t kProgram[] = {
    0x800106BC, 0x000002FF, 0x01E10800, 0x000002FF, 0x01E20801, 0x000002FF, 0x01E30802,
    0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C, 0x01E2092A,
    0x8000033C, 0x000002FF, 0x40000001, 0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C,
    0x01E32128, 0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF,
    0x03E12003, 0x000002FF, 0x8000033C, 0x400002FF, 0x8000033C, 0x000002FF,
};

void RunProgram(benchmark::State& state, bool translations) {
  auto vu = std::make_unique<ps2host::Vu>(1);
  std::memcpy(vu->micro, kProgram, sizeof kProgram);
  ++vu->microGeneration;
  vu->translationsAllowed = translations ? 1 : 0;
  vu->jitAllowed = 0;
  const float input[12] = {1, 2, 3, 4, 0.5f, 0.5f, 2, 10, 10, 20, 30, 1};
  uint64_t pairs = 0;
  uint32_t top = 0;
  for (auto _ : state) {
    vu->top = top;  // the double buffer's two halves, as the VIF alternates them
    std::memcpy(vu->data + top * 16, input, sizeof input);
    pairs += vu->Start(0, ps2host::Vu::kStartLimit);
    benchmark::DoNotOptimize(vu->data[(top + 3) * 16]);
    top ^= 0x200;
  }
  state.counters["pairs"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
}

void BM_InterpretedVu1Program(benchmark::State& state) { RunProgram(state, false); }
void BM_TranslatedVu1Program(benchmark::State& state) { RunProgram(state, true); }

BENCHMARK(BM_InterpretedVu1Program);
BENCHMARK(BM_TranslatedVu1Program);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double interpreted = reporter.Counter("BM_InterpretedVu1Program", "pairs");
  const double translated = reporter.Counter("BM_TranslatedVu1Program", "pairs");
  if (interpreted > 0 && translated > 0) {
    std::printf(
        "title's VU1 program: interpreter %.1f M pairs/s; through the registry and its "
        "translation %.1f M pairs/s; ratio %.2f\n",
        interpreted / 1e6, translated / 1e6, translated / interpreted);
  }
  return 0;
}
