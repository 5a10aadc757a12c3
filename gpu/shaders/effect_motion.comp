#version 450
#extension GL_GOOGLE_include_directive : require
// Camera motion blur into the full-size image: the pixel's motion is (p[0], p[1]) GS pixels per
// frame, scaled by its view depth to the power p[2] (nearer moves more); kTaps samples along the
// way back to where it was, jittered by the noise of the frame.
#include "effect_common.glsl"

const int kTaps = 8;

void main() {
  ivec2 g;
  if (!PassPixel(g)) return;
  const ivec2 at = ivec2(params.rect.xy) + g;
  const float z = ViewZ(DepthAt(at));
  const float depthScale = params.p[2] > 0.0 ? pow(max(z, 1e-6), params.p[2]) : 1.0;
  const vec2 motion = vec2(params.p[0], params.p[1]) * float(params.size.w) * depthScale;
  const vec2 prev = vec2(at) + 0.5 - motion;
  const float jitter = Noise(g, params.size.z);
  const vec2 lo = vec2(params.rect.xy) + 0.5;
  const vec2 hi = vec2(params.rect.zw) - 0.5;
  const vec2 texel = 1.0 / vec2(textureSize(target_tex, 0));
  vec4 sum = vec4(0.0);
  for (int i = 0; i < kTaps; ++i) {
    const float t = (float(i) + jitter) / float(kTaps);
    const vec2 place = clamp(mix(vec2(at) + 0.5, prev, t), lo, hi);
    sum += texture(target_tex, place * texel);
  }
  imageStore(dst, g, sum / float(kTaps));
}
