// Interpreted VU pairs a second on the test title's VU0 program, against the same program run
// through its hand-written translation (which leaves the loop branch's first delay slot to the
// interpreter).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/recording_reporter.h"
#include "ee_devices/vu.h"

namespace {

// ArVu0Program of testtitle/ee/arith.S, at 0x80.
constexpr uint32_t kProgram[] = {
    0x10010003, 0x01E000EC, 0x80010FF2, 0x01E118E8, 0x520107FE, 0x000002FF,
    0x8000033C, 0x000002FF, 0x8000033C, 0x41E218EA, 0x8000033C, 0x000002FF,
};

void RunProgram(benchmark::State& state, bool translations) {
  auto vu = std::make_unique<ps2host::Vu>(0);
  std::memcpy(vu->micro + 0x80, kProgram, sizeof kProgram);
  vu->translationsAllowed = translations ? 1 : 0;
  uint64_t pairs = 0;
  for (auto _ : state) {
    vu->registers.vf[1][0] = 1.0f;
    vu->registers.vf[2][0] = 0.5f;
    pairs += vu->Start(0x80, ps2host::Vu::kStartLimit);
    benchmark::DoNotOptimize(vu->registers.vf[3][0]);
  }
  state.counters["pairs"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
}

void BM_InterpretedProgram(benchmark::State& state) { RunProgram(state, false); }
void BM_TranslatedProgram(benchmark::State& state) { RunProgram(state, true); }

BENCHMARK(BM_InterpretedProgram);
BENCHMARK(BM_TranslatedProgram);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double interpreted = reporter.Counter("BM_InterpretedProgram", "pairs");
  const double translated = reporter.Counter("BM_TranslatedProgram", "pairs");
  if (interpreted > 0 && translated > 0) {
    std::printf(
        "VU interpreter: %.1f M pairs/s; hand-written translation: %.1f M pairs/s; "
        "ratio %.2f\n",
        interpreted / 1e6, translated / 1e6, interpreted / translated);
  }
  return 0;
}
