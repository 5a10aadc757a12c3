#version 450
#extension GL_GOOGLE_include_directive : require
// The full-size image (src_a) written into the target's rectangle; the target's alpha is kept.
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  const vec4 c = LoadTarget(at);
  StoreTarget(at, vec4(Fetch(src_a, g).rgb, c.a));
}
