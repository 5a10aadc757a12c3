#version 450
// GS memory into the depth attachment: every fragment takes the depth of its GS pixel.
#extension GL_GOOGLE_include_directive : require
#define MEMORY_READ_ONLY
#include "gs_memory.glsl"
#include "depth_encoding.glsl"
layout(push_constant) uniform Params {
  uint bp;
  uint bw;
  uint psm;
  uint cols;
  uint rows;
  uint stride;
  uint to_memory;
  uint depth;
  uint row0;
  uint scale;
} p;

void main() {
  const uvec2 pixel = uvec2(gl_FragCoord.xy) / max(p.scale, 1u);
  gl_FragDepth = DepthOfZ(ReadPixel(p.bp, p.bw, pixel.x, pixel.y, p.psm));
}
