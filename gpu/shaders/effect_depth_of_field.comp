#version 450
#extension GL_GOOGLE_include_directive : require
// Depth of field into the full-size image. coc = min(|view depth - focus| / p[1], 1) x p[2] GS
// pixels (times the scale), with focus = p[0]; the colour is the average of the pixel and twelve
// taps on a disc of that radius, each tap at whole pixels and inside the rectangle.
#include "effect_common.glsl"

const vec2 kDisc[12] = vec2[12](
    vec2(1.0, 0.0), vec2(0.5, 0.866), vec2(-0.5, 0.866), vec2(-1.0, 0.0), vec2(-0.5, -0.866),
    vec2(0.5, -0.866), vec2(0.5, 0.0), vec2(0.0, 0.5), vec2(-0.5, 0.0), vec2(0.0, -0.5),
    vec2(0.354, 0.354), vec2(-0.354, -0.354));

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  const float focus = params.p[0];
  const float range = max(params.p[1], 1e-6);
  const float coc = min(abs(ViewZ(DepthAt(at)) - focus) / range, 1.0) *
                    clamp(params.p[2], 0.0, 256.0) * float(params.size.w);
  vec4 sum = TargetAt(at);
  for (int i = 0; i < 12; ++i) sum += TargetAt(at + ivec2(round(kDisc[i] * coc)));
  imageStore(dst, g, sum / 13.0);
}
