// The batch rules that need no device: which draws share a batch, when the shader blends, the
// blend key, the passes of an alpha test and the logic-op masking.

#include "gpu/draw_batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gpu/pipelines.h"

namespace ps2gpu {

void BatchRect::Merge(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1) {
  // The first rectangle is taken as it is; merging it with the initial zeros would stretch the
  // result to the origin.
  if (!valid) {
    x0 = ax0;
    y0 = ay0;
    x1 = ax1;
    y1 = ay1;
    valid = true;
    return;
  }
  x0 = std::min(x0, ax0);
  y0 = std::min(y0, ay0);
  x1 = std::max(x1, ax1);
  y1 = std::max(y1, ay1);
}

BatchRect VertexBounds(const BatchVertex* vertices, size_t count) {
  BatchRect r;
  if (count == 0) return r;
  float minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;
  for (size_t i = 1; i < count; ++i) {
    minX = std::min(minX, vertices[i].x);
    maxX = std::max(maxX, vertices[i].x);
    minY = std::min(minY, vertices[i].y);
    maxY = std::max(maxY, vertices[i].y);
  }
  // min and max skip a NaN that is not first; any NaN or infinity leaves the area unknown.
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(vertices[i].x) || !std::isfinite(vertices[i].y)) return r;
  }
  // Limits the value to 2^20 either way before the cast, since converting a float outside the
  // range of int32_t is undefined.
  const auto pixel = [](float v) {
    return static_cast<int32_t>(std::clamp(v, -1048576.0f, 1048576.0f));
  };
  // Rounds outward, then adds one pixel: x from 10.25 to 20.5 gives 9 to 22.
  r.x0 = pixel(std::floor(minX)) - 1;
  r.y0 = pixel(std::floor(minY)) - 1;
  r.x1 = pixel(std::ceil(maxX)) + 1;
  r.y1 = pixel(std::ceil(maxY)) + 1;
  r.valid = true;
  return r;
}

bool IsSixteenBit(uint32_t psm) { return psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A; }

// A set bit is a bit that must not change. The 16-bit formats keep the top five bits of each
// colour and the top bit of alpha, so 0x7F070707 marks the rest; the two formats in the second
// test hold no alpha byte.
uint32_t EffectiveFrameMask(const GsDrawState& state) {
  uint32_t mask = state.fbmsk;
  if (IsSixteenBit(state.psm)) mask |= 0x7F070707;
  if (state.psm == 0x01 || state.psm == 0x31) mask |= 0xFF000000;
  return mask;
}

// Unlike LogicOpMasking, this ignores bits that a 16-bit format can't store, so fbmsk 0x07 is not
// partial there.
bool PartialChannelMask(const GsDrawState& state) {
  if (IsSixteenBit(state.psm)) {
    // The shifts reach the five stored bits of R, G and B. 0x08 gives field 1, a partial mask;
    // 0xF8 gives 0x1F, a channel masked whole. Alpha has a single stored bit and can't be partial.
    for (const uint32_t shift : {3u, 11u, 19u}) {
      const uint32_t field = (state.fbmsk >> shift) & 0x1F;
      if (field != 0 && field != 0x1F) return true;
    }
    return false;
  }
  uint32_t mask = state.fbmsk;
  if (state.psm == 0x01 || state.psm == 0x31) mask |= 0xFF000000;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = (mask >> (i * 8)) & 0xFF;
    if (byte != 0 && byte != 0xFF) return true;
  }
  return false;
}

// Settings behind a switch that is off are ignored, so draws differing only in ztst share a batch
// while zte is 0. gouraud is not compared because AppendTriangles resolves it into the vertex
// colours. A new field that affects how a batch is recorded must be compared here.
bool GsDrawState::SameBatch(const GsDrawState& b) const {
  // Only a quick yes: differing bytes may lie in fields that don't matter, so a mismatch goes on
  // to the comparison by field.
  if (std::memcmp(this, &b, sizeof(GsDrawState)) == 0) return true;
  if (flags != b.flags || fbp != b.fbp || fbw != b.fbw || psm != b.psm || fbmsk != b.fbmsk ||
      scissorX0 != b.scissorX0 || scissorY0 != b.scissorY0 || scissorX1 != b.scissorX1 ||
      scissorY1 != b.scissorY1 || textured != b.textured) {
    return false;
  }
  if (textured != 0 && b.textured != 0) {
    if (textureKey != b.textureKey || tfx != b.tfx || tcc != b.tcc || bilinear != b.bilinear ||
        mipWord != b.mipWord || wms != b.wms || wmt != b.wmt || minu != b.minu || maxu != b.maxu ||
        minv != b.minv || maxv != b.maxv || textureWidth != b.textureWidth ||
        textureHeight != b.textureHeight || textureIsTarget != b.textureIsTarget ||
        sourceFbp != b.sourceFbp || sourceFbw != b.sourceFbw || sourcePsm != b.sourcePsm ||
        textureClass != b.textureClass || ta0 != b.ta0 || ta1 != b.ta1 || aem != b.aem) {
      return false;
    }
  }
  if (ate != b.ate) return false;
  if (ate != 0 && (atst != b.atst || aref != b.aref || afail != b.afail)) return false;
  if (abe != b.abe) return false;
  if (abe != 0 && (alphaA != b.alphaA || alphaB != b.alphaB || alphaC != b.alphaC ||
                   alphaD != b.alphaD || alphaFix != b.alphaFix || pabe != b.pabe)) {
    return false;
  }
  if (zte != b.zte) return false;
  if (zte != 0 && (zbp != b.zbp || ztst != b.ztst || depthWrite != b.depthWrite)) return false;
  if (fge != b.fge) return false;
  if (fge != 0 && fogColor != b.fogColor) return false;
  if (date != b.date) return false;
  if (date != 0 && datm != b.datm) return false;
  return upscaledSprite == b.upscaledSprite && sprite == b.sprite;
}

