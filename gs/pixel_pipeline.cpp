// The software renderer's pixel pipeline and texture sampling.

#include <algorithm>
#include <cmath>

#include "gs/pixel_values.h"
#include "gs/software_draw.h"

namespace ps2host::gs {
namespace {

thread_local uint64_t threadPixels = 0;

bool Is16Bit(uint32_t psm) {
  return psm == kPsmCt16 || psm == kPsmCt16S || psm == kPsmZ16 || psm == kPsmZ16S;
}

uint32_t Widen16(uint32_t value) {
  return ((value & 0x1F) << 3) | (((value >> 5) & 0x1F) << 11) | (((value >> 10) & 0x1F) << 19) |
         ((value & 0x8000) != 0 ? 0x80000000u : 0);
}

uint32_t Narrow16(uint32_t word) {
  return ((word >> 3) & 0x1F) | (((word >> 11) & 0x1F) << 5) | (((word >> 19) & 0x1F) << 10) |
         ((word >> 31) << 15);
}

uint32_t Channel(uint32_t colour, int index) { return (colour >> (8 * index)) & 0xFF; }

int Wrap(int x, uint32_t mode, int size, int minimum, int maximum) {
  switch (mode) {
    case 0:
      return x & (size - 1);
    case 1:
      return x < size ? std::max(x, 0) : size - 1;
    case 2:
      if (x > maximum) return maximum;
      return x > minimum ? x : minimum;
    default:
      return (x & minimum) | maximum;
  }
}

bool AlphaPasses(uint32_t test, uint32_t alpha, uint32_t reference) {
  switch (test) {
    case 0:
      return false;
    case 1:
      return true;
    case 2:
      return alpha < reference;
    case 3:
      return alpha <= reference;
    case 4:
      return alpha == reference;
    case 5:
      return alpha >= reference;
    case 6:
      return alpha > reference;
    default:
      return alpha != reference;
  }
}

// Texture coordinates may come from any S, T and Q bit patterns: infinities and NaN become
// bounded texel indices instead of an undefined conversion.
int FloorToTexel(float value) {
  constexpr float kLimit = 16777216.0f;
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::clamp(std::floor(value), -kLimit, kLimit));
}

uint32_t SampleForPixel(Gs& gs, const DrawJob& job, float u, float v, float q) {
  const DrawState& d = job.state;
  const uint32_t word = d.mipWord;
  if (word == 0) return SampleTexture(gs, job, u, v, 0, d.bilinear);
  const int mxl = static_cast<int>((word >> 2) & 7);
  const uint32_t mmin = (word >> 5) & 7;
  const bool mmag = ((word >> 8) & 1) != 0;
  const bool lcm = ((word >> 9) & 1) != 0;
  const uint32_t l = (word >> 10) & 3;
  const int32_t k = static_cast<int32_t>(((word >> 16) & 0xFFF) << 20) >> 20;
  double lod = k / 16.0;
  if (!lcm) lod -= static_cast<double>(1u << l) * std::log2(std::fabs(static_cast<double>(q)));
  if (lod <= 0) return SampleTexture(gs, job, u, v, 0, mmag);
  const bool bilinear = mmin == 4 || mmin == 5;
  if (mmin == 2 || mmin == 4) {
    const int level = static_cast<int>(std::min<double>(mxl, std::floor(lod + 0.5)));
    return SampleTexture(gs, job, u, v, level, bilinear);
  }
  const double g = std::min<double>(mxl, lod);
  const int level = static_cast<int>(std::floor(g));
  const uint32_t c0 = SampleTexture(gs, job, u, v, level, bilinear);
  const double fraction = g - level;
  if (level >= mxl || fraction <= 0) return c0;
  const uint32_t c1 = SampleTexture(gs, job, u, v, level + 1, bilinear);
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    const double a = Channel(c0, i);
    const double b = Channel(c1, i);
    result |= static_cast<uint32_t>(std::floor(a + (b - a) * fraction + 0.5)) << (8 * i);
  }
  return result;
}

}  // namespace

uint64_t TakeThreadPixelCount() {
  const uint64_t count = threadPixels;
  threadPixels = 0;
  return count;
}

