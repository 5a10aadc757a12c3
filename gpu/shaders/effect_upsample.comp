#version 450
#extension GL_GOOGLE_include_directive : require
// Bloom's upsample: the smaller result (src_a) spread over this level and added to its own
// downsample (src_b), the smaller one weighted by the spread p[3] (1 when not above 0).
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const vec2 uv = (vec2(g) + 0.5) / vec2(params.size.xy);
  const float spread = params.p[3] > 0.0 ? params.p[3] : 1.0;
  const vec4 up = texture(src_a, uv) * spread + Fetch(src_b, g);
  imageStore(dst, g, vec4(up.rgb, 1.0));
}
