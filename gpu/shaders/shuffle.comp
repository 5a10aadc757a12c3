#version 450
// Target shuffles: a sprite that copied depth texels one to one into a 16-bit view of a 32-bit
// colour target, done between the two GPU images. Each invocation owns one target sample: the two
// 16-bit halves of its GS word are the view pixels stored there; a half inside the copied columns
// and rows takes the 16-bit half of the depth word its texel lies in, with the alpha bit TEXA and
// FBA give it, through the write mask.
#extension GL_GOOGLE_include_directive : require
#define GS_ADDRESS_ONLY
#include "gs_memory.glsl"
#include "depth_encoding.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba8) uniform image2D target;
layout(set = 1, binding = 0) uniform sampler2D depth;
layout(push_constant) uniform Params {
  uint dst_bp;    // the target's first block (PSMCT32)
  uint dst_bw;    // its width in 64-pixel units, also the view's
  uint dst_view;  // the view's format
  uint view_bp;   // the view's first block
  uint rx0;       // target pixels the dispatch covers
  uint ry0;
  uint cols;
  uint rows;
  int qx0;  // view pixels copied: columns [qx0, qx1) in runs of `run` every `period`
  int qy0;
  int qx1;
  int qy1;
  int period;
  int run;
  int du;  // texel minus pixel
  int dv;
  uint src_bp;  // the texture: first block, width, format
  uint src_bw;
  uint src_view;
  uint img_bp;  // the depth image: first block and size (PSMZ32 layout, src_bw wide)
  uint img_w;
  uint img_h;
  uint write16;  // pixel bits written
  uint ta0;
  uint ta1;
  uint flags;  // bit 0 AEM, bit 1 FBA
  uint scale;
} p;

// The pixel of a buffer (first block bp, bw pages wide) in the 32-bit layout whose word holds the
// byte address; false outside the buffer.
bool Pixel32At(uint address, uint bp, uint bw, uint psm, out ivec2 pixel) {
  const int block = int(address >> 8) - int(bp & 0xFFFFu);
  if (block < 0) return false;
  const uint page = uint(block) >> 5;
  uint b = uint(block) & 31u;
  if (IsDepthFormat(psm)) b ^= 24u;
  // Block32 and Column32 undone bit by bit.
  const uint r = ((b >> 1) & 1u) | (((b >> 3) & 1u) << 1);
  const uint c = (b & 1u) | (((b >> 2) & 1u) << 1) | (((b >> 4) & 1u) << 2);
  const uint v = (address >> 2) & 63u;
  const uint x = (v & 1u) | (((v >> 2) & 3u) << 1);
  const uint y = ((v >> 1) & 1u) | (((v >> 4) & 3u) << 1);
  const uint w = max(bw, 1u);
  pixel = ivec2((page % w) * 64u + c * 8u + x, (page / w) * 32u + r * 8u + y);
  uint nibble;
  return PixelAddress(bp, bw, uint(pixel.x), uint(pixel.y), psm, nibble) == (address & ~3u);
}

// The pixel of a 16-bit buffer stored at the byte address; false outside the buffer.
bool Pixel16At(uint address, uint bp, uint bw, uint psm, out ivec2 pixel) {
  const int block = int(address >> 8) - int(bp & 0xFFFFu);
  if (block < 0) return false;
  const uint page = uint(block) >> 5;
  uint b = uint(block) & 31u;
  if (IsDepthFormat(psm)) b ^= 24u;
  uint r, c;
  if (psm == kPsmCt16S || psm == kPsmZ16S) {
    r = (b & 1u) | (((b >> 3) & 1u) << 1) | (((b >> 2) & 1u) << 2);
    c = ((b >> 1) & 1u) | (((b >> 4) & 1u) << 1);
  } else {
    r = (b & 1u) | (((b >> 2) & 1u) << 1) | (((b >> 4) & 1u) << 2);
    c = ((b >> 1) & 1u) | (((b >> 3) & 1u) << 1);
  }
  const uint v = (address >> 1) & 127u;
  const uint x = (v >> 1 & 1u) | (((v >> 3) & 3u) << 1) | ((v & 1u) << 3);
  const uint y = ((v >> 2) & 1u) | (((v >> 5) & 3u) << 1);
  const uint w = max(bw, 1u);
  pixel = ivec2((page % w) * 64u + c * 16u + x, (page / w) * 64u + r * 8u + y);
  uint nibble;
  return PixelAddress(bp, bw, uint(pixel.x), uint(pixel.y), psm, nibble) == (address & ~1u);
}

bool Copied(ivec2 pixel) {
  const int rel = pixel.x - p.qx0;
  return rel >= 0 && rel % max(p.period, 1) < p.run && pixel.x < p.qx1 && pixel.y >= p.qy0 &&
         pixel.y < p.qy1;
}

void main() {
  const uint s = max(p.scale, 1u);
  const uvec2 ij = gl_GlobalInvocationID.xy;
  if (ij.x >= p.cols * s || ij.y >= p.rows * s) return;
  const ivec2 sub = ivec2(ij % s);
  const ivec2 here = ivec2(p.rx0, p.ry0) + ivec2(ij / s);
  uint nibble;
  const uint word = PixelAddress(p.dst_bp, p.dst_bw, uint(here.x), uint(here.y), kPsmCt32, nibble);
  const ivec2 at = here * int(s) + sub;
  const uint old = packUnorm4x8(imageLoad(target, at));
  uint result = old;
  for (uint part = 0u; part < 2u; ++part) {
    ivec2 view;
    if (!Pixel16At(word + part * 2u, p.view_bp, p.dst_bw, p.dst_view, view) || !Copied(view)) {
      continue;
    }
    const ivec2 texel = view + ivec2(p.du, p.dv);
    if (texel.x < 0 || texel.y < 0) continue;
    const uint texelAddress =
        PixelAddress(p.src_bp, p.src_bw, uint(texel.x), uint(texel.y), p.src_view, nibble);
    ivec2 source;
    if (!Pixel32At(texelAddress, p.img_bp, p.src_bw, kPsmZ32, source) || source.x >= int(p.img_w) ||
        source.y >= int(p.img_h)) {
      continue;
    }
    const uint z = ZOfDepth(texelFetch(depth, source * int(s) + sub, 0).r);
    const uint value = (z >> ((texelAddress & 2u) * 8u)) & 0xFFFFu;
    // The texel's alpha as TEXA expands it, narrowed back to the pixel's one bit.
    uint alpha = (value & 0x8000u) != 0u ? p.ta1 : p.ta0;
    if ((p.flags & 1u) != 0u && value == 0u) alpha = 0u;
    const uint bit15 = ((alpha >> 7) & 1u) | ((p.flags >> 1) & 1u);
    const uint pixel16 = (value & 0x7FFFu) | (bit15 << 15);
    const uint shift = part * 16u;
    const uint mask = (p.write16 & 0xFFFFu) << shift;
    result = (result & ~mask) | ((pixel16 << shift) & mask);
  }
  if (result != old) imageStore(target, at, unpackUnorm4x8(result));
}
