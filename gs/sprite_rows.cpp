// The software renderer's sprite rows. Along a sprite row the colour, depth, fog and v are
// constant, so a row's work is chosen once: rows whose pixels take nothing but their colour are
// stored straight, level-0 samples read their texels from texel rows found once per row, and the
// rest go through the whole pipeline per pixel.

#include <algorithm>
#include <cstdint>

#include "gs/pixel_shading.h"
#include "gs/software_draw.h"
#include "gs/texel_row.h"

namespace ps2host::gs {
namespace {

// Whether a pixel lies inside the scissor.
inline bool InScissor(const DrawState& d, int x, int y) {
  return x >= 0 && y >= 0 && x >= d.scissorX0 && x <= d.scissorX1 && y >= d.scissorY0 &&
         y <= d.scissorY1;
}

// The columns of a row inside the scissor: [first, end), empty when the row lies outside it.
struct Columns {
  int first, end;
};

Columns ScissoredColumns(const DrawState& d, const SpriteRow& row) {
  const int first = std::max({row.firstX, 0, d.scissorX0});
  const int end = std::min(row.endX, d.scissorX1 + 1);
  if (first >= end || !InScissor(d, first, row.y)) return {0, 0};
  return {first, end};
}

// The stores of a row StoresColourOnly holds: each pixel's word from colourAt(x), then the depth
// when kDepth.
template <bool kDepth, class ColourAt>
[[gnu::always_inline]] inline void StoreRowWith(Gs& gs, const DrawState& d, int y, Columns columns,
                                                uint32_t z, const ColourAt& colourAt) {
  const auto ux = static_cast<uint32_t>(columns.first), uy = static_cast<uint32_t>(y);
  PixelRow frame = RowAt(d.fbp, d.fbw, d.fpsm, ux, uy);
  PixelRow depth = kDepth ? RowAt(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  const uint32_t zpsm = d.zpsm;
  const uint32_t fba = d.fba ? 0x80000000u : 0;
  uint8_t* memory = gs.localMemory.get();
  for (int x = columns.first; x < columns.end; ++x) {
    Store32(memory, frame.Address(), colourAt(x) | fba);
    frame.Step();
    if constexpr (kDepth) {
      WritePixelAt(memory, depth.Place(), zpsm, z);
      depth.Step();
    }
  }
  threadPixels += static_cast<uint64_t>(columns.end - columns.first);
}

template <class ColourAt>
[[gnu::always_inline]] inline void StoreRow(Gs& gs, const DrawState& d, int y, Columns columns,
                                            uint32_t z, const ColourAt& colourAt) {
  if (d.zte && !d.zmsk) {
    StoreRowWith<true>(gs, d, y, columns, z, colourAt);
  } else {
    StoreRowWith<false>(gs, d, y, columns, z, colourAt);
  }
}

// The texture function kTfx of texel t on vertex colour c and alpha a (the pipeline's arithmetic).
template <uint32_t kTfx>
inline uint32_t TextureFunction(uint32_t t, const uint32_t (&c)[3], uint32_t a, bool tcc) {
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
    const uint32_t ta = Channel(t, 3);
    if constexpr (kTfx == 0) {
      alpha = std::min((ta * a) >> 7, 255u);
    } else if constexpr (kTfx == 2) {
      alpha = std::min(ta + a, 255u);
    } else {
      alpha = ta;
    }
  }
  return word | (alpha << 24);
}

// The level-0 samples along a sprite row, in texel format K, nearest or (kBilinear) bilinear:
// v is constant along the row, so the one or two texel rows a sample reads are found once. Each
// sample is the one SampleTexture gives at level 0.
template <TexelKind K, bool kBilinear>
class RowSamples {
 public:
  RowSamples(const Gs& gs, const DrawState& d, float v)
      : fv_(kBilinear ? FloorToTexel((v - 0.5f) * 16.0f) : FloorToTexel(v)),
        top_(gs, d, kBilinear ? fv_ >> 4 : fv_),
        bottom_(gs, d, kBilinear ? (fv_ >> 4) + 1 : fv_) {}

  uint32_t At(float u) const {
    if constexpr (!kBilinear) {
      return top_.At(FloorToTexel(u));
    } else {
      const int fu = FloorToTexel((u - 0.5f) * 16.0f);
      const int tx = fu >> 4;
      return BilinearTexel(top_.At(tx), top_.At(tx + 1), bottom_.At(tx), bottom_.At(tx + 1),
                           fu & 15, fv_ & 15);
    }
  }

