// Where a native-mesh vertex lands: GS vertices to clip space, as the GS vertex shader places them.
layout(push_constant) uniform Target { vec2 size; } target;

// A GS vertex (X, Y in 1/16 pixel, minus the offset) to clip space.
vec4 PlaceGsVertex(vec2 xy, vec2 offset, uint z) {
  const vec2 pixels = (xy - offset) / 16.0;
  return vec4((pixels + 0.5) / target.size * 2.0 - 1.0, DepthOfZ(z), 1.0);
}

const vec4 kNoClamp = vec4(-1e9, -1e9, 1e9, 1e9);