uint32_t FetchTexel(Gs& gs, const DrawJob& job, int x, int y, int level) {
  const DrawState& d = job.state;
  int width = static_cast<int>(d.textureWidth);
  int height = static_cast<int>(d.textureHeight);
  int minu = static_cast<int>(d.minu), maxu = static_cast<int>(d.maxu);
  int minv = static_cast<int>(d.minv), maxv = static_cast<int>(d.maxv);
  uint32_t base = d.tbp0;
  uint32_t bufferWidth = d.tbw;
  if (level > 0) {
    width = std::max(width >> level, 1);
    height = std::max(height >> level, 1);
    minu >>= level;
    maxu >>= level;
    minv >>= level;
    maxv >>= level;
    base = d.mips.base[level];
    bufferWidth = std::max(d.mips.width[level], 1u);
  }
  x = Wrap(x, d.wms, width, minu, maxu);
  y = Wrap(y, d.wmt, height, minv, maxv);
  if (level == 0) {
    x &= 0x7FF;
    y &= 0x7FF;
  } else {
    x = std::min(x, width - 1);
    y = std::min(y, height - 1);
  }
  const uint32_t value =
      ReadPixel(gs, base, bufferWidth, static_cast<uint32_t>(x), static_cast<uint32_t>(y), d.tpsm);
  switch (d.tpsm) {
    case kPsmCt24:
    case kPsmZ24: {
      const uint32_t rgb = value & 0xFFFFFF;
      const uint32_t alpha = d.aem && rgb == 0 ? 0 : d.ta0;
      return rgb | (alpha << 24);
    }
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S: {
      const uint32_t rgb = Widen16(value) & 0xFFFFFF;
      uint32_t alpha = d.ta0;
      if ((value & 0x8000) != 0) {
        alpha = d.ta1;
      } else if (d.aem && value == 0) {
        alpha = 0;
      }
      return rgb | (alpha << 24);
    }
    case kPsmT8:
    case kPsmT8H:
      return (*d.clut)[value & 0xFF];
    case kPsmT4:
    case kPsmT4HL:
    case kPsmT4HH:
      return (*d.clut)[((d.csa & 15) * 16 + value) & 0xFF];
    default:
      return value;
  }
}

uint32_t SampleTexture(Gs& gs, const DrawJob& job, float u, float v, int level, bool bilinear) {
  const float scale = static_cast<float>(1u << level);
  if (!bilinear) {
    return FetchTexel(gs, job, FloorToTexel(u / scale), FloorToTexel(v / scale), level);
  }
  const int fu = FloorToTexel((u / scale - 0.5f) * 16.0f);
  const int fv = FloorToTexel((v / scale - 0.5f) * 16.0f);
  const int tx = fu >> 4;
  const int ty = fv >> 4;
  const int a = fu & 15;
  const int b = fv & 15;
  const uint32_t t00 = FetchTexel(gs, job, tx, ty, level);
  const uint32_t t10 = FetchTexel(gs, job, tx + 1, ty, level);
  const uint32_t t01 = FetchTexel(gs, job, tx, ty + 1, level);
  const uint32_t t11 = FetchTexel(gs, job, tx + 1, ty + 1, level);
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    const int c00 = static_cast<int>(Channel(t00, i));
    const int c10 = static_cast<int>(Channel(t10, i));
    const int c01 = static_cast<int>(Channel(t01, i));
    const int c11 = static_cast<int>(Channel(t11, i));
    const int top = c00 + (((c10 - c00) * a) >> 4);
    const int bottom = c01 + (((c11 - c01) * a) >> 4);
    const int value = top + (((bottom - top) * b) >> 4);
    result |= static_cast<uint32_t>(value & 0xFF) << (8 * i);
  }
  return result;
}

