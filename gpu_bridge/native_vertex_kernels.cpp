/*
 * Transforms, lights and packs single mesh vertices into GS values, with one kernel per vertex
 * layout. The three kernels that take an index read both spans through Words, which turns a read
 * outside into 0 and remembers it; they work on a copy of the caller's vertex and test that memory
 * once, before writing the copy back. The other two receive the vertex words directly and check
 * the parameter length up front. The brackets in the sums matter: float addition is not
 * associative and rounding toward zero drops low bits at each step, so regrouping can change a
 * result.
 */
#include "gpu_bridge/native_vertex_kernels.h"

#include <cmath>

#include "gpu_bridge/native_float.h"
#include "gpu_bridge/native_mesh_eval.h"

namespace ps2host {

using native_float::AsFloat;
using native_float::Bits;
using native_float::kFloatMax;
using native_float::Max;
using native_float::Min;
using native_float::ToInt;
using native_float::VuMax;

namespace {

constexpr float kFixed12 = 0x1p-12f;
constexpr float kFixed7 = 0x1p-7f;
constexpr float kOneIn65535 = 0x1.000100p-16f;  // the float nearest 1/65535
// Half of kFloatMax, because it replaces a reciprocal length that has already been multiplied by
// 0.5.
constexpr float kHalfFloatMax = 0x1.fffffep126f;

// Word reads that remember whether one fell outside its block.
class Words {
 public:
  explicit Words(std::span<const uint32_t> words) : words_(words) {}
  // A bad index yields 0 instead of ending the kernel, so the arithmetic runs on until the
  // Inside() test. inside_ is never set back to true: one bad read marks the whole object. The
  // signed index lets negative positions, computed from parameters, be caught too.
  uint32_t U(int64_t word) {
    if (word < 0 || static_cast<uint64_t>(word) >= words_.size()) {
      inside_ = false;
      return 0;
    }
    return words_[static_cast<size_t>(word)];
  }
  float F(int64_t word) { return AsFloat(U(word)); }
  int32_t I(int64_t word) { return static_cast<int32_t>(U(word)); }
  bool Inside() const { return inside_; }

 private:
  std::span<const uint32_t> words_;
  bool inside_ = true;
};

// The parameter block, read by byte offset.
class Parameters {
 public:
  explicit Parameters(std::span<const uint32_t> words) : words_(words) {}
  // Offsets are bytes and should be multiples of 4, as the division drops any remainder: p[80] is
  // word 20.
  float operator[](int64_t byte) { return words_.F(byte / 4); }
  int32_t I(int64_t byte) { return words_.I(byte / 4); }
  // Translation added first, and last.
  float Lt(int64_t i, float x, float y, float z) {
    // i picks the output component of a matrix stored as four quadwords: Lt(28, ...) multiplies x,
    // y and z by the floats at bytes 28, 44 and 60 and adds the one at byte 76.
    return (((*this)[i] * x + (*this)[i + 48]) + (*this)[i + 16] * y) + (*this)[i + 32] * z;
  }
  float Lb(int64_t i, float x, float y, float z) {
    return (((*this)[i] * x + (*this)[i + 16] * y) + (*this)[i + 32] * z) + (*this)[i + 48];
  }
  bool Inside() const { return words_.Inside(); }

