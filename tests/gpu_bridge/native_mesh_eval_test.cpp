#include "gpu_bridge/native_mesh_eval.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/gpu_bridge/native_reference.h"

namespace ps2host {
namespace {

using testing::AppendHex;
using testing::RunNativeReference;

uint32_t B(float value) { return std::bit_cast<uint32_t>(value); }

struct MeshVertex {
  float x, y, z;
  float nx = 0, ny = 0, nz = 1;
  float r = 64, g = 64, b = 64, a = 128;
  float u = 0, v = 0, q = 1;
};

// A native draw record by byte offset, with its mesh blob and an optional own index list.
class Record {
 public:
  Record() : words_(201, 0) {
    SetU(0, 0);
    // The projection is the identity, the clip volume a cube 1000 wide; no light, scales 1.
    for (int c = 0; c < 4; ++c) {
      SetF(68 + 16 * c + 4 * c, 1.0f);
      SetF(132 + 16 * c + 4 * c, c == 3 ? 1000.0f : 1.0f);
    }
    for (int i = 0; i < 4; ++i) SetF(36 + 4 * i, 1.0f);
    SetF(20, 1.0f), SetF(24, 1.0f), SetF(28, 1.0f);  // the vertex colour as it is
    SetF(468, 1000.0f);                              // a far light with no effect
    SetF(404, 0.0f), SetF(408, 0.0f);
    SetF(260, 1.0f), SetF(280, 1.0f);  // S = u, T = v
    // Templates 0 and 1: distinct positions and colours.
    for (int t = 0; t < 2; ++t) {
      const int base = 516 + 48 * t;
      SetF(base, 0.5f + t), SetF(base + 4, 0.25f), SetF(base + 8, 1.0f);
      SetU(base + 16, 10 + t), SetU(base + 20, 20), SetU(base + 24, 30), SetU(base + 28, 40);
      SetU(base + 32, (100 + 10 * t) * 16), SetU(base + 36, 200 * 16);
      SetU(base + 40, 0x12340 + t * 16), SetU(base + 44, 0x80);
    }
  }
  void SetU(uint32_t byte, uint32_t value) { words_.at(byte / 4) = value; }
  void SetF(uint32_t byte, float value) { SetU(byte, B(value)); }
  void Key(uint64_t key) {
    SetU(4, static_cast<uint32_t>(key));
    SetU(8, static_cast<uint32_t>(key >> 32));
  }
  void Flags(uint32_t flags) { SetU(0, flags); }
  // Adds the mesh blob (flag bit 0).
  void Mesh(const std::vector<MeshVertex>& vertices, const std::vector<uint32_t>& indices) {
    words_.resize(201);
    words_.push_back(static_cast<uint32_t>(4 * vertices.size()));
    words_.push_back(static_cast<uint32_t>(indices.size()));
    for (const MeshVertex& v : vertices) {
      const float row[16] = {v.x, v.y, v.z, 0,   v.nx, v.ny, v.nz, 0,
                             v.r, v.g, v.b, v.a, v.u,  v.v,  v.q,  0};
      for (const float f : row) words_.push_back(B(f));
    }
    for (const uint32_t i : indices) words_.push_back(i);
    SetU(0, words_[0] | 1);
  }
  std::vector<uint32_t>& Words() { return words_; }

