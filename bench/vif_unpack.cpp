// UNPACK through the run path against the scalar reference path (PS2HOST_VIF_SCALAR) on the same
// data, and an MPG reload of an unchanged microprogram against a changed one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/recording_reporter.h"
#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"
#include "platform/process.h"

namespace {

// The variable is changed first and the remembered knobs are dropped after it, so that the next
// reading sees the new value.
void SetScalar(bool on) {
  ps2host::platform::SetEnvironment("PS2HOST_VIF_SCALAR", on ? "1" : nullptr);
  ps2host::vif_detail::ForgetKnobs();
}

// STCYCL 1,1, STMASK, then one UNPACK of 256 elements with its data.
std::vector<uint32_t> UnpackStream(uint32_t code, uint32_t dataWords) {
  // The count field of the UNPACK code is left 0, which the VIF takes as 256, and its address is
  // 0: code 0x6C gives 0x6C000000. In the mask each byte 0x40 sets only the W field to 1, so a
  // masked unpack takes W from the row register; an unmasked one ignores it.
  std::vector<uint32_t> words = {0x01000101, 0x20000000, 0x40404040, code << 24};
  // The multiplier is odd, so no two data words are equal.
  for (uint32_t i = 0; i < dataWords; ++i) words.push_back(i * 0x9E3779B9u);
  return words;
}

// The data must be exactly what 256 elements need, so that each Feed ends on a whole command and
// the next one starts at STCYCL again. Every pass writes the same elements to the same addresses.
void RunUnpack(benchmark::State& state, uint32_t code, uint32_t dataWords, bool scalar) {
  SetScalar(scalar);
  ps2host::Vu vu(1);
  ps2host::VifStream stream;
  stream.vu = &vu;
  stream.vif = 1;
  const std::vector<uint32_t> words = UnpackStream(code, dataWords);
  for (auto _ : state) {
    stream.Feed(words.data(), static_cast<uint32_t>(words.size()), 0);
    benchmark::DoNotOptimize(vu.data[16]);
  }
  state.counters["elements"] = benchmark::Counter(256.0 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  // Back to the run path, so the setting does not leak into the benchmark that runs next.
  SetScalar(false);
}

// V4-32 takes 4 words an element, 256 * 4 = 1024. V3-16 takes 6 bytes, 256 * 6 / 4 = 384 words.
// Code 0x79 is V3-16 (0x69) with the mask bit 0x10 set.
void BM_UnpackV4_32(benchmark::State& state) { RunUnpack(state, 0x6C, 1024, false); }
void BM_UnpackV4_32Scalar(benchmark::State& state) { RunUnpack(state, 0x6C, 1024, true); }
void BM_UnpackMaskedV3_16(benchmark::State& state) { RunUnpack(state, 0x79, 384, false); }
void BM_UnpackMaskedV3_16Scalar(benchmark::State& state) { RunUnpack(state, 0x79, 384, true); }

// A 256-pair program loaded again and again: the same one, or one of two that alternate in their
// last word, so both compare every word and the changed one also writes.
void RunMpg(benchmark::State& state, bool changed) {
  ps2host::Vu vu(1);
  ps2host::VifStream stream;
  stream.vu = &vu;
  std::vector<uint32_t> programs[2];
  for (int p = 0; p < 2; ++p) {
    // MPG with a count of 0, which means 256 pairs, to address 0; the 512 words pushed below are
    // those pairs.
    programs[p] = {0x4A000000};
    for (uint32_t i = 0; i < 512; ++i) programs[p].push_back(0x8000033C + i);
    // The last word is 0x8000053B in program 0 and 0x8000053C in program 1.
    programs[p].back() += p;
  }
  uint64_t loads = 0;
  for (auto _ : state) {
    // With changed set, loads 0, 1, 2 take programs 0, 1, 0, so each load differs from the one
    // before it.
    const std::vector<uint32_t>& program = programs[changed ? loads & 1 : 0];
    stream.Feed(program.data(), static_cast<uint32_t>(program.size()), 0);
    ++loads;
  }
  state.counters["loads"] =
      benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kIsRate);
  // A plain final value, not a rate, to be read beside the number of loads.
  state.counters["generations"] = static_cast<double>(vu.microGeneration);
}

void BM_MpgUnchanged(benchmark::State& state) { RunMpg(state, false); }
void BM_MpgChanged(benchmark::State& state) { RunMpg(state, true); }

BENCHMARK(BM_UnpackV4_32);
BENCHMARK(BM_UnpackV4_32Scalar);
BENCHMARK(BM_UnpackMaskedV3_16);
BENCHMARK(BM_UnpackMaskedV3_16Scalar);
BENCHMARK(BM_MpgUnchanged);
BENCHMARK(BM_MpgChanged);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // The counter's name also serves as the printed unit. Both values are rates, so 2e9 against 5e8
  // elements prints 2000.0 M against 500.0 M and a ratio of 4.00: above 1 the first one is faster.
  const auto ratio = [&](const char* name, const char* fast, const char* reference,
                         const char* counter) {
    const double a = reporter.Counter(fast, counter);
    const double b = reporter.Counter(reference, counter);
    if (a > 0 && b > 0) {
      std::printf("%s: %.1f M %s/s against %.1f M %s/s; ratio %.2f\n", name, a / 1e6, counter,
                  b / 1e6, counter, a / b);
    }
  };
  ratio("UNPACK V4-32 run path vs PS2HOST_VIF_SCALAR", "BM_UnpackV4_32", "BM_UnpackV4_32Scalar",
        "elements");
  ratio("UNPACK masked V3-16 run path vs PS2HOST_VIF_SCALAR", "BM_UnpackMaskedV3_16",
        "BM_UnpackMaskedV3_16Scalar", "elements");
  ratio("MPG reload of an unchanged program vs a changed one", "BM_MpgUnchanged", "BM_MpgChanged",
        "loads");
  return 0;
}
