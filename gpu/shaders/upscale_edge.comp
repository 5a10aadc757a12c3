#version 450
// Twice the source size, guided by luminance edges: each output texel blends its four nearest
// source texels with bilinear weights, each scaled down by how far its edge signal lies from the
// signal the bilinear blend gives, so that colours are not smeared across an edge. The result stays
// within the range of those four texels; with gain a gated detail step adds back local contrast,
// held inside the 3 x 3 neighbourhood.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "upscale_params.glsl"

float Luma(vec3 rgb) { return dot(rgb, vec3(0.299, 0.587, 0.114)); }
float EdgeSignal(vec4 t) { return 0.8 * Luma(t.rgb) + 0.2 * t.a; }

int WrapAxis(int i, uint size, uint wrap) {
  const int n = int(size);
  if (wrap != 0u) return ((i % n) + n) % n;
  return clamp(i, 0, n - 1);
}

vec4 Fetch(ivec2 at) {
  return texelFetch(src_img, ivec2(WrapAxis(at.x, p.src_w, p.wrap_x), WrapAxis(at.y, p.src_h, p.wrap_y)), 0);
}

// Adds one tap: its bilinear weight, lowered by the distance of its edge signal from the blend's.
void AccumTap(vec4 t, float bilinear, float reference, inout vec4 colour, inout float weight) {
  const float difference = abs(EdgeSignal(t) - reference);
  const float w = bilinear / (1.0 + 64.0 * difference * difference);
  colour += t * w;
  weight += w;
}

// The weighted blend of the four central taps, the signal of their plain blend as reference.
vec4 AccumEdge(vec4 t00, vec4 t10, vec4 t01, vec4 t11, vec2 f) {
  const float w00 = (1.0 - f.x) * (1.0 - f.y), w10 = f.x * (1.0 - f.y);
  const float w01 = (1.0 - f.x) * f.y, w11 = f.x * f.y;
  const float reference = EdgeSignal(t00) * w00 + EdgeSignal(t10) * w10 +
                          EdgeSignal(t01) * w01 + EdgeSignal(t11) * w11;
  vec4 colour = vec4(0.0);
  float weight = 0.0;
  AccumTap(t00, w00, reference, colour, weight);
  AccumTap(t10, w10, reference, colour, weight);
  AccumTap(t01, w01, reference, colour, weight);
  AccumTap(t11, w11, reference, colour, weight);
  return weight > 0.000001 ? colour / weight : t00;
}

void main() {
  const uvec2 d = gl_GlobalInvocationID.xy;
  if (d.x >= p.dst_w || d.y >= p.dst_h) return;
  const vec2 position = (vec2(d) + 0.5) * 0.5 - 0.5;
  const vec2 base = floor(position);
  const vec2 f = position - base;
  const ivec2 b = ivec2(base);
  const vec4 t00 = Fetch(b), t10 = Fetch(b + ivec2(1, 0));
  const vec4 t01 = Fetch(b + ivec2(0, 1)), t11 = Fetch(b + ivec2(1, 1));
  const vec4 low = min(min(t00, t10), min(t01, t11));
  const vec4 high = max(max(t00, t10), max(t01, t11));
  vec4 result = clamp(AccumEdge(t00, t10, t01, t11, f), low, high);
  if (p.gain > 0.0) {
    const ivec2 centre = ivec2(d / 2u);
    float lowest = 1e9, highest = -1e9, sum = 0.0;
    vec3 lowRgb = vec3(1e9), highRgb = vec3(-1e9);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const vec4 t = Fetch(centre + ivec2(dx, dy));
        const float y = Luma(t.rgb);
        lowest = min(lowest, y);
        highest = max(highest, y);
        sum += y;
        lowRgb = min(lowRgb, t.rgb);
        highRgb = max(highRgb, t.rgb);
      }
    }
    const float gate = smoothstep(0.04, 0.16, highest - lowest);
    if (gate > 0.0) {
      const float detail = Luma(result.rgb) - sum / 9.0;
      result.rgb = clamp(result.rgb + detail * p.gain * gate, lowRgb, highRgb);
    }
  }
  imageStore(dst_img, ivec2(d), result);
}
