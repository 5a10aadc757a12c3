#version 450
// A sampled image into GS memory: each pixel takes its block's centre, a depth made a GS Z word
// (or, with depth clear, a colour texel). Only the direction into memory is this shader's.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "gs_memory.glsl"
#include "swizzle_params.glsl"
#include "depth_encoding.glsl"
layout(set = 1, binding = 0) uniform sampler2D depth_image;

void main() {
  const uint x = p.col0 + gl_GlobalInvocationID.x;
  const uint j = gl_GlobalInvocationID.y;
  if (x >= p.cols || j >= p.rows || Direction() != 1u) return;
  const uint y = p.row0 + j;
  const uint s = Scale();
  const ivec2 centre = ivec2(uvec2(x, y) * s + uvec2(s / 2u));
  const vec4 texel = texelFetch(depth_image, centre, 0);
  const uint psm = Format();
  const uint value = Depth() != 0u ? ZOfDepth(texel.r) : PixelOfTexel(uvec4(round(texel * 255.0)), psm);
  WritePixel(p.bp, p.bw, x, y, psm, value);
}
