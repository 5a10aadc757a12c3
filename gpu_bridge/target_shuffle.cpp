// Sprites that copy depth texels one to one into a 16-bit view of a 32-bit colour target, done
// as one copy between the two GPU images instead of a write-back, a texture decode and a draw.
#include "gpu_bridge/target_shuffle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "gpu/gs_renderer.h"
#include "gpu_bridge/locked_renderer.h"
#include "platform/process.h"

namespace ps2host {
namespace {

// Takes count bits starting at bit first: Bits(tex0, 20, 6) yields bits 20 to 25. The count must
// stay below 64, where the shift would be undefined, and results are cut to 32 bits.
uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

bool ShufflesOff() {
  // The presence of the variable is enough, whatever its value, and it is looked up once per run.
  static const bool set = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_GPU_NO_SHUFFLE", &value);
  }();
  return set;
}

bool SixteenBitView(uint32_t psm) {
  // The two 16-bit colour formats and the two 16-bit depth formats of the GS.
  return psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A;
}

// The state of a decal copy: one texel to one pixel, nothing blended, tested or depth-written.
bool CopiesTexels(const gs::Gs::DrawCall& call) {
  const gs::ContextRegisters& c = *call.context;
  const uint64_t prim = call.prim;
  const uint32_t tpsm = Bits(c.tex0, 20, 6);
  // Texturing on, coordinates given as UV rather than ST, and fog off. OneToOne relies on this, as
  // it reads only u and v.
  if (Bits(prim, 4, 1) == 0 || Bits(prim, 8, 1) == 0 || Bits(prim, 5, 1) != 0) return false;
  if (tpsm != 0x32 && tpsm != 0x3A) return false;
  // Texture alpha in use and the decal function, so the vertex colour has no part in the result.
  if (Bits(c.tex0, 34, 1) != 1 || Bits(c.tex0, 35, 2) != 1) return false;
  // Blending computes (A - B) * C + D. With A equal to B and D selecting the source colour, the
  // result is the source itself, so such a blend may stay enabled.
  if (Bits(prim, 6, 1) != 0 &&
      !(Bits(c.alpha, 6, 2) == 0 && Bits(c.alpha, 0, 2) == Bits(c.alpha, 2, 2))) {
    return false;
  }
  if (Bits(c.test, 14, 1) != 0) return false;
  // Test 1 always passes. Test 0 never passes, but with fail action 1 the colour is still written
  // and only depth is withheld, which suits a copy that writes no depth anyway.
  const uint32_t atst = Bits(c.test, 1, 3);
  if (Bits(c.test, 0, 1) != 0 && atst != 1 && !(atst == 0 && Bits(c.test, 12, 2) == 1)) {
    return false;
  }
  // An enabled depth test is acceptable only as "always"; any other would need a comparison for
  // each pixel.
  if (Bits(c.test, 16, 1) != 0 && Bits(c.test, 17, 2) != 1) return false;
  if (Bits(c.zbuf, 32, 1) == 0) return false;
  // All four bits zero means nearest filtering for both magnifying and minifying, with no mip
  // levels.
  return Bits(c.tex1, 5, 4) == 0;
}

// Infinity equals its own floor, so it has to be refused explicitly before OneToOne casts the
// value to an integer.
bool Whole(float f) { return std::isfinite(f) && std::floor(f) == f; }

// Pixels from x0 and y0 up to but not including x1 and y1. Adding the offsets to a pixel position
// gives its texel.
struct Rectangle {
  int64_t x0, y0, x1, y1;
  int64_t uOffset, vOffset;
};

// The covered rectangle and the texel offsets of a sprite drawn texel for pixel; false when the
// sprite is no such copy. An empty rectangle is returned as it is.
bool OneToOne(const gs::Gs::DrawCall& call, Rectangle* out) {
  // The corners may arrive in any order, so left and right are chosen by x, and top and bottom
  // separately by y. Each edge keeps the texture coordinate of its own vertex, which makes a
  // mirrored sprite fail the span tests below.
  const gs::Vertex& a = call.vertices[0];
  const gs::Vertex& b = call.vertices[1];
  const gs::Vertex& left = a.x <= b.x ? a : b;
  const gs::Vertex& right = a.x <= b.x ? b : a;
  const gs::Vertex& top = a.y <= b.y ? a : b;
  const gs::Vertex& bottom = a.y <= b.y ? b : a;
  if (!Whole(left.x) || !Whole(right.x) || !Whole(top.y) || !Whole(bottom.y)) return false;
  if (left.x < 0 || top.y < 0) return false;
  // Texel centres in 12.4 fixed point, one texel per pixel on both axes.
  if ((left.u & 15) != 8 || (top.v & 15) != 8) return false;
  const int64_t leftX = static_cast<int64_t>(left.x), rightX = static_cast<int64_t>(right.x);
  const int64_t topY = static_cast<int64_t>(top.y), bottomY = static_cast<int64_t>(bottom.y);
  // A texel is 16 units wide: for x from 0 to 32, u must run from 8 to 520, a span of 512. The
  // right and bottom edges then need no centre test of their own.
  if (int64_t{right.u} - int64_t{left.u} != 16 * (rightX - leftX)) return false;
  if (int64_t{bottom.v} - int64_t{top.v} != 16 * (bottomY - topY)) return false;
  const uint64_t scissor = call.context->scissor;
  // The scissor's far edges are inclusive, hence the + 1: a right edge of 639 allows x1 up to 640.
  out->x0 = std::max<int64_t>(leftX, Bits(scissor, 0, 11));
  out->x1 = std::min<int64_t>(int64_t{Bits(scissor, 16, 11)} + 1, rightX);
  out->y0 = std::max<int64_t>(topY, Bits(scissor, 32, 11));
  out->y1 = std::min<int64_t>(int64_t{Bits(scissor, 48, 11)} + 1, bottomY);
  // With left.u = 88 and leftX = 2, the first texel is 88 >> 4 = 5 and the offset is 3. The offset
  // belongs to the unclipped corner, so clipping to the scissor does not change it.
  out->uOffset = int64_t{left.u >> 4} - leftX;
  out->vOffset = int64_t{top.v >> 4} - topY;
  return true;
}

// The depth buffer whose pages the texture starts in: the one with the highest base.
GpuTarget* DepthSource(GpuBridge& bridge, uint32_t tbp0, uint32_t tbw) {
  // Texture bases count blocks and target bases count pages of 32 blocks. The remainder is
  // dropped, and TargetShuffle has already refused a base that is not on a page boundary.
  const uint32_t page = tbp0 / 32;
  const uint32_t width = std::max(tbw, 1u);
  GpuTarget* best = nullptr;
  for (auto& [key, t] : bridge.targets) {
    if (t.kind != 1 || t.width == 0 || t.fbw != tbw || (t.psm != 0x30 && t.psm != 0x31)) continue;
    if (t.base > page || (page - t.base) % width != 0) continue;
    if (uint64_t{(page - t.base) / width} * 32 >= t.height) continue;
    if (best == nullptr || t.base > best->base) best = &t;
  }
  return best;
}

// Every pixel of the rectangle lies in the colour target and every texel it takes in the depth
// buffer, as the low half of a depth word where the buffer keeps only 24 bits.
bool Covered(const GpuTarget& colour, const GpuTarget& depth, uint32_t fbp, uint32_t fbw,
             uint32_t psm, uint32_t tbp0, uint32_t tbw, uint32_t tpsm, const Rectangle& r) {
  static WordPixelTable colourTable, depthTable;
  // The colour target is mapped as 32-bit whatever view the sprite uses, because the question is
  // which words of memory the target holds.
  const uint32_t* colourMap =
      colourTable.Update(colour.base * 32, colour.fbw, 0x00, colour.width, colour.height);
  const uint32_t* depthMap =
      depthTable.Update(depth.base * 32, depth.fbw, depth.psm, depth.width, depth.height);
  for (int64_t y = r.y0; y < r.y1; ++y) {
    for (int64_t x = r.x0; x < r.x1; ++x) {
      uint32_t nibble = 0;
      // Addresses wrap at 4 MiB, and the shift by 2 turns a byte address into an index of 32-bit
      // words. A zero in the table means the target has no pixel for that word.
      const uint32_t pixel = gs::PixelAddressFast(fbp * 32, fbw, static_cast<uint32_t>(x),
                                                  static_cast<uint32_t>(y), psm, nibble) &
                             0x3FFFFF;
      if (colourMap[pixel >> 2] == 0) return false;
      const uint32_t texel =
          gs::PixelAddressFast(tbp0, tbw, static_cast<uint32_t>(x + r.uOffset),
                               static_cast<uint32_t>(y + r.vOffset), tpsm, nibble) &
          0x3FFFFF;
      if (depthMap[texel >> 2] == 0) return false;
      // Bit 1 of the address selects the upper half of the word, which includes the top byte that
      // a 24-bit buffer does not keep.
      if (depth.psm == 0x31 && (texel & 2) != 0) return false;
    }
  }
  return true;
}

}  // namespace

