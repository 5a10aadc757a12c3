// The swizzle block shared by the swizzle, image swizzle, depth-read and depth-write shaders, and
// the specialisation that fixes some of its members (0xFFFFFFFF, or scale 0: taken from the block).
layout(push_constant) uniform Params {
  uint bp;
  uint bw;
  uint psm;
  uint cols;
  uint rows;
  uint stride;
  uint to_memory;
  uint depth;
  uint row0;
  uint scale;
  uint keep_colour;
  uint col0;
} p;

layout(constant_id = 0) const uint specialized_format = 0xFFFFFFFFu;
layout(constant_id = 1) const uint specialized_direction = 0xFFFFFFFFu;
layout(constant_id = 2) const uint specialized_scale = 0u;
layout(constant_id = 3) const uint specialized_depth = 0xFFFFFFFFu;

uint Format() { return specialized_format != 0xFFFFFFFFu ? specialized_format : p.psm; }
uint Direction() { return specialized_direction != 0xFFFFFFFFu ? specialized_direction : p.to_memory; }
uint Scale() { return max(specialized_scale != 0u ? specialized_scale : p.scale, 1u); }
uint Depth() { return specialized_depth != 0xFFFFFFFFu ? specialized_depth : p.depth; }
