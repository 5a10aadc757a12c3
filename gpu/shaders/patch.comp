#version 450
// Up to eight masked word writes into GS memory.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;
#include "gs_memory.glsl"
layout(push_constant) uniform Patch { uvec4 words[8]; } patches;

void main() {
  const uvec4 entry = patches.words[gl_LocalInvocationID.x];
  if (entry.z == 0u) return;
  const uint at = entry.x & 0xFFFFFu;
  mem[at] = (mem[at] & ~entry.z) | (entry.y & entry.z);
}