TexelCoverageCache& ShuffleVerdicts() {
  static TexelCoverageCache verdicts;
  return verdicts;
}

// A 16-bit pixel takes the top five bits of each colour byte and the top bit of alpha, so the low
// three bits of a colour byte's mask have no effect. An FBMSK of 0x000000FF gives 0xFFE0, and
// 0x00FFFFFF gives 0x8000.
uint32_t ShuffleWriteMask(uint32_t fbmsk) {
  uint32_t mask = 0;
  for (int i = 0; i < 5; ++i) {
    if ((fbmsk >> (3 + i) & 1) == 0) mask |= 1u << i;
    if ((fbmsk >> (11 + i) & 1) == 0) mask |= 1u << (5 + i);
    if ((fbmsk >> (19 + i) & 1) == 0) mask |= 1u << (10 + i);
  }
  if ((fbmsk >> 31 & 1) == 0) mask |= 1u << 15;
  return mask;
}

bool TargetShuffle(GpuBridge& bridge, const gs::Gs::DrawCall& call) {
  const gs::ContextRegisters& c = *call.context;
  const uint32_t psm = Bits(c.frame, 24, 6);
  // Primitive 6 is a sprite. The null and count tests belong here because OneToOne reads two
  // vertices unchecked.
  if (Bits(call.prim, 0, 3) != 6 || !bridge.instead || !SixteenBitView(psm) || ShufflesOff() ||
      call.vertices == nullptr || call.vertexCount < 2 || Bits(call.prim, 4, 1) == 0 ||
      !bridge.Renderer().HasShuffle() || !CopiesTexels(call)) {
    return false;
  }
  Rectangle r;
  if (!OneToOne(call, &r)) return false;
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return true;  // nothing inside the scissor: dropped

  const uint32_t tbp0 = Bits(c.tex0, 0, 14);
  const uint32_t tbw = Bits(c.tex0, 14, 6);
  const uint32_t tpsm = Bits(c.tex0, 20, 6);
  const int64_t textureWidth = int64_t{1} << std::min(Bits(c.tex0, 26, 4), 10u);
  const int64_t textureHeight = int64_t{1} << std::min(Bits(c.tex0, 30, 4), 10u);
  // Texels outside the texture would need wrapping or clamping at its edges, so such sprites go
  // down the normal road.
  if (r.uOffset + r.x0 < 0 || r.vOffset + r.y0 < 0 || textureWidth < r.x1 + r.uOffset ||
      textureHeight < r.y1 + r.vOffset || tbp0 % 32 != 0) {
    return false;
  }

  const uint32_t fbp = Bits(c.frame, 0, 9);
  const uint32_t frameFbw = Bits(c.frame, 16, 6);
  GpuTarget* colour = nullptr;
  uint32_t rowOffset = 0;
  // A target starting exactly at the frame base is preferred. Otherwise the frame may lie inside a
  // larger target, and rowOffset then tells how many rows down it begins.
  if (auto it = bridge.targets.find(GpuTargetKey{0, 0x00, frameFbw, fbp});
      it != bridge.targets.end()) {
    colour = &it->second;
  } else {
    colour = bridge.Containing(fbp, frameFbw, 0x00, &rowOffset, nullptr, 0);
  }
  if (colour == nullptr || colour->width == 0) return false;
  GpuTarget* depth = DepthSource(bridge, tbp0, tbw);
  if (depth == nullptr) return false;

  const uint32_t fbw = std::max(frameFbw, 1u);
  const uint32_t tbwStored = std::max(tbw, 1u);
  const auto word = [](int64_t v) { return static_cast<uint32_t>(v); };
  // The key must hold whatever can change Covered's answer, or a stale verdict would be reused.
  // The format shift wraps in 32 bits: 0x30 leaves nothing and 0x31 leaves bit 28, which is enough
  // to tell the two depth formats apart while heights stay below 4096.
  const TexelCoverageCache::Key key = {depth->psm << 28 | depth->width | depth->height << 16,
                                       colour->width | colour->height << 16,
                                       word(r.vOffset),
                                       word(r.uOffset),
                                       word(r.y1),
                                       word(r.x1),
                                       word(r.y0),
                                       word(r.x0),
                                       tpsm,
                                       tbwStored,
                                       (depth->base << 16) + tbp0,
                                       psm,
                                       fbw,
                                       (colour->base << 16) + fbp};
  TexelCoverageCache& verdicts = ShuffleVerdicts();
  const uint8_t* known = verdicts.Find(key);
  uint8_t verdict = 0;
  if (known != nullptr) {
    verdict = *known;
  } else {
    // This walks every pixel, so a 640 by 448 sprite costs 286,720 steps, each with two address
    // computations. Refusals are cached as well as acceptances.
    verdict = Covered(*colour, *depth, fbp, fbw, psm, tbp0, tbwStored, tpsm, r) ? 1 : 0;
    if (verdicts.Size() > 4096) verdicts.Clear();
    verdicts.Insert(key, verdict);
  }
  if (verdict == 0) return false;

  const uint32_t writeMask = ShuffleWriteMask(Bits(c.frame, 32, 32));
  if (writeMask == 0) return true;  // every bit a 16-bit pixel holds is masked: dropped

  // Copies are taken because the pointers are not relied on after the Reload calls; colour is
  // taken anew from the first one's result. Both images are brought up before the copy that reads
  // one and writes the other.
  const GpuTarget colourKey = *colour, depthKey = *depth;
  colour = bridge.Reload(colourKey.base, colourKey.fbw, 0x00, 0, colourKey.width, colourKey.height,
                         1, false);
  bridge.Reload(depthKey.base, depthKey.fbw, depthKey.psm, 1, depthKey.width, depthKey.height, 1,
                false);

  ps2gpu::GsShuffle shuffle{};
  // The position of each word is the contract with the renderer's Shuffle, so a reordering here
  // has to be matched there.
  uint32_t* w = shuffle.words;
  w[0] = colourKey.base;
  w[1] = fbw;
  w[2] = fbp;
  w[3] = psm;
  w[4] = word(r.x0);
  w[5] = word(r.y0);
  w[6] = word(r.x1);
  w[7] = word(r.y1);
  w[8] = word(r.uOffset);
  w[9] = word(r.vOffset);
  w[10] = tbp0;
  w[11] = tbwStored;
  w[12] = tpsm;
  w[13] = depthKey.base;
  w[14] = depthKey.width;
  w[15] = depthKey.height;
  w[16] = writeMask;
  // The two TEXA alpha values and the AEM bit decide the alpha a 16-bit texel expands to. FBA's
  // bit, which forces the written alpha bit on, travels in bit 8 of the last word.
  w[17] = Bits(call.texa, 0, 8);
  w[18] = Bits(call.texa, 32, 8);
  w[19] = Bits(call.texa, 15, 1) | Bits(c.fba, 0, 1) << 8;
  bridge.Renderer().Shuffle(&shuffle);

  // 64 rows of the 16-bit view are 32 rows of the 32-bit target.
  const uint32_t x0 = word(r.x0) / 64 * 64;
  // Columns are rounded outward to 64: x from 70 to 130 marks 64 to 192.
  const uint32_t x1 = (word(r.x1) + 63) / 64 * 64;
  // Rows 64 to 100 of the view round outward to 64 and 128, which are rows 32 and 64 of the
  // target, counted from rowOffset.
  const uint32_t y0 = rowOffset + word(r.y0) / 64 * 32;
  const uint32_t y1 = rowOffset + (word(r.y1) + 63) / 64 * 32;
  // The copy has already been issued, so the sprite counts as dealt with even if Reload gave back
  // no target to mark.
  if (colour != nullptr) bridge.MarkDrawn(*colour, x0, x1, y1, y0);
  return true;
}

}  // namespace ps2host
