#version 450
// A local-to-local copy inside GS memory. Copies whose areas overlap are split by the host into
// passes of row bands that never read what an earlier band of the same pass wrote; `pass` is the
// band's first row.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "gs_memory.glsl"
layout(push_constant) uniform Params {
  uint sbp;
  uint sbw;
  uint spsm;
  uint sx;
  uint sy;
  uint dbp;
  uint dbw;
  uint dpsm;
  uint dx;
  uint dy;
  uint w;
  uint h;
  uint pass;
} p;

void main() {
  const uint i = gl_GlobalInvocationID.x;
  const uint j = p.pass + gl_GlobalInvocationID.y;
  if (i >= p.w || j >= p.h) return;
  const uint value = ReadPixel(p.sbp, p.sbw, (p.sx + i) & 2047u, (p.sy + j) & 2047u, p.spsm);
  WritePixel(p.dbp, p.dbw, (p.dx + i) & 2047u, (p.dy + j) & 2047u, p.dpsm, value);
}
