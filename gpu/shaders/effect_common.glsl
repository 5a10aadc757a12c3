// What every post-effect shader shares: the seven bindings of set 0, the push block and the
// helpers. One invocation handles one pixel of the pass's dispatch area, size.xy.
#include "depth_encoding.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, rgba8) uniform image2D target;
layout(set = 0, binding = 1, rgba16f) uniform image2D dst;
layout(set = 0, binding = 2) uniform sampler2D target_tex;
layout(set = 0, binding = 3) uniform sampler2D depth_tex;
layout(set = 0, binding = 4) uniform sampler2D src_a;
layout(set = 0, binding = 5) uniform sampler2D src_b;
layout(set = 0, binding = 6) uniform usampler2D stencil_tex;

// rect: the effect rectangle in scaled target pixels (x1, y1 exclusive); size: the dispatch
// area, the effect counter and the target's scale (or the reduction factor of reduced passes).
layout(push_constant) uniform Params {
  uvec4 rect;
  uvec4 size;
  float p[22];
} params;

// The invocation's pixel of the dispatch area, or false outside it.
bool PassPixel(out ivec2 g) {
  g = ivec2(gl_GlobalInvocationID.xy);
  return gl_GlobalInvocationID.x < params.size.x && gl_GlobalInvocationID.y < params.size.y;
}

// A target pixel kept inside the effect rectangle.
ivec2 InRect(ivec2 at) {
  return clamp(at, ivec2(params.rect.xy), ivec2(params.rect.zw) - 1);
}

vec4 LoadTarget(ivec2 at) { return imageLoad(target, at); }
void StoreTarget(ivec2 at, vec4 c) { imageStore(target, at, c); }
vec4 TargetAt(ivec2 at) { return texelFetch(target_tex, InRect(at), 0); }

// Depth and stencil of a target pixel; the fallback images are 1 x 1, so reads are clamped.
float DepthAt(ivec2 at) {
  return texelFetch(depth_tex, clamp(at, ivec2(0), textureSize(depth_tex, 0) - 1), 0).r;
}
uint StencilAt(ivec2 at) {
  return texelFetch(stencil_tex, clamp(at, ivec2(0), textureSize(stencil_tex, 0) - 1), 0).r;
}
// The view depth: the GS Z word as a fraction of its range, larger nearer the eye.
float ViewZ(float depth) { return ZOfDepthF(depth) * exp2(-32.0); }

float Luma3(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

// A hash in [0, 1) of a pixel and the effect counter, so that patterns move between frames.
float Noise(ivec2 g, uint counter) {
  uint h = uint(g.x) * 0x8DA6B343u ^ uint(g.y) * 0xD8163841u ^ counter * 0xCB1AB31Fu;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  return float(h >> 8) * exp2(-24.0);
}

// A texel of an input image at a pixel of its own size, clamped to the image.
vec4 Fetch(sampler2D image, ivec2 at) {
  return texelFetch(image, clamp(at, ivec2(0), textureSize(image, 0) - 1), 0);
}
