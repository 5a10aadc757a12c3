/*
 * Works out on the CPU the triangles that one native mesh record should draw, and holds the
 * inverse square root variants that this work is checked with. NativeVerifyEvaluate first brings
 * the store of held meshes up to date from the record, then transforms, lights and fogs the
 * vertices of the mesh under the record's key, and finally assembles and culls triangles into the
 * evaluated list. Held meshes outlast a call, so a record without mesh data relies on an earlier
 * one having stored it. The environment switches are read once per process.
 */
#include "gpu_bridge/native_mesh_eval.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "gpu_bridge/native_float.h"
#include "platform/process.h"

namespace ps2host {

using native_float::AsFloat;
using native_float::kFloatMax;
using native_float::Max;
using native_float::Min;
using native_float::ToInt;

namespace {

// Record layout, in words.
constexpr uint32_t kFlags = 0;
// The key takes two words, low half first.
constexpr uint32_t kKey = 1;
constexpr uint32_t kBaseColour = 5;   // kr, kg, kb
constexpr uint32_t kOutputScale = 9;  // R, G, B, A
constexpr uint32_t kProjection = 17;  // 4 columns of 4
constexpr uint32_t kClip = 33;        // 4 columns of 4
constexpr uint32_t kTemplates = 129;  // two GS vertices of 12 words
constexpr uint32_t kTemplateWords = 12;
constexpr uint32_t kParameterWords = kTemplates + 2 * kTemplateWords;
// The mesh data starts with a row count and an index count, followed by the rows of four words and
// then the indices.
constexpr uint32_t kBlob = 201;

constexpr uint32_t kHoldsBlob = 1u << 0;
constexpr uint32_t kDropAll = 1u << 1;
constexpr uint32_t kOwnIndices = 1u << 3;
constexpr uint32_t kOtherLayout = 1u << 8;

// A negative clip distance means the vertex lies outside that plane.
struct Evaluated {
  gs::Vertex vertex;
  float clip[6];
};

gs::Vertex DefaultVertex() {
  gs::Vertex v;
  v.q = std::bit_cast<uint32_t>(1.0f);
  return v;
}

bool RsqrtCheckOn() {
  static const bool on = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_NATIVE_RSQRT_CHECK", &value);
  }();
  return on;
}

// The VU's value as the evaluation takes it: no stand-in for a zero root.
float VuRsqrt(float dd) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(dd))); }

// Both values carry four fractional bits, and only the low 16 bits of the position count: 0x8010
// with offset 0x8000 gives 16 * 0.0625 = 1.0.
float PositionFromFixed(uint32_t fixed, uint32_t offset) {
  return static_cast<float>(static_cast<int32_t>(fixed & 0xFFFF) - static_cast<int32_t>(offset)) *
         0.0625f;
}

// Borrows the record's words and checks no bounds, so the caller must first make sure that the
// record holds all the parameter words.
class RecordReader {
 public:
  explicit RecordReader(const uint32_t* words) : words_(words) {}
  float F(uint32_t word) const { return AsFloat(words_[word]); }
  // mCR: element r of column c of the matrix at word m.
  float M(uint32_t m, uint32_t c, uint32_t r) const { return F(m + 4 * c + r); }

 private:
  const uint32_t* words_;
};

// Unpacks a vertex that is already in GS form, so it skips projection and lighting; only the
// offset is still taken off its position.
Evaluated TemplateVertex(const uint32_t* t, uint32_t xo, uint32_t yo) {
  Evaluated e{};
  gs::Vertex& v = e.vertex;
  v = DefaultVertex();
  v.s = t[0];
  v.t = t[1];
  v.q = t[2];
  v.r = static_cast<uint8_t>(t[4]);
  v.g = static_cast<uint8_t>(t[5]);
  v.b = static_cast<uint8_t>(t[6]);
  v.a = static_cast<uint8_t>(t[7]);
  v.x = PositionFromFixed(t[8], xo);
  v.y = PositionFromFixed(t[9], yo);
  v.z = (t[10] >> 4) & 0xFFFFFF;
  v.fog = static_cast<uint8_t>(t[11] >> 4);
  // Positive distances keep any triangle using this vertex from being culled, since culling needs
  // all three corners outside one plane.
  for (float& d : e.clip) d = 1.0f;
  return e;
}

}  // namespace

