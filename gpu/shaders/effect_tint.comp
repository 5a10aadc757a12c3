#version 450
#extension GL_GOOGLE_include_directive : require
// The tint: red, green and blue of every pixel in the rectangle times p[0], p[1], p[2].
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  const vec4 c = LoadTarget(at);
  StoreTarget(at, vec4(c.rgb * vec3(params.p[0], params.p[1], params.p[2]), c.a));
}
