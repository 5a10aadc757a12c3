/*
 * Turns one GS primitive at a time into a draw of the host renderer. RouteDraw builds up to six
 * vertex records, works out the touched rectangle, and then either repeats the last draw from a
 * memo or takes the long way: it finds the frame, texture and depth targets through the bridge,
 * fills a draw state, draws, and marks what was written. With bridge.instead set the GPU's targets
 * are the picture; otherwise, in the shadow modes, targets and textures are seeded from the
 * software GS. The memo, the native mesh call and the counters live in one RoutingState, and the
 * steps must keep their order, since later ones use the row and column offsets found earlier.
 */
#include "gpu_bridge/draw_routing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "gpu_bridge/draw_hooks.h"
#include "gpu_bridge/frame_report.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/target_shuffle.h"

namespace ps2host {
namespace {

// Takes count bits from bit first upwards, so Bits(frame, 16, 6) reads bits 16 to 21. The count
// must stay below 64, and a result wider than 32 bits would lose its top.
uint32_t Bits(uint64_t value, int first, int count) {
  return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
}

// The 24-bit formats and the 8-bit indices kept in a pixel's top byte (0x1B) count as 32, because
// their texels sit in 32-bit words of GS memory. The result measures memory, not colour depth.
uint32_t BitsPerTexel(uint32_t psm) {
  if (Is16BitFormat(psm)) return 16;
  if (psm == 0x13) return 8;
  if (psm == 0x14) return 4;
  return 32;
}

// Bits of a widened 32-bit pixel that the format has no room for: the alpha byte of 0x01, and for
// 16-bit pixels the low three bits of each colour and all but the top bit of alpha. RouteDraw
// joins them with FBMSK to see whether a draw can change anything at all.
uint32_t UnholdableBits(uint32_t psm) {
  if (psm == 0x01) return 0xFF000000u;
  if (Is16BitFormat(psm)) return 0x7F070707u;
  return 0;
}

float AsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Both ranges leave out their end, so blocks 0 to 32 and 32 to 64 touch without meeting.
bool Meets(uint64_t aFirst, uint64_t aEnd, uint64_t bFirst, uint64_t bEnd) {
  return aFirst < bEnd && bFirst < aEnd;
}

// Read once, at the first call; a variable that is set but empty also turns it on, and changing it
// later has no effect.
bool ModernTextures() {
  static const bool on = std::getenv("PS2HOST_MODERN_TEXTURES") != nullptr;
  return on;
}

// Makes RouteDraw leave native meshes undrawn, without a log line. It is read once, like the
// switch above.
bool NativeDeclineAll() {
  static const bool on = std::getenv("PS2HOST_NATIVE_DECLINE") != nullptr;
  return on;
}

// The one-pixel-wide quad of a line: start and end moved half a pixel outwards on the major axis.
void LineQuad(const ps2gpu::GsVertex& a, const ps2gpu::GsVertex& b, ps2gpu::GsVertex* out) {
  // A tie counts as x-major, so a line of no length still gets a quad one pixel square, half a
  // pixel out on each side.
  const bool xMajor = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
  ps2gpu::GsVertex s0 = a, s1 = a, e0 = b, e1 = b;
  if (xMajor) {
    // The sign follows the line's direction, so both ends move outwards: x from 10 to 20 becomes
    // 9.5 to 20.5, and from 20 to 10 becomes 20.5 to 9.5.
    const float d = b.x >= a.x ? 0.5f : -0.5f;
    s0.x = s1.x = a.x - d;
    e0.x = e1.x = b.x + d;
    s0.y = a.y - 0.5f;
    s1.y = a.y + 0.5f;
    e0.y = b.y - 0.5f;
    e1.y = b.y + 0.5f;
  } else {
    const float d = b.y >= a.y ? 0.5f : -0.5f;
    s0.y = s1.y = a.y - d;
    e0.y = e1.y = b.y + d;
    s0.x = a.x - 0.5f;
    s1.x = a.x + 0.5f;
    e0.x = b.x - 0.5f;
    e1.x = b.x + 0.5f;
  }
  // Two triangles sharing the edge from e0 to s1. Both corners at an end keep that end's colour,
  // depth and texture coordinates, so values change along the line and not across it.
  out[0] = s0;
  out[1] = e0;
  out[2] = s1;
  out[3] = e0;
  out[4] = e1;
  out[5] = s1;
}

// The value 3 is reserved in these two-bit selectors and is folded into 2, so the renderer has
// three cases to handle.
uint32_t AlphaField(uint64_t alpha, int first) {
  const uint32_t v = Bits(alpha, first, 2);
  return v == 3 ? 2 : v;
}

// 16-bit depth values laid out as the colour bits of a 16-bit pixel.
uint32_t DepthAsColour(uint32_t z, uint32_t depthFormat) {
  if (depthFormat != 0x32 && depthFormat != 0x3A) return z;
  // Five bits go to the top of each colour byte and bit 15 to the top of alpha: 0x7FFF becomes
  // 0x00F8F8F8 and 0x8001 becomes 0x80000008.
  return (z & 0x1F) << 3 | ((z >> 5) & 0x1F) << 11 | ((z >> 10) & 0x1F) << 19 |
         ((z >> 15) & 1) << 31;
}

// Shadow modes: the software GS decodes the texture, sent again only when what it reads from
// may have changed (another texture, TEXA or context, a transfer, or a routed draw over it).
void ShadowTexture(GpuBridge& bridge, const gs::Gs::DrawCall& call, uint64_t key) {
  RoutingState& routing = TheRoutingState();
  if (bridge.gs == nullptr) return;
  const uint64_t tex0 = call.context->tex0;
  const uint32_t th = std::min(Bits(tex0, 30, 4), 10u);
  // Size of level 0 in GS blocks of 2048 bits, at least 1 so that a buffer width of 0 still checks
  // one block. A 32-bit texture with width field 4 and 256 rows takes 32 * 65536 / 2048 = 1024
  // blocks.
  const uint64_t blocks = std::max<uint64_t>(
      uint64_t{BitsPerTexel(Bits(tex0, 20, 6))} * (uint64_t{Bits(tex0, 14, 6)} * 64 << th) / 2048,
      1);
  // A mip-mapped texture goes up whole each time: its levels lie outside the blocks checked here.
  const uint32_t mipWord = gs::NoMipmaps(*call.context);
  // The key is not compared because RouteDraw derives it from tex0. The overlap test covers draws
  // noted since the last upload, which the transfer count does not show.
  if (mipWord == 0 && routing.shadowUploaded && routing.shadowTex0 == tex0 &&
      routing.shadowContext == call.context && routing.shadowTexa == call.texa &&
      routing.shadowTransfers == bridge.gs->transfers &&
      !routing.shadowDrawn.Overlaps(
          Bits(tex0, 0, 14), static_cast<uint32_t>(std::min<uint64_t>(blocks, kBlockCount)))) {
    return;
  }
  // Static so that the buffers keep their capacity between draws; the function must therefore not
  // run on two threads at once.
  static std::vector<uint32_t> texels;
  static std::vector<uint32_t> level;
  uint32_t width = 0, height = 0;
  bridge.gs->ReadPixels(texels, width, height);
  // The renderer samples later levels from rows below level 0, each below the one before it.
  const uint32_t levels = mipWord != 0 ? (mipWord >> 2 & 7) + 1 : 1;
  // Levels 1 and up are appended at level 0's width. For a 64 by 64 texture, a 32 by 32 level 1
  // fills the left half of rows 64 to 95, and the rest of those rows stays zero.
  for (uint32_t l = 1; l < levels; ++l) {
    uint32_t levelWidth = 0, levelHeight = 0;
    bridge.gs->ReadPixels(level, levelWidth, levelHeight, l);
    // Growing keeps the rows already copied in place because the row width does not change. The
    // height may be raised only after the copy, which uses the old one as its first row.
    texels.resize(size_t{width} * (height + levelHeight), 0);
    for (uint32_t y = 0; y < levelHeight; ++y) {
      std::copy_n(level.data() + size_t{y} * levelWidth, std::min(levelWidth, width),
                  texels.data() + size_t{height + y} * width);
    }
    height += levelHeight;
  }
  bridge.Renderer().UploadTexture(key, texels.data(), width, height);
  routing.shadowUploaded = mipWord == 0;  // a strip is never the level-0 texture checked above
  routing.shadowTex0 = tex0;
  routing.shadowContext = call.context;
  routing.shadowTexa = call.texa;
  routing.shadowTransfers = bridge.gs->transfers;
  // The texels just read already contain the draws noted so far, so later checks need to see newer
  // ones only.
  routing.shadowDrawn.Clear();
}

}  // namespace

// The width field counts 64 pixels, so 10 gives 640; 0 is taken as 1, and the result stops at
// 2048.
uint32_t TargetWidth(uint32_t fbw) { return std::min(std::max(fbw, 1u) * 64, 2048u); }
uint32_t TargetHeight(uint32_t psm) { return Is16BitFormat(psm) ? 1024 : 512; }

// Largest depth the format can store, chosen by the low four bits of the Z format: 32, 24, or
// otherwise 16 bits. RouteDraw lowers larger vertex depths to it rather than letting their high
// bits drop off.
uint32_t DepthClamp(uint32_t zbufFormat) {
  if (zbufFormat == 0) return 0xFFFFFFFFu;
  if (zbufFormat == 1) return 0xFFFFFFu;
  return 0xFFFFu;
}

// Fixed texture coordinates carry four fraction bits, hence the extra 4. For a texture 256 wide
// the scale is 2^-12, so u = 2048 (texel 128) gives 0.5.
float FixedTexelScale(uint32_t sizeLog2) {
  return std::ldexp(1.0f, -static_cast<int>(sizeLog2 + 4));
}

// Brings both coordinate kinds to one form, s/q and t/q as fractions of the texture. Fixed
// coordinates get q = 1, while the others are passed on undivided, as perspective needs q at each
// pixel.
ps2gpu::GsVertex RouteVertex(const gs::Vertex& v, bool fst, float uScale, float vScale) {
  ps2gpu::GsVertex r;
  r.x = v.x;
  r.y = v.y;
  r.z = v.z;
  r.r = v.r;
  r.g = v.g;
  r.b = v.b;
  r.a = v.a;
  r.fog = v.fog;
  if (fst) {
    r.s = static_cast<float>(v.u) * uScale;
    r.t = static_cast<float>(v.v) * vScale;
    r.q = 1.0f;
  } else {
    // These fields hold the raw bits of floats, so they are reinterpreted and not converted as
    // numbers.
    r.s = AsFloat(v.s);
    r.t = AsFloat(v.t);
    r.q = AsFloat(v.q);
  }
  return r;
}

// Six records of a quad from its two corners in the sprite order; attributes of `attrs`.
void SpriteCorners(const ps2gpu::GsVertex& a, const ps2gpu::GsVertex& b,
                   const ps2gpu::GsVertex& attrs, ps2gpu::GsVertex* out) {
  struct Corner {
    float x, y, s, t, q;
  };
  // Two triangles: (a.x,a.y), (b.x,a.y), (a.x,b.y), then (b.x,a.y), (b.x,b.y), (a.x,b.y). s
  // follows x and t follows y, so a sprite given with its corners swapped is mirrored along with
  // its texture.
  const Corner c[6] = {{a.x, a.y, a.s, a.t, a.q}, {b.x, a.y, b.s, a.t, b.q},
                       {a.x, b.y, a.s, b.t, b.q}, {b.x, a.y, b.s, a.t, b.q},
                       {b.x, b.y, b.s, b.t, b.q}, {a.x, b.y, a.s, b.t, b.q}};
  for (int i = 0; i < 6; ++i) {
    // The whole record is copied first, so depth, colour and fog are the same at all six corners,
    // and the corner's own values then overwrite position and texture coordinates. For sprites
    // RouteDraw passes the second vertex, the one the GS shades with.
    out[i] = attrs;
    out[i].x = c[i].x;
    out[i].y = c[i].y;
    out[i].s = c[i].s;
    out[i].t = c[i].t;
    out[i].q = c[i].q;
  }
}

// Depth formats are accepted as well, since a game may draw colour into memory it also uses for
// depth. Texture-only formats such as 0x13 end the draw in RouteDraw.
bool IsFrameFormat(uint32_t psm) {
  switch (psm) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x0A:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x3A:
      return true;
    default:
      return false;
  }
}

