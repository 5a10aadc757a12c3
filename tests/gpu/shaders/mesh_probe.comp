#version 450
// Runs a native-mesh vertex program over vertex indices and stores the GS words it makes, for
// comparing them with the CPU's evaluation word for word; a twelfth word says whether the engine's
// triangle tests drop the vertex's triangle. GENERATED runs the generated functions instead.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
#include "vu_arithmetic.glsl"
#include "mesh_words.glsl"
#if defined(CHARS)
#include "mesh_chars.glsl"
#ifdef GENERATED
#include "mesh_chars_generated.glsl"
#define VERTEX CharsGeneratedVertex
#else
#define VERTEX CharsVertex
#endif
#elif defined(ROOM)
// The room's program lives in its vertex shader; its generated function is probed here.
layout(std430, set = 3, binding = 0) readonly buffer Mesh { vec4 quad[]; };
layout(std430, set = 3, binding = 1) readonly buffer Header {
  vec4 row[24];
  vec4 k[7];
  vec4 offset;
  vec4 kept[6];
  vec4 ext[12];
};
#include "mesh_room_generated.glsl"
#define VERTEX RoomGeneratedVertex
#elif defined(RW)
#include "mesh_rw.glsl"
#ifdef GENERATED
#include "mesh_rw_generated.glsl"
#define VERTEX RwGeneratedVertex
#else
#define VERTEX RwVertex
#endif
#endif
layout(std430, set = 0, binding = 0) buffer Probe {
  uint count;
  uint indices[256];
  uint words[];
};

void main() {
  const uint i = gl_GlobalInvocationID.x;
  if (i >= count) return;
  const GsWords v = VERTEX(int(indices[i]));
  const uint base = 12u * i;
  for (int k = 0; k < 3; ++k) words[base + k] = floatBitsToUint(v.stq[k]);
  for (int k = 0; k < 4; ++k) words[base + 3 + k] = v.rgba[k];
  for (int k = 0; k < 4; ++k) words[base + 7 + k] = v.xyzf[k];
#if defined(RW)
  words[base + 11] = Judge(int(indices[i])) ? 1u : 0u;
#else
  words[base + 11] = 0u;
#endif
}
