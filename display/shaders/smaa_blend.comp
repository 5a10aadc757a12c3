#version 450
// SMAA's last pass: each pixel mixes in the neighbours across its edges by the weights the
// second pass gave them, along one direction only (the one with the larger weight).

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1) uniform sampler2D weightsTex;
layout(set = 0, binding = 2) uniform sampler2D pictureUnused;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D outputImage;

layout(push_constant) uniform Pass {
  vec4 metrics;
} pass;

ivec2 size;

vec3 ColourAt(ivec2 q) { return texelFetch(picture, clamp(q, ivec2(0), size - 1), 0).rgb; }
vec4 WeightsAt(ivec2 q) { return texelFetch(weightsTex, clamp(q, ivec2(0), size - 1), 0); }

void main() {
  size = ivec2(pass.metrics.zw);
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= size.x || p.y >= size.y) return;
  const vec4 own = WeightsAt(p);
  // Towards the right, the top, the left and the bottom neighbour.
  const vec4 a = vec4(WeightsAt(p + ivec2(1, 0)).w, own.x, own.z, WeightsAt(p + ivec2(0, 1)).y);
  const vec3 c = ColourAt(p);
  if (dot(a, vec4(1.0)) < 1e-5) {
    imageStore(outputImage, p, vec4(c, 1.0));
    return;
  }
  vec3 n1;
  vec3 n2;
  vec2 w;
  if (max(a.x, a.z) > max(a.y, a.w)) {
    n1 = ColourAt(p + ivec2(1, 0));
    n2 = ColourAt(p + ivec2(-1, 0));
    w = a.xz;
  } else {
    n1 = ColourAt(p + ivec2(0, -1));
    n2 = ColourAt(p + ivec2(0, 1));
    w = a.yw;
  }
  const vec3 blended = (w.x * mix(c, n1, w.x) + w.y * mix(c, n2, w.y)) / (w.x + w.y);
  imageStore(outputImage, p, vec4(blended, 1.0));
}
