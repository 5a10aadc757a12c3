// Compiling a VU program against interpreting it: the compile time per pair of random
// control-flow programs, against the interpreter's time per pair on the same programs, which
// gives the number of interpreted passes that pay for one compile.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/recording_reporter.h"
#include "ee_devices/vu.h"
#include "vu_jit/vu_compiler.h"

namespace {

constexpr int kPrograms = 16;
constexpr uint32_t kPairs = 256;
constexpr uint32_t kUpperNop = 0x000002FF;
constexpr uint32_t kLowerNop = 0x8000033C;

// Conditional branches on vi1 = 0 that are never taken, forward and back, with lower NOPs
// between and the E bit at the end: the run goes through every pair once.
std::vector<std::unique_ptr<ps2host::Vu>> Programs() {
  std::mt19937 random(59);
  std::vector<std::unique_ptr<ps2host::Vu>> units;
  for (int p = 0; p < kPrograms; ++p) {
    auto vu = std::make_unique<ps2host::Vu>(1);
    for (uint32_t i = 0; i < kPairs; ++i) {
      uint32_t lower = kLowerNop;
      uint32_t upper = kUpperNop;
      if (i + 3 < kPairs && random() % 3 == 0) {
        const auto target = static_cast<int32_t>(random() % (kPairs - 2));
        const int32_t offset = target - static_cast<int32_t>(i) - 1;
        lower = 0x52000000 | 1u << 11 | (static_cast<uint32_t>(offset) & 0x7FF);  // ibne vi1, vi0
      }
      if (i + 2 == kPairs) upper |= 0x40000000;
      std::memcpy(vu->micro + 8 * i, &lower, 4);
      std::memcpy(vu->micro + 8 * i + 4, &upper, 4);
    }
    vu->jitAllowed = 0;
    units.push_back(std::move(vu));
  }
  return units;
}

void BM_CompilePerProgram(benchmark::State& state) {
  const auto units = Programs();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& vu : units) {
      const auto plan = ps2host::PlanVuProgram(*vu, true, 0, 0);
      ps2host::VuCompiler compiler(*plan, true);
      if (!compiler.EmitProgram()) state.SkipWithError("a program was not compiled");
      bytes = compiler.Buffer().Size();
      benchmark::DoNotOptimize(bytes);
    }
  }
  state.counters["code bytes"] = static_cast<double>(bytes);
}

void BM_InterpretPerProgram(benchmark::State& state) {
  const auto units = Programs();
  for (auto _ : state) {
    for (const auto& vu : units) benchmark::DoNotOptimize(vu->Start(0, kPairs));
  }
}

BENCHMARK(BM_CompilePerProgram);
BENCHMARK(BM_InterpretPerProgram);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double compile = reporter.TimePerIteration("BM_CompilePerProgram");
  const double interpret = reporter.TimePerIteration("BM_InterpretPerProgram");
  if (compile > 0 && interpret > 0) {
    const double pairs = static_cast<double>(kPrograms) * kPairs;
    std::printf(
        "random control-flow VU programs: compile %.1f ns per pair; interpreter %.1f ns per pair; "
        "one compile costs %.1f interpreted passes\n",
        compile / pairs, interpret / pairs, compile / interpret);
  }
  return 0;
}
