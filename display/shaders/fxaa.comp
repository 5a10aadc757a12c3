#version 450
// FXAA over the antialiasing input: an early exit on low contrast, the edge's direction from the
// 3 x 3 neighbourhood, a search along the edge for its ends, and one bilinear sample moved across
// the edge by the larger of the end offset and the sub-pixel offset.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D outputImage;

layout(push_constant) uniform Pass {
  vec2 texel;
  ivec2 outputSize;
} pass;

float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

float LumaAt(vec2 uv) { return Luma(textureLod(picture, uv, 0.0).rgb); }

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= pass.outputSize.x || p.y >= pass.outputSize.y) return;
  const vec2 t = pass.texel;
  vec2 uv = (vec2(p) + 0.5) * t;

  const vec3 centre = textureLod(picture, uv, 0.0).rgb;
  const float m = Luma(centre);
  const float n = LumaAt(uv + vec2(0.0, -t.y));
  const float s = LumaAt(uv + vec2(0.0, t.y));
  const float w = LumaAt(uv + vec2(-t.x, 0.0));
  const float e = LumaAt(uv + vec2(t.x, 0.0));
  const float lo = min(m, min(min(n, s), min(w, e)));
  const float hi = max(m, max(max(n, s), max(w, e)));
  const float range = hi - lo;
  if (range < max(0.0312, 0.125 * hi)) {
    imageStore(outputImage, p, vec4(centre, 1.0));
    return;
  }

  const float nw = LumaAt(uv + vec2(-t.x, -t.y));
  const float ne = LumaAt(uv + vec2(t.x, -t.y));
  const float sw = LumaAt(uv + vec2(-t.x, t.y));
  const float se = LumaAt(uv + vec2(t.x, t.y));
  const float horizontal =
      abs(nw + sw - 2.0 * w) + 2.0 * abs(n + s - 2.0 * m) + abs(ne + se - 2.0 * e);
  const float vertical =
      abs(nw + ne - 2.0 * n) + 2.0 * abs(w + e - 2.0 * m) + abs(sw + se - 2.0 * s);
  const bool acrossY = horizontal >= vertical;

  const float before = acrossY ? n : w;
  const float after = acrossY ? s : e;
  float stepLength = acrossY ? t.y : t.x;
  const float gradientBefore = abs(before - m);
  const float gradientAfter = abs(after - m);
  float edgeLuma;
  if (gradientBefore >= gradientAfter) {
    stepLength = -stepLength;
    edgeLuma = 0.5 * (before + m);
  } else {
    edgeLuma = 0.5 * (after + m);
  }
  const float gradient = 0.25 * max(gradientBefore, gradientAfter);

  vec2 edge = uv;
  if (acrossY) {
    edge.y += 0.5 * stepLength;
  } else {
    edge.x += 0.5 * stepLength;
  }
  const vec2 along = acrossY ? vec2(t.x, 0.0) : vec2(0.0, t.y);
  vec2 negative = edge - along;
  vec2 positive = edge + along;
  float endNegative = LumaAt(negative) - edgeLuma;
  float endPositive = LumaAt(positive) - edgeLuma;
  bool doneNegative = abs(endNegative) >= gradient;
  bool donePositive = abs(endPositive) >= gradient;
  const float k[10] = float[10](1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 4.0, 8.0);
  for (int i = 1; i <= 9 && !(doneNegative && donePositive); ++i) {
    if (!doneNegative) {
      negative -= along * k[i];
      endNegative = LumaAt(negative) - edgeLuma;
      doneNegative = abs(endNegative) >= gradient;
    }
    if (!donePositive) {
      positive += along * k[i];
      endPositive = LumaAt(positive) - edgeLuma;
      donePositive = abs(endPositive) >= gradient;
    }
  }

  const float distNegative = acrossY ? uv.x - negative.x : uv.y - negative.y;
  const float distPositive = acrossY ? positive.x - uv.x : positive.y - uv.y;
  const float edgeLength = distNegative + distPositive;
  const bool negativeNearer = distNegative < distPositive;
  const bool darker = m - edgeLuma < 0.0;
  const float endNearer = negativeNearer ? endNegative : endPositive;
  const bool rightSide = (endNearer < 0.0) != darker;
  float offset = rightSide ? 0.5 - min(distNegative, distPositive) / edgeLength : 0.0;

  const float average = (2.0 * (n + s + w + e) + nw + ne + sw + se) / 12.0;
  const float sub = clamp(abs(average - m) / range, 0.0, 1.0);
  const float smoothed = (3.0 - 2.0 * sub) * sub * sub;
  offset = max(offset, 0.75 * smoothed * smoothed);

  if (acrossY) {
    uv.y += offset * stepLength;
  } else {
    uv.x += offset * stepLength;
  }
  imageStore(outputImage, p, vec4(textureLod(picture, uv, 0.0).rgb, 1.0));
}
