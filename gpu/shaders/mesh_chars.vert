#version 450
// Native meshes of the characters: their vertex program evaluated here in the vector units'
// arithmetic, so that every vertex is the GS vertex the program would have sent.
#extension GL_GOOGLE_include_directive : require
#include "depth_encoding.glsl"
#include "vu_arithmetic.glsl"
#include "mesh_outputs.glsl"
#include "mesh_words.glsl"
#include "mesh_emit.glsl"
#include "mesh_chars.glsl"

void main() { EmitWords(CharsVertex(gl_VertexIndex), misc.xy); }
