#version 450
// The finished SDR picture placed into the window and encoded for an HDR swapchain: scRGB
// (1.0 = 80 nits) or dithered PQ code values in BT.2020. OUTPUT_FORMAT names the storage format.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1, OUTPUT_FORMAT) uniform writeonly image2D outputImage;

layout(push_constant) uniform Encode {
  ivec2 outputSize;
  ivec2 origin;
  ivec2 size;
  float peakNits;
  float paperWhiteNits;
  // Bit 0: scRGB output; bit 1: a 10-bit output, dithered.
  uint flags;
} encode;

vec3 DecodeSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

vec3 EncodePq(vec3 nits) {
  const float m1 = 0.1593017578125;
  const float m2 = 78.84375;
  const float c1 = 0.8359375;
  const float c2 = 18.8515625;
  const float c3 = 18.6875;
  const vec3 y = pow(clamp(nits / 10000.0, 0.0, 1.0), vec3(m1));
  return clamp(pow((c1 + c2 * y) / (1.0 + c3 * y), vec3(m2)), 0.0, 1.0);
}

float GradientNoise(vec2 q) { return fract(52.9829189 * fract(0.06711056 * q.x + 0.00583715 * q.y)); }

void main() {
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= encode.outputSize.x || pixel.y >= encode.outputSize.y) return;
  const ivec2 rel = pixel - encode.origin;
  if (any(lessThan(rel, ivec2(0))) || any(greaterThanEqual(rel, encode.size))) {
    imageStore(outputImage, pixel, vec4(0.0, 0.0, 0.0, 1.0));
    return;
  }
  const vec2 uv = (vec2(rel) + 0.5) / vec2(encode.size);
  const vec3 lin = DecodeSrgb(textureLod(picture, uv, 0.0).rgb);

  const float peak = clamp(encode.peakNits, 200.0, 10000.0);
  const float white = min(clamp(encode.paperWhiteNits, 80.0, 1000.0), peak);
  const float headroom = max(peak / max(white, 1.0), 1.0);
  const float luminance = dot(lin, vec3(0.2126, 0.7152, 0.0722));
  const float largest = max(lin.r, max(lin.g, lin.b));
  const float energy = clamp(0.45 * luminance + 0.55 * largest, 0.0, 1.0);
  const float t = energy > 0.0 ? pow(energy, 2.6) : 0.0;
  const float gain = 1.0 + (headroom - 1.0) * t;
  const float saturation = headroom > 1.0 ? 1.0 + 0.08 * t : 1.0;
  const vec3 boosted = max(luminance + (lin - luminance) * saturation, vec3(0.0));
  const vec3 nits = clamp(boosted * gain * white, vec3(0.0), vec3(peak));

  if ((encode.flags & 1u) != 0u) {
    imageStore(outputImage, pixel, vec4(nits / 80.0, 1.0));
    return;
  }
  const mat3 toBt2020 = transpose(mat3(0.627404, 0.329282, 0.0433136,
                                       0.069097, 0.919540, 0.0113612,
                                       0.0163916, 0.0880132, 0.895595));
  vec3 pq = EncodePq(max(toBt2020 * nits, vec3(0.0)));
  if ((encode.flags & 2u) != 0u) {
    const vec2 q = vec2(pixel);
    const float d = (GradientNoise(q) + GradientNoise(q + vec2(17.0, 31.0)) - 1.0) / 1023.0;
    pq = mix(pq, clamp(pq + d, 0.0, 1.0), greaterThan(pq, vec3(0.0)));
  }
  imageStore(outputImage, pixel, vec4(pq, 1.0));
}
