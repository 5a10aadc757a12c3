/*
 * Checks the five native vertex kernels in two ways: bit for bit against an independent reference
 * program, and against small cases worked by hand. The random tests draw parameter and vertex
 * words from a seeded generator, run a kernel, and store the input line, the answer and a label
 * side by side; ExpectAgreement then sends the whole batch to the reference in one run and
 * compares line by line. The hand-worked tests need no reference and set blocks by byte offset.
 * Kernel calls are made while a TowardZeroRounding object is alive, because the expected bits
 * depend on that rounding.
 */
#include "gpu_bridge/native_vertex_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gpu_bridge/native_mesh_eval.h"
#include "tests/gpu_bridge/native_reference.h"

namespace ps2host {
namespace {

using testing::AppendHex;
using testing::RunNativeReference;

uint32_t B(float value) { return std::bit_cast<uint32_t>(value); }

// A float result as the reference gives it: every NaN as 7FC00000, since which operand's NaN an
// operation keeps follows the compiler's operand order.
uint32_t Result(float value) { return std::isnan(value) ? 0x7FC00000u : B(value); }
// Overload for fields that hold a float as raw bits, as the texture fields of gs::Vertex do.
// Without the cast back to float a NaN would go unnoticed and keep its payload, and two equally
// valid NaNs would then compare as different lines.
uint32_t Result(uint32_t bits) { return Result(std::bit_cast<float>(bits)); }

// Floats over a few decades of both signs, with zeros and ones among them; with extremes also
// infinities, subnormals and values near the ends of the range.
class Values {
 public:
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same cases on each
  // run and a failing label can be found again. Adding, removing or reordering a draw changes the
  // cases that come after it.
  explicit Values(uint32_t seed, bool extremes = false) : rng_(seed), extremes_(extremes) {}
  // Of 40 equally likely picks, three give 0, -0 and 1. With extremes on, picks 3 to 8 give
  // special values. The rest build a mantissa in [1, 2) and an exponent from -spread to spread, so
  // spread 6 gives magnitudes from 1/64 to just under 128.
  float Float(int spread = 6) {
    const uint32_t pick = rng_() % 40;
    if (pick == 0) return 0.0f;
    if (pick == 1) return -0.0f;
    if (pick == 2) return 1.0f;
    if (extremes_ && pick < 9) {
      const float sign = (rng_() & 1) != 0 ? -1.0f : 1.0f;
      switch (pick) {
        case 3:
          return sign * std::numeric_limits<float>::infinity();
        case 4:
          return sign * std::numeric_limits<float>::max();
        // Only the 23 mantissa bits are random and the exponent bits stay zero, which makes a
        // subnormal, or a zero in the rare draw where the mantissa bits are zero too.
        case 5:
          return sign * std::bit_cast<float>(static_cast<uint32_t>(rng_()) & 0x7FFFFFu);
        case 6:
          // Exponents 100 to 126 stay finite, since the largest is 1.5 x 2^126, but a product of
          // two such values overflows. The default case mirrors this with 2^-100 down to 2^-125,
          // still normal numbers whose products underflow.
          return sign * std::ldexp(1.5f, 100 + static_cast<int>(rng_() % 27));
        default:
          return sign * std::ldexp(1.25f, -100 - static_cast<int>(rng_() % 26));
      }
    }
    const int exponent = static_cast<int>(rng_() % (2 * spread + 1)) - spread;
    const float mantissa = 1.0f + static_cast<float>(rng_() & 0x7FFFFF) * 0x1p-23f;
    const float value = std::ldexp(mantissa, exponent);
    return (rng_() & 1) != 0 ? -value : value;
  }
  uint32_t Word() { return static_cast<uint32_t>(rng_()); }
  // Both ends are included: Int(0, 65535) can return 65535. The span high - low + 1 must fit in an
  // int32_t and be above zero, or the modulo has no valid divisor.
  int32_t Int(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(rng_() % static_cast<uint32_t>(high - low + 1));
  }
  std::vector<uint32_t> Floats(size_t count, int spread = 6) {
    std::vector<uint32_t> words(count);
    for (uint32_t& w : words) w = B(Float(spread));
    return words;
  }