 private:
  Words words_;
};

uint32_t U(int32_t value) { return static_cast<uint32_t>(value); }

// The conversion follows the current rounding mode: toward zero 16777219 becomes 16777218, to
// nearest it would be 16777220.
float IntToFloat(int32_t value) { return static_cast<float>(value); }

// min(255, max(0, floor(v + 0.5))) truncated to a byte; NaN gives 0.
uint8_t RoundedByte(float v) {
  const float clamped = Min(255.0f, Max(0.0f, std::floor(v + 0.5f)));
  return static_cast<uint8_t>(ToInt(clamped));
}

// Clamps to 24 bits and drops the fraction. The negated test also sends NaN to 0, which must
// happen before the cast, since converting NaN or a negative value of -1 or less to unsigned is
// undefined.
uint32_t DepthFrom(float v) {
  if (v > 16777215.0f) return 16777215u;
  if (!(v > 0.0f)) return 0u;
  return static_cast<uint32_t>(v);
}

}  // namespace

bool NativeVertexFixedUv(std::span<const uint32_t> parameters, std::span<const uint32_t> mesh,
                         uint32_t index, NativeEvaluatedVertex& out) {
  Parameters p(parameters);
  Words v(mesh);
  const int64_t a = index;
  const int64_t base = 12 * a;
  const float x = v.F(base), y = v.F(base + 1), z = v.F(base + 2);
  const int32_t flags = p.I(8);
  NativeEvaluatedVertex e = out;

  const float xp = p.Lt(16, x, y, z), yp = p.Lt(20, x, y, z), w = p.Lt(28, x, y, z);
  const float m = 1.0f / w;
  e.x = U(ToInt((xp * m + p[80]) * 16.0f));
  e.y = U(ToInt((yp * m + p[84]) * 16.0f));
  // The vertex's own z is not used here; depth varies only through the reciprocal m.
  e.z = U(ToInt((p[72] * m + p[88]) * 16.0f));
  e.s = IntToFloat(v.I(base + 4)) * kFixed12 * m;
  e.t = IntToFloat(v.I(base + 5)) * kFixed12 * m;
  e.q = m;
  e.r = U(v.I(base + 8));
  e.g = U(v.I(base + 9));
  e.b = U(v.I(base + 10));
  e.a = U(v.I(base + 11));

  if ((flags & (1 << 4)) != 0) {
    float f = (0.0f - p[108] * p[124]) + w * p[108];
    if (f < 0.0f) f = 0.0f;
    // Fog is p[108] * (w - p[124]), held to 0..255. Scaling by 16 and shifting right by 4 later
    // leaves the whole part: 100.5 becomes 1608, then 100.
    f = Min(255.0f, f) * 16.0f;
    if (f >= 2147483648.0f) {
      e.fog = 255;
    } else if (f < -2147483648.0f) {
      e.fog = 0;
    } else {
      e.fog = U(ToInt(f) >> 4) & 0xFF;
    }
  }

  // Bit 3 wins over bit 2. With neither set, alpha stays the vertex's word 11.
  if ((flags & (1 << 3)) != 0) {
    e.a = 0;
  } else if ((flags & (1 << 2)) != 0) {
    const int64_t g = a >> 2, l = a & 3;
    // Four vertices share four quadwords holding x, y, z and a scale, one lane per vertex. Index 6
    // with p.I(12) = 100 gives row 104 and lane 2, so words 418, 422, 426 and 430.
    const int64_t row = 4 * g + p.I(12);
    const float nx = IntToFloat(v.I(4 * row + l));
    const float ny = IntToFloat(v.I(4 * (row + 1) + l));
    const float nz = IntToFloat(v.I(4 * (row + 2) + l));
    const float k = IntToFloat(v.I(4 * (row + 3) + l));
    const float dx = x - p[176], dy = y - p[180], dz = z - p[184];
    // Root and reciprocal are taken in double, and only the quotient is narrowed to float. A zero
    // length gives kFloatMax instead of a division by zero.
    const double len = std::sqrt(static_cast<double>(std::fabs(dz * dz + (dx * dx + dy * dy))));
    const float inv = len == 0.0 ? kFloatMax : static_cast<float>(1.0 / len);
    const float h = (p[208] * nx + p[212] * ny) + p[216] * nz;
    const float rx = nx * h + (0.0f - p[160]);
    const float ry = ny * h + (0.0f - p[164]);
    const float rz = nz * h + (0.0f - p[168]);
    const float f = ((dx * rx + dy * ry) + dz * rz) * inv;
    const float gm = VuMax(f, p[220]);
    // Approximates a power by scaling the float's bit pattern, which grows roughly with its
    // logarithm. With p[172] = 2 and p[228] = -1065353216, 0.5 (bits 1056964608) gives 1048576000,
    // the bits of 0.25. The VuMax before this applies the lower bound p[220] first.
    const float kk = IntToFloat(Bits(gm)) * p[172] + (0.0f + p[228]);
    const float lv = AsFloat(ToInt(kk)) * k;
    e.a = U(ToInt(VuMax(lv, p[192])));
  }
  if (!p.Inside() || !v.Inside()) return false;
  out = e;
  return true;
}

bool NativeVertexFloatUv(std::span<const uint32_t> parameters, std::span<const uint32_t> mesh,
                         uint32_t index, NativeEvaluatedVertex& out) {
  Parameters p(parameters);
  Words v(mesh);
  const int64_t a = index;
  const int64_t base = 12 * a;
  const float x = v.F(base), y = v.F(base + 1), z = v.F(base + 2);
  const int32_t flags = p.I(8);
  NativeEvaluatedVertex e = out;

  const float xp = p.Lt(16, x, y, z), yp = p.Lt(20, x, y, z), w = p.Lt(28, x, y, z);
  const float m = 1.0f / w;
  // Bit 0 selects a projection scaled by 1024 whose depth ignores the vertex's z; the other branch
  // takes depth from z and translation.
  if ((flags & 1) != 0) {
    e.x = U(ToInt(((xp * 1024.0f) * m + p[96]) * 16.0f));
    e.y = U(ToInt(((yp * 1024.0f) * m + p[100]) * 16.0f));
    e.z = U(ToInt((p[88] * m + p[104]) * 16.0f));
  } else {
    e.x = U(ToInt((xp * m + p[96]) * 16.0f));
    e.y = U(ToInt((yp * m + p[100]) * 16.0f));
    e.z = U(ToInt(((p[72] + z * p[56]) * m + p[104]) * 16.0f));
  }
  e.s = v.F(base + 4) * m;
  e.t = v.F(base + 5) * m;
  e.q = m;
  if ((flags & 2) == 0) {
    // The constant colour is copied as integer words, with no float conversion.
    e.r = U(p.I(112));
    e.g = U(p.I(116));
    e.b = U(p.I(120));
    e.a = U(p.I(124));
  } else {
    // The light gives float colours; the vertex takes them truncated, as the hook takes the
    // integer colours' low bytes.
    const int64_t g = a >> 2, l = a & 3;
    // The normals of a group of four lie by component in the third quadwords of its first three
    // vertices. Index 5 (group 1, lane 1) reads words 57, 69 and 81.
    const float na = v.F(48 * g + 8 + l), nb = v.F(48 * g + 20 + l), nc = v.F(48 * g + 32 + l);
    const float d = (nb * p[116] + na * p[112]) + nc * p[120];
    const float c = p[132] * d + p[128];
    const float alpha = 0.0f * d + p[124];
    e.r = e.g = e.b = U(ToInt(c));
    e.a = U(ToInt(alpha));
  }
  if (!p.Inside() || !v.Inside()) return false;
  out = e;
  return true;
}

bool NativeVertexBoned(std::span<const uint32_t> parameters, std::span<const uint32_t> mesh,
                       uint32_t index, NativeEvaluatedVertex& out) {
  Parameters p(parameters);
  Words v(mesh);
  const int64_t a = index;
  const int64_t base = 12 * a;
  const int64_t g = a >> 2, l = a & 3;
  float x = v.F(base), y = v.F(base + 1), z = v.F(base + 2);
  const float shift = p[172];
  float nx = v.F(base + 8) - shift, ny = v.F(base + 9) - shift, nz = v.F(base + 10) - shift;
  const int32_t flags = p.I(8);
  NativeEvaluatedVertex e = out;

  if ((flags & (1 << 2)) != 0) {
    const uint32_t h = U(p.I(12));
    // Each word serves twice: its whole value over 65535 is the bone's weight, and its low ten
    // bits locate the bone's matrix.
    const int32_t i0 = v.I(48 * g + 16 + l), i1 = v.I(48 * g + 40 + l);
    const float t0 = IntToFloat(i0) * kOneIn65535;
    const float t1 = IntToFloat(i1) * kOneIn65535;
    const float r = (1.0f - t0) - t1;
    const auto bone = [&](int32_t b, int k, int c) {
      // Unsigned wraparound followed by the mask keeps the row in 0..1023, even when h exceeds b.
      // With h = 0, the word 0x8032 weighs about 0.5008 and k = 0..3 gives rows 0..3, bytes 368 to
      // 431.
      const uint32_t row = (U(b) - h + 974u + static_cast<uint32_t>(k)) & 1023u;
      return p[368 + 16 * static_cast<int64_t>(row) + 4 * c];
    };
    float mm[3][3];
    float tr[3];
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) {
        // The weight left over by the two bones goes to the identity matrix, so weights 0.5 and
        // 0.25 keep a quarter of the unskinned position. The identity has no translation, hence tr
        // needs no third term.
        const float extra = c == k ? r : 0.0f * r;
        mm[k][c] = ((bone(i0, k, c) * t0) + extra) + bone(i1, k, c) * t1;
      }
    }
    for (int c = 0; c < 3; ++c) tr[c] = bone(i0, 3, c) * t0 + bone(i1, 3, c) * t1;
    // Results go to temporaries because each output component needs the old x, y and z.
    float position[3];
    float normal[3];
    for (int c = 0; c < 3; ++c) {
      position[c] = (z * mm[2][c] + (y * mm[1][c] + x * mm[0][c])) + tr[c];
      normal[c] = nz * mm[2][c] + (ny * mm[1][c] + nx * mm[0][c]);
    }
    x = position[0], y = position[1], z = position[2];
    nx = normal[0], ny = normal[1], nz = normal[2];
  }

  float xp, yp, w, zp;
  if ((flags & 2) != 0) {
    xp = (((p[304] * x + p[352]) + p[320] * y) + p[336] * z) * p[272];
    w = ((p[316] * x + p[364]) + p[332] * y) + p[348] * z;
    yp = (0.0f + p[288]) * (((p[308] * x + p[356]) + p[324] * y) + p[340] * z);
    zp = p[72];
  } else {
    xp = p.Lt(16, x, y, z);
    yp = p.Lt(20, x, y, z);
    w = p.Lt(28, x, y, z);
    zp = p[56] * z + p[72];
  }
  const float t = 1.0f / w;
  e.x = U(ToInt((xp * t + p[80]) * 16.0f));
  e.y = U(ToInt((yp * t + p[84]) * 16.0f));
  e.z = U(ToInt((zp * t + p[88]) * 16.0f));

  if ((flags & 1) != 0) {
    const float px = x - p[188], py = y - p[204], pz = z - p[220];
    // The first four vertices add y before z and later ones z before y; the two orders can differ
    // in the last bits.
    const float s = a <= 3 ? (px * px + py * py) + pz * pz : (px * px + pz * pz) + py * py;
    const float d = ((nx * px + ny * py) + nz * pz) * 2.0f;
    // Reflects the view vector about the normal without normalising it, so for a unit normal the
    // result is as long as px, py, pz.
    const float qx = px - nx * d, qy = py - ny * d, qz = pz - nz * d;
    const float u = (p[176] * qx + p[192] * qy) + p[208] * qz;
    const float vv = (p[180] * qx + p[196] * qy) + p[212] * qz;
    // Adding that length, where the usual sphere-map formula adds 1, matches the unnormalised
    // reflection. With components 3, 0, 4 and length 5, ee is 9, the root of 90 is about 9.487,
    // and u * j + 0.5 is about 0.658.
    const float ee = ((qx * p[184] + std::sqrt(std::fabs(s))) + qy * p[200]) + qz * p[216];
    const double i = std::sqrt(static_cast<double>(std::fabs((vv * vv + u * u) + ee * ee)));
    const float j = i == 0.0 ? kHalfFloatMax : static_cast<float>(1.0 / i) * 0.5f;
    e.s = (u * j + 0.5f) * t;
    e.t = (vv * j + 0.5f) * t;
    e.q = t;
    e.r = U(p.I(256));
    e.g = U(p.I(260));
    e.b = U(p.I(264));
    e.a = U(p.I(268));
  } else {
    // Texture pairs sit in the second quadwords of the group's vertices 0 and 2: lanes 0 to 3 read
    // from words 4, 28, 6 and 30. The second quadwords of vertices 1 and 3 hold the bone words.
    const int64_t pair = 48 * g + 24 * (a & 1) + 4 + (a & 2);
    e.s = IntToFloat(v.I(pair)) * kFixed12 * t;
    e.t = IntToFloat(v.I(pair + 1)) * kFixed12 * t;
    e.q = t;
    // Multiplies the matrix at bytes 96 to 156 by (normal, 1); f then takes the dot product with
    // (normal, 1) again, a quadratic in the normal.
    const float q0 = ((p[96] * nx + (p[144] + 0.0f)) + p[128] * nz) + p[112] * ny;
    const float q1 = ((p[100] * nx + (p[148] + 0.0f)) + p[132] * nz) + p[116] * ny;
    const float q2 = ((p[104] * nx + (p[152] + 0.0f)) + p[136] * nz) + p[120] * ny;
    const float q3 = ((p[108] * nx + (p[156] + 0.0f)) + p[140] * nz) + p[124] * ny;
    const float f = q2 * nz + (q1 * ny + (q0 * nx + q3));
    // Blends linearly from p[224] at f = 0 to p[240] at f = 1; f is not clamped, so it can go past
    // either end.
    e.r = U(ToInt((p[240] - p[224]) * f + (p[224] + 0.0f)));
    e.g = U(ToInt((p[244] - p[228]) * f + (p[228] + 0.0f)));
    e.b = U(ToInt(f * (p[248] - p[232]) + (p[232] + 0.0f)));
    const float k = (p[160] * nx + p[164] * ny) + p[168] * nz;
    const float top = p[252];
    const float base252 = native_float::SignMagnitudeKey(top) > 0 ? top : 0.0f;
    // The factor 2|k| - k * k runs from 0 at k = 0 to 1 at |k| = 1. With top 128 and p[236] 32, k
    // = 0.5 gives 128 - 0.75 * 96 = 56.
    e.a = U(ToInt(base252 - (2.0f * std::fabs(k) - k * k) * (top - p[236])));
  }
  if (!p.Inside() || !v.Inside()) return false;
  out = e;
  return true;
}

