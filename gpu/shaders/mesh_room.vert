#version 450
// Native meshes of the room: the room's vertex program evaluated here in the vector units'
// arithmetic, so that every vertex is the GS vertex the program would have sent. GUARD writes the
// guard band as clip distances, otherwise as cull distances. LIT (with clip distances) also hands
// on what per-pixel lighting needs; GENERATED takes the values from the generated function.
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"
#include "vu_arithmetic.glsl"
#include "mesh_outputs.glsl"
#ifdef LIT
#include "mesh_lit.glsl"
#endif

layout(std430, set = 3, binding = 0) readonly buffer Mesh { vec4 quad[]; };
layout(std430, set = 3, binding = 1) readonly buffer Header {
  vec4 row[24];
  vec4 k[7];
  vec4 offset;
  vec4 kept[6];
  vec4 ext[12];
};

#if defined(GUARD) || defined(LIT)
out float gl_ClipDistance[6];
#define SET_DISTANCE(i, v) gl_ClipDistance[i] = (v)
#else
out float gl_CullDistance[6];
#define SET_DISTANCE(i, v) gl_CullDistance[i] = (v)
#endif

float Dot(int r, vec4 p, int lane) {
  return Add(Add(Add(Mul(row[r][lane], p.x), Mul(row[r + 1][lane], p.y)), Mul(row[r + 2][lane], p.z)),
             row[r + 3][lane]);
}

#ifdef GENERATED
#include "mesh_words.glsl"
#include "mesh_emit.glsl"
#include "mesh_room_generated.glsl"
#endif

vec4 Transform(int r, vec4 p) { return vec4(Dot(r, p, 0), Dot(r, p, 1), Dot(r, p, 2), Dot(r, p, 3)); }

void GuardDistances(vec4 g) {
  const float gw = abs(g.w);
  SET_DISTANCE(0, gw - g.x);
  SET_DISTANCE(1, gw + g.x);
  SET_DISTANCE(2, gw - g.y);
  SET_DISTANCE(3, gw + g.y);
  SET_DISTANCE(4, gw - g.z);
  SET_DISTANCE(5, gw + g.z);
}

#ifdef LIT
uint Enhancements() { return floatBitsToUint(ext[0].y); }

// A kept vertex with lighting data (its bit in the first flag word) carries its guard transform,
// projection, place, normal and colour in the header's extra rows.
void LitKept(int index, vec2 xy, uint z) {
  lit_program = 0u;
  lit_eye = EyeOf(row[3], row[4], row[5], row[6]);
  if ((floatBitsToUint(ext[0].x) & (1u << index)) == 0u) {
    NoLight();
    return;
  }
  const int e = 1 + 5 * index;
  GuardDistances(ext[e]);
  const bool snap = (Enhancements() & kNotSnapped) == 0u;
  gl_Position = ClipPlace(ext[e + 1], offset.xy, xy, z, snap, InGuard(ext[e]));
  Light(ext[e + 2].xyz, ext[e + 3].xyz, ext[e + 4], Enhancements());
}
#endif

void main() {
  const int index = gl_VertexIndex;
  if (floatBitsToUint(offset.z) != 0u && index >= 0 && index < 2) {
    const uvec4 st = floatBitsToUint(kept[3 * index]);
    const uvec4 rgbaq = floatBitsToUint(kept[3 * index + 1]);
    const uvec4 xyzf = floatBitsToUint(kept[3 * index + 2]);
    coordinate = uintBitsToFloat(st.xyz);
    shade = vec4(Unorm8(rgbaq.x), Unorm8(rgbaq.y), Unorm8(rgbaq.z), Unorm8(rgbaq.w));
    fog_out = Unorm8((xyzf.w >> 4) & 0xFFu);
    const vec2 xy = vec2(xyzf.x & 0xFFFFu, xyzf.y & 0xFFFFu);
    gl_Position = PlaceGsVertex(xy, offset.xy, (xyzf.z >> 4) & 0xFFFFFFu);
    for (int i = 0; i < 6; ++i) SET_DISTANCE(i, 1.0);
    range_out = kNoClamp;
#ifdef LIT
    LitKept(index, xy, (xyzf.z >> 4) & 0xFFFFFFu);
#endif
    return;
  }
  // Indices come from guest words: an index past the records (or above 2^31, negative here)
  // reads the last record, so no draw reads outside its mesh.
  const int record = clamp(index, 0, quad.length() / 4 - 1);
  const vec4 p = quad[4 * record];
  const vec4 nrm = quad[4 * record + 1];
  const vec4 col = quad[4 * record + 2];
  const vec4 tx = quad[4 * record + 3];

#ifdef GENERATED
  GuardDistances(Transform(7, p));
  EmitWords(RoomGeneratedVertex(index), offset.xy);
  return;
#endif
  const vec4 cp = Transform(3, p);
  const vec4 g = Transform(7, p);
  GuardDistances(g);

  const float q = Recip(cp.w);
  const float s0 = Add(Add(Mul(row[15].x, tx.x), Mul(row[16].x, tx.y)), row[17].x);
  const float t0 = Add(Add(Mul(row[15].y, tx.x), Mul(row[16].y, tx.y)), row[17].y);
  coordinate = vec3(Mul(s0, q), Mul(t0, q), Mul(tx.z, q));

  const vec3 l = vec3(Sub(k[4].x, p.x), Sub(k[5].x, p.y), Sub(k[6].x, p.z));
  const float rs = Rsqrt(Add(Add(Mul(l.x, l.x), Mul(l.y, l.y)), Mul(l.z, l.z)));
  const float atten = min(Mul(k[1].x, rs), 1.0);
  const vec3 ln = vec3(Mul(l.x, rs), Mul(l.y, rs), Mul(l.z, rs));
  const float lambert = max(Add(Add(Mul(ln.x, nrm.x), Mul(ln.y, nrm.y)), Mul(ln.z, nrm.z)), 0.0);

  uvec4 bytes;
  for (int ch = 0; ch < 4; ++ch) {
    float c = col.w;
    if (ch < 3) {
      c = Add(Mul(Add(Mul(k[2][ch], lambert), Mul(k[3][ch], col[ch])), atten), Mul(row[0][ch], col[ch]));
    }
    c = Mul(min(c, 128.0), row[1][ch]);
    bytes[ch] = uint(int(c)) & 0xFFu;
  }

  const float fog = clamp(Mul(Mul(Sub(k[0].x, cp.w), k[0].y), 255.0), 0.0, 255.0);
  const uint f = uint(Ftoi(fog * 16.0) >> 4) & 0xFFu;
  const uint x = uint(Ftoi(Mul(cp.x, q) * 16.0)) & 0xFFFFu;
  const uint y = uint(Ftoi(Mul(cp.y, q) * 16.0)) & 0xFFFFu;
  const uint z = uint(Ftoi(Mul(cp.z, q) * 16.0) >> 4) & 0xFFFFFFu;

  gl_Position = PlaceGsVertex(vec2(x, y), offset.xy, z);
#ifdef LIT
  lit_program = 0u;
  lit_eye = EyeOf(row[3], row[4], row[5], row[6]);
  gl_Position = ClipPlace(cp, offset.xy, vec2(x, y), z, (Enhancements() & kNotSnapped) == 0u,
                          InGuard(g));
  Light(p.xyz, nrm.xyz, col, Enhancements());
#endif
  shade = vec4(Unorm8(bytes.x), Unorm8(bytes.y), Unorm8(bytes.z), Unorm8(bytes.w));
  fog_out = Unorm8(f);
  range_out = kNoClamp;
}