 private:
  std::mt19937 rng_;
  bool extremes_;
};

// The order of the eleven words is the format the reference prints, so it has to change on both
// sides together. AppendHex puts a space before each word, and substr(1) drops the first one so
// that the line compares equal.
std::string Answer(const NativeEvaluatedVertex& v) {
  std::string line;
  for (const uint32_t w :
       {Result(v.s), Result(v.t), Result(v.q), v.r, v.g, v.b, v.a, v.x, v.y, v.z, v.fog}) {
    AppendHex(line, w);
  }
  return line.substr(1);
}

std::string Answer(const gs::Vertex& v) {
  std::string line;
  for (const uint32_t w :
       {Result(v.x), Result(v.y), v.z, uint32_t{v.r}, uint32_t{v.g}, uint32_t{v.b}, uint32_t{v.a},
        Result(v.s), Result(v.t), Result(v.q), uint32_t{v.fog}}) {
    AppendHex(line, w);
  }
  return line.substr(1);
}

using MeshKernel = bool (*)(std::span<const uint32_t>, std::span<const uint32_t>, uint32_t,
                            NativeEvaluatedVertex&);

// Three lists in step: case line i, answer i and label i belong to the same kernel call. The
// comparison goes by index alone, so whoever adds to one must add to the others.
struct Collected {
  std::string cases;
  std::vector<std::string> answers;
  std::vector<std::string> names;
};

// Runs one mesh kernel and records the case. The line holds the kernel name, the vertex index,
// then each block preceded by its word count; the counts let the reference judge reads outside a
// block, which the tests with shortened blocks rely on.
void AddMeshCase(Collected& c, const char* name, MeshKernel kernel, const std::vector<uint32_t>& p,
                 const std::vector<uint32_t>& v, uint32_t index) {
  NativeEvaluatedVertex out;
  bool made;
  {
    // The guard's scope ends right after the kernel call, so drawing values and formatting lines
    // run under the usual rounding.
    TowardZeroRounding rounding;
    made = kernel(p, v, index, out);
  }
  std::string line = name;
  AppendHex(line, index);
  AppendHex(line, static_cast<uint32_t>(p.size()));
  for (const uint32_t w : p) AppendHex(line, w);
  AppendHex(line, static_cast<uint32_t>(v.size()));
  for (const uint32_t w : v) AppendHex(line, w);
  c.cases += line + "\n";
  // The vertex is read only when the kernel accepted the input. A refusal becomes a plain word
  // that the reference must print as well, so agreement on refusals is checked by the same string
  // comparison.
  c.answers.push_back(made ? Answer(out) : "refused");
  c.names.push_back(std::string(name) + " flags " + std::to_string(p.size() > 2 ? p[2] : 0) +
                    " vertex " + std::to_string(index));
}

void ExpectAgreement(const Collected& c, const std::string& name) {
  const std::vector<std::string> reference = RunNativeReference(c.cases, name);
  // A reference that failed to start returns no lines, so it fails here and does not pass as an
  // empty comparison. The assertion also protects the indexing below. It leaves only this
  // function; the calling test goes on.
  ASSERT_EQ(reference.size(), c.answers.size()) << "the reference did not answer every case";
  int differing = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] == c.answers[i]) continue;
    // Five differing cases are shown in full, and the final expectation still reports the total,
    // so a kernel that is wrong everywhere does not flood the log.
    if (++differing <= 5) {
      ADD_FAILURE() << c.names[i] << "\n  ours:      " << c.answers[i]
                    << "\n  reference: " << reference[i];
    }
  }
  EXPECT_EQ(differing, 0);
}

// Mesh data of eight vertices of 12 words, with integer texture pairs, colours and bone words.
std::vector<uint32_t> MeshWords(Values& values, size_t words) {
  // The words argument must be at least 96, because the loop below writes the texture pairs of
  // eight vertices whatever the size. Texture integers are in 1/4096 units, so the range of 2^20
  // either way covers -256 to 256.
  std::vector<uint32_t> v = values.Floats(words, 4);
  for (size_t i = 0; i + 12 <= 96; i += 12) {
    v[i + 4] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
    v[i + 5] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
  }
  return v;
}

class NativeKernelReference : public ::testing::TestWithParam<bool> {};

