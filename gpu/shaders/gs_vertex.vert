#version 450
// GS primitives: pixel positions to clip space, GS Z words to depth.
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 colour;
layout(location = 2) in vec3 stq;
layout(location = 3) in uint z;
layout(location = 4) in float fog;
layout(location = 5) in vec4 range;
layout(location = 0) out vec4 shade;
layout(location = 1) noperspective out vec3 coordinate;
layout(location = 2) noperspective out float fog_out;
layout(location = 3) flat out vec4 range_out;
layout(push_constant) uniform Target {
  vec2 size;
  float edge;
} target;

void main() {
  vec2 at = position;
  // Vertices on or beyond the left and top edges go further out, so that edge pixels are covered.
  if (target.edge > 0.0) {
    if (at.x <= 0.0) at.x -= target.edge;
    if (at.y <= 0.0) at.y -= target.edge;
  }
  const vec2 ndc = (at + 0.5) / target.size * 2.0 - 1.0;
  gl_Position = vec4(ndc, DepthOfZ(z), 1.0);
  shade = colour;
  coordinate = stq;
  fog_out = fog;
  range_out = range;
}