// A negative first frame turns dumping off. A last frame below the first still gives a window of
// one frame: first 100 with last 0 covers frame 100 alone.
bool InsideDumpWindow(const GpuBridge& bridge) {
  if (bridge.dumpFirst < 0) return false;
  const int64_t next = static_cast<int64_t>(bridge.nextFrame);
  return next >= bridge.dumpFirst && next <= std::max(bridge.dumpLast, bridge.dumpFirst);
}

// Gathers the registers the full road builds its state from. A register newly read there must be
// added here too, or a repeat could go on drawing with the old value; the memo's copy must have
// the same size.
void RouteSnapshot(const gs::ContextRegisters& c, uint64_t prim, uint64_t texa, bool pabe,
                   uint64_t fogcol, uint64_t (&out)[12]) {
  out[0] = prim;
  out[1] = c.frame;
  out[2] = c.scissor;
  out[3] = c.tex0;
  out[4] = c.tex1;
  out[5] = c.clamp;
  out[6] = c.alpha;
  out[7] = c.test;
  out[8] = c.zbuf;
  out[9] = texa;
  // PABE takes bit 63, which the 24 colour bits RouteDraw uses do not reach.
  out[10] = (uint64_t{pabe} << 63) | fogcol;
  out[11] = c.miptbp2 * 31 ^ c.miptbp1;
}

bool MemoHolds(const RouteMemo& memo, const gs::ContextRegisters* context, uint64_t stamp,
               const uint64_t (&snapshot)[12], uint32_t rows) {
  // An equal stamp spares comparing the words; with a new stamp, equal registers still count as
  // the same state. A draw reaching more rows than the memo's must take the full road, where its
  // targets are reloaded for those rows, and so must one whose texture target now waits for a
  // reload.
  return memo.valid && memo.epoch == GpuSyncEpoch.load() && memo.context == context &&
         memo.rows >= rows &&
         (memo.version == stamp || std::memcmp(memo.snapshot, snapshot, sizeof snapshot) == 0) &&
         (memo.textureTarget == nullptr || !memo.textureTarget->needsReload);
}