 private:
  int fv_;  // the row's texel index (in sixteenths, less half a texel, when bilinear)
  TexelRow<K> top_, bottom_;
};

// A sampled row StoresColourOnly holds, in texel format K under texture function kTfx.
template <TexelKind K, bool kBilinear, uint32_t kTfx>
void StoreTexturedRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  const Columns columns = ScissoredColumns(d, row);
  if (columns.first >= columns.end) return;
  const RowSamples<K, kBilinear> texels(gs, d, row.v);
  const SpriteRow span = row;
  const uint32_t c[3] = {vertex.r, vertex.g, vertex.b};
  const uint32_t a = vertex.a;
  const bool tcc = d.tcc;
  StoreRow(gs, d, row.y, columns, vertex.z, [&](int x) {
    const float u = Along(static_cast<float>(x), span.fromX, span.toX, span.startU, span.endU);
    return TextureFunction<kTfx>(texels.At(u), c, a, tcc);
  });
}

// A row through the whole pipeline, the state's fields held apart from the stores; texels in
// format K, nearest or bilinear, when kTextured.
template <bool kTextured, TexelKind K, bool kBilinear>
void ShadeRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  const Columns columns = ScissoredColumns(d, row);
  if (columns.first >= columns.end) return;
  const auto ux = static_cast<uint32_t>(columns.first), uy = static_cast<uint32_t>(row.y);
  PixelRow frame = RowAt(d.fbp, d.fbw, d.fpsm, ux, uy);
  PixelRow depth = d.zte ? RowAt(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  const RowSamples<K, kBilinear> texels(gs, d, kTextured ? row.v : 0.0f);
  const PixelRules rules(d);
  uint8_t* memory = gs.localMemory.get();
  const Vertex colour = vertex;
  const SpriteRow span = row;
  uint64_t written = 0;
  for (int x = columns.first; x < columns.end; ++x, frame.Step(), depth.Step()) {
    uint32_t t = 0;
    if constexpr (kTextured) {
      const float u = Along(static_cast<float>(x), span.fromX, span.toX, span.startU, span.endU);
      t = texels.At(u);
    }
    ShadeTexel(memory, rules, frame, depth, colour.z, colour.r, colour.g, colour.b, colour.a,
               kTextured, t, colour.fog, written);
  }
  threadPixels += written;
}

template <TexelKind K, bool kBilinear>
void SampledRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  if (!StoresColourOnly(d)) return ShadeRow<true, K, kBilinear>(gs, job, row, vertex);
  switch (d.tfx) {
    case 0:
      return StoreTexturedRow<K, kBilinear, 0>(gs, job, row, vertex);
    case 1:
      return StoreTexturedRow<K, kBilinear, 1>(gs, job, row, vertex);
    case 2:
      return StoreTexturedRow<K, kBilinear, 2>(gs, job, row, vertex);
    default:
      return StoreTexturedRow<K, kBilinear, 3>(gs, job, row, vertex);
  }
}

template <TexelKind K>
void TexturedRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  if (job.state.bilinear) return SampledRow<K, true>(gs, job, row, vertex);
  SampledRow<K, false>(gs, job, row, vertex);
}

void UntexturedRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  if (!StoresColourOnly(d)) return ShadeRow<false, TexelKind::kNone, false>(gs, job, row, vertex);
  const Columns columns = ScissoredColumns(d, row);
  if (columns.first >= columns.end) return;
  const uint32_t word = vertex.r | (vertex.g << 8) | (vertex.b << 16) | (uint32_t{vertex.a} << 24);
  StoreRow(gs, d, row.y, columns, vertex.z, [word](int) { return word; });
}

}  // namespace

void ShadeSpriteRow(Gs& gs, const DrawJob& job, const SpriteRow& row, const Vertex& vertex) {
  const DrawState& d = job.state;
  const bool tme = (d.prim & 0x10) != 0;
  if (!tme) return UntexturedRow(gs, job, row, vertex);
  if (d.mipWord == 0) {
    return WithTexelKind(d.tpsm, [&]<TexelKind K>() { TexturedRow<K>(gs, job, row, vertex); });
  }
  // Mipmapped: the level chosen per pixel.
  const auto ux = static_cast<uint32_t>(row.firstX), uy = static_cast<uint32_t>(row.y);
  PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  PixelRow depth = d.zte ? PixelRow(d.zbp, d.fbw, d.zpsm, ux, uy) : PixelRow();
  for (int x = row.firstX; x < row.endX; ++x, frame.Step(), depth.Step()) {
    const float u = Along(static_cast<float>(x), row.fromX, row.toX, row.startU, row.endU);
    ShadeAt(gs, job, x, row.y, frame, depth, vertex.z, vertex.r, vertex.g, vertex.b, vertex.a, u,
            row.v, true, vertex.fog, 1.0f);
  }
}

}  // namespace ps2host::gs