bool NativeVertexBlended(std::span<const uint32_t> parameters, const uint32_t (&vertex)[12],
                         const float (&matrix)[16], const float (&normalMatrix)[16], bool normalise,
                         NativeEvaluatedVertex& out) {
  // The highest word read below is P(97), so this one test covers the unchecked indexing in P.
  if (parameters.size() < 98) return false;
  // Takes word indices, unlike Parameters' byte offsets: P(12) is byte 48.
  const auto P = [&](int i) { return AsFloat(parameters[static_cast<size_t>(i)]); };
  const float* M = matrix;
  const float* N = normalMatrix;
  const float x = AsFloat(vertex[0]), y = AsFloat(vertex[1]), z = AsFloat(vertex[2]);
  const float nx = AsFloat(vertex[4]), ny = AsFloat(vertex[5]), nz = AsFloat(vertex[6]);
  const float tcx = AsFloat(vertex[8]), tcy = AsFloat(vertex[9]), tcz = AsFloat(vertex[10]);
  NativeEvaluatedVertex e = out;

  const float wx = (M[8] * z + (M[4] * y + M[0] * x)) + M[12];
  const float wy = (M[9] * z + (M[5] * y + M[1] * x)) + M[13];
  const float wz = (M[10] * z + (M[6] * y + M[2] * x)) + M[14];
  const float cx = (P(12) * wz + (P(8) * wy + P(4) * wx)) + P(16);
  const float cy = (P(13) * wz + (P(9) * wy + P(5) * wx)) + P(17);
  const float cz = (P(14) * wz + (P(10) * wy + P(6) * wx)) + P(18);
  const float cw = (P(15) * wz + (P(11) * wy + P(7) * wx)) + P(19);
  float Nx = nz * N[8] + (ny * N[4] + nx * N[0]);
  float Ny = nz * N[9] + (ny * N[5] + nx * N[1]);
  float Nz = nz * N[10] + (ny * N[6] + nx * N[2]);
  if (normalise) {
    // NativeRsqrt gives a finite value for 0, so a zero normal stays zero instead of becoming NaN.
    const float s = NativeRsqrt(Nz * Nz + (Ny * Ny + Nx * Nx));
    Nx = Nx * s;
    Ny = Ny * s;
    Nz = Nz * s;
  }
  // A zero cw gives the largest float with the zero's sign; an infinity would turn zero
  // coordinates into NaN.
  const float c = cw == 0.0f ? (std::signbit(cw) ? -kFloatMax : kFloatMax) : 1.0f / cw;
  e.s = ((P(92) * tcy + P(88) * tcx) + P(96)) * c;
  e.t = ((tcy * P(93) + tcx * P(89)) + P(97)) * c;
  e.q = tcz * c;
  // Clamped before scaling, so the result spans 0 to 4080. With P(40) = 3, cw = 2 and P(41) = 0.5,
  // fog is 127.5, stored as 2040.
  e.fog = U(ToInt(Max(0.0f, Min(255.0f, (P(40) - cw) * P(41) * 255.0f)) * 16.0f));
  e.x = U(ToInt(cx * c * 16.0f));
  e.y = U(ToInt(cy * c * 16.0f));
  e.z = U(ToInt(cz * c * 16.0f));

  // The lights are stored by component: words 44 to 46 hold x, 48 to 50 y and 52 to 54 z. Lane 0
  // is a direction, lanes 1 and 2 are positions.
  const float d1x = P(45) - wx, d1y = P(49) - wy, d1z = P(53) - wz;
  const float d2x = P(46) - wx, d2y = P(50) - wy, d2z = P(54) - wz;
  const float o1 = NativeRsqrt(d1z * d1z + (d1y * d1y + d1x * d1x));
  const float o2 = NativeRsqrt(d2z * d2z + (d2y * d2y + d2x * d2x));
  // Falls off as one over distance, at full strength up to distance P(57): with P(57) = 10, a
  // light 40 away counts 0.25.
  const float u1 = Min(1.0f, P(57) * o1);
  const float u2 = Min(1.0f, o2 * P(58));
  const float e1 = Max(0.0f, d1z * o1 * Nz + (d1y * o1 * Ny + d1x * o1 * Nx)) * u1;
  const float e2 = Max(0.0f, d2z * o2 * Nz + (d2y * o2 * Ny + d2x * o2 * Nx)) * u2;
  const float e0 = Max(0.0f, P(52) * Nz + (P(48) * Ny + P(44) * Nx));
  uint32_t* channels[3] = {&e.r, &e.g, &e.b};
  for (int j = 0; j < 3; ++j) {
    // u1 and u2 also enter on their own, adding light that depends on distance but not on the
    // normal. The cap of 128 applies before the channel's scale.
    const float value =
        (P(80 + j) * u2 +
         (P(76 + j) * u1 + ((P(68 + j) * e2 + (P(64 + j) * e1 + P(60 + j) * e0)) + P(72 + j)))) +
        P(84 + j);
    *channels[j] = U(ToInt(Min(128.0f, value) * P(36 + j)));
  }
  out = e;
  return true;
}