// Stopping at the first range past the end relies on ranges_ being ordered by first block. The
// sums are made in 64 bits so that they cannot wrap.
bool ShadowDrawnBlocks::Overlaps(uint32_t firstBlock, uint32_t blockCount) const {
  const uint64_t end = uint64_t{firstBlock} + blockCount;
  for (const auto& [first, count] : ranges_) {
    if (first >= end) break;
    if (Meets(first, uint64_t{first} + count, firstBlock, end)) return true;
  }
  return false;
}

// Keeps the longest length seen for a start block. A new entry begins at 0, so the first note sets
// it and a later, shorter draw does not shrink it.
void ShadowDrawnBlocks::Note(uint32_t firstBlock, uint32_t blockCount) {
  uint32_t& value = ranges_[firstBlock];
  value = std::max(value, blockCount);
}

RoutingState& TheRoutingState() {
  static RoutingState state;
  return state;
}

// Drops everything at once, the memo with its target pointers, the native call and the log
// counters, so it must not run in the middle of a draw.
void ResetRouting() { TheRoutingState() = RoutingState{}; }

// With both sets empty, the next draw into each buffer seeds colour and depth from the software GS
// again. The blocks noted in shadowDrawn stay, because a texture uploaded in this frame may still
// be in use in the next.
void EndShadowFrame(GpuBridge& bridge) {
  bridge.shadowMap.clear();
  bridge.shadowDepthFilled.clear();
  bridge.shadowSkippedPrimitives = false;
}

// Gives how many rows from the top a draw may sample, so that a target too short for the whole
// texture can still serve. Whenever the vertices cannot settle it, the answer is the full height
// h.
uint32_t TextureRowsUsed(uint64_t clamp, uint32_t h, const ps2gpu::GsVertex* records,
                         uint32_t count) {
  const uint32_t wmt = Bits(clamp, 2, 2);
  const uint32_t minv = Bits(clamp, 24, 10);
  const uint32_t maxv = Bits(clamp, 34, 10);
  // In region clamp MAXV is the last row that can be read.
  if (wmt == 2) return std::min(maxv + 1, h);
  // In region repeat MINV is a mask and MAXV is ORed in, so no row passes their OR: mask 0x3F with
  // 0x80 gives at most 0xBF, hence 192 rows.
  if (wmt == 3) return std::min(((minv | maxv) & 0x3FF) + 1, h);
  // Written as a negation so that a NaN q is refused along with zero and negative ones.
  if (count == 0 || !(records[0].q > 0)) return h;
  float largest = -INFINITY, smallest = INFINITY;
  for (uint32_t i = 0; i < count; ++i) {
    if (!(records[i].q > 0)) return h;
    const float ratio = records[i].t / records[i].q;
    if (!std::isfinite(ratio)) return h;
    largest = std::max(largest, ratio);
    smallest = std::min(smallest, ratio);
  }
  // A repeating texture wraps once t leaves 0 to 1, and any row may then be read. Clamped ones go
  // on, and the limit below caps them.
  if (wmt == 0 && (largest > 1 || smallest < 0)) return h;
  // With h = 256 and a largest t/q of 0.4, 102.4 rounds up to 103 rows. The lower limit of 1
  // covers draws that stay at or above the top edge.
  const double rows = std::ceil(double{largest} * h);
  return static_cast<uint32_t>(std::clamp(rows, 1.0, static_cast<double>(h)));
}

void NativeDeclined(const char* reason, const ps2gpu::GsDrawState& state, const uint32_t* words,
                    uint32_t wordCount) {
  RoutingState& routing = TheRoutingState();
  // The count keeps rising after the log falls silent at 24 lines, so the total stays available.
  if (++routing.nativeDeclines > 24) return;
  const uint32_t w0 = wordCount > 0 && words != nullptr ? words[0] : 0;
  // Tested from the highest bit down, as a higher kind may have the lower bits set too;
  // NativeDrawable picks the mesh kind in the same order.
  const char* kind = (w0 >> 10 & 1)  ? "generic"
                     : (w0 >> 9 & 1) ? "rw"
                     : (w0 >> 8 & 1) ? "characters"
                                     : "room";
  std::fprintf(stderr,
               "[gpu] native draw declined (%s): %s, target %X/%u psm %02X %ux%u, texture %s%X, "
               "sprite %d, alpha test %d (atst %u afail %u), %u words\n",
               kind, reason, state.fbp, state.fbw, state.psm, state.width, state.height,
               state.textureIsTarget ? "target " : "memory ",
               state.textureIsTarget ? state.sourceFbp : 0u, state.upscaledSprite, state.ate,
               state.atst, state.afail, wordCount);
}

// Despite its name this also draws: true means the call has been dealt with, false that nothing
// was sent to the renderer. It needs textureMoved filled in for this texture beforehand. The words
// come from the guest, so each length is checked before the words behind it are read.
bool NativeDrawable(GpuBridge& bridge, const ps2gpu::GsDrawState& state, uint32_t c, uint32_t r) {
  NativeCallContext* native = TheRoutingState().native;
  if (native == nullptr) return false;
  const uint32_t* w = native->words;
  const uint64_t n = w != nullptr ? native->wordCount : 0;
  auto decline = [&](const char* reason) {
    NativeDeclined(reason, state, w, static_cast<uint32_t>(n));
    return false;
  };
  if (state.textureIsTarget && native->textureMoved) {
    return decline("its texture a target inside another");
  }
  if (n < 3) return decline("its mesh not held");
  const uint64_t key = (uint64_t{w[2]} << 32) | w[1];
  // The offsets are in sixteenths of a pixel and are subtracted from positions, so a smaller
  // offset moves the mesh right or down. A target placed 64 rows inside another lowers the y
  // offset by 1024.
  const float xOffset = static_cast<float>(native->xOffset) - static_cast<float>(c) * 16.0f;
  const float yOffset = static_cast<float>(native->yOffset) - static_cast<float>(r) * 16.0f;
  auto bitsOf = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  // A key is held from its first upload on; the renderer may still have refused the upload.
  if (HeldMeshes().count(key) == 0 || !renderer.HasMesh(key)) return decline("its mesh not held");
  if (w[0] >> 8 & 1) {
    // Sizes are guest words: compared in 64 bits so that none wraps.
    if (n <= 6) return decline("the characters' declined");
    const uint64_t a = w[5], b = w[6];
    // The call is seven header words, 4 * a parameter words and b further words: a = 100 and b =
    // 50 need at least 457.
    if (n < b + 4 * a + 7 || 4 * a > 4272 || !renderer.CanDrawMesh(state)) {
      return decline("the characters' declined");
    }
    // The guest's words are read-only and the offsets must be replaced, so the parameters are
    // patched in a copy that keeps its capacity between calls.
    static std::vector<uint32_t> params;
    params.assign(w + 7, w + 7 + 4 * a);
    // The offset pair sits at word 100 of the parameters when bits 9 and 10 are both clear,
    // otherwise at their start. A block too short to hold the pair is passed on unpatched.
    const uint64_t at = (w[0] >> 9 & 3) == 0 ? 100 : 0;
    if (at + 2 <= params.size()) {
      params[at] = bitsOf(xOffset);
      params[at + 1] = bitsOf(yOffset);
    }
    ps2gpu::GsMeshParams mesh;
    mesh.kind = (w[0] >> 10 & 1) ? 3 : (w[0] >> 9 & 1) ? 2 : 1;
    mesh.words = params.data();
    mesh.wordCount = params.size();
    mesh.extra = w + 7 + 4 * a;
    mesh.extraCount = b;
    // Counted for each mesh call, so that RouteDraw can tell whether anything came between two
    // plain draws and whether DrawRepeat may be used.
    ++TheRoutingState().rendererCalls;
    renderer.DrawMeshParams(state, key, &mesh);
    return true;
  }
  if (!renderer.CanDrawMesh(state)) {
    return decline("not drawable so (feedback, the shader's blending, two passes or a sprite)");
  }
  // Words up to w[200] are read: a shorter call cannot be a room mesh.
  if (n < 201) return decline("its mesh not held");
  // The renderer's block is w[5] to w[128], four words made here (both offsets, 1.0 and 0), then
  // w[129] to w[200]: 124 + 4 + 72 = 200 words.
  uint32_t words[200];
  std::memcpy(words, w + 5, 124 * 4);
  words[124] = bitsOf(xOffset);
  words[125] = bitsOf(yOffset);
  words[126] = bitsOf(1.0f);
  words[127] = 0;
  std::memcpy(words + 128, w + 129, 72 * 4);
  ++TheRoutingState().rendererCalls;
  if ((w[0] >> 3 & 1) && !(w[0] >> 8 & 1)) {
    // Index of the count word that precedes the extra words. It is 201, unless bit 0 announces two
    // sized parts before it: w[201] = 10 and w[202] = 6 put it at 6 + 40 + 203 = 249.
    uint64_t i = 201;
    if ((w[0] & 1) && n > 202) i = uint64_t{w[202]} + 4 * uint64_t{w[201]} + 203;
    // The index is checked before w[i] is read, then the length it announces. If either fails, the
    // plain mesh below is drawn instead.
    if (i < n && n >= i + 1 + w[i]) {
      // A count of zero means there is nothing to draw, which is still a success and must not fall
      // through to the whole mesh.
      if (w[i] != 0) {
        ps2gpu::GsMeshParams mesh;
        mesh.kind = 0;
        mesh.words = words;
        mesh.wordCount = 200;
        mesh.extra = w + i + 1;
        mesh.extraCount = w[i];
        renderer.DrawMeshParams(state, key, &mesh);
      }
      return true;
    }
  }
  renderer.DrawMesh(state, key, words);
  return true;
}

