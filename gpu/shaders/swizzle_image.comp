#version 450
// GS memory to and from a target image, GS pixel (x, y) being the image's scale x scale block at
// (x, y) x scale. Into memory a pixel takes its block's centre texel. With depth set the texels'
// 32 bits hold float depths.
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "gs_memory.glsl"
#include "swizzle_params.glsl"
#include "depth_encoding.glsl"
layout(set = 1, binding = 0, rgba8) uniform image2D target;

uvec4 Load(ivec2 at) { return uvec4(round(imageLoad(target, at) * 255.0)); }
void Store(ivec2 at, uvec4 t) { imageStore(target, at, vec4(t) / 255.0); }

void main() {
  const uint x = p.col0 + gl_GlobalInvocationID.x;
  const uint j = gl_GlobalInvocationID.y;
  if (x >= p.cols || j >= p.rows) return;
  const uint y = p.row0 + j;
  const uint psm = Format();
  const uint s = Scale();
  const ivec2 corner = ivec2(uvec2(x, y) * s);
  const ivec2 centre = corner + ivec2(s / 2u);
  const bool depth = Depth() != 0u;
  if (Direction() == 1u) {
    const uint word = PixelOfTexel(Load(centre), depth ? kPsmCt32 : psm);
    WritePixel(p.bp, p.bw, x, y, psm, depth ? ZOfDepth(uintBitsToFloat(word)) : word);
    return;
  }
  const uint pixel = ReadPixel(p.bp, p.bw, x, y, psm);
  const uvec4 value = depth ? TexelOfPixel(floatBitsToUint(DepthOfZ(pixel)), kPsmCt32)
                            : TexelOfPixel(pixel, psm);
  // Upscaled detail survives a reload of content memory still agrees with.
  const bool keep = p.keep_colour != 0u && !depth && s >= 2u && !Is16BitFormat(psm) &&
                    !Is24BitFormat(psm) && all(equal(Load(centre).rgb, value.rgb));
  for (uint dy = 0u; dy < s; ++dy) {
    for (uint dx = 0u; dx < s; ++dx) {
      const ivec2 at = corner + ivec2(dx, dy);
      if (keep) {
        Store(at, uvec4(Load(at).rgb, value.a));
      } else {
        Store(at, value);
      }
    }
  }
}