bool NativeVerifyMode() {
  static const bool shader = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_NATIVE_VERIFY", &value) && value == "shader";
  }();
  return shader;
}

// Gives the inverse root rounded down, although it computes in round-to-nearest: the estimate is
// stepped to the last float whose residual is not positive. The caller's rounding mode is put back
// before returning, because the evaluation around it depends on that mode.
float NativeShaderRsqrt(float x, bool refine) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  float z = 1.0f / std::sqrt(x);
  if (refine) z = z * std::fma(-0.5f * x * z, z, 1.5f);
  // y*y*x - 1 without losing the low half of the square.
  const auto residual = [x](float y) {
    // The inner fma recovers the rounding error of y*y. A positive result means y is above the
    // true inverse root.
    return std::fma(std::fma(y, y, -(y * y)), x, std::fma(y * y, x, -1.0f));
  };
  for (int i = 0; i < 2; ++i) {
    if (residual(z) > 0.0f) z = std::nextafter(z, -INFINITY);
  }
  // Tries one float higher in case the estimate was low. For x = 4, z is 0.5 and the next float
  // has a positive residual, so 0.5 is kept.
  const float w = std::nextafter(z, INFINITY);
  const float value = residual(w) > 0.0f ? z : w;
  std::fesetround(saved);
  return value;
}

// Uses the magnitude of x, so -4 gives 0.5, and a zero root gives the largest float instead of
// infinity. The optional check only counts and prints; the returned value stays the same.
float NativeRsqrt(float x) {
  const double root = std::sqrt(static_cast<double>(std::fabs(x)));
  const float r = root == 0.0 ? kFloatMax : static_cast<float>(1.0 / root);
  if (x > 0.0f && RsqrtCheckOn()) {
    static std::atomic<uint64_t> checks{0};
    static std::atomic<uint64_t> mismatches{0};
    const float shader = NativeShaderRsqrt(x, true);
    const uint64_t checked = checks.fetch_add(1) + 1;
    uint64_t differing = mismatches.load();
    if (std::bit_cast<uint32_t>(shader) != std::bit_cast<uint32_t>(r)) {
      differing = mismatches.fetch_add(1) + 1;
      if (differing <= 8) {
        std::fprintf(
            stderr, "[native] rsqrt(%08X): the VU's %08X, the shader's %08X (%llu of %llu)\n",
            std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(shader),
            static_cast<unsigned long long>(differing), static_cast<unsigned long long>(checked));
      }
    }
    if (checked % 5000000 == 0) {
      std::fprintf(stderr, "[native] rsqrt: %llu of %llu not the VU's\n",
                   static_cast<unsigned long long>(differing),
                   static_cast<unsigned long long>(checked));
    }
  }
  return r;
}

