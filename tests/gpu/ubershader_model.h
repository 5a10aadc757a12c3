/*
 * Computes on the CPU the colour that a GS draw should leave in one pixel. Shade turns a vertex
 * colour and texel coordinates into a source colour, or into nothing, by way of Sample,
 * SampleLevel, Fetch and Expand; Blend then merges that colour into a packed destination. Channels
 * are doubles on the 0-255 scale, floored where integer steps matter. A Model keeps no changing
 * state, so its calls need no order, but the state, image and palette behind its pointers must
 * outlive it.
 */
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "gpu/draw_batch.h"
#include "gpu/gs_renderer.h"

// The GS pixel pipeline from its own formulas, independent of the shader text: texel addressing,
// expansion, GS filtering and level choice, the texture function, fog, the alpha test, PABE, the
// shader's share of 16-bit blending and the GS blend itself.
namespace ubershader_model {

using Colour = std::array<double, 4>;

// Rows run top to bottom without padding. Mip levels are stacked downwards from column 0, each
// below the larger one.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> texels;  // RGBA8, red in the low byte
};

struct Inputs {
  const ps2gpu::GsDrawState* state;
  const Image* image;
  // Must be set when textureClass is 4, since Expand then indexes it unchecked.
  const uint32_t* clut = nullptr;  // 256 entries
  uint32_t scale = 1;              // source target's scale
  uint32_t mipWord = 0;            // OR-ed into bilinear
  uint32_t textureClass = 0;       // tex_format low byte
  uint32_t share = 0;              // way
};

inline Colour Unpack(uint32_t w) {
  return {double(w & 0xFF), double((w >> 8) & 0xFF), double((w >> 16) & 0xFF), double(w >> 24)};
}
inline uint32_t Pack(const Colour& c) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= uint32_t(std::clamp(c[i], 0.0, 255.0)) << (8 * i);
  return w;
}

// size is already multiplied by k, while lo and hi are in native texels. In the last mode they are
// an AND mask and an OR value: lo 7, hi 8 turns 3 into 11.
inline int Wrap(int i, int size, uint32_t mode, int lo, int hi, int k) {
  if (mode == 0) {
    if (k == 1 || (size & (size - 1)) == 0) return i & (size - 1);
    const int r = i % size;
    return r < 0 ? r + size : r;
  }
  if (mode == 1) return std::clamp(i, 0, size - 1);
  // The upper bound is the last fine texel of hi: with k 2, lo 3 and hi 9 the range is 6 to 19.
  if (mode == 2) return std::clamp(i, lo * k, hi * k + k - 1);
  return (i & lo) | hi;
}

class Model {
 public:
  explicit Model(const Inputs& in) : in_(in), s_(*in.state) {}

  int TextureWidth() const {
    return s_.textureWidth ? int(s_.textureWidth) : int(in_.image->width);
  }
  int TextureHeight() const {
    return s_.textureHeight ? int(s_.textureHeight) : int(in_.image->height);
  }
  // Region repeat works on the bits of native coordinates, so using it on either axis puts both
  // back to native units.
  bool Fine() const { return in_.scale > 1 && s_.wms != 3 && s_.wmt != 3; }

  Colour Fetch(int u, int v, int n) const {
    const int tw = TextureWidth(), th = TextureHeight(), sc = int(in_.scale);
    int x, y;
    if (n == 0) {
      const int k = Fine() ? sc : 1;
      x = Wrap(u, tw * k, s_.wms, int(s_.minu), int(s_.maxu), k);
      y = Wrap(v, th * k, s_.wmt, int(s_.minv), int(s_.maxv), k);
      if (k == 1) {
        // Native coordinates keep 11 bits, then take the middle of their scaled block: texel 3 at
        // scale 4 reads 14.
        x &= 0x7FF;
        y &= 0x7FF;
        if (sc > 1) {
          x = x * sc + sc / 2;
          y = y * sc + sc / 2;
        }
      }
    } else {
      const int lw = std::max(tw >> n, 1), lh = std::max(th >> n, 1);
      // Region modes can land outside a small level; the clamp stops them reading a neighbouring
      // level's rows.
      x = std::clamp(Wrap(u, lw, s_.wms, int(s_.minu >> n), int(s_.maxu >> n), 1), 0, lw - 1);
      y = std::clamp(Wrap(v, lh, s_.wmt, int(s_.minv >> n), int(s_.maxv >> n), 1), 0, lh - 1);
      // Skips the larger levels: for height 16, level 2 starts at row 16 + 8 = 24.
      for (int i = 0; i < n; ++i) y += std::max(th >> i, 1);
    }
    x = std::clamp(x, 0, int(in_.image->width) - 1);
    y = std::clamp(y, 0, int(in_.image->height) - 1);
    return Expand(Unpack(in_.image->texels[size_t(y) * in_.image->width + size_t(x)]));
  }

