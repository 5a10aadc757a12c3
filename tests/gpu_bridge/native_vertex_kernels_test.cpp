#include "gpu_bridge/native_vertex_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

// Floats over a few decades of both signs, with zeros and ones among them.
class Values {
 public:
  explicit Values(uint32_t seed) : rng_(seed) {}
  float Float(int spread = 6) {
    const uint32_t pick = rng_() % 40;
    if (pick == 0) return 0.0f;
    if (pick == 1) return -0.0f;
    if (pick == 2) return 1.0f;
    const int exponent = static_cast<int>(rng_() % (2 * spread + 1)) - spread;
    const float mantissa = 1.0f + static_cast<float>(rng_() & 0x7FFFFF) * 0x1p-23f;
    const float value = std::ldexp(mantissa, exponent);
    return (rng_() & 1) != 0 ? -value : value;
  }
  uint32_t Word() { return static_cast<uint32_t>(rng_()); }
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
};

std::string Answer(const NativeEvaluatedVertex& v) {
  std::string line;
  for (const uint32_t w : {B(v.s), B(v.t), B(v.q), v.r, v.g, v.b, v.a, v.x, v.y, v.z, v.fog}) {
    AppendHex(line, w);
  }
  return line.substr(1);
}

std::string Answer(const gs::Vertex& v) {
  std::string line;
  for (const uint32_t w : {B(v.x), B(v.y), v.z, uint32_t{v.r}, uint32_t{v.g}, uint32_t{v.b},
                           uint32_t{v.a}, v.s, v.t, v.q, uint32_t{v.fog}}) {
    AppendHex(line, w);
  }
  return line.substr(1);
}

using MeshKernel = bool (*)(std::span<const uint32_t>, std::span<const uint32_t>, uint32_t,
                            NativeEvaluatedVertex&);

struct Collected {
  std::string cases;
  std::vector<std::string> answers;
  std::vector<std::string> names;
};

void AddMeshCase(Collected& c, const char* name, MeshKernel kernel, const std::vector<uint32_t>& p,
                 const std::vector<uint32_t>& v, uint32_t index) {
  NativeEvaluatedVertex out;
  bool made;
  {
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
  c.answers.push_back(made ? Answer(out) : "refused");
  c.names.push_back(std::string(name) + " flags " + std::to_string(p.size() > 2 ? p[2] : 0) +
                    " vertex " + std::to_string(index));
}

void ExpectAgreement(const Collected& c, const std::string& name) {
  const std::vector<std::string> reference = RunNativeReference(c.cases, name);
  ASSERT_EQ(reference.size(), c.answers.size()) << "the reference did not answer every case";
  int differing = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (reference[i] == c.answers[i]) continue;
    if (++differing <= 5) {
      ADD_FAILURE() << c.names[i] << "\n  ours:      " << c.answers[i]
                    << "\n  reference: " << reference[i];
    }
  }
  EXPECT_EQ(differing, 0);
}

// Mesh data of eight vertices of 12 words, with integer texture pairs, colours and bone words.
std::vector<uint32_t> MeshWords(Values& values, size_t words) {
  std::vector<uint32_t> v = values.Floats(words, 4);
  for (size_t i = 0; i + 12 <= 96; i += 12) {
    v[i + 4] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
    v[i + 5] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
  }
  return v;
}

TEST(NativeVertexKernels, MeshKernelsMatchTheExactReference) {
  Values values(46);
  Collected c;
  // Fixed-point texture coordinates: fog, specular alpha and alpha off; normals after the vertices.
  for (uint32_t flags = 0; flags < 8; ++flags) {
    for (int n = 0; n < 24; ++n) {
      std::vector<uint32_t> p = values.Floats(58);
      p[2] = flags << 2;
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
      if ((flags & 2) == 0) {
        for (int i = 28; i < 32; ++i) p[i] = values.Word();
      }
      AddMeshCase(c, "float", NativeVertexFloatUv, p, MeshWords(values, 96), n % 8);
    }
  }
  // Bones: skinning over the whole 1024-row window, second transform, sphere map.
  for (uint32_t flags = 0; flags < 8; ++flags) {
    for (int n = 0; n < 10; ++n) {
      std::vector<uint32_t> p = values.Floats(368 / 4 + 1024 * 4, 3);
      p[2] = flags;
      p[3] = static_cast<uint32_t>(values.Int(-2000, 2000));
      for (int i = 64; i < 68; ++i) p[i] = values.Word();
      std::vector<uint32_t> v = MeshWords(values, 96);
      for (int g = 0; g < 2; ++g) {
        for (int l = 0; l < 4; ++l) {
          v[48 * g + 16 + l] = static_cast<uint32_t>(values.Int(0, 65535));
          v[48 * g + 40 + l] = static_cast<uint32_t>(values.Int(0, 65535 - 4096));
          v[48 * g + 4 + l] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
          v[48 * g + 28 + l] = static_cast<uint32_t>(values.Int(-(1 << 20), 1 << 20));
        }
      }
      AddMeshCase(c, "boned", NativeVertexBoned, p, v, n % 8);
    }
  }
  ExpectAgreement(c, "mesh");
}

TEST(NativeVertexKernels, DataOutsideTheBlocksIsRefusedLikeTheReference) {
  Values values(7);
  Collected c;
  std::vector<bool> refused;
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
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 0xFFFFFFFFu, true);
  fixedP.resize(23);  // without flags the last word read holds byte 88
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 0, false);
  fixedP.resize(22);
  add("fixed", NativeVertexFixedUv, fixedP, mesh, 0, true);
  std::vector<uint32_t> floatP = values.Floats(34);
  floatP[2] = 2;  // the light reads the normals at words 8, 20 and 32 of the group
  const std::vector<uint32_t> shortMesh(mesh.begin(), mesh.begin() + 30);
  add("float", NativeVertexFloatUv, floatP, shortMesh, 0, true);
  floatP[2] = 0;
  add("float", NativeVertexFloatUv, floatP, shortMesh, 0, false);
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

TEST(NativeVertexKernels, BlendedAndDirectMatchTheExactReference) {
  Values values(4646);
  Collected c;
  for (int normalise = 0; normalise < 2; ++normalise) {
    for (int n = 0; n < 60; ++n) {
      const std::vector<uint32_t> p = values.Floats(98, 4);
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
      c.answers.push_back(made ? Answer(out) : "culled");
      c.names.push_back("direct flags " + std::to_string(flags) + " case " + std::to_string(n));
    }
  }
  ExpectAgreement(c, "blended_direct");
}

}  // namespace
}  // namespace ps2host
