// The software renderer's pixel pipeline and texture sampling.

#include <algorithm>
#include <cmath>

#include "gs/pixel_shading.h"
#include "gs/software_draw.h"
#include "gs/texel_row.h"

namespace ps2host::gs {

// A zero mipWord samples level 0 with the state's own filter. Any other word is unpacked in the
// layout that NoMipmaps in gs/primitives.cpp packs, and the level then follows from q.
uint32_t SampleForPixel(Gs& gs, const DrawJob& job, float u, float v, float q) {
  const DrawState& d = job.state;
  const uint32_t word = d.mipWord;
  if (word == 0) return SampleTexture(gs, job, u, v, 0, d.bilinear);
  const int mxl = static_cast<int>((word >> 2) & 7);
  const uint32_t mmin = (word >> 5) & 7;
  const bool mmag = ((word >> 8) & 1) != 0;
  const bool lcm = ((word >> 9) & 1) != 0;
  const uint32_t l = (word >> 10) & 3;
  // Shifting the 12-bit field to the top and back extends its sign: 0xFF0 becomes -16, a level
  // offset of -1.0.
  const int32_t k = static_cast<int32_t>(((word >> 16) & 0xFFF) << 20) >> 20;
  double lod = k / 16.0;
  // With k = 0 and l = 0, q = 0.25 gives lod 2. For q = 0 the logarithm is minus infinity, so lod
  // is plus infinity and the limits to mxl below catch it.
  if (!lcm) lod -= static_cast<double>(1u << l) * std::log2(std::fabs(static_cast<double>(q)));
  if (lod <= 0) return SampleTexture(gs, job, u, v, 0, mmag);
  const bool bilinear = mmin == 4 || mmin == 5;
  // Modes 2 and 4 read the one nearest level, halves rounding up: lod 1.5 reads level 2.
  if (mmin == 2 || mmin == 4) {
    const int level = static_cast<int>(std::min<double>(mxl, std::floor(lod + 0.5)));
    return SampleTexture(gs, job, u, v, level, bilinear);
  }
  const double g = std::min<double>(mxl, lod);
  const int level = static_cast<int>(std::floor(g));
  const uint32_t c0 = SampleTexture(gs, job, u, v, level, bilinear);
  const double fraction = g - level;
  // Returning here keeps level + 1 from passing mxl and saves the second sample when lod is whole.
  if (level >= mxl || fraction <= 0) return c0;
  const uint32_t c1 = SampleTexture(gs, job, u, v, level + 1, bilinear);
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    // At lod 1.25, channels 100 and 200 give 125. The result stays between a and b, so it cannot
    // spill into the next channel.
    const double a = Channel(c0, i);
    const double b = Channel(c1, i);
    result |= static_cast<uint32_t>(std::floor(a + (b - a) * fraction + 0.5)) << (8 * i);
  }
  return result;
}

thread_local uint64_t threadPixels = 0;

// The counter is thread-local, so the thread that drew the pixels has to make this call.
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
  // The wrap bounds shrink with the image: level 2 of a texture 256 wide with maxu 255 uses width
  // 64 and maxu 63.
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
  x = WrapTexel(x, d.wms, width, minu, maxu);
  y = WrapTexel(y, d.wmt, height, minv, maxv);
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
      // The top bit chooses ta1 over ta0. Under aem, alpha becomes 0 just when all 16 bits are
      // zero, so black with the top bit set still takes ta1.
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
      // csa picks a group of 16 colours: csa 3 with index 5 reads entry 53.
      return (*d.clut)[((d.csa & 15) * 16 + value) & 0xFF];
    default:
      return value;
  }
}

namespace {

// SampleTexture in texel format K: each texel row the sample reads is found once.
template <TexelKind K>
uint32_t SampleIn(const Gs& gs, const DrawState& d, float u, float v, int level, bool bilinear) {
  const float scale = static_cast<float>(1u << level);
  if (!bilinear) {
    return TexelRow<K>(gs, d, FloorToTexel(v / scale), level).At(FloorToTexel(u / scale));
  }
  // Sixteenths of a texel, measured from texel centres. At level 0, u = 0.25 gives fu = -4, hence
  // tx = -1 and a fraction of 12; the shift and the mask agree for negative values too.
  const int fu = FloorToTexel((u / scale - 0.5f) * 16.0f);
  const int fv = FloorToTexel((v / scale - 0.5f) * 16.0f);
  const int tx = fu >> 4;
  const int ty = fv >> 4;
  const TexelRow<K> top(gs, d, ty, level);
  const TexelRow<K> bottom(gs, d, ty + 1, level);
  return BilinearTexel(top.At(tx), top.At(tx + 1), bottom.At(tx), bottom.At(tx + 1), fu & 15,
                       fv & 15);
}

}  // namespace

uint32_t SampleTexture(Gs& gs, const DrawJob& job, float u, float v, int level, bool bilinear) {
  const DrawState& d = job.state;
  // A texture of no texel format reads as zeros, as its texel rows do.
  return WithTexelKind(d.tpsm, [&]<TexelKind K>() -> uint32_t {
    if constexpr (K == TexelKind::kNone) {
      return 0;
    } else {
      return SampleIn<K>(gs, d, u, v, level, bilinear);
    }
  });
}

void ShadePixel(Gs& gs, const DrawJob& job, int x, int y, uint32_t z, uint8_t r, uint8_t g,
                uint8_t b, uint8_t a, float u, float v, bool tme, uint8_t fog, float q) {
  const DrawState& d = job.state;
  // This has to come before the casts below, which would turn a negative coordinate into a huge
  // one. Both scissor ends are inclusive.
  if (x < 0 || y < 0 || x < d.scissorX0 || x > d.scissorX1 || y < d.scissorY0 || y > d.scissorY1) {
    return;
  }
  const auto ux = static_cast<uint32_t>(x);
  const auto uy = static_cast<uint32_t>(y);
  const PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  // The depth buffer shares the frame's width, fbw. Without zte the row stays unheld, and the
  // pipeline doesn't look at it.
  const PixelRow depth = d.zte ? PixelRow(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  ShadePixel(gs, job, x, y, frame, depth, z, r, g, b, a, u, v, tme, fog, q);
}

// For callers that step their own rows. Both rows must already stand at (x, y): the pixel's places
// come from them, while x and y serve the scissor test.
void ShadePixel(Gs& gs, const DrawJob& job, int x, int y, const PixelRow& frameRow,
                const PixelRow& depthRow, uint32_t z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                float u, float v, bool tme, uint8_t fog, float q) {
  ShadeAt(gs, job, x, y, frameRow, depthRow, z, r, g, b, a, u, v, tme, fog, q);
}

}  // namespace ps2host::gs
