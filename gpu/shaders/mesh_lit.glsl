// What the lit native-mesh vertex shaders hand the lit ubershader besides the GS vertex: the
// vertex's world place and normal for per-pixel lighting (needs mesh_place.glsl).
layout(location = 4) out vec4 lit_place;
layout(location = 5) out vec3 lit_normal;
layout(location = 6) out vec4 lit_colour;
layout(location = 7) out float lit_on;
layout(location = 8) flat out uint lit_program;
layout(location = 9) flat out vec3 lit_eye;

// Enhancement bits, the header's second flag word.
const uint kPerPixelLight = 1u, kNotSnapped = 2u;

// The eye of a projection whose rows r0 to r2 hold the x, y and z columns and r3 the
// translation: the point whose projected x, y and w are 0. A projection without one (a singular
// matrix) puts the eye at the origin.
vec3 EyeOf(vec4 r0, vec4 r1, vec4 r2, vec4 r3) {
  const mat3 m = mat3(r0.xyw, r1.xyw, r2.xyw);
  if (determinant(m) == 0.0) return vec3(0.0);
  return -(inverse(m) * r3.xyw);
}

bool InGuard(vec4 g) { return max(max(abs(g.x), abs(g.y)), abs(g.z)) <= abs(g.w); }

// The GS vertex at (xy, z) made homogeneous with the projection's w, so that the lit outputs
// interpolate with perspective while the vertex stays where the GS would put it; unsnapped (or
// outside the guard band, or behind the eye) the projection itself.
vec4 ClipPlace(vec4 cp, vec2 offset, vec2 xy, uint z, bool snap, bool inside) {
  const float w = cp.w;
  if (snap && inside && w > 0.0) return vec4(PlaceGsVertex(xy, offset, z).xyz * w, w);
  return vec4((cp.xy - (offset / 16.0 - 0.5) * w) / target.size * 2.0 - w, cp.z * exp2(-33.0), w);
}

void NoLight() {
  lit_place = vec4(0.0);
  lit_normal = vec3(0.0);
  lit_colour = vec4(0.0);
  lit_on = 0.0;
}

void Light(vec3 place, vec3 normal, vec4 colour, uint enhancements) {
  lit_place = vec4(place, length(normal));
  lit_normal = normal;
  lit_colour = colour;
  lit_on = (enhancements & kPerPixelLight) != 0u ? 1.0 : 0.0;
}