  Colour Expand(Colour t) const {
    const double ta0 = s_.ta0 & 0xFF, ta1 = s_.ta1 & 0xFF;
    if (in_.textureClass == 4) return Unpack(in_.clut[uint32_t(t[3]) & 0xFF]);
    if (in_.textureClass == 1) {
      t[3] = (s_.aem && t[0] + t[1] + t[2] == 0) ? 0 : ta0;
    } else if (in_.textureClass == 2) {
      const bool bit = t[3] >= 128;
      // Colour is cut to five bits before the black test, so 7, 7, 7 counts as black.
      for (int i = 0; i < 3; ++i) t[i] = std::floor(t[i] / 8) * 8;
      t[3] = bit ? ta1 : ((s_.aem && t[0] + t[1] + t[2] == 0) ? 0 : ta0);
    }
    return t;
  }

  Colour SampleLevel(double u, double v, int n, bool linear) const {
    if (Fine()) u *= in_.scale, v *= in_.scale;
    u /= std::ldexp(1.0, n);
    v /= std::ldexp(1.0, n);
    if (!linear) {
      // The small bias keeps a coordinate just under an edge, such as 2.99995, on texel 3.
      return Fetch(int(std::floor(u + 1.0 / 16384)), int(std::floor(v + 1.0 / 16384)), n);
    }
    // Positions have four fraction bits: u 3.25 gives 44, so texel 2 with weight 12. u 0.25 gives
    // -4, so texel -1, which Wrap resolves.
    const int xu = int(std::floor((u - 0.5) * 16 + 1.0 / 1024));
    const int xv = int(std::floor((v - 0.5) * 16 + 1.0 / 1024));
    const int iu = xu >> 4, iv = xv >> 4, fu = xu & 15, fv = xv & 15;
    const Colour c00 = Fetch(iu, iv, n), c10 = Fetch(iu + 1, iv, n), c01 = Fetch(iu, iv + 1, n),
                 c11 = Fetch(iu + 1, iv + 1, n);
    Colour t;
    for (int i = 0; i < 4; ++i) {
      // Floor also rounds negative steps down: from 10 to 7 at weight 8 is -1.5, taken as -2,
      // giving 8.
      const double top = c00[i] + std::floor((c10[i] - c00[i]) * fu / 16);
      const double bottom = c01[i] + std::floor((c11[i] - c01[i]) * fu / 16);
      t[i] = top + std::floor((bottom - top) * fv / 16);
    }
    return t;
  }

  Colour Sample(double u, double v, double q) const {
    const uint32_t b = s_.bilinear | in_.mipWord;
    if ((b & 2) == 0) return SampleLevel(u, v, 0, (b & 1) != 0);
    // Sign-extends bits 16-27, in sixteenths of a level: 0xFF8 is -8, or -0.5.
    const int k = int32_t(b << 4) >> 20;
    const int maxLevel = int((b >> 2) & 7);
    const uint32_t minFilter = (b >> 5) & 7;
    double lod = k / 16.0;
    if ((b & 0x200) == 0)
      lod += -std::log2(std::fabs(q == 0 ? 1 : q)) * std::ldexp(1.0, (b >> 10) & 3);
    if (lod <= 0) return SampleLevel(u, v, 0, (b & 0x100) != 0);
    const bool linear = minFilter == 4 || minFilter == 5;
    // These filters read one level, rounding 1.5 up to 2; the others mix two.
    if (minFilter == 2 || minFilter == 4) {
      return SampleLevel(u, v, std::min(int(std::floor(lod + 0.5)), maxLevel), linear);
    }
    lod = std::min(lod, double(maxLevel));
    const int n = int(std::floor(lod));
    const double f = lod - n;
    const Colour c0 = SampleLevel(u, v, n, linear);
    if (n >= maxLevel || f == 0) return c0;
    const Colour c1 = SampleLevel(u, v, n + 1, linear);
    Colour t;
    for (int i = 0; i < 4; ++i) t[i] = std::floor(c0[i] + (c1[i] - c0[i]) * f + 0.5);
    return t;
  }