// Depends on FeatureFlags as well as on the state. The GS blends (A - B) * C / 128 + D, and the
// tests below ask whether fixed-function blending can produce that for this format.
bool GsDrawState::NeedsShaderBlend() const {
  if (FeatureFlags.no_logic_op && PartialChannelMask(*this)) return true;
  if (abe == 0) return false;
  const uint32_t a = alphaA, b = alphaB, c = alphaC, d = alphaD, fix = alphaFix;
  if (!IsSixteenBit(psm)) {
    // Equal A and B cancel, so the factor no longer matters; a fixed factor above 128 would exceed
    // 1.
    if (a == b) return false;
    if (c == 2) return fix > 128;
    if (c == 1) return fbw < 3 || sprite != 0;
    return false;
  }
  if (!FeatureFlags.dual_source_blend) return true;
  if (c == 1) return true;
  if (c == 2) {
    // At fix 128 the factor is exactly 1, leaving the destination plus or minus something the
    // shader knows. At fix 64 the same a, b and d need the shader.
    if (a == 1) return !(fix == 128 && b != 1 && d != 1);
    if (b != 1) return false;
    // With a 0, b 1, d 1 and fix 128 the destination is subtracted and added back, so it drops
    // out.
    return !(fix == 128 && d == 1);
  }
  return a == 1 || b == 1;
}

// Folds each wrap mode to its low bit and lands on the slots SamplerSlot uses for upscaled
// textures: wms 1, wmt 0 gives 8 + 2 * 5 + 4 = 22.
uint32_t GsDrawState::SamplerIndex() const { return 8 + ((wms & 1) * 2 + (wmt & 1)) * 5 + 4; }

// NeedsShaderBlend reads FeatureFlags, so both arguments must agree with those flags or bit 15
// contradicts the other bits.
uint32_t BlendKey(const GsDrawState& state, bool noLogicOp, bool dualSource) {
  // The shader does the masking and the blend here, so the key carries no factors, just whether
  // blending is on.
  if (noLogicOp && PartialChannelMask(state)) return state.abe | 0x8000u;
  if (state.abe == 0) return 0;
  const uint32_t a = state.alphaA, b = state.alphaB, c = state.alphaC, d = state.alphaD;
  const uint32_t fix = state.alphaFix;
  // Bit 0 is the enable, followed by two bits each for a, b, c and d: a 0, b 1, c 0, d 1 gives 1 +
  // 8 + 128 = 137.
  const uint32_t full =
      1 | a << 1 | b << 3 | c << 5 | d << 7 | (state.NeedsShaderBlend() ? 0x8000u : 0u);
  if (!dualSource || !IsSixteenBit(state.psm) || c == 1) return full;
  // The fixed-function stage adds (209) or subtracts (197) the destination; the shader the rest.
  const uint32_t destinationOnly = (a == 2 && b == 0) ? 197 : 209;
  if (c == 2 && a == 1) {
    if (fix == 128 && b != 1 && d != 1) return (b == 0 && d == 2) ? 197 : 209;
    return full;
  }
  if (c == 2) {
    if (b == 1) return (fix == 128 && d == 1) ? 0 : full;
    // Without the destination in the formula the shader's output simply overwrites, so blending is
    // off.
    return d != 1 ? 0 : destinationOnly;
  }
  if (a == 1 || b == 1) return full;
  return d != 1 ? 0 : destinationOnly;
}

// Must follow the same branches as BlendKey after its masking case. 1 goes with key 0, where the
// shader's result is final; 2 goes with 209 and 3 with 197; 0 means the shader takes no share.
uint32_t ShaderShare(const GsDrawState& state, bool dualSource) {
  const uint32_t a = state.alphaA, b = state.alphaB, c = state.alphaC, d = state.alphaD;
  const uint32_t fix = state.alphaFix;
  if (!dualSource || state.abe == 0 || !IsSixteenBit(state.psm) || c == 1) return 0;
  if (c == 2 && a == 1) {
    if (fix == 128 && b == 0 && d == 2) return 3;
    if (fix == 128 && b != 1 && d != 1) return 2;
    return 0;
  }
  if (c == 2 && b == 1) return (fix == 128 && d == 1) ? 1 : 0;
  if (c == 0 && (a == 1 || b == 1)) return 0;
  if (d != 1) return 1;
  return (a == 2 && b == 0) ? 3 : 2;
}