TEST_P(NativeKernelReference, MeshKernelsMatchTheExactReference) {
  Values values(46, GetParam());
  Collected c;
  // Fixed-point texture coordinates: fog, specular alpha and alpha off; normals after the vertices.
  for (uint32_t flags = 0; flags < 8; ++flags) {
    for (int n = 0; n < 24; ++n) {
      std::vector<uint32_t> p = values.Floats(58);
      // Shifting by two puts the three option bits at bits 2 to 4: specular alpha, alpha off and
      // fog. The eight values of the loop give each combination once.
      p[2] = flags << 2;
      // A row is four words, so row 24 starts at word 96, just past the 8 x 12 vertex words. The
      // 32 words from there to 127 are filled with integers below.
      p[3] = 24;  // the normal rows follow the 24 vertex rows
      std::vector<uint32_t> v = MeshWords(values, 128);
      for (size_t i = 96; i < 128; ++i) v[i] = static_cast<uint32_t>(values.Int(-4096, 4096));
      for (uint32_t i = 0; i < 8; ++i) v[12 * i + 8 + (n % 4)] = values.Word();
      AddMeshCase(c, "fixed", NativeVertexFixedUv, p, v, static_cast<uint32_t>(n % 8));
    }
  }
  // Float texture coordinates: screen scale and light.
  for (uint32_t flags = 0; flags < 4; ++flags) {
    for (int n = 0; n < 24; ++n) {
      std::vector<uint32_t> p = values.Floats(34);
      p[2] = flags;
      // Without the light bit, words 28 to 31 are the constant colour and are copied as integers,
      // so arbitrary bits are fair input. With the light on they stay ordinary floats.
      if ((flags & 2) == 0) {
        for (int i = 28; i < 32; ++i) p[i] = values.Word();
      }
      AddMeshCase(c, "float", NativeVertexFloatUv, p, MeshWords(values, 96), n % 8);
    }
  }
  // Bones: skinning over the whole 1024-row window, second transform, sphere map.
  for (uint32_t flags = 0; flags < 8; ++flags) {
    for (int n = 0; n < 10; ++n) {
      // The bone rows begin at byte 368, which is word 92, and 1024 rows of four words follow. The
      // block holds the full window, so the base in p[3] may be far outside it in either direction
      // without a refusal.
      std::vector<uint32_t> p = values.Floats(368 / 4 + 1024 * 4, 3);
      p[2] = flags;
      p[3] = static_cast<uint32_t>(values.Int(-2000, 2000));
      for (int i = 64; i < 68; ++i) p[i] = values.Word();
      std::vector<uint32_t> v = MeshWords(values, 96);
      for (int g = 0; g < 2; ++g) {
        for (int l = 0; l < 4; ++l) {
          // In this layout four vertices share 48 words, and l picks the vertex within a row of
          // bone integers. These writes must come after MeshWords, which has already put texture
          // integers at words 16, 17, 40 and 41.
          v[48 * g + 16 + l] = static_cast<uint32_t>(values.Int(0, 65535));
          v[48 * g + 40 + l] = static_cast<uint32_t>(values.Int(0, 65535 - 4096));
          v[48 * g + 4 + l] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
          v[48 * g + 28 + l] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
        }
      }
      AddMeshCase(c, "boned", NativeVertexBoned, p, v, n % 8);
    }
  }
  // The name picks the temporary folder for the case file, and that folder is emptied first. The
  // two parameter runs therefore use different names, so that they cannot delete each other's
  // input when run side by side.
  ExpectAgreement(c, GetParam() ? "mesh_extremes" : "mesh");
}

