#version 450
#extension GL_GOOGLE_include_directive : require
// Sharpening and tone (with BLOOM: the bloom result of src_a added first, times p[4]). sharpen:
// the pixel less its four neighbours one GS pixel away times amount = p[17], and less those two
// GS pixels away times lobe = p[18]; then the tone curve c (1 + c / white^2) / (1 + c) with
// white = p[19] (off when not above 0), mixed in by shoulder = p[20]. When neither amount nor lobe
// is above 0 the pass reads only its own pixel and writes the target in place; otherwise it
// writes the full-size image, which the composite copies in.
#include "effect_common.glsl"

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  const float amount = params.p[17];
  const float lobe = params.p[18];
  const bool spatial = amount > 0.0 || lobe > 0.0;
  const vec4 centre = spatial ? TargetAt(at) : LoadTarget(at);
  vec3 c = centre.rgb;
  if (spatial) {
    const int s = int(params.size.w);
    const ivec2 x = ivec2(s, 0), y = ivec2(0, s);
    const vec3 near = TargetAt(at - x).rgb + TargetAt(at + x).rgb + TargetAt(at - y).rgb +
                      TargetAt(at + y).rgb;
    const vec3 far = TargetAt(at - 2 * x).rgb + TargetAt(at + 2 * x).rgb +
                     TargetAt(at - 2 * y).rgb + TargetAt(at + 2 * y).rgb;
    const vec3 sharpen = max(amount, 0.0) * (4.0 * c - near) + max(lobe, 0.0) * (4.0 * c - far);
    c = clamp(c + 0.25 * sharpen, 0.0, 1.0);
  }
#ifdef BLOOM
  const vec2 uv = (vec2(g) + 0.5) / vec2(params.size.xy);
  c += texture(src_a, uv).rgb * params.p[4];
#endif
  const float white = params.p[19];
  if (white > 0.0) {
    const vec3 toned = c * (1.0 + c / (white * white)) / (1.0 + c);
    c = mix(c, toned, clamp(params.p[20], 0.0, 1.0));
  }
  if (spatial) {
    imageStore(dst, g, vec4(c, centre.a));
  } else {
    StoreTarget(at, vec4(c, centre.a));
  }
}
