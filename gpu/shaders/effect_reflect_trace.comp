#version 450
#extension GL_GOOGLE_include_directive : require
// Reflections on the surfaces marked by stencil bit 0: from each marked pixel the trace walks up
// until it leaves the surface, and the picture above that edge, as far above it as the pixel lies
// below, is the reflection. hit_t is the distance walked (at most p[0] GS pixels, 64 when not
// above 0, never above 256); facing fades it with distance and fresnel = p[1] + (1 - p[1]) (1 - facing)^5 gives
// the weight kept in alpha. Runs over image I, whose pixels are size.w target pixels wide; p[15]
// holds the target's scale as bits.
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const int step = int(params.size.w);
  const int scale = int(floatBitsToUint(params.p[15]));
  const ivec2 at = InRect(ivec2(params.rect.xy) + g * step);
  if ((StencilAt(at) & 1u) == 0u) {
    imageStore(dst, g, vec4(0.0));
    return;
  }
  // At most 256 GS pixels, so that no parameter makes the walk long.
  const float pixels = params.p[0] > 0.0 ? min(params.p[0], 256.0) : 64.0;
  const int reach = int(pixels * float(max(scale, 1)));
  int hit_t = reach;
  for (int t = 1; t <= reach; t += max(scale, 1)) {
    const ivec2 up = ivec2(at.x, at.y - t);
    if (up.y < int(params.rect.y) || (StencilAt(up) & 1u) == 0u) {
      hit_t = t;
      break;
    }
  }
  const float facing = 1.0 - float(hit_t) / float(max(reach, 1));
  const float fresnel = params.p[1] + (1.0 - params.p[1]) * pow(1.0 - facing, 5.0);
  const vec3 seen = TargetAt(ivec2(at.x, at.y - 2 * hit_t)).rgb;
  imageStore(dst, g, vec4(seen * fresnel, fresnel));
}
