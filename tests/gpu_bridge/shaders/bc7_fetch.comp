#version 450
// Reads every texel of a BC7 image as the GPU decodes it, packed as RGBA8 words.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D blocks;
layout(set = 0, binding = 1) buffer Texels { uint texels[]; };
layout(push_constant) uniform Size { uint width; uint height; };
void main() {
  const uvec2 at = gl_GlobalInvocationID.xy;
  if (at.x >= width || at.y >= height) return;
  texels[at.y * width + at.x] = packUnorm4x8(texelFetch(blocks, ivec2(at), 0));
}
