#version 450
#extension GL_GOOGLE_include_directive : require
// Ambient occlusion at the reduced size from the view depths of src_a (red): eight directions
// turned by a per-pixel angle; a nearer neighbour within the radius raises its horizon, and
// occluders more than twice the thickness in front count half. p[0] radius in scaled pixels, p[1]
// thickness (view depth), p[2] strength. Output: red occlusion (1 open), green the view depth.
#include "effect_common.glsl"

void main() {
  ivec2 AoCell;
  if (!PassPixel(AoCell)) return;
  const float AoPos = Fetch(src_a, AoCell).r;
  const float radius = clamp(params.p[0], 0.0, 1024.0);
  const float thickness = max(params.p[1], 1e-6);
  // The radius in reduced pixels: size.w is the reduction factor here.
  const float screen_radius = radius / max(float(params.size.w), 1.0);
  const float turn = Noise(AoCell, params.size.z) * 6.2831853;
  float occlusion = 0.0;
  for (int k = 0; k < 8; ++k) {
    const float angle = turn + float(k) * 0.78539816;
    const vec2 dir = vec2(cos(angle), sin(angle));
    float horizon = 0.0;
    for (int step = 1; step <= 2; ++step) {
      const ivec2 at = AoCell + ivec2(round(dir * screen_radius * float(step) * 0.5));
      const float dz = Fetch(src_a, at).r - AoPos;
      const float h = clamp(dz / thickness, 0.0, 1.0) * (dz > 2.0 * thickness ? 0.5 : 1.0);
      horizon = max(horizon, h);
    }
    occlusion += horizon;
  }
  const float ao = clamp(1.0 - params.p[2] * occlusion / 8.0, 0.0, 1.0);
  imageStore(dst, AoCell, vec4(ao, AoPos, 0.0, 1.0));
}
