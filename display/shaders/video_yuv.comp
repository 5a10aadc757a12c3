#version 450
// A movie frame's three planes (BT.601, video range) to RGBA, one invocation per pixel.

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform sampler2D lumaPlane;
layout(set = 0, binding = 1) uniform sampler2D blueDifferencePlane;
layout(set = 0, binding = 2) uniform sampler2D redDifferencePlane;
layout(set = 0, binding = 3, rgba8) uniform writeonly image2D result;

layout(push_constant) uniform Frame {
  int width;
  int height;
  // Bit 0: chroma from the nearest texel instead of a bilinear sample.
  uint flags;
  uint padding;
} frame;

void main() {
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= frame.width || pixel.y >= frame.height) return;
  const float y = texelFetch(lumaPlane, pixel, 0).r * 255.0;
  float cb;
  float cr;
  if ((frame.flags & 1u) != 0u) {
    const ivec2 half_pixel = pixel / 2;
    cb = texelFetch(blueDifferencePlane, half_pixel, 0).r * 255.0;
    cr = texelFetch(redDifferencePlane, half_pixel, 0).r * 255.0;
  } else {
    const vec2 uv = (vec2(pixel) + 0.5) / vec2(frame.width, frame.height);
    cb = textureLod(blueDifferencePlane, uv, 0.0).r * 255.0;
    cr = textureLod(redDifferencePlane, uv, 0.0).r * 255.0;
  }
  const float luma = max(0.0, y - 16.0) * 1.1640625;
  cb -= 128.0;
  cr -= 128.0;
  const vec3 rgb = vec3(luma + 1.59375 * cr, luma - 0.8125 * cr - 0.390625 * cb,
                        luma + 2.015625 * cb) / 255.0;
  imageStore(result, pixel, vec4(clamp(rgb, 0.0, 1.0), 1.0));
}