// Returns how many entries of passes are filled; with 1, passes[1] is left untouched. AlphaSplit
// in draws.cpp must stay true for exactly the states that give two.
int PassList(const GsDrawState& state, BatchPass passes[2]) {
  const uint32_t mask = EffectiveFrameMask(state);
  uint32_t channels = 0;
  // A channel counts as written when at least one of its bits may change; keeping part of it is
  // the job of the masking.
  if ((mask & 0xFF) != 0xFF) channels |= 1;
  if (((mask >> 8) & 0xFF) != 0xFF) channels |= 2;
  if (((mask >> 16) & 0xFF) != 0xFF) channels |= 4;
  if (mask < 0xFF000000u) channels |= 8;
  const uint8_t dw = (state.zte != 0 && state.depthWrite != 0) ? 1 : 0;
  if (state.ate == 0 || state.atst == 1) {
    passes[0] = {2, dw, channels};
    return 1;
  }
  switch (state.afail) {
    // Failing pixels still write colour but not depth. Without a depth write, passing and failing
    // pixels do the same, so one untested pass is enough.
    case 1:
      if (dw != 0) {
        passes[0] = {0, 1, channels};
        passes[1] = {1, 0, channels};
        return 2;
      }
      passes[0] = {2, 0, channels};
      return 1;
    // Failing pixels write depth alone, so without a depth write the second pass would do nothing.
    case 2:
      passes[0] = {0, dw, channels};
      if (dw == 0) return 1;
      passes[1] = {1, 1, 0};
      return 2;
    // Failing pixels write colour without alpha: channels 15 become 7.
    case 3:
      passes[0] = {0, dw, channels};
      passes[1] = {1, 0, channels & ~8u};
      return 2;
    default:
      passes[0] = {0, dw, channels};
      return 1;
  }
}

// Works on the effective mask, so a 16-bit format with fbmsk 0 already counts as partial: its low
// bits give the byte 0x07.
bool LogicOpMasking(const GsDrawState& state, bool noLogicOp) {
  if (noLogicOp) return false;
  const uint32_t mask = EffectiveFrameMask(state);
  bool partial = false;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = (mask >> (i * 8)) & 0xFF;
    if (byte != 0 && byte != 0xFF) partial = true;
  }
  if (!partial) return false;
  if (state.abe == 0) return true;
  const uint32_t a = state.alphaA, b = state.alphaB, c = state.alphaC, d = state.alphaD;
  // Vulkan turns blending off while a logic operation is active, so this works only if the blend
  // yields the plain source: either A and B cancel and D is the source, or the source is scaled by
  // 128 / 128 with nothing added.
  if (a == b && d == 0) return true;
  return a == 0 && b == 2 && c == 2 && d == 2 && state.alphaFix == 128;
}

// Upscaled textures with both wrap modes below 2 get a slot per mode pair, 12, 17, 22 or 27; the
// rest choose between 3 and 7 by bit 1 of flags.
uint32_t SamplerSlot(const GsDrawState& state, bool upscaledTexture) {
  if (state.wms < 2 && state.wmt < 2 && upscaledTexture) {
    return 8 + (state.wms * 2 + state.wmt) * 5 + 4;
  }
  return (state.flags & 2) != 0 ? 7 : 3;
}

// Rewrites *start and *end in place for modes 1 and 2 and leaves them alone otherwise. size must
// be at least 1, or the clamp's upper bound falls below 0.
bool BoundByWrap(uint32_t mode, uint32_t minimum, uint32_t maximum, uint32_t size, int32_t* start,
                 int32_t* end) {
  const int32_t last = static_cast<int32_t>(size) - 1;
  // The GS's own region clamp: MAX above MAX, else the value above MIN, else MIN. It stays defined
  // when MIN exceeds MAX (every texel then maps to one of the two), where std::clamp is not.
  const auto regionClamp = [&](int32_t x) {
    const auto low = static_cast<int32_t>(minimum), high = static_cast<int32_t>(maximum);
    return x > high ? high : x > low ? x : low;
  };
  switch (mode) {
    case 2:
      *start = regionClamp(*start);
      *end = regionClamp(*end);
      // Needed when minimum exceeds maximum: with 100 and 50, the range 20 to 60 maps to 100 and
      // 50.
      if (*start > *end) std::swap(*start, *end);
      return true;
    case 1:
      *start = std::clamp(*start, 0, last);
      *end = std::clamp(*end, 0, last);
      return true;
    default:
      // A repeating axis is bounded only while the range stays inside the texture; past an edge it
      // wraps to the far side.
      if (mode == 3 || *end > static_cast<int32_t>(size) || *start < 0) return false;
      return true;
  }
}

}  // namespace ps2gpu
