#version 450
// A local-to-local copy inside GS memory in two dispatches: pass 0 reads the source rectangle
// into the linear buffer, pass 1 writes it to the destination, so that overlapping rectangles copy
// as the GS does, every source pixel read before any is written.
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
  const uint j = gl_GlobalInvocationID.y;
  if (i >= p.w || j >= p.h) return;
  if (p.pass == 0u) {
    lin[j * p.w + i] = ReadPixel(p.sbp, p.sbw, (p.sx + i) & 2047u, (p.sy + j) & 2047u, p.spsm);
    return;
  }
  WritePixel(p.dbp, p.dbw, (p.dx + i) & 2047u, (p.dy + j) & 2047u, p.dpsm, lin[j * p.w + i]);
}