 private:
  std::vector<uint32_t> words_;
};

std::vector<MeshVertex> FiveVertices() {
  return {{0, 0, 0}, {0, 0, 0}, {10.25f, 20.5f, 3.0f}, {30.0f, 5.0f, 4.0f}, {12.0f, 40.0f, 5.0f}};
}

bool Evaluate(NativeMeshState& state, std::vector<uint32_t>& words, uint32_t xo = 0,
              uint32_t yo = 0) {
  bool found = false;
  TowardZeroRounding rounding;
  NativeVerifyEvaluate(words.data(), static_cast<uint32_t>(words.size()), xo, yo, state, found);
  return found;
}

TEST(NativeVerifyEvaluate, TemplatesStandInForTheFirstTwoVerticesAndPositionsFollowTheMesh) {
  NativeMeshState state;
  Record record;
  record.Key(0x1234'0000'0042ull);
  record.Mesh(FiveVertices(), {0, 1, 2, 2, 3, 4, 2, 3, 9});
  ASSERT_TRUE(Evaluate(state, record.Words(), 16 * 4, 16 * 2));
  ASSERT_EQ(state.evaluated.size(), 6u);  // the triangle naming vertex 9 is skipped
  const gs::Vertex& t0 = state.evaluated[0];
  EXPECT_EQ(t0.x, 100.0f - 4.0f);
  EXPECT_EQ(t0.y, 200.0f - 2.0f);
  EXPECT_EQ(t0.z, 0x1234u);
  EXPECT_EQ(t0.r, 10);
  EXPECT_EQ(t0.fog, 8);
  EXPECT_EQ(std::bit_cast<float>(t0.s), 0.5f);
  EXPECT_EQ(state.evaluated[1].x, 110.0f - 4.0f);
  EXPECT_EQ(state.evaluated[1].r, 11);
  const gs::Vertex& v2 = state.evaluated[2];
  EXPECT_EQ(v2.x, 10.25f - 4.0f);
  EXPECT_EQ(v2.y, 20.5f - 2.0f);
  EXPECT_EQ(v2.z, 3u);
  EXPECT_EQ(v2.r, 64);
  EXPECT_EQ(v2.a, 128);
  EXPECT_EQ(std::bit_cast<float>(v2.q), 1.0f);
  EXPECT_EQ(state.evaluated[5].x, 12.0f - 4.0f);
}

TEST(NativeVerifyEvaluate, HoldsDropsAndFindsMeshesByKey) {
  NativeMeshState state;
  Record first;
  first.Key(1);
  first.Mesh(FiveVertices(), {2, 3, 4});
  ASSERT_TRUE(Evaluate(state, first.Words()));
  EXPECT_EQ(state.evaluated.size(), 3u);

  // Without the blob the held copy draws.
  Record again;
  again.Key(1);
  ASSERT_TRUE(Evaluate(state, again.Words()));
  EXPECT_EQ(state.evaluated.size(), 3u);

  Record unknown;
  unknown.Key(2);
  EXPECT_FALSE(Evaluate(state, unknown.Words()));
  EXPECT_TRUE(state.evaluated.empty());

  // Drop everything, then hold only the new mesh.
  Record replace;
  replace.Key(3);
  replace.Mesh(FiveVertices(), {2, 3, 4});
  replace.Flags(replace.Words()[0] | 2);
  ASSERT_TRUE(Evaluate(state, replace.Words()));
  EXPECT_EQ(state.held.size(), 1u);
  EXPECT_EQ(state.held.count(3), 1u);
  EXPECT_FALSE(Evaluate(state, again.Words()));
}

TEST(NativeVerifyEvaluate, TrianglesWhollyOutsideOneClipPlaneAreDropped) {
  // For each clip distance, a point outside only that plane: x' > |w'| makes d0 negative, x' <
  // -|w'| d1, and so on.
  struct Case {
    float x, y, z;
  };
  const Case outside[6] = {{5, 0, 0}, {-5, 0, 0}, {0, 5, 0}, {0, -5, 0}, {0, 0, 5}, {0, 0, -5}};
  for (int plane = 0; plane < 6; ++plane) {
    SCOPED_TRACE(plane);
    NativeMeshState state;
    Record record;
    record.Key(7);
    record.SetF(132 + 48 + 12, 1.0f);  // w' = 1: the clip volume is the unit cube
    const Case& o = outside[plane];
    std::vector<MeshVertex> vertices = FiveVertices();
    vertices.resize(8, vertices[2]);
    for (int i = 2; i < 5; ++i) vertices[i] = {o.x, o.y, o.z};
    vertices[5] = {o.x, o.y, o.z};
    vertices[6] = {o.x, o.y, o.z};
    vertices[7] = {0.0f, 0.0f, 0.0f};  // inside every plane
    record.Mesh(vertices, {2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(Evaluate(state, record.Words()));
    // The whole triangle outside goes; the one crossing into the volume stays whole.
    ASSERT_EQ(state.evaluated.size(), 3u);
    EXPECT_EQ(state.evaluated[2].x, 0.0f);
  }
}

TEST(NativeVerifyEvaluate, TheRecordsOwnIndexListWhenItFits) {
  NativeMeshState state;
  Record record;
  record.Key(9);
  record.Mesh(FiveVertices(), {2, 3, 4});
  std::vector<uint32_t>& words = record.Words();
  words.push_back(6);  // own list after the blob: two triangles
  for (const uint32_t i : {4u, 3u, 2u, 2u, 2u, 4u}) words.push_back(i);
  record.Flags(words[0] | 8);
  ASSERT_TRUE(Evaluate(state, words));
  ASSERT_EQ(state.evaluated.size(), 6u);
  EXPECT_EQ(state.evaluated[0].x, 12.0f);

  // A count past the record's end, even one that wraps in 32 bits, leaves the mesh's own list.
  for (const uint32_t count : {7u, 0xFFFFFFFFu, 0xFFFFFFFAu}) {
    words[words.size() - 7] = count;
    ASSERT_TRUE(Evaluate(state, words));
    ASSERT_EQ(state.evaluated.size(), 3u) << count;
    EXPECT_EQ(state.evaluated[0].x, 10.25f);
  }

  // Another record layout (bit 8) never takes the own list.
  words[words.size() - 7] = 6;
  record.Flags(words[0] | 0x100);
  ASSERT_TRUE(Evaluate(state, words));
  EXPECT_EQ(state.evaluated.size(), 3u);

  // Without a blob the own list is at word 201.
  Record held;
  held.Key(9);
  held.Flags(8);
  held.Words().push_back(3);
  for (const uint32_t i : {3u, 4u, 2u}) held.Words().push_back(i);
  ASSERT_TRUE(Evaluate(state, held.Words()));
  ASSERT_EQ(state.evaluated.size(), 3u);
  EXPECT_EQ(state.evaluated[0].x, 30.0f);
}

TEST(NativeVerifyEvaluate, BlobCountsThatRunPastTheRecordHoldNothing) {
  // Row and index counts whose sums wrap in 32 bits would name a blob inside the record.
  const uint32_t counts[][2] = {{0x40000000u, 0u}, {0x3FFFFFFFu, 4u}, {4u, 0xFFFFFFF0u}, {30u, 0u}};
  for (const auto& count : counts) {
    NativeMeshState state;
    Record record;
    record.Key(5);
    record.Mesh(FiveVertices(), {2, 3, 4});
    record.Words()[201] = count[0];
    record.Words()[202] = count[1];
    EXPECT_FALSE(Evaluate(state, record.Words())) << count[0] << " " << count[1];
    EXPECT_TRUE(state.held.empty());
  }
}

TEST(NativeVerifyEvaluate, HeldCopiesTooShortForTheirCountsAreNotFound) {
  // Other paths keep their own words under a key (a replayed mesh, a room's vertices); the record
  // names the key without a blob of its own. Each held copy is sized exactly.
  const std::vector<std::vector<uint32_t>> held = {
      {},                      // an empty mesh
      {4},                     // rows without the index count
      {4, 0, 1, 2, 3},         // one vertex named, a quarter of it there
      {0, 3, 1, 2},            // three indices named, two there
      {0x40000000u, 0, 1, 2},  // rows whose words wrap to 2 in 32 bits
  };
  for (const std::vector<uint32_t>& copy : held) {
    NativeMeshState state;
    state.held[7] = copy;
    Record record;
    record.Key(7);
    EXPECT_FALSE(Evaluate(state, record.Words())) << copy.size() << " words";
    EXPECT_TRUE(state.evaluated.empty());
  }
  // The smallest well-formed copy, no rows and no indices, is found and draws nothing.
  NativeMeshState state;
  state.held[7] = {0, 0};
  Record record;
  record.Key(7);
  EXPECT_TRUE(Evaluate(state, record.Words()));
  EXPECT_TRUE(state.evaluated.empty());
}

TEST(NativeVerifyEvaluate, VertexOnTheLightTakesTheInfiniteRootAndColoursClamp) {
  NativeMeshState state;
  Record record;
  record.Key(11);
  record.SetF(468, 30.0f), record.SetF(484, 5.0f), record.SetF(500, 4.0f);  // on vertex 3
  record.SetF(420, 1.0f);                                                   // attenuation
  record.SetF(436, 50.0f);  // diffuse red: the NaN facing term counts as none
  record.SetF(452, 0.5f), record.SetF(456, 0.5f), record.SetF(460, 0.5f);
  record.SetF(20, 0.0f), record.SetF(24, 0.0f), record.SetF(28, 2.0f);
  record.SetF(404, 10.0f), record.SetF(408, 1.0f);  // fog (10 - 1) * 255 clamps to 255
  std::vector<MeshVertex> vertices = FiveVertices();
  vertices[3].r = 100, vertices[3].g = 40, vertices[3].b = 100;
  record.Mesh(vertices, {3, 3, 3});
  ASSERT_TRUE(Evaluate(state, record.Words()));
  ASSERT_EQ(state.evaluated.size(), 3u);
  const gs::Vertex& v = state.evaluated[0];
  EXPECT_EQ(v.r, 50);   // 1 x (100 x 0.5 + 50 x 0)
  EXPECT_EQ(v.g, 20);   // 40 x 0.5
  EXPECT_EQ(v.b, 128);  // 100 x 0.5 + 2 x 100 = 250, clamped to 128
  EXPECT_EQ(v.fog, 255);
}

TEST(NativeRsqrt, ZeroGivesTheLargestFloatAndNegativesTheirMagnitudesRoot) {
  TowardZeroRounding rounding;
  EXPECT_EQ(NativeRsqrt(0.0f), std::numeric_limits<float>::max());
  EXPECT_EQ(NativeRsqrt(-0.0f), std::numeric_limits<float>::max());
  EXPECT_EQ(NativeRsqrt(-4.0f), 0.5f);
  EXPECT_EQ(NativeRsqrt(std::numeric_limits<float>::infinity()), 0.0f);
}

TEST(NativeRsqrt, VuValueMatchesTheExactReference) {
  std::mt19937 rng(99);
  std::string line = "rsqrt";
  std::vector<uint32_t> inputs = {0x00000000, 0x80000000, 0x00000001, 0x007FFFFF, 0x00800000,
                                  0x7F7FFFFF, 0x7F800000, 0x3F800000, 0xBF800000, 0x40800000};
  for (int i = 0; i < 20000; ++i) inputs.push_back(static_cast<uint32_t>(rng()) & 0xFF7FFFFFu);
  std::vector<uint32_t> ours;
  {
    TowardZeroRounding rounding;
    for (const uint32_t x : inputs) ours.push_back(B(NativeRsqrt(std::bit_cast<float>(x))));
  }
  std::string expected;
  for (const uint32_t x : inputs) AppendHex(line, x);
  for (const uint32_t r : ours) AppendHex(expected, r);
  const std::vector<std::string> reference = RunNativeReference(line + "\n", "rsqrt");
  ASSERT_EQ(reference.size(), 1u);
  EXPECT_EQ(reference[0], expected.substr(1));
}

TEST(NativeShaderRsqrt, IsTheLargestFloatNotAboveTheExactRootOverAMillionInputs) {
  // Every 1919th float from 2^-125 to 2^114, whatever the caller's rounding. Outside that range
  // the small terms of the refinement or of the residual fall below the normal floats, and the
  // value may be one above.
  constexpr uint32_t kFirst = 0x01000000, kStep = 1919, kCount = 1u << 20;
  static_assert(kFirst + uint64_t{kStep} * (kCount - 1) < (242u << 23));
  std::string line = "shader_rsqrt";
  AppendHex(line, kFirst);
  AppendHex(line, kStep);
  AppendHex(line, kCount);
  const std::vector<std::string> answer = RunNativeReference(line + "\n", "shader_rsqrt");
  ASSERT_EQ(answer.size(), 1u);
  const std::string& text = answer[0];
  ASSERT_EQ(text.size(), size_t{kCount} * 9 - 1);
  int differing = 0;
  TowardZeroRounding rounding;
  for (uint32_t i = 0; i < kCount; ++i) {
    const uint32_t x = kFirst + i * kStep;
    const uint32_t expected = static_cast<uint32_t>(std::stoul(text.substr(9 * i, 8), nullptr, 16));
    const bool refine = (i & 1) != 0;
    const uint32_t got = B(NativeShaderRsqrt(std::bit_cast<float>(x), refine));
    if (got != expected && ++differing <= 5) {
      ADD_FAILURE() << std::hex << "x " << x << " refine " << refine << ": " << got << ", exactly "
                    << expected;
    }
  }
  EXPECT_EQ(differing, 0);
}

// The knobs are read once per process: each case runs in a fresh child.
TEST(NativeMeshKnobs, VerifyModeIsExactlyShader) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* value;
    int shader;
  };
  for (const Case c :
       {Case{"shader", 1}, Case{"Shader", 0}, Case{"shader ", 0}, Case{"1", 0}, Case{nullptr, 0}}) {
    EXPECT_EXIT(
        {
          platform::SetEnvironment("PS2HOST_NATIVE_VERIFY", c.value);
          std::exit(NativeVerifyMode() ? 1 : 0);
        },
        ::testing::ExitedWithCode(c.shader), "")
        << (c.value == nullptr ? "unset" : c.value);
  }
}

TEST(NativeMeshKnobs, RsqrtCheckCountsEveryPositiveInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::SetEnvironment("PS2HOST_NATIVE_RSQRT_CHECK", "");
        TowardZeroRounding rounding;
        float sum = 0;
        sum += NativeRsqrt(0.0f) + NativeRsqrt(-1.0f);  // not checked
        for (uint32_t i = 0; i < 5000000; ++i) {
          sum += NativeRsqrt(std::bit_cast<float>(0x3F800000u + i));
        }
        std::exit(sum > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "\\[native\\] rsqrt: 0 of 5000000 not the VU's");
}

// Random records, and with extremes also infinities, the largest floats and subnormals among the
// parameters and vertices.
TEST(NativeVerifyEvaluate, RandomRecordsMatchTheExactReference) {
  std::mt19937 rng(4646);
  bool extremes = false;
  const auto value = [&rng, &extremes](int spread, int centre = 0) {
    if (extremes && rng() % 10 == 0) {
      const float sign = (rng() & 1) != 0 ? -1.0f : 1.0f;
      switch (rng() % 3) {
        case 0:
          return sign * std::numeric_limits<float>::infinity();
        case 1:
          return sign * std::numeric_limits<float>::max();
        default:
          return sign * std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x7FFFFFu);
      }
    }
    const int exponent = centre + static_cast<int>(rng() % (2 * spread + 1)) - spread;
    const float v = std::ldexp(1.0f + static_cast<float>(rng() & 0x7FFFFF) * 0x1p-23f, exponent);
    return (rng() & 1) != 0 ? -v : v;
  };
  std::string cases;
  std::vector<std::string> answers;
  for (int n = 0; n < 120; ++n) {
    extremes = n >= 60;
    Record record;
    record.Key(static_cast<uint64_t>(n));
    for (uint32_t byte = 20; byte < 516; byte += 4) record.SetF(byte, value(3));
    for (int c = 0; c < 4; ++c) {  // a w row near 1 keeps positions in range
      record.SetF(68 + 16 * c + 12, c == 3 ? 1.0f + value(2, -6) : value(2, -8));
    }
    std::vector<MeshVertex> vertices(6);
    for (MeshVertex& v : vertices) {
      v = {value(5), value(5), value(5), value(0), value(0), value(0), value(7),
           value(7), value(7), value(7), value(2), value(2), value(0)};
    }
    std::vector<uint32_t> indices;
    for (int i = 0; i < 15; ++i) indices.push_back(rng() % 7);
    record.Mesh(vertices, indices);
    const uint32_t xo = rng() & 0xFFFF, yo = rng() & 0xFFFF;
    NativeMeshState state;
    ASSERT_TRUE(Evaluate(state, record.Words(), xo, yo));
    std::string line = "evaluate";
    AppendHex(line, xo);
    AppendHex(line, yo);
    for (const uint32_t w : record.Words()) AppendHex(line, w);
    cases += line + "\n";
    std::string answer;
    for (const gs::Vertex& v : state.evaluated) {
      const uint32_t colour = v.r | v.g << 8 | v.b << 16 | static_cast<uint32_t>(v.a) << 24;
      // Every NaN as one: which operand's NaN an operation keeps is the compiler's choice.
      const auto result = [](uint32_t bits) {
        return std::isnan(std::bit_cast<float>(bits)) ? 0x7FC00000u : bits;
      };
      for (const uint32_t w : {B(v.x), B(v.y), v.z, colour, result(v.s), result(v.t), result(v.q),
                               v.u, v.v, uint32_t{v.fog}}) {
        AppendHex(answer, w);
      }
    }
    answers.push_back(answer.empty() ? "none" : answer.substr(1));
  }
  const std::vector<std::string> reference = RunNativeReference(cases, "evaluate");
  ASSERT_EQ(reference.size(), answers.size());
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], reference[i]) << "record " << i;
}

}  // namespace
}  // namespace ps2host
