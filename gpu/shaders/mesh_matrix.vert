#version 450
// Native meshes transformed by a matrix from the header, in plain float arithmetic.
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"
#include "mesh_outputs.glsl"

layout(std430, set = 3, binding = 0) readonly buffer Mesh { vec4 quad[]; };
layout(std430, set = 3, binding = 1) readonly buffer Header { vec4 q[]; };

const uint kLit = 1u, kFogFromDepth = 2u, kPerspective = 4u, kGsVertex = 8u, kCullBehind = 16u;

void main() {
  // Indices come from guest words: an index past the records (or above 2^31, negative here)
  // reads the last record, so no draw reads outside its mesh.
  const int record = clamp(gl_VertexIndex, 0, quad.length() / 4 - 1);
  const vec4 pos = quad[4 * record];
  const vec4 nrm_fog = quad[4 * record + 1];
  const vec4 uv_in = quad[4 * record + 2];
  const vec4 col_in = quad[4 * record + 3];
  const uint flags = floatBitsToUint(q[0].z);
  vec2 pixels;
  float z;
  float w = 1.0;
  if ((flags & kGsVertex) != 0u) {
    pixels = pos.xy;
    z = clamp(pos.z, 0.0, 16777215.0);
    w = pos.w;
  } else {
    const vec4 clip = q[1] * pos.x + q[2] * pos.y + q[3] * pos.z + q[4];
    if ((flags & kCullBehind) != 0u && clip.w <= 0.0) {
      gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
      shade = vec4(0.0);
      coordinate = vec3(0.0);
      fog_out = 0.0;
      range_out = kNoClamp;
      return;
    }
    w = clip.w == 0.0 ? 0.0 : 1.0 / clip.w;
    pixels = ((clip.xy * w * q[5].xy + q[5].zw) - q[0].xy) / 16.0;
    z = clamp(clip.z * w * q[6].x + q[6].y, 0.0, 16777215.0);
  }
  gl_Position = vec4((pixels + 0.5) / target.size * 2.0 - 1.0, DepthOfZ(uint(z)), 1.0);

  vec4 rgba;
  if ((flags & kLit) != 0u) {
    vec3 light = q[13].rgb;
    for (int j = 0; j < 3; ++j) light += q[10 + j].rgb * max(dot(nrm_fog.xyz, q[7 + j].xyz), 0.0);
    rgba = vec4(light * col_in.rgb / 128.0 * q[14].rgb, col_in.a * q[14].a * q[13].w);
  } else {
    rgba = col_in * q[14];
  }
  shade = clamp(floor(rgba + 0.5), 0.0, 255.0) / 255.0;

  const vec2 uv = uv_in.xy * q[15].xy + q[15].zw;
  coordinate = (flags & kPerspective) != 0u ? vec3(uv * w, w) : vec3(uv, 1.0);
  const float fog = (flags & kFogFromDepth) != 0u ? clamp(w * q[6].z + q[6].w, 0.0, 255.0)
                                                  : clamp(nrm_fog.w, 0.0, 255.0);
  fog_out = floor(fog + 0.5) / 255.0;
  range_out = kNoClamp;
}
