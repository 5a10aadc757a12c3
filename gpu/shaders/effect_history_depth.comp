#version 450
#extension GL_GOOGLE_include_directive : require
// The view depth of the rectangle into the history image, which has the target's scaled size.
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  imageStore(dst, at, vec4(ViewZ(DepthAt(at)), 0.0, 0.0, 1.0));
}