  // The source colour of one pixel after texturing, fog, the tests and the shader's share; none
  // when the pixel is discarded. u, v in texels; afail and pabe are the pass's values.
  std::optional<Colour> Shade(Colour c, double u, double v, double q, uint8_t fog, uint32_t afail,
                              uint32_t pabe) const {
    if (s_.textured) {
      const Colour t = Sample(u, v, q);
      const bool tcc = s_.tcc != 0;
      Colour r;
      for (int i = 0; i < 3; ++i) {
        const double product = std::floor(t[i] * c[i] / 128);
        // 128 stands for one, so bright products can pass 255 and are capped below.
        r[i] = s_.tfx == 1 ? t[i] : (s_.tfx == 0 ? product : product + c[3]);
      }
      if (!tcc) {
        r[3] = c[3];
      } else {
        r[3] = s_.tfx == 0 ? std::floor(t[3] * c[3] / 128) : (s_.tfx == 2 ? t[3] + c[3] : t[3]);
      }
      for (double& x : r) x = std::min(x, 255.0);
      c = r;
    }
    if (s_.fge) {
      const Colour fc = Unpack(s_.fogColor);
      // Dividing by 256 means fog 255 still darkens slightly: 128 over black fog becomes 127.
      for (int i = 0; i < 3; ++i) c[i] = std::floor((c[i] * fog + fc[i] * (255 - fog)) / 256);
    }
    const uint32_t atst = s_.ate ? s_.atst : 1;
    const uint32_t a = uint32_t(c[3]), ref = s_.aref;
    const bool passes = atst == 1 || (atst == 2 && a < ref) || (atst == 3 && a <= ref) ||
                        (atst == 4 && a == ref) || (atst == 5 && a >= ref) ||
                        (atst == 6 && a > ref) || (atst == 7 && a != ref);
    // Other afail values discard nothing here.
    if ((afail == 0 && !passes) || (afail == 1 && passes)) return std::nullopt;
    if ((pabe == 1 && c[3] < 128) || (pabe == 2 && c[3] >= 128)) return std::nullopt;
    if (in_.share != 0 && pabe != 2) {
      const double fix = s_.alphaFix;
      for (int i = 0; i < 3; ++i) {
        // Destination terms count as zero, leaving only the part computable from the source.
        const double A = s_.alphaA == 0 ? c[i] : 0, B = s_.alphaB == 0 ? c[i] : 0;
        const double D = s_.alphaD == 0 ? c[i] : 0, C = s_.alphaC == 0 ? c[3] : fix;
        const double sum = std::floor((A - B) * C / 128) + D;
        // The last form hands on the size of a negative sum, rounded up: -13 becomes 16.
        c[i] = in_.share == 1   ? std::clamp(sum, 0.0, 255.0)
               : in_.share == 2 ? std::min(std::floor(sum / 8) * 8, 255.0)
                                : std::min(std::ceil(-sum / 8) * 8, 255.0);
      }
    }
    return c;
  }

  // The GS blend of a source colour over the destination, clamped, with the frame format's
  // quantisation.
  uint32_t Blend(const Colour& c, uint32_t destination) const {
    Colour d = Unpack(destination);
    // Alpha is never blended, and colour passes through too when abe is off.
    Colour out = c;
    const bool sixteen = ps2gpu::IsSixteenBit(s_.psm);
    if (s_.abe) {
      const auto term = [&](uint32_t code, int i) {
        return code == 0 ? c[i] : code == 1 ? d[i] : 0;
      };
      const double C = s_.alphaC == 0 ? c[3] : s_.alphaC == 1 ? d[3] : s_.alphaFix;
      for (int i = 0; i < 3; ++i) {
        out[i] = std::clamp(
            std::floor((term(s_.alphaA, i) - term(s_.alphaB, i)) * C / 128) + term(s_.alphaD, i),
            0.0, 255.0);
      }
    }
    // Quantising follows the blend, so 255 ends as 248; alpha keeps its full value.
    if (sixteen)
      for (int i = 0; i < 3; ++i) out[i] = std::floor(out[i] / 8) * 8;
    return Pack(out);
  }

 private:
  Inputs in_;
  const ps2gpu::GsDrawState& s_;
};

}  // namespace ubershader_model
