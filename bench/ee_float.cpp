// Throughput of the EE float routines (FPU, VU0 macro FMAC, COP2) against the plain SSE operation
// each replaces, on the same operands; prints the ratio of each pair.

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <bit>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/recording_reporter.h"
#include "guest/context.h"
#include "guest/cop2.h"
#include "guest/fmac_lanes.h"
#include "guest/fmac_op.h"
#include "guest/fpu.h"
#include "guest/vu0_macro.h"
#include "guest/vu0_macro_float_mode.h"

// Every measured loop starts a 64-byte line: a short loop that straddles two runs up to twice as
// slow on this host's processor, so that the plain SSE loops' speed (and every ratio) otherwise
// moved with the layout of unrelated code.
#pragma GCC optimize("align-loops=64")

namespace {

constexpr int kCount = 1024;

// Ordinary operands with a sprinkling of denormals and huge values, as game code sees them.
// The denormals cost the host's mulss (not its addss, nor any conversion) a slow assist of some
// tens of cycles each, so the multiply reference runs well below the add one; without them both
// take the same time, and so do FpuAdd and FpuMul, which flush the denormals first.
struct Operands {
  std::vector<uint32_t> a, b;
  Operands() : a(kCount), b(kCount) {
    std::mt19937 engine(5);
    std::uniform_real_distribution<float> values(-1000.0f, 1000.0f);
    for (int i = 0; i < kCount; ++i) {
      a[i] = std::bit_cast<uint32_t>(values(engine));
      b[i] = std::bit_cast<uint32_t>(values(engine));
      if (i % 61 == 0) a[i] = 0x00000123;
      if (i % 67 == 0) b[i] = 0x7F7F0000;
    }
  }
};

const Operands& TheOperands() {
  static const Operands operands;
  return operands;
}

// A routine of the same shape that does nothing: what any out-of-line call costs in this loop, so
// the bound a routine's ratio can reach.
[[gnu::noipa]] uint32_t EmptyRoutine(uint32_t a, uint32_t b) { return a ^ b; }

template <uint32_t (*Routine)(uint32_t, uint32_t)>
void BM_Fpu(benchmark::State& state) {
  const Operands& o = TheOperands();
  std::vector<uint32_t> out(kCount);
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) out[i] = Routine(o.a[i], o.b[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// The least a flag-exact form does with nothing of ours around it: both operands widened to double,
// the operation there (which never overflows or underflows) and the host's narrowing conversion,
// whose flags are the ones to keep; no flush, range check or rounding toward zero.
template <int kOp>
void BM_WidenedFloor(benchmark::State& state) {
  const Operands& o = TheOperands();
  std::vector<float> out(kCount);
  const float* a = reinterpret_cast<const float*>(o.a.data());
  const float* b = reinterpret_cast<const float*>(o.b.data());
  for (auto _ : state) {
    // Scalar intrinsics, as the SSE reference: the compiler would vectorise the plain form.
    for (int i = 0; i < kCount; ++i) {
      const __m128d x = _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(&a[i]));
      const __m128d y = _mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(&b[i]));
      const __m128d r = kOp == 0 ? _mm_add_sd(x, y) : _mm_mul_sd(x, y);
      _mm_store_ss(&out[i], _mm_cvtsd_ss(_mm_setzero_ps(), r));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

template <int kOp>
void BM_Sse(benchmark::State& state) {
  const Operands& o = TheOperands();
  std::vector<float> out(kCount);
  const float* a = reinterpret_cast<const float*>(o.a.data());
  const float* b = reinterpret_cast<const float*>(o.b.data());
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      const __m128 x = _mm_load_ss(&a[i]);
      const __m128 y = _mm_load_ss(&b[i]);
      const __m128 r = kOp == 0 ? _mm_add_ss(x, y) : kOp == 1 ? _mm_mul_ss(x, y) : _mm_div_ss(x, y);
      _mm_store_ss(&out[i], r);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// FMAC: one VMADD per vector register pair, through the routine or as plain packed SSE.
struct VectorOperands {
  lifted::Context context = lifted::MakeContext();
  VectorOperands() {
    const Operands& o = TheOperands();
    for (int r = 1; r < 32; ++r) {
      for (int lane = 0; lane < 4; ++lane) {
        context.vf[r][lane] = std::bit_cast<float>(o.a[(r * 4 + lane) % kCount]);
      }
    }
    // Unknown to the optimiser from here on, as translated code's register file is, so that the
    // registers reach memory each run: with the address never escaped, ClobberMemory alone let it
    // drop the plain loop's stores (and the loop), and it folded ACC (never written) to a
    // constant, which made the run of routines three times slower.
    benchmark::DoNotOptimize(&context);
  }
};

constexpr int kFmacRun = 30;  // VMADD vf(i+1), vf(i+1), vf(i+2), i = 0..29

constexpr uint32_t MaddWord(int i) {
  const uint32_t fd = 1 + i, fs = 1 + i, ft = 2 + i;
  return 0x4BE00000u | ft << 16 | fs << 11 | fd << 6 | 0x29;
}

constexpr ps2host::FmacOp MaddOp() {
  ps2host::FmacOp op;
  op.op = ps2host::FmacOp::kMultiplyAdd;
  op.source = ps2host::FmacOp::kVector;
  return op;
}

constexpr ps2host::FmacOp kMaddOp = MaddOp();

// Translated code calls the routines with a literal word and a literal descriptor at each call
// site, so that the field decode and the dispatch fold away there. The run is unrolled into such
// call sites, so that each pays what a real one pays and no decode of a word computed in the loop;
// the SSE reference takes the same shape with the same literal registers. Each site's lambda is
// forced inline, as the routines are in translated code: left to itself the compiler kept a third
// of a run's sites as out-of-line calls.
template <typename Call, int... kIndex>
[[gnu::always_inline]] inline void EachInRun(Call&& call, std::integer_sequence<int, kIndex...>) {
  (call(std::integral_constant<int, kIndex>{}), ...);
}

template <typename Call>
[[gnu::always_inline]] inline void EachInRun(Call&& call) {
  EachInRun(call, std::make_integer_sequence<int, kFmacRun>{});
}

void BM_Vu0Fmac(benchmark::State& state) {
  VectorOperands v;
  for (auto _ : state) {
    EachInRun([&](auto i) __attribute__((always_inline)) {
      benchmark::DoNotOptimize(lifted::Vu0Fmac(v.context, MaddWord(i), kMaddOp));
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

// The road of processors without AVX-512: the truncation built from round-to-nearest.
void BM_Vu0FmacByHand(benchmark::State& state) {
  const bool saved = lifted::vu0_detail::EmbeddedRounding;
  lifted::vu0_detail::EmbeddedRounding = false;
  VectorOperands v;
  for (auto _ : state) {
    EachInRun([&](auto i) __attribute__((always_inline)) {
      benchmark::DoNotOptimize(lifted::Vu0Fmac(v.context, MaddWord(i), kMaddOp));
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
  lifted::vu0_detail::EmbeddedRounding = saved;
}

void BM_Vu0FmacNoFlagsRun(benchmark::State& state) {
  VectorOperands v;
  for (auto _ : state) {
    const ps2host::VuFloatMode mode(false);
    EachInRun([&](auto i) __attribute__((always_inline)) {
      lifted::Vu0FmacNoFlags(v.context, MaddWord(i), kMaddOp);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

// The lone instruction done the other way: the VU float mode set and restored around each one,
// so that the lanes need no rounding by hand. Shows what the control-word writes alone cost.
void BM_Vu0FmacModeEach(benchmark::State& state) {
  VectorOperands v;
  for (auto _ : state) {
    EachInRun([&](auto i) __attribute__((always_inline)) {
      const ps2host::VuFloatMode mode(false);
      lifted::Vu0FmacNoFlags(v.context, MaddWord(i), kMaddOp);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

// The least the road without AVX-512 does for one multiply-add with nothing of ours around it:
// the product and the sum rounded toward zero by hand on lanes already in range (no saturation,
// no flush, no flags, no mode check, every lane written), so the bound of a lone instruction's
// ratio on such a processor.
void BM_TowardZeroMaddFloor(benchmark::State& state) {
  VectorOperands v;
  for (auto _ : state) {
    EachInRun([&](auto i) __attribute__((always_inline)) {
      const __m128 acc = _mm_loadu_ps(v.context.acc);
      const __m128 product = ps2host::ProductTowardZero(_mm_loadu_ps(v.context.vf[1 + i]),
                                                        _mm_loadu_ps(v.context.vf[2 + i]));
      _mm_storeu_ps(v.context.vf[1 + i], ps2host::SumTowardZero(acc, product));
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

void BM_SseMadd(benchmark::State& state) {
  VectorOperands v;
  for (auto _ : state) {
    EachInRun([&](auto i) __attribute__((always_inline)) {
      const __m128 acc = _mm_loadu_ps(v.context.acc);
      const __m128 product =
          _mm_mul_ps(_mm_loadu_ps(v.context.vf[1 + i]), _mm_loadu_ps(v.context.vf[2 + i]));
      _mm_storeu_ps(v.context.vf[1 + i], _mm_add_ps(acc, product));
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

void BM_Cop2Vdiv(benchmark::State& state) {
  VectorOperands v;
  for (auto _ : state) {
    for (int i = 0; i < kFmacRun; ++i) {
      lifted::Cop2(v.context, 0x4A8003BCu | (2u + i) << 16 | (1u + i) << 11);  // vdiv Q, fs.x, ft.y
      benchmark::DoNotOptimize(v.context.vi[22]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

void BM_SseDivss(benchmark::State& state) {
  VectorOperands v;
  float quotients[kFmacRun];
  for (auto _ : state) {
    for (int i = 0; i < kFmacRun; ++i) {
      const __m128 q =
          _mm_div_ss(_mm_load_ss(&v.context.vf[1 + i][0]), _mm_load_ss(&v.context.vf[2 + i][1]));
      _mm_store_ss(&quotients[i], q);
    }
    benchmark::DoNotOptimize(quotients);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

// Packed division of the same vectors, lane for lane: the reference the division is held to.
void BM_SseDivps(benchmark::State& state) {
  VectorOperands v;
  float quotients[kFmacRun][4];
  for (auto _ : state) {
    for (int i = 0; i < kFmacRun; ++i) {
      _mm_storeu_ps(quotients[i], _mm_div_ps(_mm_loadu_ps(v.context.vf[1 + i]),
                                             _mm_loadu_ps(v.context.vf[2 + i])));
    }
    benchmark::DoNotOptimize(quotients);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFmacRun);
}

BENCHMARK(BM_Fpu<lifted::FpuAdd>)->Name("FpuAdd");
BENCHMARK(BM_Sse<0>)->Name("SseAddss");
BENCHMARK(BM_Fpu<lifted::FpuMul>)->Name("FpuMul");
BENCHMARK(BM_Sse<1>)->Name("SseMulss");
BENCHMARK(BM_WidenedFloor<0>)->Name("WidenedAddFloor");
BENCHMARK(BM_WidenedFloor<1>)->Name("WidenedMulFloor");
BENCHMARK(BM_Fpu<lifted::FpuDiv>)->Name("FpuDiv");
BENCHMARK(BM_Sse<2>)->Name("SseDivss");
BENCHMARK(BM_Fpu<EmptyRoutine>)->Name("EmptyCall");
BENCHMARK(BM_Vu0Fmac)->Name("Vu0Fmac");
BENCHMARK(BM_Vu0FmacByHand)->Name("Vu0FmacByHand");
BENCHMARK(BM_Vu0FmacNoFlagsRun)->Name("Vu0FmacNoFlags");
BENCHMARK(BM_Vu0FmacModeEach)->Name("Vu0FmacModeEach");
BENCHMARK(BM_TowardZeroMaddFloor)->Name("TowardZeroMaddFloor");
BENCHMARK(BM_SseMadd)->Name("SseMadd");
BENCHMARK(BM_Cop2Vdiv)->Name("Cop2Vdiv");
BENCHMARK(BM_SseDivss)->Name("SseVdiv");
BENCHMARK(BM_SseDivps)->Name("SseDivps");

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  static const char* const kPairs[][2] = {
      {"FpuAdd", "SseAddss"},
      {"FpuMul", "SseMulss"},
      // The bound of any flag-exact form against each scalar reference.
      {"WidenedAddFloor", "SseAddss"},
      {"WidenedMulFloor", "SseMulss"},
      {"FpuDiv", "SseDivss"},
      {"Vu0Fmac", "SseMadd"},
      {"Vu0FmacByHand", "SseMadd"},
      {"Vu0FmacNoFlags", "SseMadd"},
      {"Vu0FmacModeEach", "SseMadd"},
      // The bound of rounding a lone instruction by hand.
      {"TowardZeroMaddFloor", "SseMadd"},
      {"Cop2Vdiv", "SseVdiv"},
      {"Cop2Vdiv", "SseDivps"},
      // The bound of an out-of-line call against each scalar reference.
      {"EmptyCall", "SseAddss"},
      {"EmptyCall", "SseMulss"},
      {"EmptyCall", "SseDivss"},
  };
  for (const auto& pair : kPairs) {
    const double routine = reporter.Counter(pair[0], "items_per_second");
    const double plain = reporter.Counter(pair[1], "items_per_second");
    if (routine <= 0 || plain <= 0) continue;
    std::printf("%s: %.1f M ops/s; %s: %.1f M ops/s; ratio %.2f\n", pair[0], routine / 1e6, pair[1],
                plain / 1e6, routine / plain);
  }
  return 0;
}
