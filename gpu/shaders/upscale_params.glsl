layout(set = 0, binding = 0) uniform sampler2D src_img;
layout(set = 0, binding = 1, rgba8) uniform writeonly image2D dst_img;
layout(push_constant) uniform Params {
  uint src_w;
  uint src_h;
  uint dst_w;
  uint dst_h;
  uint wrap_x;
  uint wrap_y;
  float gain;
} p;
