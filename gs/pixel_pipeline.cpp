// The software renderer's pixel pipeline and texture sampling.

#include <algorithm>
#include <cmath>

#include "gs/pixel_shading.h"
#include "gs/software_draw.h"
#include "gs/texel_row.h"

namespace ps2host::gs {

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

thread_local uint64_t threadPixels = 0;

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
  if (!InScissor(d, x, y)) return;
  const auto ux = static_cast<uint32_t>(x);
  const auto uy = static_cast<uint32_t>(y);
  const PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  const PixelRow depth = d.zte ? PixelRow(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  ShadePixel(gs, job, x, y, frame, depth, z, r, g, b, a, u, v, tme, fog, q);
}

void ShadePixel(Gs& gs, const DrawJob& job, int x, int y, const PixelRow& frameRow,
                const PixelRow& depthRow, uint32_t z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                float u, float v, bool tme, uint8_t fog, float q) {
  ShadeAt(gs, job, x, y, frameRow, depthRow, z, r, g, b, a, u, v, tme, fog, q);
}

namespace {

// A sprite row sampled nearest from level 0 in texel format K: v is constant along the row, so
// the texel row is found once and each pixel reads its texel from it.
template <TexelKind K>
void ShadeNearestSpriteRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  const auto ux = static_cast<uint32_t>(row.firstX), uy = static_cast<uint32_t>(row.y);
  PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  PixelRow depth = d.zte ? PixelRow(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  const TexelRow<K> texels(gs, d, FloorToTexel(row.v));
  const PixelRules rules(d);
  uint8_t* memory = gs.localMemory.get();
  const Vertex colour = vertex;
  const SpriteRow span = row;
  const int firstX = std::max({span.firstX, 0, d.scissorX0});
  const int endX = std::min(span.endX, d.scissorX1 + 1);
  if (!InScissor(d, firstX, span.y)) return;
  for (int x = span.firstX; x < firstX; ++x) frame.Step(), depth.Step();
  uint64_t written = 0;
  for (int x = firstX; x < endX; ++x, frame.Step(), depth.Step()) {
    const float u = Along(static_cast<float>(x), span.fromX, span.toX, span.startU, span.endU);
    ShadeTexel(memory, rules, frame, depth, colour.z, colour.r, colour.g, colour.b, colour.a, true,
               texels.At(FloorToTexel(u)), colour.fog, written);
  }
  threadPixels += written;
}

// Whether a row's pixels are only the texture function's colour stored whole in a PSMCT32 frame
// (and the vertex's depth, under a depth test that always passes): no fog, other tests, blend or
// mask.
bool StoresTextureFunctionOnly(const DrawState& d) {
  return (d.prim & 0x20) == 0 && (!d.ate || d.atst == 1) && !d.date && (!d.zte || d.ztst == 1) &&
         !d.abe && d.fbmsk == 0 && d.fpsm == kPsmCt32;
}

// The row of a state StoresTextureFunctionOnly holds, under texture function kTfx: the pipeline's
// arithmetic for those states, each colour stored straight to its place.
template <TexelKind K, uint32_t kTfx>
void StoreNearestSpriteRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  const int firstX = std::max({row.firstX, 0, d.scissorX0});
  const int endX = std::min(row.endX, d.scissorX1 + 1);
  if (firstX >= endX || !InScissor(d, firstX, row.y)) return;
  const TexelRow<K> texels(gs, d, FloorToTexel(row.v));
  const auto ux = static_cast<uint32_t>(firstX), uy = static_cast<uint32_t>(row.y);
  PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  const bool storesDepth = d.zte && !d.zmsk;
  PixelRow depth = storesDepth ? PixelRow(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  const uint32_t zpsm = d.zpsm, z = vertex.z;
  uint8_t* memory = gs.localMemory.get();
  const SpriteRow span = row;
  const uint32_t c[3] = {vertex.r, vertex.g, vertex.b};
  const uint32_t a = vertex.a;
  const bool tcc = d.tcc;
  const uint32_t fba = d.fba ? 0x80000000u : 0;
  for (int x = firstX; x < endX; ++x, frame.Step(), depth.Step()) {
    const float u = Along(static_cast<float>(x), span.fromX, span.toX, span.startU, span.endU);
    const uint32_t t = texels.At(FloorToTexel(u));
    const uint32_t ta = Channel(t, 3);
    uint32_t word = 0;
    for (int i = 0; i < 3; ++i) {
      const uint32_t tc = Channel(t, i);
      uint32_t value;
      if constexpr (kTfx == 0) {
        value = std::min((tc * c[i]) >> 7, 255u);
      } else if constexpr (kTfx == 1) {
        value = tc;
      } else {
        value = std::min(((tc * c[i]) >> 7) + a, 255u);
      }
      word |= value << (8 * i);
    }
    uint32_t alpha = a;
    if (tcc) {
      if constexpr (kTfx == 0) {
        alpha = std::min((ta * a) >> 7, 255u);
      } else if constexpr (kTfx == 2) {
        alpha = std::min(ta + a, 255u);
      } else {
        alpha = ta;
      }
    }
    Store32(memory, frame.Address(), word | (alpha << 24) | fba);
    if (storesDepth) WritePixelAt(memory, depth.Place(), zpsm, z);
  }
  threadPixels += static_cast<uint64_t>(endX - firstX);
}

template <TexelKind K>
void ShadeSpriteRowIn(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  if (StoresTextureFunctionOnly(d)) {
    switch (d.tfx) {
      case 0:
        return StoreNearestSpriteRow<K, 0>(gs, job, row, vertex);
      case 1:
        return StoreNearestSpriteRow<K, 1>(gs, job, row, vertex);
      case 2:
        return StoreNearestSpriteRow<K, 2>(gs, job, row, vertex);
      default:
        return StoreNearestSpriteRow<K, 3>(gs, job, row, vertex);
    }
  }
  ShadeNearestSpriteRow<K>(gs, job, row, vertex);
}

}  // namespace

void ShadeSpriteRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  const bool tme = (d.prim & 0x10) != 0;
  if (tme && d.mipWord == 0 && !d.bilinear) {
    switch (TexelKindOf(d.tpsm)) {
      case TexelKind::k32:
        return ShadeSpriteRowIn<TexelKind::k32>(gs, job, row, vertex);
      case TexelKind::k24:
        return ShadeSpriteRowIn<TexelKind::k24>(gs, job, row, vertex);
      case TexelKind::k16:
        return ShadeSpriteRowIn<TexelKind::k16>(gs, job, row, vertex);
      case TexelKind::kT8:
        return ShadeSpriteRowIn<TexelKind::kT8>(gs, job, row, vertex);
      case TexelKind::kT4:
        return ShadeSpriteRowIn<TexelKind::kT4>(gs, job, row, vertex);
      case TexelKind::kT8H:
        return ShadeSpriteRowIn<TexelKind::kT8H>(gs, job, row, vertex);
      case TexelKind::kT4HL:
        return ShadeSpriteRowIn<TexelKind::kT4HL>(gs, job, row, vertex);
      case TexelKind::kT4HH:
        return ShadeSpriteRowIn<TexelKind::kT4HH>(gs, job, row, vertex);
      case TexelKind::kNone:
        return ShadeSpriteRowIn<TexelKind::kNone>(gs, job, row, vertex);
    }
  }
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
