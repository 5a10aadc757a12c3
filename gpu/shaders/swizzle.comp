#version 450
// GS memory to and from the linear buffer, one invocation per pixel. The linear side is a picture
// of `stride` words a row whose row 0 and column 0 are the operation's first (col0, row0), each GS
// pixel a scale x scale block of it (into memory the block's centre counts); with depth set its
// words are float depths.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "gs_memory.glsl"
#include "swizzle_params.glsl"
#include "depth_encoding.glsl"

void main() {
  const uint i = gl_GlobalInvocationID.x;
  const uint j = gl_GlobalInvocationID.y;
  const uint x = p.col0 + i;
  if (x >= p.cols || j >= p.rows) return;
  const uint y = p.row0 + j;
  const uint s = Scale();
  const uint psm = Format();
  const bool depth = Depth() != 0u;
  const uint corner = j * s * p.stride + i * s;
  if (Direction() == 1u) {
    const uint word = lin[corner + (s / 2u) * p.stride + s / 2u];
    WritePixel(p.bp, p.bw, x, y, psm, depth ? ZOfDepth(uintBitsToFloat(word)) : word);
    return;
  }
  const uint value = ReadPixel(p.bp, p.bw, x, y, psm);
  const uint word = depth ? floatBitsToUint(DepthOfZ(value)) : value;
  for (uint dy = 0u; dy < s; ++dy) {
    for (uint dx = 0u; dx < s; ++dx) lin[corner + dy * p.stride + dx] = word;
  }
}
