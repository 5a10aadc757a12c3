#version 450
#extension GL_GOOGLE_include_directive : require
// The occlusion of the reduced image (src_a red) laid on the target: colour times the occlusion,
// never below hmax = 1 - p[3] when p[3] > 0; with p[5] > 0 the occlusion itself is shown.
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  const vec2 uv = (vec2(g) + 0.5) / vec2(params.size.xy);
  float ao = texture(src_a, uv).r;
  const float hmax = params.p[3] > 0.0 ? 1.0 - params.p[3] : 0.0;
  ao = max(ao, hmax);
  const float weight = clamp(params.p[4] > 0.0 ? params.p[4] : 1.0, 0.0, 1.0);
  const vec4 c = LoadTarget(at);
  const bool shown = params.p[5] > 0.0;
  const vec3 rgb = shown ? vec3(ao) : c.rgb * mix(1.0, ao, weight);
  StoreTarget(at, vec4(rgb, c.a));
}
