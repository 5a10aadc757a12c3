#version 450
// Native meshes of the characters: their vertex program evaluated here in the vector units'
// arithmetic, so that every vertex is the GS vertex the program would have sent. LIT also hands
// on what per-pixel lighting needs; GENERATED takes rigid vertices from the generated function.
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"
#include "vu_arithmetic.glsl"
#include "mesh_outputs.glsl"
#include "mesh_words.glsl"
#include "mesh_emit.glsl"
#include "mesh_chars.glsl"
#ifdef GENERATED
#include "mesh_chars_generated.glsl"
#define CHARS_VERTEX CharsGeneratedVertex
#else
#define CHARS_VERTEX CharsVertex
#endif
#ifdef LIT
#include "mesh_lit.glsl"

// The characters have no guard transform of their own: their mesh vertices count as inside, and
// kept vertices with lighting data bring theirs.
void LitCharsVertex(int index, GsWords v) {
  lit_program = 1u;
  lit_eye = EyeOf(vf[1], vf[2], vf[3], vf[4]);
  const uint enhancements = floatBitsToUint(ext[0].y);
  const bool snap = (enhancements & kNotSnapped) == 0u;
  const vec2 xy = vec2(v.xyzf.x & 0xFFFFu, v.xyzf.y & 0xFFFFu);
  const uint z = (v.xyzf.z >> 4) & 0xFFFFFFu;
  if (uint(index) < 2u) {
    if ((floatBitsToUint(ext[0].x) & (1u << index)) == 0u) {
      NoLight();
      return;
    }
    const int e = 1 + 5 * index;
    gl_Position = ClipPlace(ext[e + 1], misc.xy, xy, z, snap, InGuard(ext[e]));
    Light(ext[e + 2].xyz, ext[e + 3].xyz, ext[e + 4], enhancements);
    return;
  }
  vec3 p, n;
  CharsPlace(CharsRecord(index), p, n);
  gl_Position = ClipPlace(CharsProject(p), misc.xy, xy, z, snap, true);
  Light(p, n, vec4(0.0), enhancements);
}
#endif

void main() {
  const GsWords v = CHARS_VERTEX(gl_VertexIndex);
  EmitWords(v, misc.xy);
#ifdef LIT
  LitCharsVertex(gl_VertexIndex, v);
#endif
}
