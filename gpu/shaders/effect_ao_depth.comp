#version 450
#extension GL_GOOGLE_include_directive : require
// View depth at the reduced size of the occlusion passes: the depth at the centre of each cell.
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const int factor = int(params.size.w);
  const ivec2 at = InRect(ivec2(params.rect.xy) + g * factor + factor / 2);
  imageStore(dst, g, vec4(ViewZ(DepthAt(at)), 0.0, 0.0, 1.0));
}
