// A vertex as the vertex programs send it to the GS: S, T, Q as floats; R, G, B, A of which the
// low byte counts; X, Y in 12.4 with the offset (low 16 bits count); Z in 28.4; F with four
// fraction bits. The programs produce these words, so that they can be checked against the CPU's
// evaluation word for word before they become a vertex.
struct GsWords {
  vec3 stq;
  uvec4 rgba;
  uvec4 xyzf;
};

// A kept vertex, stored in the GIF packed layout of ST, RGBAQ and XYZF: X, Y, Z and F sit where
// the packed form has them (Z and F already shifted up by four).
GsWords KeptWords(uvec4 st, uvec4 rgbaq, uvec4 xyzf) {
  GsWords v;
  v.stq = uintBitsToFloat(st.xyz);
  v.rgba = rgbaq;
  v.xyzf = xyzf;
  return v;
}

// A vertex-program minimum and maximum as the programs write them: NaN gives the bound.
float AtMost(float v, float bound) { return v < bound ? v : bound; }
float AtLeast(float v, float bound) { return bound < v ? v : bound; }

// The eleven words of a generated function, in order S, T, Q (float bits), R, G, B, A, X, Y, Z, F.
GsWords FromElevenWords(uint w[11]) {
  GsWords v;
  v.stq = uintBitsToFloat(uvec3(w[0], w[1], w[2]));
  v.rgba = uvec4(w[3], w[4], w[5], w[6]);
  v.xyzf = uvec4(w[7], w[8], w[9], w[10]);
  return v;
}
