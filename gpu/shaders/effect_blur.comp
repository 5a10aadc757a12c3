#version 450
#extension GL_GOOGLE_include_directive : require
// One direction of the separable occlusion blur (x, or y with BLUR_Y): five taps of weights 1 4 6
// 4 1, each lowered where its view depth (green) differs from the centre's, so that edges stay.
#include "effect_common.glsl"

#ifdef BLUR_Y
const ivec2 kStep = ivec2(0, 1);
#else
const ivec2 kStep = ivec2(1, 0);
#endif
const float kWeights[5] = float[5](1.0, 4.0, 6.0, 4.0, 1.0);

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const vec4 centre = Fetch(src_a, g);
  const float thickness = max(params.p[1], 1e-6);
  float sum = 0.0;
  float total = 0.0;
  for (int i = -2; i <= 2; ++i) {
    const vec4 t = Fetch(src_a, g + kStep * i);
    const float weight = kWeights[i + 2] / (1.0 + abs(t.g - centre.g) / thickness);
    sum += t.r * weight;
    total += weight;
  }
  imageStore(dst, g, vec4(sum / total, centre.g, 0.0, 1.0));
}