TEST(NativeVertexKernels, DataOutsideTheBlocksIsRefusedLikeTheReference) {
  Values values(7);
  Collected c;
  std::vector<bool> refused;
  // Notes the expected outcome next to each case. Agreement with the reference alone would also
  // hold if both sides were wrong in the same way, so the loop at the end compares the kernel with
  // this list.
  const auto add = [&](const char* name, MeshKernel kernel, const std::vector<uint32_t>& p,
                       const std::vector<uint32_t>& v, uint32_t index, bool outside) {
    AddMeshCase(c, name, kernel, p, v, index);
    refused.push_back(outside);
  };
  const std::vector<uint32_t> mesh = MeshWords(values, 96);
  std::vector<uint32_t> fixedP = values.Floats(58);
  fixedP[2] = 1 << 2;
  fixedP[3] = 24;  // the normal rows past the mesh
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 1, true);
  fixedP[3] = static_cast<uint32_t>(-40);  // before it
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 1, true);
  fixedP[3] = 4;
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 1, false);
  fixedP[2] = 0;
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 8, true);  // the vertex past the end
  // The largest index tests the range check against wrap-around: 12 x 0xFFFFFFFF in 32 bits is
  // -12, which could slip past a check made after the multiplication.
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 0xFFFFFFFFu, true);
  fixedP.resize(23);  // without flags the last word read holds byte 88
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 0, false);
  fixedP.resize(22);
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 0, true);
  std::vector<uint32_t> floatP = values.Floats(34);
  floatP[2] = 2;  // the light reads the normals at words 8, 20 and 32 of the group
  // Thirty words hold the 12 of vertex 0 but not word 32, the third normal component. The same
  // mesh is thus refused with the light on and accepted with it off.
  const std::vector<uint32_t> shortMesh(mesh.begin(), mesh.begin() + 30);
  add("float", NativeVertexFloatUv, floatP, shortMesh, 0, true);
  floatP[2] = 0;
  add("float", NativeVertexFloatUv, floatP, shortMesh, 0, false);
  // 200 words leave 108 after word 92, or 27 bone rows out of 1024. Only skinning, bit 2 of the
  // flags, needs those rows, so clearing the flag makes the same block acceptable.
  std::vector<uint32_t> bonedP = values.Floats(200, 3);  // bone rows beyond the block
  bonedP[2] = 4;
  bonedP[3] = 0;
  add("boned", NativeVertexBoned, bonedP, mesh, 2, true);
  bonedP[2] = 0;
  add("boned", NativeVertexBoned, bonedP, mesh, 2, false);
  ExpectAgreement(c, "outside");
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(c.answers[i] == "refused", refused[i]) << c.names[i];
  }
}

TEST_P(NativeKernelReference, BlendedAndDirectMatchTheExactReference) {
  Values values(4646, GetParam());
  Collected c;
  for (int normalise = 0; normalise < 2; ++normalise) {
    for (int n = 0; n < 60; ++n) {
      const std::vector<uint32_t> p = values.Floats(98, 4);
      // One draw of 44 words is cut into the vertex (0-11), the matrix (12-27) and the normal
      // matrix (28-43). The reference gets the same 44 words in that order, with no counts since
      // the sizes are fixed.
      const std::vector<uint32_t> words = values.Floats(12 + 32, 3);
      uint32_t vertex[12];
      float matrix[16], normalMatrix[16];
      for (int i = 0; i < 12; ++i) vertex[i] = words[i];
      for (int i = 0; i < 16; ++i) matrix[i] = std::bit_cast<float>(words[12 + i]);
      for (int i = 0; i < 16; ++i) normalMatrix[i] = std::bit_cast<float>(words[28 + i]);
      NativeEvaluatedVertex out;
      {
        TowardZeroRounding rounding;
        ASSERT_TRUE(NativeVertexBlended(p, vertex, matrix, normalMatrix, normalise != 0, out));
      }
      std::string line = "blended";
      AppendHex(line, static_cast<uint32_t>(normalise));
      for (const uint32_t w : p) AppendHex(line, w);
      for (const uint32_t w : words) AppendHex(line, w);
      c.cases += line + "\n";
      c.answers.push_back(Answer(out));
      c.names.push_back("blended " + std::to_string(normalise) + " case " + std::to_string(n));
    }
  }
  for (uint32_t flags = 0; flags < 32; ++flags) {
    for (int n = 0; n < 8; ++n) {
      std::vector<uint32_t> p = values.Floats(64, 5);
      p[2] = flags;
      std::vector<uint32_t> words = values.Floats(16, 7);
      const uint32_t xo = static_cast<uint32_t>(values.Int(0, 0xFFFF));
      const uint32_t yo = static_cast<uint32_t>(values.Int(0, 0xFFFF));
      uint32_t vertex[16];
      for (int i = 0; i < 16; ++i) vertex[i] = words[i];
      gs::Vertex out;
      bool made;
      {
        TowardZeroRounding rounding;
        made = NativeVertexDirect(p, vertex, xo, yo, out);
      }
      std::string line = "direct";
      AppendHex(line, xo);
      AppendHex(line, yo);
      for (const uint32_t w : p) AppendHex(line, w);
      for (const uint32_t w : words) AppendHex(line, w);
      c.cases += line + "\n";
      // A culled vertex is an expected answer here, not an error. Flag bit 4 turns culling on, so
      // half of the 32 flag values can produce it.
      c.answers.push_back(made ? Answer(out) : "culled");
      c.names.push_back("direct flags " + std::to_string(flags) + " case " + std::to_string(n));
    }
  }
  ExpectAgreement(c, GetParam() ? "blended_direct_extremes" : "blended_direct");
}

