#version 450
#extension GL_GOOGLE_include_directive : require
// Reflections laid on the target where stencil bit 0 is set: a 3 x 3 average of the trace image
// (src_a, colour premultiplied by its weight) mixed in by its weight times p[3] (1 when not above
// 0).
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  if ((StencilAt(at) & 1u) == 0u) return;
  const vec2 texel = 1.0 / vec2(textureSize(src_a, 0));
  const vec2 uv = (vec2(g) + 0.5) / vec2(params.size.xy);
  vec4 refl = vec4(0.0);
  float wsum = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      const float w = (x == 0 && y == 0) ? 2.0 : 1.0;
      refl += texture(src_a, uv + vec2(x, y) * texel) * w;
      wsum += w;
    }
  }
  refl /= wsum;
  const float strength = params.p[3] > 0.0 ? params.p[3] : 1.0;
  const vec4 c = LoadTarget(at);
  const vec3 colour = refl.a > 1e-4 ? refl.rgb / refl.a : c.rgb;
  StoreTarget(at, vec4(mix(c.rgb, colour, clamp(refl.a * strength, 0.0, 1.0)), c.a));
}
