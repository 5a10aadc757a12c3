// The characters' vertex program in the vector units' arithmetic (needs vu_arithmetic.glsl and
// mesh_words.glsl): rigid, or blended from up to four matrices whose rows the header holds by
// address.
layout(std430, set = 3, binding = 0) readonly buffer Mesh { vec4 quad[]; };
layout(std430, set = 3, binding = 1) readonly buffer Header {
  vec4 vf[22];
  vec4 tex[3];
  vec4 misc;
  vec4 kept[6];
  vec4 ext[12];
  vec4 row[];
};

const uint kBlended = 0x10000u;

// Matrix rows by address; an address outside the rows (below the first, too) reads the last.
vec4 Row(uint address) {
  const uint first = floatBitsToUint(misc.z) & 0xFFFFu;
  return row[min(address - first, uint(row.length()) - 1u)];
}

// The light terms and colour of one vertex at world place p with normal n.
uvec3 CharsColour(vec3 p, vec3 n) {
  float atten[3];
  float diffuse[3];
  atten[0] = 1.0;
  diffuse[0] = AtLeast(Add(Add(Mul(vf[11].x, n.x), Mul(vf[12].x, n.y)), Mul(vf[13].x, n.z)), 0.0);
  for (int j = 1; j < 3; ++j) {
    const vec3 d = vec3(Sub(vf[11][j], p.x), Sub(vf[12][j], p.y), Sub(vf[13][j], p.z));
    const float r = Rsqrt(Add(Add(Mul(d.x, d.x), Mul(d.y, d.y)), Mul(d.z, d.z)));
    atten[j] = AtMost(Mul(vf[14][j], r), 1.0);
    const float lambert =
        Add(Add(Mul(Mul(d.x, r), n.x), Mul(Mul(d.y, r), n.y)), Mul(Mul(d.z, r), n.z));
    diffuse[j] = Mul(AtLeast(lambert, 0.0), atten[j]);
  }
  uvec3 bytes;
  for (int ch = 0; ch < 3; ++ch) {
    float acc = Mul(vf[15][ch], diffuse[0]);
    acc = Add(acc, Mul(vf[16][ch], diffuse[1]));
    acc = Add(acc, Mul(vf[17][ch], diffuse[2]));
    acc = Add(acc, vf[18][ch]);
    acc = Add(acc, Mul(vf[19][ch], atten[1]));
    acc = Add(acc, Mul(vf[20][ch], atten[2]));
    acc = Add(acc, vf[21][ch]);
    bytes[ch] = uint(Ftoi(Mul(AtMost(acc, 128.0), vf[9][ch])));
  }
  return bytes;
}

// The vertex's world place: p = rows applied to pos, translation last. Also its normal.
void CharsPlace(int record, out vec3 p, out vec3 n) {
  const vec4 pos = quad[5 * record];
  const vec4 nrm = quad[5 * record + 1];
  const uvec4 address = floatBitsToUint(quad[5 * record + 3]) & 0xFFFFu;
  vec4 m[4];
  vec4 normalRows[3];
  if ((floatBitsToUint(misc.z) & kBlended) != 0u) {
    const vec4 w = quad[5 * record + 4];
    for (uint i = 0u; i < 4u; ++i) {
      const vec4 r0 = Row(address.x + i), r1 = Row(address.y + i);
      const vec4 r2 = Row(address.z + i), r3 = Row(address.w + i);
      for (int l = 0; l < 4; ++l) {
        m[i][l] = Add(Add(Add(Mul(r0[l], w.x), Mul(r1[l], w.y)), Mul(r2[l], w.z)), Mul(r3[l], w.w));
      }
    }
    normalRows = vec4[3](m[0], m[1], m[2]);
  } else {
    for (uint i = 0u; i < 4u; ++i) m[i] = Row(address.x + i);
    for (uint i = 0u; i < 3u; ++i) normalRows[i] = Row(address.y + i);
  }
  for (int l = 0; l < 3; ++l) {
    p[l] = Add(Add(Add(Mul(m[0][l], pos.x), Mul(m[1][l], pos.y)), Mul(m[2][l], pos.z)), m[3][l]);
    n[l] = Add(Add(Mul(normalRows[0][l], nrm.x), Mul(normalRows[1][l], nrm.y)),
               Mul(normalRows[2][l], nrm.z));
  }
  if ((floatBitsToUint(misc.z) & kBlended) != 0u) {
    const float s = Rsqrt(Add(Add(Mul(n.x, n.x), Mul(n.y, n.y)), Mul(n.z, n.z)));
    n = vec3(Mul(n.x, s), Mul(n.y, s), Mul(n.z, s));
  }
}

// The projection by vf rows 1 to 4 of a world place.
vec4 CharsProject(vec3 p) {
  vec4 cp;
  for (int l = 0; l < 4; ++l) {
    cp[l] = Add(Add(Add(Mul(vf[1][l], p.x), Mul(vf[2][l], p.y)), Mul(vf[3][l], p.z)), vf[4][l]);
  }
  return cp;
}

// Indices come from guest words: an index past the records reads the last one, so no draw reads
// outside its mesh.
int CharsRecord(int index) { return int(min(uint(index), uint(quad.length() / 5 - 1))); }

GsWords CharsVertex(int index) {
  if (uint(index) < 2u) {
    return KeptWords(floatBitsToUint(kept[3 * index]), floatBitsToUint(kept[3 * index + 1]),
                     floatBitsToUint(kept[3 * index + 2]));
  }
  const int record = CharsRecord(index);
  const vec4 tx = quad[5 * record + 2];
  vec3 p, n;
  CharsPlace(record, p, n);
  const vec4 cp = CharsProject(p);
  const float q = Recip(cp.w);
  const float s0 = Add(Add(Mul(tex[0].x, tx.x), Mul(tex[1].x, tx.y)), tex[2].x);
  const float t0 = Add(Add(Mul(tex[0].y, tx.x), Mul(tex[1].y, tx.y)), tex[2].y);
  GsWords v;
  v.stq = vec3(Mul(s0, q), Mul(t0, q), Mul(tx.z, q));
  v.rgba = uvec4(CharsColour(p, n), floatBitsToUint(misc.w) & 0xFFu);
  const float fog = AtLeast(AtMost(Mul(Mul(Sub(vf[10].x, cp.w), vf[10].y), 255.0), 255.0), 0.0);
  v.xyzf = uvec4(Ftoi(Mul(cp.x, q) * 16.0), Ftoi(Mul(cp.y, q) * 16.0), Ftoi(Mul(cp.z, q) * 16.0),
                 Ftoi(fog * 16.0));
  return v;
}