bool NativeVertexDirect(std::span<const uint32_t> parameters, const uint32_t (&vertex)[16],
                        uint32_t xo, uint32_t yo, gs::Vertex& out) {
  // Byte 252 is the last one read, so 64 words suffice and Inside() need not be asked.
  if (parameters.size() < 64) return false;
  Parameters p(parameters);
  const auto V = [&](int byte) { return AsFloat(vertex[byte / 4]); };
  const int32_t flags = p.I(8);
  float x, y, w;
  uint32_t z;
  if ((flags & (1 << 3)) != 0) {
    x = V(0);
    y = V(4);
    z = DepthFrom(V(8));
    w = V(12);
  } else {
    const float vx = V(0), vy = V(4), vz = V(8);
    const float wc = p.Lb(28, vx, vy, vz);
    // Culling comes before any write, so a rejected vertex leaves out untouched.
    if ((flags & (1 << 4)) != 0 && wc <= 0.0f) return false;
    const float zc = p.Lb(24, vx, vy, vz);
    const float yc = p.Lb(20, vx, vy, vz);
    const float xc = p.Lb(16, vx, vy, vz);
    // With the test off, a zero wc gives w = 0, which puts the vertex at p[88], p[92] rather than
    // at infinity.
    w = wc == 0.0f ? 0.0f : 1.0f / wc;
    // Turns 1/16-pixel units into pixels relative to the offset: 33000 with xo = 32768 gives 232 /
    // 16 = 14.5.
    x = (((xc * w) * p[80] + p[88]) - static_cast<float>(xo)) * 0.0625f;
    y = (((yc * w) * p[84] + p[92]) - static_cast<float>(yo)) * 0.0625f;
    z = DepthFrom((zc * w) * p[96] + p[100]);
  }

  float r, g, b, alpha;
  if ((flags & 1) != 0) {
    const float nx = V(16), ny = V(20), nz = V(24);
    const float l0 = Max(0.0f, (nx * p[112] + ny * p[116]) + nz * p[120]);
    const float l1 = Max(0.0f, (nx * p[128] + ny * p[132]) + nz * p[136]);
    const float l2 = Max(0.0f, (nx * p[144] + ny * p[148]) + nz * p[152]);
    const float sr = p[192] * l2 + (p[176] * l1 + (p[160] * l0 + p[208]));
    const float sg = p[196] * l2 + (p[180] * l1 + (p[164] * l0 + p[212]));
    const float sb = p[200] * l2 + (p[184] * l1 + (p[168] * l0 + p[216]));
    // kFixed7 makes a vertex colour of 128 count as 1.0 before the summed light and the output
    // scale.
    r = ((V(48) * kFixed7) * sr) * p[224];
    g = ((V(52) * kFixed7) * sg) * p[228];
    b = ((V(56) * kFixed7) * sb) * p[232];
    alpha = (V(60) * p[236]) * p[220];
  } else {
    r = V(48) * p[224];
    g = V(52) * p[228];
    b = V(56) * p[232];
    alpha = V(60) * p[236];
  }
  float s = V(32) * p[240] + p[248];
  float t = V(36) * p[244] + p[252];
  float q = 1.0f;
  // The GS divides s and t by q, so all three must carry the same factor w.
  if ((flags & (1 << 2)) != 0) {
    s = s * w;
    t = t * w;
    q = w;
  }
  // w is the reciprocal here, or the vertex's own fourth word when bit 3 is set.
  float f = (flags & 2) != 0 ? w * p[104] + p[108] : V(28);
  if (f < 0.0f) f = 0.0f;
  if (f > 255.0f) f = 255.0f;

  gs::Vertex result;
  result.x = x;
  result.y = y;
  result.z = z;
  result.r = RoundedByte(r);
  result.g = RoundedByte(g);
  result.b = RoundedByte(b);
  result.a = RoundedByte(alpha);
  result.s = std::bit_cast<uint32_t>(s);
  result.t = std::bit_cast<uint32_t>(t);
  result.q = std::bit_cast<uint32_t>(q);
  result.fog = RoundedByte(f);
  out = result;
  return true;
}

}  // namespace ps2host
