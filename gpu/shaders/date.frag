#version 450
// Marks (by the stencil the pipeline writes) the pixels whose destination alpha bit equals datm.
layout(set = 0, binding = 0) uniform sampler2D target;
layout(push_constant) uniform Params { layout(offset = 16) uint datm; } p;

void main() {
  const float alpha = texelFetch(target, ivec2(gl_FragCoord.xy), 0).a;
  const uint bit = alpha * 255.0 >= 127.5 ? 1u : 0u;
  if (bit != p.datm) discard;
}