// Routes one primitive. minRows lets a caller ask for more target rows than this primitive
// touches, so that later, lower ones can still match the memo. Every early return before step 8
// leaves the memo as it was.
void RouteDraw(const gs::Gs::DrawCall& call, uint32_t minRows) {
  GpuBridge* active = TheGpuBridge();
  if (active == nullptr || call.context == nullptr) return;
  GpuBridge& bridge = *active;
  RoutingState& routing = TheRoutingState();
  RouteMemo& memo = routing.memo;
  const gs::ContextRegisters& ctx = *call.context;
  const bool instead = bridge.instead;
  const uint32_t type = Bits(call.prim, 0, 3);

  // 1. Primitive filter.
  if (type == 7) return;
  if (!instead && type <= 2) {
    // Points and lines are not drawn on the GPU in the shadow modes; the flag records that this
    // frame's GPU picture lacks them.
    bridge.shadowSkippedPrimitives = true;
    return;
  }

  // 2. Pacing.
  if (instead && bridge.gs != nullptr) PaceIfDrawingElsewhere(*bridge.gs, Bits(ctx.frame, 0, 9));

  // 3. Frame format.
  const uint32_t fbp = Bits(ctx.frame, 0, 9);
  const uint32_t frameFbw = Bits(ctx.frame, 16, 6);
  const uint32_t psm = Bits(ctx.frame, 24, 6);
  if (instead && !IsFrameFormat(psm)) {
    if (routing.noFormatLines < 8) {
      ++routing.noFormatLines;
      std::fprintf(stderr,
                   "[gpu] a draw into FRAME %X/%u psm %02X (no frame's format): not drawn\n", fbp,
                   frameFbw, psm);
    }
    return;
  }

  // 4. Vertices.
  const bool fst = Bits(call.prim, 8, 1) != 0;
  const uint32_t tw = std::min(Bits(ctx.tex0, 26, 4), 10u);
  const uint32_t th = std::min(Bits(ctx.tex0, 30, 4), 10u);
  const uint32_t textureWidth = 1u << tw;
  const uint32_t textureHeight = 1u << th;
  const float uScale = FixedTexelScale(tw), vScale = FixedTexelScale(th);
  const auto vertexOf = [&](const gs::Vertex& vertex) {
    return RouteVertex(vertex, fst, uScale, vScale);
  };
  ps2gpu::GsVertex records[6];
  uint32_t count = 0;
  // Sprites and points keep 1: all their corners have one colour, so shading between them changes
  // nothing.
  uint8_t gouraud = 1;
  const gs::Vertex* v = call.vertices;
  // A null vertex pointer counts as no vertices, and each branch below then returns.
  const uint32_t n = v != nullptr ? call.vertexCount : 0;
  if (type == 6) {
    if (n < 2) return;
    const ps2gpu::GsVertex a = vertexOf(v[0]), b = vertexOf(v[1]);
    SpriteCorners(a, b, b, records);
    count = 6;
  } else if (type >= 3) {
    if (n < 3) return;
    for (int i = 0; i < 3; ++i) records[i] = vertexOf(v[i]);
    count = 3;
    gouraud = Bits(call.prim, 3, 1);
  } else if (type >= 1) {
    if (n < 2) return;
    LineQuad(vertexOf(v[0]), vertexOf(v[1]), records);
    count = 6;
    gouraud = Bits(call.prim, 3, 1);
  } else {
    if (n < 1) return;
    // The last vertex becomes a square one pixel wide centred on it, with the same texture
    // coordinates at all corners.
    const ps2gpu::GsVertex p = vertexOf(v[n - 1]);
    ps2gpu::GsVertex a = p, b = p;
    a.x -= 0.5f;
    a.y -= 0.5f;
    b.x += 0.5f;
    b.y += 0.5f;
    SpriteCorners(a, b, p, records);
    count = 6;
  }

  // 5. Bounds and rectangle.
  const uint32_t fbw = std::max(frameFbw, 1u);
  // The drawing state uses a width of at least one unit, while target keys keep the raw field
  // frameFbw; the two must not be mixed in lookups.
  const uint32_t width = TargetWidth(frameFbw);
  const uint32_t height = TargetHeight(psm);
  float minX = records[0].x, maxX = minX, minY = records[0].y, maxY = minY;
  for (uint32_t i = 1; i < count; ++i) {
    minX = std::min(minX, records[i].x);
    maxX = std::max(maxX, records[i].x);
    minY = std::min(minY, records[i].y);
    maxY = std::max(maxY, records[i].y);
  }
  const int64_t scax0 = Bits(ctx.scissor, 0, 11), scax1 = Bits(ctx.scissor, 16, 11);
  const int64_t scay0 = Bits(ctx.scissor, 32, 11), scay1 = Bits(ctx.scissor, 48, 11);
  const bool zte = Bits(ctx.test, 16, 1) != 0;
  const uint32_t ztst = Bits(ctx.test, 17, 2);
  // Coordinates come from outside (a native mesh may hold 5e36) and converting a double out of
  // int64's range is undefined: clamped first, far past any target's side.
  static constexpr double kCoordinateLimit = 1 << 30;
  auto floorOf = [](float f) {
    return static_cast<int64_t>(
        std::clamp(std::floor(double{f}), -kCoordinateLimit, kCoordinateLimit));
  };
  auto ceilOf = [](float f) {
    return static_cast<int64_t>(
        std::clamp(std::ceil(double{f}), -kCoordinateLimit, kCoordinateLimit));
  };
  if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) ||
      !std::isfinite(maxY)) {
    return;
  }
  // Drops primitives wholly outside the scissor or target, and those whose depth test never
  // passes. Doing so ahead of the memo lets the next visible primitive of a run still be a repeat.
  if (instead) {
    if (floorOf(maxX) < scax0 || ceilOf(minX) > std::min<int64_t>(width - 1, scax1) ||
        floorOf(maxY) < scay0 || ceilOf(minY) > std::min<int64_t>(height - 1, scay1) ||
        (zte && ztst == 0)) {
      return;
    }
  }
  // The rectangle leaves out its right and bottom edges while the scissor includes them, hence the
  // + 1 below. x from 10.2 to 20.5 under a scissor of 0 to 639 gives 10 to 21.
  uint32_t x0 =
      static_cast<uint32_t>(std::max(scax0, std::clamp<int64_t>(floorOf(minX), 0, width)));
  uint32_t x1 =
      static_cast<uint32_t>(std::min(scax1 + 1, std::clamp<int64_t>(ceilOf(maxX), 0, width)));
  uint32_t y0 =
      static_cast<uint32_t>(std::max(scay0, std::clamp<int64_t>(floorOf(minY), 0, height)));
  uint32_t y1 =
      static_cast<uint32_t>(std::min(scay1 + 1, std::clamp<int64_t>(ceilOf(maxY), 0, height)));
  // At least one row, down to the primitive's lowest or to the caller's minRows, but never past
  // the target. Reloads ask for this many and the memo is compared against it.
  const uint32_t rowsNeeded = std::max({1u, y1, std::min(height, minRows)});

  // 6. Target shuffle.
  if (instead && type == 6 && TargetShuffle(bridge, call)) return;

  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  NativeCallContext* native = routing.native;

  // 7. Repeat.
  uint64_t snapshot[12];
  RouteSnapshot(*call.context, call.prim, call.texa, call.pabe, call.fogcol, snapshot);
  // Inside the dump window the memo is passed over, because the pass log is written on the full
  // road.
  if (instead && !InsideDumpWindow(bridge) &&
      MemoHolds(memo, call.context, call.stamp, snapshot, rowsNeeded)) {
    memo.state.gouraud = gouraud;
    const uint32_t f = memo.textureRowOffset;
    for (uint32_t i = 0; i < count; ++i) {
      // The records are built afresh for each primitive, so the depth limit and the row offsets
      // found on the full road must be applied again.
      records[i].z = std::min(records[i].z, memo.depthClamp);
      records[i].y += static_cast<float>(memo.rowOffset);
      // Adding q * f / height raises t/q by f / height whatever q is: with f = 64, height 256 and
      // q = 0.5, t grows by 0.125 and t/q by 0.25, which is 64 rows.
      if (f != 0) records[i].t += records[i].q * static_cast<float>(f) / memo.textureHeight;
    }
    y0 += memo.rowOffset;
    y1 += memo.rowOffset;
    bool drew = false;
    if (native == nullptr) {
      // An unchanged count means no other renderer call was counted since the memo's draw, so its
      // state is still set and need not be given again.
      if (memo.drawNumber == routing.rendererCalls) {
        renderer.DrawRepeat(memo.state, records, count);
      } else {
        renderer.Draw(memo.state, records, count);
      }
      memo.drawNumber = ++TheRoutingState().rendererCalls;
      drew = true;
    } else if (!NativeDeclineAll()) {
      // A mesh's vertices are not in records, so the texture shift and depth limit applied above
      // would not reach them.
      if (f != 0 || memo.depthClamp < 0xFFFFFF) {
        NativeDeclined(f != 0 ? "its texture moved within another target (fast)"
                              : "its Z clamped below 24 bits (fast)",
                       memo.state, native->words, native->wordCount);
      } else if (NativeDrawable(bridge, memo.state, 0, memo.rowOffset)) {
        native->drawn = 1;
        memo.drawNumber = routing.rendererCalls;
        drew = true;
      }
    }
    if (drew) {
      // As at the other calls here, the bottom row goes in before the top one. Marks are made only
      // for what was drawn, since a mark declares the GPU's copy to be the newer one.
      if (memo.colourWritten) bridge.MarkDrawn(*memo.frameTarget, x0, x1, y1, y0);
      if (memo.depthTarget != nullptr) bridge.MarkDrawn(*memo.depthTarget, x0, x1, y1, y0);
    }
    return;
  }

  // 8. Full road.
  memo.valid = false;
  // The memo is already invalid here and becomes valid again on the last lines, so each return in
  // between sends the next primitive down this road too.
  ProfileScope zone(kZoneGpuBookkeeping);
  ps2gpu::GsDrawState state;
  state.fbp = fbp;
  state.fbw = fbw;
  state.psm = psm;
  state.fbmsk = static_cast<uint32_t>(ctx.frame >> 32);
  state.width = width;
  state.height = height;
  state.scissorX0 = static_cast<uint32_t>(scax0);
  state.scissorY0 = static_cast<uint32_t>(scay0);
  state.scissorX1 = static_cast<uint32_t>(scax1);
  state.scissorY1 = static_cast<uint32_t>(scay1);
  state.gouraud = gouraud;
  state.textured = Bits(call.prim, 4, 1);
  state.sprite = type == 6;
  state.upscaledSprite = type == 6 && renderer.Scale() > 1;
  if (state.textured && ModernTextures()) state.flags |= 2;

  // 9. Pass log: each change of frame buffer inside the dump window ends a pass.
  if (instead && InsideDumpWindow(bridge) &&
      (fbp != bridge.passFbp || fbw != bridge.passFbw || psm != bridge.passPsm)) {
    // The finished pass is dumped before the new buffer is noted. kNoBlock means there is no
    // earlier pass to dump.
    if (bridge.passFbp != kNoBlock) bridge.DumpPass(bridge.passPsm, bridge.passFbw, bridge.passFbp);
    ++bridge.passNumber;
    using Ull = unsigned long long;
    std::fprintf(stderr,
                 "[gpu-pass] %03u: frame %X/%u/%02X fbmsk %08X; prim %llX tex0 %llX clamp %llX; "
                 "alpha %llX test %llX zbuf %llX\n",
                 bridge.passNumber, fbp, fbw, psm, state.fbmsk, static_cast<Ull>(call.prim),
                 static_cast<Ull>(ctx.tex0), static_cast<Ull>(ctx.clamp),
                 static_cast<Ull>(ctx.alpha), static_cast<Ull>(ctx.test),
                 static_cast<Ull>(ctx.zbuf));
    bridge.passFbp = fbp;
    bridge.passFbw = fbw;
    bridge.passPsm = psm;
  }

  // 10. Frame target.
  const uint32_t zbp = Bits(ctx.zbuf, 0, 9);
  const uint32_t zFormat = 0x30 | Bits(ctx.zbuf, 24, 4);
  const bool zmsk = Bits(ctx.zbuf, 32, 1) != 0;
  // r and c are the rows and columns at which this buffer starts inside a larger target, and p is
  // what must come off the depth buffer's base when the frame moves with it.
  uint32_t r = 0, c = 0, p = 0;
  uint32_t targetRows = rowsNeeded;
  GpuTarget* frameTarget = nullptr;
  if (instead) {
    // Without a target of this exact base, width and format, the buffer may be part of a bigger
    // one. Drawing into that one keeps a single GPU copy of the shared memory.
    if (bridge.targets.count(GpuTargetKey{0, psm, frameFbw, fbp}) == 0) {
      uint32_t rows = 0, columns = 0;
      GpuTarget* container = bridge.Containing(fbp, frameFbw, psm, &rows, &columns, 0);
      bool move = false;
      // When the buffer starts some columns in, the container must be wide enough for the right
      // edge of the draw after the move.
      if (container != nullptr && !(columns > 0 && uint64_t{container->fbw} * 64 < x1 + columns)) {
        if (!zte) {
          move = true;
        } else {
          bool zMoves = false;
          if (ztst == 1) {
            const uint32_t zEnd = EndBlockOfRows(zbp, frameFbw, zFormat, rowsNeeded);
            const uint32_t fEnd = EndBlockOfRows(fbp, frameFbw, psm, rowsNeeded);
            // With an always-passing depth test, no depth buffer has to move along if depth is not
            // written or if it lies over the frame's own memory.
            zMoves = zmsk || Meets(zbp * 32, zEnd, fbp * 32, fEnd) ||
                     Meets(zbp * 32, zEnd, container->firstBlock, container->fullEndBlock);
          }
          if (columns > 0) {
            move = zMoves;
          } else {
            // Otherwise depth must fit the same shift. A frame at 0x50 inside a target at 0x40 has
            // offset 0x10, so a Z base of 0x90 needs an existing depth target at 0x80, and p
            // becomes 0x10.
            const uint32_t offset = fbp - container->base;
            move = zbp >= offset &&
                   bridge.targets.count(GpuTargetKey{1, zFormat, frameFbw, zbp - offset}) != 0;
            if (move) p = offset;
          }
        }
      }
      if (move) {
        r = rows;
        c = columns;
        if (c > 0) {
          for (uint32_t i = 0; i < count; ++i) records[i].x += static_cast<float>(c);
          x0 += c;
          x1 += c;
          p = 0;
        }
        state.fbp = container->base;
        for (uint32_t i = 0; i < count; ++i) records[i].y += static_cast<float>(r);
        y0 += r;
        y1 += r;
        // The container must hold rows down to the moved rectangle, and also the caller's rows
        // counted from r.
        targetRows = std::max({1u, y1, r + rowsNeeded});
      }
    }
    frameTarget = bridge.Reload(state.fbp, frameFbw, psm, 0, width, height, targetRows, true);
  }

  // 11. Texture.
  GpuTarget* textureTarget = nullptr;
  uint32_t f = 0;
  if (state.textured) {
    const uint32_t texPsm = Bits(ctx.tex0, 20, 6);
    const uint32_t tbp0 = Bits(ctx.tex0, 0, 14);
    const uint32_t tbw = Bits(ctx.tex0, 14, 6);
    // Class 3 means the format is not looked for among the targets. The indexed format 0x1B gets
    // class 4 and is looked for only when the GPU's picture is the real one.
    uint32_t textureClass = 3;
    if (texPsm == 0x00) textureClass = 0;
    if (texPsm == 0x01) textureClass = 1;
    if (texPsm == 0x02 || texPsm == 0x0A) textureClass = 2;
    if (texPsm == 0x1B && instead) textureClass = 4;
    // Target bases count pages of 32 blocks, so a texture that starts inside a page cannot begin
    // at a target's base.
    const bool search =
        (tbp0 % 32 == 0) &&
        ((instead && textureClass != 3) || (bridge.shadowTargets && !instead && textureClass <= 2));
    if (search) {
      uint32_t g = tbp0 / 32;
      const uint32_t u = TextureRowsUsed(ctx.clamp, textureHeight, records, count);
      // A 32-bit and a 24-bit target lay their pixels out alike, so either can serve both of these
      // formats. The 16-bit formats need their own kind, and class 4 needs 0x00, whose top byte
      // holds the indices.
      uint32_t candidates[2] = {0x00, 0x01};
      if (textureClass == 2) candidates[0] = candidates[1] = texPsm;
      if (textureClass == 4) candidates[0] = candidates[1] = 0x00;
      for (uint32_t h : candidates) {
        if (instead) {
          uint32_t gTry = tbp0 / 32;
          uint32_t fTry = 0;
          // With no target starting here, a containing one is sought only if the GPU holds
          // something newer in these blocks, either marked so or waiting to be written back.
          // Otherwise the texture is taken from memory.
          if (bridge.targets.count(GpuTargetKey{0, h, tbw, gTry}) == 0) {
            const uint32_t end = EndBlockOfRows(gTry, tbw, h, u);
            bool inside = false;
            for (const auto& [key, t] : bridge.targets) {
              if (t.writeBackPending && Meets(t.dirtyFirst, t.dirtyEnd, tbp0, end)) {
                inside = true;
                break;
              }
            }
            for (uint32_t b = tbp0; !inside && b < std::min(end, kBlockCount); ++b) {
              inside = bridge.blockStates[b] == GpuAhead;
            }
            uint32_t rows = 0;
            GpuTarget* container =
                inside ? bridge.Containing(gTry, tbw, h, &rows, nullptr, u) : nullptr;
            if (container != nullptr) {
              fTry = rows;
              gTry = container->base;
            }
          }
          auto found = bridge.targets.find(GpuTargetKey{0, h, tbw, gTry});
          // The target must cover the rows used, counted from the row where the texture starts in
          // it. If not, the next format is tried.
          if (found != bridge.targets.end() && found->second.height >= uint64_t{fTry} + u) {
            g = gTry;
            f = fTry;
            if (f != 0) {
              for (uint32_t i = 0; i < count; ++i) {
                records[i].t += records[i].q * static_cast<float>(f) / textureHeight;
              }
            }
            textureTarget = &bridge.TargetFor(GpuTargetKey{0, h, tbw, g});
            state.sourcePsm = h;
            break;
          }
        } else if (renderer.HasTarget(g, tbw, h)) {
          state.sourcePsm = h;
          state.textureIsTarget = 1;
          break;
        }
      }
      if (textureTarget != nullptr) {
        GpuTarget& t = *textureTarget;
        // Last row needed, inside the target: the shift plus the rows used, at least one.
        const uint32_t k = std::min(std::max(u + f, 1u), t.height);
        // A native mesh's own vertices are unknown here, so the area of the whole texture is
        // checked instead of the pages the records touch.
        if (native != nullptr) {
          native->textureMoved = f != 0;
          if (std::max(t.fbw, 1u) * 64 < textureWidth) {
            bridge.Reload(g, tbw, state.sourcePsm, 0, t.width, t.height, 1, false);
          } else {
            bridge.ReloadIfOverlapped(t, TargetPageMask(t, textureWidth, textureHeight));
          }
        } else if (t.reloadOnGrowth &&
                   t.usedEndBlock < EndBlockOfRows(g, tbw, state.sourcePsm, k)) {
          bridge.Reload(g, tbw, state.sourcePsm, 0, t.width, t.height, k, false);
        } else {
          // Only pages that the records sample matter here; when they cannot be worked out, the
          // target goes through a plain reload.
          PageMask mask{};
          if (t.SampledPageMask(ctx.clamp, textureWidth, textureHeight, records, count, &mask)) {
            bridge.ReloadIfOverlapped(t, mask);
          } else {
            bridge.Reload(g, tbw, state.sourcePsm, 0, t.width, t.height, 1, false);
          }
        }
        state.textureIsTarget = 1;
      }
      if (state.textureIsTarget) {
        // Uploads just the palette rows the CPU has changed and the renderer lacks: changed 0110
        // and uploaded 0010 leave 0100. This must happen before the draw, as the indices are
        // looked up on the GPU.
        if (textureClass == 4 && (bridge.cpuClutRows & ~bridge.uploadedClutRows) != 0) {
          renderer.UploadClut(bridge.gs->clut->data(),
                              bridge.cpuClutRows & ~bridge.uploadedClutRows);
          bridge.uploadedClutRows |= bridge.cpuClutRows;
        }
        state.sourceFbp = g;
        state.sourceFbw = tbw;
      }
    }
    if (search) {
      state.textureClass = textureClass;
      state.ta0 = Bits(call.texa, 0, 8);
      state.ta1 = Bits(call.texa, 32, 8);
      state.aem = Bits(call.texa, 15, 1);
    }
    if (!state.textureIsTarget) {
      if (instead) {
        state.textureKey =
            bridge.textures.Get(bridge, ctx, call.texa, textureWidth, textureHeight, 1);
      } else {
        // The top three bits of TEX0 tell when to load the palette and do not describe the
        // texture, so they are left out of the key.
        state.textureKey = ctx.tex0 & ~(uint64_t{7} << 61);
        ShadowTexture(bridge, call, state.textureKey);
      }
    }
    state.tfx = Bits(ctx.tex0, 35, 2);
    state.tcc = Bits(ctx.tex0, 34, 1);
    // K is a signed 12-bit field: shifting it to the top and back extends the sign, so 0xFF0
    // becomes -16.
    const int32_t lodK = static_cast<int32_t>(Bits(ctx.tex1, 32, 12) << 20) >> 20;
    const uint32_t mmin = Bits(ctx.tex1, 6, 3);
    // With K at or below zero the enlarging filter applies, otherwise the reducing one, whose
    // values 1, 4 and 5 are bilinear within a level.
    state.bilinear = lodK < 1 ? Bits(ctx.tex1, 5, 1) : (mmin == 1 || mmin == 4 || mmin == 5);
    state.mipWord = !state.textureIsTarget ? gs::NoMipmaps(ctx) : 0;
    state.wms = Bits(ctx.clamp, 0, 2);
    state.wmt = Bits(ctx.clamp, 2, 2);
    state.minu = Bits(ctx.clamp, 4, 10);
    state.maxu = Bits(ctx.clamp, 14, 10);
    state.minv = Bits(ctx.clamp, 24, 10);
    state.maxv = Bits(ctx.clamp, 34, 10);
    // Region clamp limits are absolute texture rows, so they must move with the coordinates, or
    // the clamp would cut to the wrong part of the containing target.
    if (f != 0 && state.wmt == 2) {
      state.minv += f;
      state.maxv += f;
    }
    state.textureWidth = textureWidth;
    state.textureHeight = textureHeight;
  }

  // 12. Test, blend and fog.
  state.ate = Bits(ctx.test, 0, 1);
  state.atst = Bits(ctx.test, 1, 3);
  state.aref = Bits(ctx.test, 4, 8);
  state.afail = Bits(ctx.test, 12, 2);
  // The 24-bit format stores no alpha, so there is no destination bit to test.
  state.date = psm == 0x01 ? 0 : Bits(ctx.test, 14, 1);
  state.datm = Bits(ctx.test, 15, 1);
  state.abe = Bits(call.prim, 6, 1);
  state.alphaA = AlphaField(ctx.alpha, 0);
  state.alphaB = AlphaField(ctx.alpha, 2);
  state.alphaD = AlphaField(ctx.alpha, 6);
  state.alphaC = AlphaField(ctx.alpha, 4);
  state.alphaFix = Bits(ctx.alpha, 32, 8);
  state.pabe = call.pabe;
  state.fge = Bits(call.prim, 5, 1);
  state.fogColor = Bits(call.fogcol, 0, 24);

  // 13. Depth.
  const uint32_t depthClamp = DepthClamp(Bits(ctx.zbuf, 24, 4));
  // A test that never passes (atst 0) sends every pixel to the fail action, and of those only
  // action 2 writes depth.
  state.depthWrite = !zmsk && (!state.ate || state.atst != 0 || state.afail == 2);
  state.zte = zte;
  state.ztst = ztst;
  state.zbp = zbp - p;
  // An always-passing test that writes nothing has no effect, so no depth target is looked up or
  // reloaded for it.
  if (state.zte && ztst == 1 && !state.depthWrite) state.zte = 0;
  bool zAsColour = false;
  GpuTarget* depthTarget = nullptr;
  if (instead && state.zte && ztst == 1 &&
      Meets(state.zbp * 32, EndBlockOfRows(state.zbp, frameFbw, zFormat, rowsNeeded), fbp * 32,
            EndBlockOfRows(fbp, frameFbw, psm, rowsNeeded))) {
    // Depth that lies over the frame's memory cannot be a separate target without the two copies
    // drifting apart, so the depth test is switched off and the values are drawn as colour in step
    // 16.
    state.zte = 0;
    zAsColour = true;
  }
  if (instead && state.zte) {
    depthTarget = bridge.Reload(state.zbp, frameFbw, zFormat, 1, width, 512, rowsNeeded, false);
  } else if (!instead && state.zte) {
    // Shadow modes: the GS model holds the depth values; the GPU gets them once a frame.
    if (bridge.shadowDepthFilled.insert(state.zbp).second && bridge.gs != nullptr) {
      std::vector<uint32_t> values(size_t{width} * height);
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          values[size_t{y} * width + x] =
              gs::ReadPixel(*bridge.gs, state.zbp * 32, fbw, x, y, zFormat);
        }
      }
      renderer.WriteDepth(state.zbp, width, height, values.data());
    }
  }
  if (!instead && bridge.gs != nullptr && bridge.shadowMap.count({psm, fbw, fbp}) == 0) {
    // Shadow modes: the GPU target starts each frame from the software GS's pixels, so that what
    // transfers and earlier frames left there agrees and the frame's comparison measures its draws.
    std::vector<uint32_t> pixels(size_t{width} * height);
    // Reads the model pixel by pixel and widens each to 32 bits. The shadowMap entry that keeps
    // this to one filling a frame is made in step 17, after the draw.
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        pixels[size_t{y} * width + x] =
            WidenStoredPixel(gs::ReadPixel(*bridge.gs, fbp * 32, fbw, x, y, psm), psm);
      }
    }
    renderer.WriteTarget(fbp, fbw, psm, pixels.data(), width, height);
  }

  // 14. Draw.
  for (uint32_t i = 0; i < count; ++i) records[i].z = std::min(records[i].z, depthClamp);
  if (native == nullptr) {
    renderer.Draw(state, records, count);
    ++TheRoutingState().rendererCalls;
  } else {
    if (NativeDeclineAll()) return;
    // Reasons why a mesh cannot stand in for the records: corrections made to them here, such as
    // shifted t or lowered z, never reach the mesh's vertices. The first that applies is the one
    // logged.
    const char* reason = f != 0                  ? "its texture moved within another target"
                         : zAsColour             ? "its Z drawn as colour"
                         : width > 1024          ? "its target wider than a picture"
                         : depthClamp < 0xFFFFFF ? "its Z clamped below 24 bits"
                                                 : nullptr;
    if (reason != nullptr) {
      NativeDeclined(reason, state, native->words, native->wordCount);
      return;
    }
    if (!NativeDrawable(bridge, state, c, r)) return;
    native->drawn = 1;
  }

  // 17. Shadow modes: what the GPU drew, so that a later software texture of it is uploaded anew.
  if (!instead) {
    // Grows to the furthest right and bottom edges drawn this frame. The entry's existence also
    // tells step 13 that the target has been seeded.
    auto& seen = bridge.shadowMap[{psm, fbw, fbp}];
    seen.first = std::max(seen.first, x1);
    seen.second = std::max(seen.second, y1);
    const uint64_t blocks = uint64_t{fbw} * seen.second * 64 * BitsPerTexel(psm) / 2048;
    routing.shadowDrawn.Note(fbp * 32, blocks > 4095 ? static_cast<uint32_t>(blocks) : 1);
    return;
  }

  // 15. Marks and memo.
  const bool colourWritten = (UnholdableBits(psm) | state.fbmsk) != 0xFFFFFFFFu;
  // A draw that can change no stored bit leaves no mark: format 0x01 with FBMSK 0x00FFFFFF gives
  // 0xFFFFFFFF together with its missing alpha byte.
  if (colourWritten && frameTarget != nullptr) bridge.MarkDrawn(*frameTarget, x0, x1, y1, y0);
  if (depthTarget != nullptr && state.depthWrite) bridge.MarkDrawn(*depthTarget, x0, x1, y1, y0);
  // 16. Depth written over the frame's own memory: drawn as colour after the colour.
  if (zAsColour) {
    if (p == 0) {
      // ZViews works on the frame target's image, so a reload that is still waiting has to come
      // first.
      if (frameTarget->needsReload) {
        bridge.Reload(state.fbp, frameFbw, psm, 0, width, height, targetRows, false);
      }
      if (ZViews(bridge, *frameTarget, state, zFormat, records, count, c, r)) return;
    }
    ps2gpu::GsDrawState z;
    z.fbp = state.zbp;
    z.fbw = fbw;
    z.psm = zFormat;
    // 24-bit depth leaves the top byte of each word alone, so that byte is masked from the draw.
    z.fbmsk = zFormat == 0x31 ? 0xFF000000u : 0;
    z.width = width;
    z.height = height;
    z.scissorX0 = state.scissorX0 - std::min(c, state.scissorX0);
    z.scissorX1 = state.scissorX1 - std::min(c, state.scissorX1);
    z.scissorY0 = state.scissorY0;
    z.scissorY1 = state.scissorY1;
    z.gouraud = gouraud;
    ps2gpu::GsVertex copies[6];
    for (uint32_t i = 0; i < count; ++i) {
      copies[i] = records[i];
      copies[i].x -= static_cast<float>(c);
      const uint32_t colour = DepthAsColour(std::min(records[i].z, depthClamp), zFormat);
      // The depth word is split into bytes with red lowest, so the colour written has the same
      // bits as the stored depth.
      copies[i].r = colour & 0xFF;
      copies[i].g = colour >> 8 & 0xFF;
      copies[i].b = colour >> 16 & 0xFF;
      copies[i].a = colour >> 24;
    }
    GpuTarget* zTarget =
        bridge.Reload(state.zbp, frameFbw, zFormat, 0, width, height, rowsNeeded, false);
    renderer.Draw(z, copies, count);
    ++TheRoutingState().rendererCalls;
    if (zTarget != nullptr) bridge.MarkDrawn(*zTarget, x0 - c, x1 - c, y1, y0);
    // Returning without a memo is needed here, as a repeat makes one draw and would leave out the
    // depth.
    return;
  }
  // The memo stores a row offset but no column offset, so draws moved sideways always take the
  // full road.
  if (c != 0 || InsideDumpWindow(bridge) || frameTarget == nullptr) return;
  // When a draw samples the buffer it writes, each draw changes the next one's texture, so the
  // reload checks must run every time.
  if (textureTarget != nullptr && textureTarget == frameTarget) return;
  if (state.textured && !state.textureIsTarget) {
    const uint32_t tbp0 = Bits(ctx.tex0, 0, 14);
    const uint64_t span = uint64_t{BitsPerTexel(Bits(ctx.tex0, 20, 6))} *
                          (uint64_t{Bits(ctx.tex0, 14, 6)} * 64 << th) / 2048;
    uint64_t end = tbp0 + span;
    // The texture's end is taken one page of 32 blocks further, and to the end of GS memory when
    // close to it, so the overlap tests err towards not keeping a memo.
    end = end + 32 < 16352 ? end + 32 : 0x4000;
    // If the draw writes over the memory its texture came from, the next primitive must look the
    // texture up again. The same goes for depth below.
    if (Meets(tbp0, end, frameTarget->firstBlock,
              EndBlockOfRows(frameTarget->base, frameTarget->fbw, frameTarget->psm, targetRows))) {
      return;
    }
    if (depthTarget != nullptr &&
        Meets(tbp0, end, depthTarget->firstBlock,
              EndBlockOfRows(depthTarget->base, depthTarget->fbw, depthTarget->psm, rowsNeeded))) {
      return;
    }
  }
  memo.valid = true;
  memo.version = call.stamp;
  // Read after this draw's own reloads, so that a change they make to the epoch does not spoil the
  // memo at once.
  memo.epoch = GpuSyncEpoch.load();
  memo.context = call.context;
  std::memcpy(memo.snapshot, snapshot, sizeof snapshot);
  memo.rows = rowsNeeded;
  memo.depthClamp = depthClamp;
  memo.state = state;
  // Already counts this draw, so an equal number at the next primitive means nothing was drawn in
  // between.
  memo.drawNumber = routing.rendererCalls;
  memo.frameTarget = frameTarget;
  // Kept only if depth is written, because the repeat uses this pointer just to mark the target as
  // drawn.
  memo.depthTarget = state.depthWrite ? depthTarget : nullptr;
  memo.textureTarget = state.textureIsTarget ? textureTarget : nullptr;
  memo.colourWritten = colourWritten;
  memo.rowOffset = r;
  memo.textureRowOffset = f;
  memo.textureHeight = textureHeight;
}

}  // namespace ps2host
