// The CPU evaluators of native meshes: each kernel's vertices per second against a plain 4x4
// float transform of the same vertices, and a word-to-pixel table rebuild against a 4 MB memset.

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/recording_reporter.h"
#include "gpu_bridge/native_mesh_eval.h"
#include "gpu_bridge/native_vertex_kernels.h"
#include "gpu_bridge/word_pixel_table.h"

namespace {

using ps2host::NativeEvaluatedVertex;

// Measures how fast the vertex kernels run beside a plain matrix transform, and a table rebuild
// beside a memory fill. The vertex benchmarks take their data from MakeInputs, whose fixed seed
// gives them the same random values, apart from the flags word. Each one reads its vertices in
// order, adds some output fields into a sum so that the work cannot be optimised away, and reports
// vertices as items. main runs them all first and then prints the ratios from the recorded item
// rates.
constexpr uint32_t kVertices = 1024;

uint32_t B(float value) { return std::bit_cast<uint32_t>(value); }

// Both arrays hold raw 32-bit words because floats, stored as bit patterns, and integers are mixed
// in them.
struct Inputs {
  std::vector<uint32_t> parameters;
  std::vector<uint32_t> mesh;
};

// Moderate values everywhere, a W row that keeps positions finite, and in-range integers where
// the kernels read bone numbers, normals and texture pairs.
Inputs MakeInputs(int32_t flags) {
  std::mt19937 rng(46);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  Inputs in;
  // 368 bytes are 92 words. With the 1024 rows of four words after them, that makes 4188 words.
  in.parameters.resize(368 / 4 + 1024 * 4);
  for (uint32_t& w : in.parameters) w = B(value(rng));
  // The fixed words are written after the random fill, which would otherwise replace them.
  in.parameters[2] = static_cast<uint32_t>(flags);
  in.parameters[3] = 0;
  // Byte 76 is word 19, the word that BM_Transform4x4 reads as m[15].
  in.parameters[76 / 4] = B(8.0f);
  // 12 words for each vertex, 12288 in all.
  in.mesh.resize(12 * kVertices);
  for (uint32_t& w : in.mesh) w = B(value(rng));
  // A group is 48 words, or four vertices. Group 1 gets its integers in words 64 to 67 and 88 to
  // 91, and the last group ends exactly at the end of the mesh.
  for (uint32_t g = 0; g < kVertices / 4; ++g) {
    for (uint32_t l = 0; l < 4; ++l) {
      // The masks limit these four words to 0..65535 and the next four to 0..4095.
      in.mesh[48 * g + 16 + l] = rng() & 0xFFFF;
      in.mesh[48 * g + 40 + l] = rng() & 0xFFF;
    }
  }
  return in;
}

// The kernel is a template argument, so each instantiation has its own loop around one known
// function, with no function pointer picked at run time. kFlags ends up in word 2 of the
// parameters.
template <bool (*Kernel)(std::span<const uint32_t>, std::span<const uint32_t>, uint32_t,
                         NativeEvaluatedVertex&),
          int32_t kFlags>
void Mesh(benchmark::State& state) {
  const Inputs in = MakeInputs(kFlags);
  // Held for the whole loop, so setting it up and undoing it are not part of each pass.
  ps2host::TowardZeroRounding rounding;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t a = 0; a < kVertices; ++a) {
      NativeEvaluatedVertex out;
      Kernel(in.parameters, in.mesh, a, out);
      // The sum is unsigned, so it may wrap without harm. Only its dependence on the outputs
      // matters.
      sum += out.x + out.a;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}
void BM_FixedUv(benchmark::State& s) { Mesh<ps2host::NativeVertexFixedUv, (1 << 2) | (1 << 4)>(s); }
void BM_FloatUv(benchmark::State& s) { Mesh<ps2host::NativeVertexFloatUv, 2>(s); }
void BM_Boned(benchmark::State& s) { Mesh<ps2host::NativeVertexBoned, 4>(s); }

void BM_Blended(benchmark::State& state) {
  const Inputs in = MakeInputs(0);
  float matrix[16];
  // Words 200 to 215 lie past the 92 leading words, so these are plain random floats. The one
  // matrix is passed for both matrix arguments below.
  for (int i = 0; i < 16; ++i) matrix[i] = std::bit_cast<float>(in.parameters[200 + i]);
  ps2host::TowardZeroRounding rounding;
  for (auto _ : state) {
    uint32_t sum = 0;
    // Stops one vertex early, at 1023, the number that the item count below uses.
    for (uint32_t a = 0; a + 1 < kVertices; ++a) {
      uint32_t vertex[12];
      std::memcpy(vertex, in.mesh.data() + 12 * a, sizeof vertex);
      NativeEvaluatedVertex out;
      ps2host::NativeVertexBlended(in.parameters, vertex, matrix, matrix, true, out);
      sum += out.x + out.r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kVertices - 1));
}

void BM_Direct(benchmark::State& state) {
  const Inputs in = MakeInputs((1 << 0) | (1 << 2) | (1 << 4));
  ps2host::TowardZeroRounding rounding;
  for (auto _ : state) {
    uint32_t sum = 0;
    // Here a vertex is 16 words, so the 12288-word mesh holds 768 of them. The loop runs 767
    // times, in step with the item count below.
    for (uint32_t a = 0; a + 1 < kVertices * 12 / 16; ++a) {
      uint32_t vertex[16];
      std::memcpy(vertex, in.mesh.data() + 16 * a, sizeof vertex);
      ps2host::gs::Vertex out;
      ps2host::NativeVertexDirect(in.parameters, vertex, 0, 0, out);
      sum += out.z + out.r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kVertices * 12 / 16 - 1));
}

// The reference: each vertex through one 4x4 float matrix and a divide by w.
void BM_Transform4x4(benchmark::State& state) {
  const Inputs in = MakeInputs(0);
  float m[16];
  // Copies words 4 to 19 of the parameters.
  for (int i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(in.parameters[4 + i]);
  m[15] = 8.0f;
  for (auto _ : state) {
    float sum = 0;
    for (uint32_t a = 0; a < kVertices; ++a) {
      // Steps by 12 words but uses only the first three as x, y and z. The integer words of
      // MakeInputs are never among them.
      const float* v = reinterpret_cast<const float*>(in.mesh.data() + 12 * a);
      float out[4];
      for (int r = 0; r < 4; ++r) {
        // The matrix is stored by columns, and the input's w counts as 1, so m[12 + r] is added as
        // it is.
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r];
      }
      // One division per vertex, then three multiplications by the reciprocal.
      const float w = 1.0f / out[3];
      sum += out[0] * w + out[1] * w + out[2] * w;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}

// A 640 x 448 PSMCT32 target rebuilt on every call (the height alternates).
void BM_WordPixelTableUpdate(benchmark::State& state) {
  static ps2host::WordPixelTable table;
  uint32_t height = 448;
  for (auto _ : state) {
    // Flips the lowest bit, so the heights run 449, 448, 449 and so on, and no call repeats the
    // size of the one before.
    height ^= 1;
    benchmark::DoNotOptimize(table.Update(0, 10, 0, 640, height));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Memset4MB(benchmark::State& state) {
  // make_unique zeroes the array, so the memory has been written once before the timing starts.
  const auto bytes = std::make_unique<uint32_t[]>(ps2host::WordPixelTable::kEntries);
  for (auto _ : state) {
    std::memset(bytes.get(), 0, ps2host::WordPixelTable::kEntries * 4);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// None of these asks for real time, so the item rates on both sides of each ratio are per
// processor second.
BENCHMARK(BM_FixedUv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatUv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Boned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Blended)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transform4x4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WordPixelTableUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memset4MB)->Unit(benchmark::kMicrosecond);

}  // namespace

// Runs all and prints each against its reference: above 1 is faster than the reference.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio("BM_FixedUv", "BM_Transform4x4",
                      "NativeVertexFixedUv vertices against a 4x4 transform", "items_per_second",
                      3);
  reporter.PrintRatio("BM_FloatUv", "BM_Transform4x4",
                      "NativeVertexFloatUv vertices against a 4x4 transform", "items_per_second",
                      3);
  reporter.PrintRatio("BM_Boned", "BM_Transform4x4",
                      "NativeVertexBoned vertices against a 4x4 transform", "items_per_second", 3);
  reporter.PrintRatio("BM_Blended", "BM_Transform4x4",
                      "NativeVertexBlended vertices against a 4x4 transform", "items_per_second",
                      3);
  reporter.PrintRatio("BM_Direct", "BM_Transform4x4",
                      "NativeVertexDirect vertices against a 4x4 transform", "items_per_second", 3);
  // An item is one whole rebuild on one side and one whole fill on the other, so this ratio
  // compares complete passes and not entries.
  reporter.PrintRatio("BM_WordPixelTableUpdate", "BM_Memset4MB",
                      "WordPixelTable::Update of a 640x448 target against a 4 MB memset",
                      "items_per_second", 3);
  return 0;
}
