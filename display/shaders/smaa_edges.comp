#version 450
// SMAA's first pass: luma edges on each pixel's left (r) and top (g) side, kept only where they
// are at least half as strong as the strongest step around them (local contrast adaptation).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1) uniform sampler2D pictureUnused1;
layout(set = 0, binding = 2) uniform sampler2D pictureUnused2;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D edgesOut;

layout(push_constant) uniform Pass {
  vec4 metrics;  // 1 / width, 1 / height, width, height
} pass;

const float kThreshold = 0.1;
const float kContrastFactor = 2.0;

ivec2 size;

float LumaAt(ivec2 q) {
  const vec3 c = texelFetch(picture, clamp(q, ivec2(0), size - 1), 0).rgb;
  return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

void main() {
  size = ivec2(pass.metrics.zw);
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  const float l = LumaAt(p);
  const float left = LumaAt(p + ivec2(-1, 0));
  const float top = LumaAt(p + ivec2(0, -1));
  const vec2 delta = abs(l - vec2(left, top));
  vec2 edges = step(vec2(kThreshold), delta);
  if (edges.x + edges.y == 0.0) {
    imageStore(edgesOut, p, vec4(0.0));
    return;
  }
  const float right = LumaAt(p + ivec2(1, 0));
  const float bottom = LumaAt(p + ivec2(0, 1));
  vec2 strongest = max(delta, abs(l - vec2(right, bottom)));
  const float leftLeft = LumaAt(p + ivec2(-2, 0));
  const float topTop = LumaAt(p + ivec2(0, -2));
  strongest = max(strongest, abs(vec2(left, top) - vec2(leftLeft, topTop)));
  const float around = max(strongest.x, strongest.y);
  edges *= step(vec2(around), kContrastFactor * delta);
  imageStore(edgesOut, p, vec4(edges, 0.0, 0.0));
}
