// The characters' rigid vertices by their generated function (needs mesh_chars.glsl): the CPU's
// skinned-vertex kernel transcribed statement by statement into the vector units' arithmetic,
// every operand read from the header by word as the kernel reads its parameters.

// Header word i as the kernel's parameter i: the light, colour and projection rows, then the
// texture rows.
float ParameterWord(int i) { return i < 88 ? vf[i >> 2][i & 3] : tex[(i - 88) >> 2][i & 3]; }

// The kernel's vertex from the record's position, normal and texture vector, its matrix and its
// normal matrix (rows of four, translation last), normalising the normal when asked.
void VuCharsGenerated(vec4 pos, vec4 nrm, vec4 tc, vec4 M[4], vec4 N[3], bool normalise,
                      out uint w[11]) {
  const float x = pos.x, y = pos.y, z = pos.z;
  const float nx = nrm.x, ny = nrm.y, nz = nrm.z;
  const float wx = Add(Add(Mul(M[2].x, z), Add(Mul(M[1].x, y), Mul(M[0].x, x))), M[3].x);
  const float wy = Add(Add(Mul(M[2].y, z), Add(Mul(M[1].y, y), Mul(M[0].y, x))), M[3].y);
  const float wz = Add(Add(Mul(M[2].z, z), Add(Mul(M[1].z, y), Mul(M[0].z, x))), M[3].z);
  float c4[4];
  for (int l = 0; l < 4; ++l) {
    c4[l] = Add(Add(Mul(ParameterWord(12 + l), wz),
                    Add(Mul(ParameterWord(8 + l), wy), Mul(ParameterWord(4 + l), wx))),
                ParameterWord(16 + l));
  }
  const float cw = c4[3];
  float Nx = Add(Mul(nz, N[2].x), Add(Mul(ny, N[1].x), Mul(nx, N[0].x)));
  float Ny = Add(Mul(nz, N[2].y), Add(Mul(ny, N[1].y), Mul(nx, N[0].y)));
  float Nz = Add(Mul(nz, N[2].z), Add(Mul(ny, N[1].z), Mul(nx, N[0].z)));
  if (normalise) {
    const float s = Rsqrt(abs(Add(Mul(Nz, Nz), Add(Mul(Ny, Ny), Mul(Nx, Nx)))));
    Nx = Mul(Nx, s);
    Ny = Mul(Ny, s);
    Nz = Mul(Nz, s);
  }
  const float c = Recip(cw);
  w[0] = floatBitsToUint(Mul(Add(Add(Mul(ParameterWord(92), tc.y), Mul(ParameterWord(88), tc.x)),
                                 ParameterWord(96)),
                             c));
  w[1] = floatBitsToUint(Mul(Add(Add(Mul(tc.y, ParameterWord(93)), Mul(tc.x, ParameterWord(89))),
                                 ParameterWord(97)),
                             c));
  w[2] = floatBitsToUint(Mul(tc.z, c));
  const float fog = Mul(Mul(Sub(ParameterWord(40), cw), ParameterWord(41)), 255.0);
  w[10] = uint(Ftoi(Mul(AtLeast(AtMost(fog, 255.0), 0.0), 16.0)));
  w[7] = uint(Ftoi(Mul(Mul(c4[0], c), 16.0)));
  w[8] = uint(Ftoi(Mul(Mul(c4[1], c), 16.0)));
  w[9] = uint(Ftoi(Mul(Mul(c4[2], c), 16.0)));

  const float d1x = Sub(ParameterWord(45), wx), d1y = Sub(ParameterWord(49), wy),
              d1z = Sub(ParameterWord(53), wz);
  const float d2x = Sub(ParameterWord(46), wx), d2y = Sub(ParameterWord(50), wy),
              d2z = Sub(ParameterWord(54), wz);
  const float o1 = Rsqrt(abs(Add(Mul(d1z, d1z), Add(Mul(d1y, d1y), Mul(d1x, d1x)))));
  const float o2 = Rsqrt(abs(Add(Mul(d2z, d2z), Add(Mul(d2y, d2y), Mul(d2x, d2x)))));
  const float u1 = AtMost(Mul(ParameterWord(57), o1), 1.0);
  const float u2 = AtMost(Mul(o2, ParameterWord(58)), 1.0);
  const float e1 = Mul(AtLeast(Add(Mul(Mul(d1z, o1), Nz),
                                   Add(Mul(Mul(d1y, o1), Ny), Mul(Mul(d1x, o1), Nx))),
                               0.0),
                       u1);
  const float e2 = Mul(AtLeast(Add(Mul(Mul(d2z, o2), Nz),
                                   Add(Mul(Mul(d2y, o2), Ny), Mul(Mul(d2x, o2), Nx))),
                               0.0),
                       u2);
  const float e0 = AtLeast(
      Add(Mul(ParameterWord(52), Nz), Add(Mul(ParameterWord(48), Ny), Mul(ParameterWord(44), Nx))),
      0.0);
  for (int j = 0; j < 3; ++j) {
    const float value = Add(
        Add(Mul(ParameterWord(80 + j), u2),
            Add(Mul(ParameterWord(76 + j), u1),
                Add(Add(Mul(ParameterWord(68 + j), e2),
                        Add(Mul(ParameterWord(64 + j), e1), Mul(ParameterWord(60 + j), e0))),
                    ParameterWord(72 + j)))),
        ParameterWord(84 + j));
    w[3 + j] = uint(Ftoi(Mul(AtMost(value, 128.0), ParameterWord(36 + j))));
  }
  w[6] = floatBitsToUint(misc.w) & 0xFFu;
}

// A vertex of the characters: rigid ones by the generated function, blended ones and the kept
// vertices as the program gives them.
GsWords CharsGeneratedVertex(int index) {
  if (uint(index) < 2u || (floatBitsToUint(misc.z) & kBlended) != 0u) return CharsVertex(index);
  const int record = CharsRecord(index);
  const uvec4 address = floatBitsToUint(quad[5 * record + 3]) & 0xFFFFu;
  vec4 M[4];
  vec4 N[3];
  for (uint i = 0u; i < 4u; ++i) M[i] = Row(address.x + i);
  for (uint i = 0u; i < 3u; ++i) N[i] = Row(address.y + i);
  uint w[11];
  VuCharsGenerated(quad[5 * record], quad[5 * record + 1], quad[5 * record + 2], M, N, false, w);
  return FromElevenWords(w);
}