void ShadePixel(Gs& gs, const DrawJob& job, int x, int y, uint32_t z, uint8_t r, uint8_t g,
                uint8_t b, uint8_t a, float u, float v, bool tme, uint8_t fog, float q) {
  const DrawState& d = job.state;
  if (x < 0 || y < 0 || x < d.scissorX0 || x > d.scissorX1 || y < d.scissorY0 || y > d.scissorY1) {
    return;
  }
  const auto ux = static_cast<uint32_t>(x);
  const auto uy = static_cast<uint32_t>(y);
  const PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  const PixelRow depth = d.zte ? PixelRow(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  ShadePixel(gs, job, x, y, frame, depth, z, r, g, b, a, u, v, tme, fog, q);
}

namespace {

// The pixel pipeline itself, inlined into the loops that step along a row.
[[gnu::always_inline]] inline void ShadeAt(Gs& gs, const DrawJob& job, int x, int y,
                                           const PixelRow& frameRow, const PixelRow& depthRow,
                                           uint32_t z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                                           float u, float v, bool tme, uint8_t fog, float q) {
  const DrawState& d = job.state;
  if (x < 0 || y < 0 || x < d.scissorX0 || x > d.scissorX1 || y < d.scissorY0 || y > d.scissorY1) {
    return;
  }
  uint32_t c[3] = {r, g, b};
  uint32_t alpha = a;
  if (tme) {
    const uint32_t t = SampleForPixel(gs, job, u, v, q);
    const uint32_t ta = Channel(t, 3);
    for (int i = 0; i < 3; ++i) {
      const uint32_t tc = Channel(t, i);
      switch (d.tfx) {
        case 0:
          c[i] = std::min((tc * c[i]) >> 7, 255u);
          break;
        case 1:
          c[i] = tc;
          break;
        default:
          c[i] = std::min(((tc * c[i]) >> 7) + a, 255u);
          break;
      }
    }
    if (d.tcc) {
      switch (d.tfx) {
        case 0:
          alpha = std::min((ta * a) >> 7, 255u);
          break;
        case 2:
          alpha = std::min(ta + a, 255u);
          break;
        default:
          alpha = ta;
          break;
      }
    }
  }
  if ((d.prim & 0x20) != 0) {
    const uint32_t fogColour[3] = {d.fogR, d.fogG, d.fogB};
    for (int i = 0; i < 3; ++i) c[i] = (c[i] * fog + (255u - fog) * fogColour[i]) >> 8;
  }
  bool writeColour = true, writeAlpha = true, writeDepth = true;
  if (d.ate && !AlphaPasses(d.atst, alpha, d.aref)) {
    switch (d.afail) {
      case 0:
        return;
      case 1:
        writeDepth = false;
        break;
      case 2:
        writeColour = false;
        writeAlpha = false;
        break;
      default:
        writeAlpha = false;
        writeDepth = false;
        break;
    }
  }
  // Each buffer's place is found once for its test, its read and its write.
  const PixelPlace frame = frameRow.Place();
  if (d.date && d.fpsm != kPsmCt24) {
    const uint32_t stored = ReadPixelAt(gs, frame, d.fpsm);
    const bool bit = Is16Bit(d.fpsm) ? (stored & 0x8000) != 0 : (stored & 0x80000000u) != 0;
    if (bit != d.datm) return;
  }
  PixelPlace depth;
  if (d.zte) {
    depth = depthRow.Place();
    // NEVER and ALWAYS need no look at the stored depth.
    if (d.ztst == 0) return;
    if (d.ztst != 1) {
      const uint32_t stored = ReadPixelAt(gs, depth, d.zpsm);
      const bool passes = (d.ztst == 2 && z >= stored) || (d.ztst == 3 && z > stored);
      if (!passes) return;
    }
  }
  uint32_t mask = d.fbmsk;
  if (!writeColour) mask |= 0x00FFFFFF;
  if (!writeAlpha) mask |= 0xFF000000u;
  const bool blends = d.abe && (!d.pabe || (alpha & 0x80) != 0);
  // The destination is read only where the blend or the write mask uses it.
  uint32_t destination = 0;
  if (blends || (mask != 0 && mask != 0xFFFFFFFFu)) {
    destination = ReadPixelAt(gs, frame, d.fpsm);
    if (Is16Bit(d.fpsm)) destination = Widen16(destination);
    if (d.fpsm == kPsmCt24) destination = (destination & 0xFFFFFF) | 0x80000000u;
  }
  if (blends) {
    const int destinationAlpha = static_cast<int>(Channel(destination, 3));
    const int cv = d.alphaC == 0   ? static_cast<int>(alpha)
                   : d.alphaC == 1 ? destinationAlpha
                                   : static_cast<int>(d.fix);
    for (int i = 0; i < 3; ++i) {
      const int source = static_cast<int>(c[i]);
      const int dest = static_cast<int>(Channel(destination, i));
      const auto pick = [&](uint32_t field) { return field == 0 ? source : field == 1 ? dest : 0; };
      int result = (((pick(d.alphaA) - pick(d.alphaB)) * cv) >> 7) + pick(d.alphaD);
      if (d.colclamp) {
        result = std::clamp(result, 0, 255);
      } else {
        result &= 0xFF;
      }
      c[i] = static_cast<uint32_t>(result);
    }
  }
  uint32_t word = c[0] | (c[1] << 8) | (c[2] << 16) | ((alpha & 0xFF) << 24);
  if (d.fba) word |= 0x80000000u;
  if (mask != 0xFFFFFFFFu) {
    word = (word & ~mask) | (destination & mask);
    if (d.fpsm == kPsmCt16 || d.fpsm == kPsmCt16S) word = Narrow16(word);
    WritePixelAt(gs, frame, d.fpsm, word);
    ++threadPixels;
  }
  if (d.zte && writeDepth && !d.zmsk) WritePixelAt(gs, depth, d.zpsm, z);
}

}  // namespace

void ShadePixel(Gs& gs, const DrawJob& job, int x, int y, const PixelRow& frameRow,
                const PixelRow& depthRow, uint32_t z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                float u, float v, bool tme, uint8_t fog, float q) {
  ShadeAt(gs, job, x, y, frameRow, depthRow, z, r, g, b, a, u, v, tme, fog, q);
}

void ShadeSpriteRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  const bool tme = (d.prim & 0x10) != 0;
  const auto ux = static_cast<uint32_t>(row.firstX), uy = static_cast<uint32_t>(row.y);
  PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  PixelRow depth = d.zte ? PixelRow(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  for (int x = row.firstX; x < row.endX; ++x, frame.Step(), depth.Step()) {
    // Texture coordinates only where a texture is read.
    const float u =
        tme ? Along(static_cast<float>(x), row.fromX, row.toX, row.startU, row.endU) : 0.0f;
    ShadeAt(gs, job, x, row.y, frame, depth, vertex.z, vertex.r, vertex.g, vertex.b, vertex.a, u,
            row.v, tme, vertex.fog, 1.0f);
  }
}

}  // namespace ps2host::gs
