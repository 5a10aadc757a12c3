#version 450
// Target shuffles: channels of a target (or of a depth image read as GS words) moved inside the
// target. Destination pixel (rx0 + i, ry0 + j) reads the source at (qx0 + i + du, qy0 + j + dv),
// with the columns taken in runs of `run` every `period`; write16 moves the low or high 16 bits
// (1 low, 2 high), otherwise all 32 bits. Flags bit 0 reads the depth image, bit 1 gives the
// 16-bit alpha bit TEXA's alphas.
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0, rgba8) uniform image2D target;
layout(set = 1, binding = 0) uniform sampler2D depth;
layout(push_constant) uniform Params {
  uint dst_bp;
  uint dst_bw;
  uint dst_view;
  uint view_bp;
  uint rx0;
  uint ry0;
  uint cols;
  uint rows;
  int qx0;
  int qy0;
  int qx1;
  int qy1;
  int period;
  int run;
  int du;
  int dv;
  uint src_bp;
  uint src_bw;
  uint src_view;
  uint img_bp;
  uint img_w;
  uint img_h;
  uint write16;
  uint ta0;
  uint ta1;
  uint flags;
  uint scale;
} p;

uint WordAt(ivec2 at) {
  if ((p.flags & 1u) != 0u) {
    const ivec2 clamped = clamp(at, ivec2(0), ivec2(p.img_w, p.img_h) - 1);
    return ZOfDepth(texelFetch(depth, clamped * int(max(p.scale, 1u)), 0).r);
  }
  return packUnorm4x8(imageLoad(target, at * int(max(p.scale, 1u))));
}

void main() {
  const uvec2 ij = gl_GlobalInvocationID.xy;
  if (ij.x >= p.cols || ij.y >= p.rows) return;
  const int period = max(p.period, 1);
  const int i = int(ij.x);
  const int column = (i / max(p.run, 1)) * period + i % max(p.run, 1);
  const ivec2 source = ivec2(p.qx0 + column + p.du, p.qy0 + int(ij.y) + p.dv);
  if (source.x > p.qx1 + p.du || source.y > p.qy1 + p.dv) return;
  uint moved = WordAt(source);
  if ((p.flags & 2u) != 0u) {
    moved = (moved & 0x00FFFFFFu) | (((moved & 0x8000u) != 0u ? p.ta1 : p.ta0) << 24);
  }
  const ivec2 at = ivec2(p.rx0 + ij.x, p.ry0 + ij.y) * int(max(p.scale, 1u));
  const uint old = packUnorm4x8(imageLoad(target, at));
  uint word = moved;
  if (p.write16 == 1u) word = (old & 0xFFFF0000u) | (moved & 0xFFFFu);
  if (p.write16 == 2u) word = (old & 0xFFFFu) | (moved << 16);
  imageStore(target, at, unpackUnorm4x8(word));
}
