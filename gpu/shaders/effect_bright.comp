#version 450
#extension GL_GOOGLE_include_directive : require
// Bloom's downsample into one level. The first level (p[10] = 1) reads the target's rectangle
// through a bright pass: luma above the threshold p[0] with a soft knee p[1] passes, clamped to
// white = p[2] when that is above 0; later levels average the level above (src_a).
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const vec2 uv = (vec2(g) + 0.5) / vec2(params.size.xy);
  if (params.p[10] < 0.5) {
    imageStore(dst, g, texture(src_a, uv));
    return;
  }
  const vec2 area = vec2(params.rect.zw - params.rect.xy);
  const vec2 lo = vec2(params.rect.xy) + 1.0;
  const vec2 hi = max(vec2(params.rect.zw) - 1.0, lo);
  const vec2 place = clamp(vec2(params.rect.xy) + uv * area, lo, hi);
  vec3 c = texture(target_tex, place / vec2(textureSize(target_tex, 0))).rgb;
  const float luma = Luma3(c);
  const float knee = max(params.p[1], 1e-4);
  float soft = clamp(luma - params.p[0] + knee, 0.0, 2.0 * knee);
  soft = soft * soft / (4.0 * knee);
  const float bright = max(soft, luma - params.p[0]) / max(luma, 1e-4);
  c *= bright;
  const float white = params.p[2];
  if (white > 0.0) c = min(c, vec3(white));
  imageStore(dst, g, vec4(c, 1.0));
}
