#version 450
// One level of half size from the source, averaged as the mip shader does.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "upscale_params.glsl"

void main() {
  const uvec2 d = gl_GlobalInvocationID.xy;
  if (d.x >= p.dst_w || d.y >= p.dst_h) return;
  vec3 weighted = vec3(0.0);
  vec3 plain = vec3(0.0);
  float alpha = 0.0;
  for (uint dy = 0u; dy < 2u; ++dy) {
    for (uint dx = 0u; dx < 2u; ++dx) {
      const ivec2 at = ivec2(min(2u * d.x + dx, p.src_w - 1u), min(2u * d.y + dy, p.src_h - 1u));
      const vec4 t = texelFetch(src_img, at, 0);
      weighted += t.rgb * t.a;
      plain += t.rgb;
      alpha += t.a;
    }
  }
  const vec3 rgb = alpha > 0.0 ? weighted / alpha : plain / 4.0;
  imageStore(dst_img, ivec2(d), vec4(rgb, alpha / 4.0));
}
