#version 450
// Native meshes of the engine's instanced strips, world and cars: their vertex programs evaluated
// here in the vector units' arithmetic. The header's first two floats are the GS offset.
// GENERATED takes the values from the generated functions instead.
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"
#include "vu_arithmetic.glsl"
#include "mesh_outputs.glsl"
#include "mesh_words.glsl"
#include "mesh_emit.glsl"
#include "mesh_rw.glsl"
#ifdef GENERATED
#include "mesh_rw_generated.glsl"
#define RW_VERTEX RwGeneratedVertex
#else
#define RW_VERTEX RwVertex
#endif

void main() {
  EmitWords(RW_VERTEX(gl_VertexIndex), q[0].xy);
  // A dropped triangle collapses to one point outside the view.
  if (Judge(gl_VertexIndex)) gl_Position = vec4(-2.0, -2.0, 0.0, 1.0);
}
