// What every native-mesh vertex shader hands the fragment stage, as the GS vertex shader does.
layout(location = 0) out vec4 shade;
layout(location = 1) noperspective out vec3 coordinate;
layout(location = 2) noperspective out float fog_out;
layout(location = 3) flat out vec4 range_out;
#include "mesh_place.glsl"
