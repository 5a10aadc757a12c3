#version 450
// One mip level from the level above it, both held in rows of one image: colour weighted by
// alpha, so that clear texels do not darken their neighbours.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 1, binding = 0, rgba8) uniform image2D texels;
layout(push_constant) uniform Params {
  uint w;
  uint h;
  uint src_row;
  uint dst_row;
  uint src_w;
  uint src_h;
} p;

void main() {
  const uvec2 d = gl_GlobalInvocationID.xy;
  if (d.x >= p.w || d.y >= p.h) return;
  vec3 weighted = vec3(0.0);
  vec3 plain = vec3(0.0);
  float alpha = 0.0;
  for (uint dy = 0u; dy < 2u; ++dy) {
    for (uint dx = 0u; dx < 2u; ++dx) {
      const ivec2 at = ivec2(min(2u * d.x + dx, p.src_w - 1u),
                             p.src_row + min(2u * d.y + dy, p.src_h - 1u));
      const vec4 t = imageLoad(texels, at);
      weighted += t.rgb * t.a;
      plain += t.rgb;
      alpha += t.a;
    }
  }
  const vec3 rgb = alpha > 0.0 ? weighted / alpha : plain / 4.0;
  imageStore(texels, ivec2(d.x, p.dst_row + d.y), vec4(rgb, alpha / 4.0));
}