// Expects the caller's rounding mode to be set already. On return, found tells whether a usable
// mesh was held, and the evaluated list has three vertices per surviving triangle.
void NativeVerifyEvaluate(const uint32_t* words, uint32_t wordCount, uint32_t xo, uint32_t yo,
                          NativeMeshState& out, bool& found) {
  out.evaluated.clear();
  found = false;
  if (words == nullptr || wordCount < 3) return;
  const uint32_t flags = words[kFlags];
  const uint64_t key = words[kKey] | static_cast<uint64_t>(words[kKey + 1]) << 32;
  // Must come before the store below, so that a record which both drops all and carries a mesh
  // leaves its own mesh held.
  if ((flags & kDropAll) != 0) out.held.clear();

  // Guest counts: summed in 64 bits so that a huge count cannot wrap past the record's end.
  const bool blobHeader = (flags & kHoldsBlob) != 0 && wordCount >= kBlob + 2;
  uint64_t blobEnd = 0;
  if (blobHeader) {
    // With 40 rows and 30 indices the data ends at 201 + 2 + 160 + 30 = 393. If that is past the
    // record, nothing is stored and a copy already held under the key is used.
    blobEnd = kBlob + 2 + 4 * static_cast<uint64_t>(words[kBlob]) + words[kBlob + 1];
    if (blobEnd <= wordCount) {
      out.held[key].assign(words + kBlob, words + blobEnd);
    }
  }

  const auto mesh = out.held.find(key);
  if (mesh == out.held.end()) return;
  // The store also holds what other paths keep under a key (a replayed mesh, a room's vertices):
  // a held copy too short for its own counts is malformed and counts as not held.
  const std::vector<uint32_t>& blob = mesh->second;
  if (blob.size() < 2 || 2 + 4 * static_cast<uint64_t>(blob[0]) + blob[1] > blob.size()) return;
  // Set before the length test, so a held mesh with too short a record counts as found but yields
  // no triangles.
  found = true;
  if (wordCount < kParameterWords) return;
  const uint64_t rows = blob[0];
  const uint64_t blobIndexCount = blob[1];
  // A vertex is four rows: position, normal, colour and texture coordinates.
  const uint64_t vertexCount = rows / 4;

  const RecordReader p(words);
  const bool shaderMode = NativeVerifyMode();
  std::vector<Evaluated> made(vertexCount);
  for (uint64_t i = 0; i < vertexCount; ++i) {
    const uint32_t* mv = blob.data() + 2 + 16 * i;
    const float x = AsFloat(mv[0]), y = AsFloat(mv[1]), z = AsFloat(mv[2]);
    const float nx = AsFloat(mv[4]), ny = AsFloat(mv[5]), nz = AsFloat(mv[6]);
    const float rc = AsFloat(mv[8]), gc = AsFloat(mv[9]), bc = AsFloat(mv[10]),
                ac = AsFloat(mv[11]);
    const float u = AsFloat(mv[12]), v = AsFloat(mv[13]), q = AsFloat(mv[14]);

    float c[4];
    float k[4];
    for (uint32_t row = 0; row < 4; ++row) {
      // Each addition rounds, so reordering these terms could change the last bits of the result.
      c[row] = ((y * p.M(kProjection, 1, row) + x * p.M(kProjection, 0, row)) +
                z * p.M(kProjection, 2, row)) +
               p.M(kProjection, 3, row);
      k[row] = ((y * p.M(kClip, 1, row) + x * p.M(kClip, 0, row)) + z * p.M(kClip, 2, row)) +
               p.M(kClip, 3, row);
    }
    const float cw = c[3];
    const float l = 1.0f / cw;
    Evaluated& e = made[i];
    // With a clip w of 2 and x of 3, the first distance is -1 (outside) and the second is 5
    // (inside).
    const float a = std::fabs(k[3]);
    e.clip[0] = a - k[0];
    e.clip[1] = k[0] + a;
    e.clip[2] = a - k[1];
    e.clip[3] = k[1] + a;
    e.clip[4] = a - k[2];
    e.clip[5] = a + k[2];

    const float s = l * ((v * p.F(69) + u * p.F(65)) + p.F(73));
    const float t = l * ((v * p.F(70) + u * p.F(66)) + p.F(74));
    const float qq = l * q;

    const float dx = p.F(117) - x, dy = p.F(121) - y, dz = p.F(125) - z;
    const float dd = dz * dz + (dy * dy + dx * dx);
    float r = VuRsqrt(dd);
    if (shaderMode) {
      const float shader = NativeShaderRsqrt(dd, false);
      ++out.rsqrtShaderChecks;
      if (std::bit_cast<uint32_t>(shader) != std::bit_cast<uint32_t>(r)) {
        if (++out.rsqrtMismatches <= 5) {
          std::fprintf(stderr,
                       "[gpu] native verify: Rsqrt(%08X) the VU's %08X, the shader's %08X (%llu of "
                       "%llu)\n",
                       std::bit_cast<uint32_t>(dd), std::bit_cast<uint32_t>(r),
                       std::bit_cast<uint32_t>(shader),
                       static_cast<unsigned long long>(out.rsqrtMismatches),
                       static_cast<unsigned long long>(out.rsqrtShaderChecks));
        }
      }
      // The rest of the vertex then follows the shader's value, so later results carry its
      // rounding too.
      r = shader;
    }
    // Falls off with distance and is capped at 1: a parameter of 50 at distance 100 gives about
    // 0.5.
    const float att = Min(1.0f, r * p.F(105));
    // At zero distance r is infinite and the products are NaN; Max then returns its first operand,
    // so the diffuse term becomes 0.
    const float diff = Max(0.0f, ((r * dx) * nx + (r * dy) * ny) + (r * dz) * nz);
    const float colour[3] = {rc, gc, bc};
    uint8_t bytes[4];
    for (uint32_t j = 0; j < 3; ++j) {
      const float value =
          att * (colour[j] * p.F(113 + j) + p.F(109 + j) * diff) + p.F(kBaseColour + j) * colour[j];
      // The cap at 128 comes before the output scale, and the conversion keeps the low eight bits
      // of the scaled integer.
      bytes[j] = static_cast<uint8_t>(ToInt(Min(128.0f, value) * p.F(kOutputScale + j)));
    }
    bytes[3] = static_cast<uint8_t>(ToInt(Min(128.0f, ac) * p.F(kOutputScale + 3)));

    // With parameters 1024 and 1/1024 and a w of 512, this is 0.5 * 255 = 127.5, stored as fog
    // 127.
    const float f = Max(0.0f, Min(255.0f, (p.F(101) - cw) * p.F(102) * 255.0f));
    gs::Vertex& out_vertex = e.vertex;
    out_vertex = DefaultVertex();
    out_vertex.fog = static_cast<uint8_t>(ToInt(16.0f * f) >> 4);
    // Scaling by 16 after the divide leaves four fractional bits, as PositionFromFixed expects;
    // depth drops them again below.
    const int32_t px = ToInt((c[0] * l) * 16.0f);
    const int32_t py = ToInt((c[1] * l) * 16.0f);
    const int32_t pz = ToInt((c[2] * l) * 16.0f);
    out_vertex.x = PositionFromFixed(static_cast<uint32_t>(px), xo);
    out_vertex.y = PositionFromFixed(static_cast<uint32_t>(py), yo);
    out_vertex.z = (static_cast<uint32_t>(pz) >> 4) & 0xFFFFFF;
    out_vertex.r = bytes[0];
    out_vertex.g = bytes[1];
    out_vertex.b = bytes[2];
    out_vertex.a = bytes[3];
    out_vertex.s = std::bit_cast<uint32_t>(s);
    out_vertex.t = std::bit_cast<uint32_t>(t);
    out_vertex.q = std::bit_cast<uint32_t>(qq);
  }
  // Runs after the loop because it overwrites the mesh's own vertices 0 and 1: indices 0 and 1
  // refer to the record's templates.
  for (uint32_t i = 0; i < 2 && i < vertexCount; ++i) {
    made[i] = TemplateVertex(words + kTemplates + kTemplateWords * i, xo, yo);
  }

  // The record's own index list, or the mesh's.
  const uint32_t* indices = blob.data() + 2 + 4 * rows;
  uint64_t indexCount = blobIndexCount;
  if ((flags & kOwnIndices) != 0 && (flags & kOtherLayout) == 0) {
    // The list, a count and then its indices, follows the mesh data if the record has any, or else
    // stands in its place. A list that does not fit leaves the mesh's indices in use.
    const uint64_t list = blobHeader ? blobEnd : kBlob;
    if (list < wordCount && list + 1 + words[list] <= wordCount) {
      indices = words + list + 1;
      indexCount = words[list];
    }
  }
  // Leftover indices are ignored: seven give two triangles.
  for (uint64_t i = 0; i + 3 <= indexCount; i += 3) {
    const uint32_t triangle[3] = {indices[i], indices[i + 1], indices[i + 2]};
    if (triangle[0] >= vertexCount || triangle[1] >= vertexCount || triangle[2] >= vertexCount) {
      continue;
    }
    // Culls a triangle only when one plane has all three corners outside; one that crosses a plane
    // is kept whole, not clipped.
    bool outside = false;
    for (int plane = 0; plane < 6 && !outside; ++plane) {
      outside = made[triangle[0]].clip[plane] < 0.0f && made[triangle[1]].clip[plane] < 0.0f &&
                made[triangle[2]].clip[plane] < 0.0f;
    }
    if (outside) continue;
    for (const uint32_t index : triangle) out.evaluated.push_back(made[index].vertex);
  }
}

}  // namespace ps2host