INSTANTIATE_TEST_SUITE_P(Values, NativeKernelReference, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Extremes" : "Moderate";
                         });

// Parameter blocks set by byte offset.
struct Block {
  explicit Block(size_t words) : w(words, 0) {}
  // Offsets are in bytes and must be multiples of four, since the division would quietly round
  // others down to the word before. The at() call throws when a test writes beyond its block.
  void F(size_t byte, float value) { w.at(byte / 4) = B(value); }
  void I(size_t byte, int32_t value) { w.at(byte / 4) = static_cast<uint32_t>(value); }
  std::vector<uint32_t> w;
};

// X' = x, Y' = y and W = w through the translation-first rows.
Block AxisParameters(size_t words, float w) {
  Block p(words);
  p.F(16, 1.0f);
  p.F(36, 1.0f);
  p.F(76, w);
  return p;
}

TEST(NativeVertexKernels, FixedUvFollowsTheGeometryAndItsOptions) {
  Block p = AxisParameters(58, 1.0f);
  // Vertex z has no axis entry, so depth comes from the 0.5 at byte 72 alone and the vertex's own
  // 3.0 has no effect. Bytes 80, 84 and 88 are the offsets added before the multiplication by 16.
  p.F(80, 2048.0f), p.F(84, 2048.0f), p.F(72, 0.5f), p.F(88, 100.0f);
  p.I(12, 24);  // normal rows after the vertices
  Block v(128);
  v.F(0, 10.0f), v.F(4, -20.0f), v.F(8, 3.0f);
  v.I(16, 3 * 4096), v.I(20, -4096);
  for (int i = 0; i < 4; ++i) v.I(32 + 4 * i, i + 1);
  // Word 108 is row 27, the fourth row of the normal block that starts at row 24.
  v.I(4 * 108, 200);  // the specular factor k of vertex 0
  NativeEvaluatedVertex out;
  TowardZeroRounding rounding;
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.x, (10u + 2048u) * 16u);
  EXPECT_EQ(out.y, (2048u - 20u) * 16u);
  EXPECT_EQ(out.z, 1608u);  // (0.5 + 100) x 16
  EXPECT_EQ(out.s, 3.0f);
  EXPECT_EQ(out.t, -1.0f);
  EXPECT_EQ(out.q, 1.0f);
  EXPECT_EQ(out.r, 1u);
  EXPECT_EQ(out.a, 4u);
  EXPECT_EQ(out.fog, 0u);

  // Fog: (0 - 2 x -100) + 1 x 2 = 202; a negative value becomes 0.
  p.I(8, 1 << 4);
  p.F(108, 2.0f), p.F(124, -100.0f);
  out.fog = 9;
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.fog, 202u);
  // Now (0 - 2 x 10) + 2 = -18, which is held at 0 and does not wrap to a huge unsigned number.
  p.F(124, 10.0f);
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.fog, 0u);

  // Specular with the vertex on the light: inv is the largest float and the facing term 0, so
  // the floor at P[220] decides: G = 0.5 gives K = Bits(0.5), L = 0.5 x 200.
  p.I(8, 1 << 2);
  p.F(176, 10.0f), p.F(180, -20.0f), p.F(184, 3.0f);
  p.F(172, 1.0f), p.F(220, 0.5f);
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.a, 100u);
  p.F(220, -1.0f);  // VuMax(0, -1) = 0
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.a, 0u);
  p.I(8, (1 << 2) | (1 << 3));  // alpha off wins
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.a, 0u);

  // 2^27 + 10 rounds toward zero to 2^27; x 16 reaches 2^31 and saturates.
  p.I(8, 0);
  p.F(80, 134217728.0f);
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.x, 0x7FFFFFFFu);
  // The negative end: about -2^28 x 16 is -2^32, below the smallest 32-bit integer, so the result
  // stays at 0x80000000.
  p.F(80, -134217728.0f * 2.0f);
  ASSERT_TRUE(NativeVertexFixedUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.x, 0x80000000u);
}

