#version 450
// A picture larger than its on-screen rectangle averaged down: per axis up to 8 bilinear samples
// spread evenly over each output pixel.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D outputImage;

layout(push_constant) uniform Pass {
  vec2 texel;
  ivec2 outputSize;
} pass;

void main() {
  const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= pass.outputSize.x || p.y >= pass.outputSize.y) return;
  const vec2 outputSize = vec2(pass.outputSize);
  const vec2 ratio = (1.0 / pass.texel) / outputSize;
  const ivec2 count = clamp(ivec2(ceil(ratio - 0.001)), ivec2(1), ivec2(8));
  vec3 sum = vec3(0.0);
  for (int j = 0; j < count.y; ++j) {
    for (int i = 0; i < count.x; ++i) {
      const vec2 at = (vec2(p) + (vec2(i, j) + 0.5) / vec2(count)) / outputSize;
      sum += textureLod(picture, at, 0.0).rgb;
    }
  }
  imageStore(outputImage, p, vec4(sum / float(count.x * count.y), 1.0));
}
