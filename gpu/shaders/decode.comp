#version 450
// GS textures out of GS memory: mode 0 decodes texels (CLUT look-ups, 16- and 24-bit expansion with
// TEXA, wrap modes) into the linear buffer, or with TO_IMAGE into a storage image; mode 1 loads
// the CLUT from memory into the CLUT buffer; mode 2 copies the address tables into the tables
// buffer.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "gs_memory.glsl"
#ifdef TO_IMAGE
layout(set = 1, binding = 0, rgba8) uniform writeonly image2D dst;
#endif
layout(push_constant) uniform Params {
  uint tbp;
  uint tbw;
  uint psm;
  uint tw;
  uint th;
  uint wms;
  uint wmt;
  uint minu;
  uint maxu;
  uint minv;
  uint maxv;
  uint texa_lo;
  uint ta1;
  uint csa;
  uint mode;
  uint row0;
} p;

uint Wrap(uint i, uint size, uint mode, uint low, uint high) {
  if (mode == 0u) return (size & (size - 1u)) == 0u ? i & (size - 1u) : i % size;
  if (mode == 1u) return min(i, size - 1u);
  if (mode == 2u) return clamp(i, low, high);
  return (i & low) | high;
}

// A 16- or 24-bit colour to RGBA8 bytes with TEXA's alphas (AEM: black counts as clear).
uint Expand(uint value, uint psm) {
  const uint ta0 = p.texa_lo & 0xFFu;
  const bool aem = (p.texa_lo & 0x8000u) != 0u;
  if (Is16BitFormat(psm)) {
    const uint rgb = value & 0x7FFFu;
    const uint r = (rgb & 31u) << 3, g = ((rgb >> 5) & 31u) << 3, b = ((rgb >> 10) & 31u) << 3;
    uint a = (value & 0x8000u) != 0u ? (p.ta1 & 0xFFu) : ta0;
    if (aem && value == 0u) a = 0u;
    return r | (g << 8) | (b << 16) | (a << 24);
  }
  if (Is24BitFormat(psm)) {
    const uint rgb = value & 0xFFFFFFu;
    const uint a = aem && rgb == 0u ? 0u : ta0;
    return rgb | (a << 24);
  }
  return value;
}

// Where CLUT entry i lies in the CLUT's buffer in memory (8 x 2 pixels, or 16 x 16 with the
// console's swap of entries 8-15 and 16-23 in every 32).
uvec2 ClutPlace(uint i, bool eightBit) {
  if (!eightBit) return uvec2(i & 7u, i >> 3);
  return uvec2((i & 7u) | ((i & 0x10u) >> 1), (i >> 5) * 2u + ((i >> 3) & 1u));
}

bool IsIndexed(uint psm) {
  return psm == kPsmT8 || psm == kPsmT4 || psm == kPsmT8H || psm == kPsmT4HL || psm == kPsmT4HH;
}

// The address tables for shaders that address memory through them: the six block orders (32
// entries each: 32-bit, Z32, 16-bit, 16S, Z16, Z16S), the 8- and 4-bit column orders (128 and 256)
// and the 32- and 16-bit column orders (64 and 128 pixel indices), 768 words in all.
void CopyTables(uint i) {
  if (i < 192u) {
    const uint psms[6] = uint[](kPsmCt32, kPsmZ32, kPsmCt16, kPsmCt16S, kPsmZ16, kPsmZ16S);
    const uint k = i & 31u;
    const bool wide = i < 64u;
    tables[i] = BlockOf(psms[i >> 5], wide ? k >> 3 : k >> 2, wide ? k & 7u : k & 3u);
  } else if (i < 320u) {
    tables[i] = Column8((i - 192u) >> 4, (i - 192u) & 15u);
  } else if (i < 576u) {
    tables[i] = Column4((i - 320u) >> 5, (i - 320u) & 31u);
  } else if (i < 640u) {
    tables[i] = Column32((i - 576u) >> 3, (i - 576u) & 7u);
  } else if (i < 768u) {
    tables[i] = Column16((i - 640u) >> 4, (i - 640u) & 15u);
  }
}

void main() {
  const uvec2 at = gl_GlobalInvocationID.xy;
  if (p.mode == 2u) {
    CopyTables(gl_GlobalInvocationID.x);
    return;
  }
  if (at.x >= p.tw || at.y >= p.th) return;
  if (p.mode == 1u) {
    // tw entries (16 or 256) of format psm from block tbp, placed from entry csa x 16 on.
    const uvec2 place = ClutPlace(at.x, p.tw > 16u);
    clut[(p.csa * 16u + at.x) & 255u] = Expand(ReadPixel(p.tbp, 1u, place.x, place.y, p.psm), p.psm);
    return;
  }
  const uint u = Wrap(at.x, p.tw, p.wms, p.minu, p.maxu);
  const uint v = Wrap(at.y, p.th, p.wmt, p.minv, p.maxv);
  const uint raw = ReadPixel(p.tbp, p.tbw, u, v, p.psm);
  uint texel;
  if (IsIndexed(p.psm)) {
    const bool fourBit = p.psm == kPsmT4 || p.psm == kPsmT4HL || p.psm == kPsmT4HH;
    texel = clut[fourBit ? (p.csa * 16u + raw) & 255u : raw & 255u];
  } else {
    texel = Expand(raw, p.psm);
  }
#ifdef TO_IMAGE
  imageStore(dst, ivec2(at.x, p.row0 + at.y), unpackUnorm4x8(texel));
#else
  lin[(p.row0 + at.y) * p.tw + at.x] = texel;
#endif
}