TEST(NativeVertexKernels, FloatUvScreenScaleAndConstantColour) {
  // With W = 2 the reciprocal is 0.5, which shows in q and scales the rest: texture 4 and 6 become
  // 2 and 3. With the screen scale on, x is 1 x 0.5 x 1024 = 512 and y is 3 x 0.5 x 1024 = 1536,
  // before their offsets.
  Block p = AxisParameters(34, 2.0f);
  p.F(96, 100.0f), p.F(100, 200.0f), p.F(88, 8.0f), p.F(104, 1.0f);
  for (int i = 0; i < 4; ++i) p.I(112 + 4 * i, 5 + i);
  Block v(12);
  v.F(0, 1.0f), v.F(4, 3.0f), v.F(8, 7.0f), v.F(16, 4.0f), v.F(20, 6.0f);
  NativeEvaluatedVertex out;
  TowardZeroRounding rounding;
  p.I(8, 1);
  ASSERT_TRUE(NativeVertexFloatUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.x, (512u + 100u) * 16u);
  EXPECT_EQ(out.y, (1536u + 200u) * 16u);
  EXPECT_EQ(out.z, 5u * 16u);  // 8 x 0.5 + 1
  EXPECT_EQ(out.s, 2.0f);
  EXPECT_EQ(out.t, 3.0f);
  EXPECT_EQ(out.q, 0.5f);
  EXPECT_EQ(out.r, 5u);
  EXPECT_EQ(out.a, 8u);
  p.I(8, 0);
  ASSERT_TRUE(NativeVertexFloatUv(p.w, v.w, 0, out));
  EXPECT_EQ(out.x, 100u * 16u + 8u);  // (0.5 + 100) x 16
}

TEST(NativeVertexKernels, BonedWithBothBonesZeroKeepsTheVertex) {
  Values values(11);
  Block p = AxisParameters(368 / 4 + 1024 * 4, 1.0f);
  // The bone rows are random, so a stray contribution from any of them would change the skinned
  // result and break the comparison with the unskinned one.
  for (size_t i = 368 / 4; i < p.w.size(); ++i) p.w[i] = B(values.Float(3));
  for (size_t byte = 96; byte < 256; byte += 4) p.F(byte, values.Float(2));
  p.I(12, 77);
  Block v(96);
  for (size_t i = 0; i < 12; ++i) v.w[i] = B(values.Float(3));
  v.I(4 * 16, 0), v.I(4 * 40, 0);  // both bone integers of vertex 0
  v.I(4 * 4, 4096), v.I(4 * 5, 8192);
  NativeEvaluatedVertex skinned, plain;
  TowardZeroRounding rounding;
  p.I(8, 1 << 2);
  ASSERT_TRUE(NativeVertexBoned(p.w, v.w, 0, skinned));
  p.I(8, 0);
  ASSERT_TRUE(NativeVertexBoned(p.w, v.w, 0, plain));
  // Comparing the answer lines covers all eleven fields bit by bit and lets two NaNs count as
  // equal, which comparing floats would not.
  EXPECT_EQ(Answer(skinned), Answer(plain));
  EXPECT_EQ(plain.s, 1.0f);
  EXPECT_EQ(plain.t, 2.0f);
}

