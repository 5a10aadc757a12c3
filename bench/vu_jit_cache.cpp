// The VU JIT's common paths: a run entering its program through the slot, against a hash-map
// lookup of the program key; and installing code per KiB, against a memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench/recording_reporter.h"
#include "ee_devices/vu.h"
#include "vu_jit/code_arena.h"
#include "vu_jit/code_buffer.h"
#include "vu_jit/vu_jit.h"
#include "vu_jit/vu_jit_offsets.h"

namespace {

using ps2host::VuJit;

constexpr uint64_t kEntriesPerRun = 1000;

// add qword [rdx + cycles], 1; ret: one pair per entry, so every pair goes through the slot.
std::unique_ptr<ps2host::VuProgram> OnePairProgram(ps2host::Vu& vu, bool vu1, uint32_t start,
                                                   uint8_t, ps2host::VuCodeArena& arena) {
  ps2host::VuCodeBuffer code(vu1);
  code.Bytes(
      {0x48, 0x83, 0x42, static_cast<uint8_t>(ps2host::VuJitOffsets::kRunCycles), 0x01, 0xC3});
  auto program = std::make_unique<ps2host::VuProgram>();
  program->entry = reinterpret_cast<ps2host::VuProgramEntry>(
      const_cast<uint8_t*>(arena.Install(code.Code().data(), code.Size(), code.RipFixups())));
  program->chunks = VuJit::RecordChunks(vu, VuJit::ScanReached(vu, start));
  return program;
}

void BM_SlotFastPath(benchmark::State& state) {
  VuJit::SetCompileHookForTesting(&OnePairProgram);
  auto vu = std::make_unique<ps2host::Vu>(1);
  for (auto _ : state) {
    ps2host::VuRunBlock run;
    VuJit::Run(*vu, run, kEntriesPerRun);
    benchmark::DoNotOptimize(run.cycles);
  }
  VuJit::SetCompileHookForTesting(nullptr);
  state.counters["entries"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kEntriesPerRun), benchmark::Counter::kIsRate);
}

// The reference: finding a program by its key in a map of a few hundred programs.
void BM_KeyLookup(benchmark::State& state) {
  std::mt19937_64 random(5);
  std::unordered_map<uint64_t, std::vector<int>> programs;
  std::vector<uint64_t> keys;
  for (int i = 0; i < 400; ++i) {
    keys.push_back(random());
    programs[keys.back()].push_back(i);
  }
  const uint64_t key = keys[123];
  for (auto _ : state) {
    for (uint64_t i = 0; i < kEntriesPerRun; ++i) {
      uint64_t wanted = key;
      benchmark::DoNotOptimize(wanted);
      benchmark::DoNotOptimize(programs.find(wanted));
    }
  }
  state.counters["entries"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kEntriesPerRun), benchmark::Counter::kIsRate);
}

std::vector<uint8_t> KiBOfCode() {
  std::vector<uint8_t> code(1024, 0x90);
  code.back() = 0xC3;
  return code;
}

// Regions are never given back: a fixed number of iterations keeps the memory bounded.
void BM_InstallKiB(benchmark::State& state) {
  ps2host::VuCodeArena arena;
  const std::vector<uint8_t> code = KiBOfCode();
  for (auto _ : state) benchmark::DoNotOptimize(arena.Install(code.data(), code.size(), {}));
}

void BM_MemcpyKiB(benchmark::State& state) {
  const std::vector<uint8_t> code = KiBOfCode();
  std::vector<uint8_t> target(code.size());
  for (auto _ : state) {
    std::memcpy(target.data(), code.data(), code.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_SlotFastPath);
BENCHMARK(BM_KeyLookup);
BENCHMARK(BM_InstallKiB)->Iterations(20000);
BENCHMARK(BM_MemcpyKiB);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double slot = reporter.TimePerIteration("BM_SlotFastPath");
  const double lookup = reporter.TimePerIteration("BM_KeyLookup");
  if (slot > 0 && lookup > 0) {
    std::printf(
        "VU JIT entry through the slot: %.2f ns; key lookup in a hash map: %.2f ns; "
        "ratio %.2f\n",
        slot / kEntriesPerRun, lookup / kEntriesPerRun, slot / lookup);
  }
  const double install = reporter.TimePerIteration("BM_InstallKiB");
  const double copy = reporter.TimePerIteration("BM_MemcpyKiB");
  if (install > 0 && copy > 0) {
    std::printf("code install: %.1f ns per KiB; memcpy: %.1f ns per KiB; ratio %.2f\n", install,
                copy, install / copy);
  }
  return 0;
}
