// Native-mesh vertices from their GS words (needs mesh_outputs.glsl, mesh_words.glsl and
// vu_arithmetic.glsl).

// The GS vertex the words make, with the offset (1/16 pixel) taken off.
void EmitWords(GsWords v, vec2 offset) {
  coordinate = v.stq;
  shade = vec4(Unorm8(v.rgba.x), Unorm8(v.rgba.y), Unorm8(v.rgba.z), Unorm8(v.rgba.w));
  fog_out = Unorm8((v.xyzf.w >> 4) & 0xFFu);
  gl_Position = PlaceGsVertex(vec2(v.xyzf.x & 0xFFFFu, v.xyzf.y & 0xFFFFu), offset,
                              (v.xyzf.z >> 4) & 0xFFFFFFu);
  range_out = kNoClamp;
}