TEST(NativeVertexKernels, BlendedIdentityGivesThePositionAndAZeroWSaturates) {
  Block p(98);
  p.F(4 * 4, 1.0f), p.F(9 * 4, 1.0f), p.F(14 * 4, 1.0f), p.F(19 * 4, 1.0f);
  p.F(88 * 4, 1.0f), p.F(93 * 4, 1.0f);  // S = tcx, T = tcy
  for (int j = 0; j < 3; ++j) p.F((36 + j) * 4, 1.0f), p.F((84 + j) * 4, 100.0f + j);
  // Words 0-2 are the position, 4-6 a unit normal and 8-10 the texture coordinate. With identity
  // matrices the position only gains the factor 16: 3.5 gives 56, -2 gives -32 and 0.25 gives 4.
  const uint32_t vertex[12] = {B(3.5f), B(-2.0f), B(0.25f), 0,        0,       0,
                               B(1.0f), 0,        B(0.5f),  B(0.75f), B(1.0f), 0};
  float identity[16] = {};
  for (int i = 0; i < 4; ++i) identity[5 * i] = 1.0f;
  NativeEvaluatedVertex out;
  TowardZeroRounding rounding;
  ASSERT_TRUE(NativeVertexBlended(p.w, vertex, identity, identity, true, out));
  EXPECT_EQ(out.x, 56u);
  EXPECT_EQ(out.y, static_cast<uint32_t>(-32));
  EXPECT_EQ(out.z, 4u);
  EXPECT_EQ(out.s, 0.5f);
  EXPECT_EQ(out.t, 0.75f);
  EXPECT_EQ(out.q, 1.0f);
  EXPECT_EQ(out.r, 100u);
  EXPECT_EQ(out.b, 102u);
  p.F(19 * 4, 0.0f);  // cw = 0: C is the largest float
  ASSERT_TRUE(NativeVertexBlended(p.w, vertex, identity, identity, false, out));
  EXPECT_EQ(out.x, 0x7FFFFFFFu);
  EXPECT_EQ(out.y, 0x80000000u);
  // One word short of the 98 the kernel needs, which must be refused; the same block at full
  // length was accepted just above.
  EXPECT_FALSE(NativeVertexBlended(std::span<const uint32_t>(p.w).first(97), vertex, identity,
                                   identity, false, out));
}

TEST(NativeVertexKernels, DirectCullsBehindTheEyeAndRoundsColours) {
  struct Case {
    int32_t flags;
    float w;
    bool made;
  };
  // With the cull bit set, a Wc of zero counts as behind the eye just like a negative one. Without
  // the bit both are drawn, so the last two rows also check the arithmetic for those values.
  const Case cases[] = {{1 << 4, -1.0f, false},
                        {1 << 4, 0.0f, false},
                        {1 << 4, 2.0f, true},
                        {0, 0.0f, true},
                        {0, -1.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Block p(64);
    p.I(8, c.flags);
    p.F(76, c.w);   // Wc = P[76] for every vertex
    p.F(16, 1.0f);  // Xc = x
    p.F(88, 1000.0f), p.F(92, 400.0f), p.F(80, 16.0f), p.F(84, 16.0f);
    for (int j = 0; j < 4; ++j) p.F(224 + 4 * j, 1.0f);
    Block v(16);
    v.F(0, 4.0f);
    // One colour for each rounding case: 255.5 is held at 255, -0.4 at 0, 127.49 goes down to 127
    // and 127.5 goes up to 128.
    v.F(48, 255.5f), v.F(52, -0.4f), v.F(56, 127.49f), v.F(60, 127.5f);
    v.F(28, 300.0f);  // fog above 255
    gs::Vertex out;
    TowardZeroRounding rounding;
    const uint32_t v16[16] = {v.w[0], v.w[1], v.w[2],  v.w[3],  v.w[4],  v.w[5],  v.w[6],  v.w[7],
                              v.w[8], v.w[9], v.w[10], v.w[11], v.w[12], v.w[13], v.w[14], v.w[15]};
    ASSERT_EQ(NativeVertexDirect(p.w, v16, 200, 80, out), c.made);
    if (!c.made) continue;
    // w = 0 when Wc is 0: only the offsets place the vertex.
    const float w = c.w == 0.0f ? 0.0f : 1.0f / c.w;
    // The kernel takes the offsets 200 and 80 in sixteenths and returns pixels. For Wc = 2 this is
    // (32 + 1000 - 200) / 16 = 52, for Wc = 0 it is 50 and for Wc = -1 it is 46.
    EXPECT_EQ(out.x, ((4.0f * w) * 16.0f + 1000.0f - 200.0f) * 0.0625f);
    EXPECT_EQ(out.y, (400.0f - 80.0f) * 0.0625f);
    EXPECT_EQ(out.r, 255);
    EXPECT_EQ(out.g, 0);
    EXPECT_EQ(out.b, 127);
    EXPECT_EQ(out.a, 128);
    EXPECT_EQ(out.fog, 255);
    EXPECT_EQ(std::bit_cast<float>(out.q), 1.0f);
  }
}

}  // namespace
}  // namespace ps2host
