// The engine's vertex programs in the vector units' arithmetic (needs vu_arithmetic.glsl and
// mesh_words.glsl): instanced strips (12-bit fixed-point texture coordinates, fog and specular),
// world (float texture coordinates, constant colour or one directional light) and cars (two-bone
// skinning, sphere map). The header is the program's data memory as it sees it; the mesh holds
// 16-byte rows.
layout(std430, set = 3, binding = 0) readonly buffer Mesh { uvec4 quad[]; };
layout(std430, set = 3, binding = 1) readonly buffer Header { vec4 q[]; };

// Reads outside the header or the mesh give 0, so that no draw reads past its buffers.
float P(int byte) {
  const int r = byte >> 4;
  return r >= 0 && r < q.length() ? q[r][(byte >> 2) & 3] : 0.0;
}
int Pi(int byte) { return floatBitsToInt(P(byte)); }
uint Vu(int word) {
  const int r = word >> 2;
  return r >= 0 && r < quad.length() ? quad[r][word & 3] : 0u;
}
float V(int word) { return uintBitsToFloat(Vu(word)); }
int Vi(int word) { return int(Vu(word)); }

// Translation added first.
float Lt(int i, vec3 v) {
  return Add(Add(Add(Mul(P(i), v.x), P(i + 48)), Mul(P(i + 16), v.y)), Mul(P(i + 32), v.z));
}

// 1 / w as the programs divide: a zero gives an infinity.
float Over(float w) {
  if (w == 0.0) return uintBitsToFloat((floatBitsToUint(w) & 0x80000000u) | 0x7F800000u);
  return Recip(w);
}

int Fixed16(float v, float m, float add) { return Ftoi(Mul(Add(Mul(v, m), add), 16.0)); }

const uint kInstanced = 0x200u, kWorld = 0x100u;
const float kFixed12 = 1.0 / 4096.0;
const float kOneIn65535 = 1.5259021896696422e-05;  // 1 + 2^-16 times 2^-16, nearest 1/65535

GsWords InstancedVertex(int a, int flags) {
  const int base = 12 * a;
  const vec3 v = vec3(V(base), V(base + 1), V(base + 2));
  const float w = Lt(28, v);
  const float m = Over(w);
  GsWords o;
  o.xyzf = uvec4(Fixed16(Lt(16, v), m, P(80)), Fixed16(Lt(20, v), m, P(84)),
                 Fixed16(P(72), m, P(88)), 0u);
  o.stq = vec3(Mul(Mul(ItofTZ(Vi(base + 4)), kFixed12), m),
               Mul(Mul(ItofTZ(Vi(base + 5)), kFixed12), m), m);
  o.rgba = uvec4(Vu(base + 8), Vu(base + 9), Vu(base + 10), Vu(base + 11));
  if ((flags & 0x10) != 0) {
    float f = Add(Sub(0.0, Mul(P(108), P(124))), Mul(w, P(108)));
    if (f < 0.0) f = 0.0;
    f = Mul(AtMost(f, 255.0), 16.0);
    uint fog = 0u;
    if (f >= 2147483648.0) {
      fog = 255u;
    } else if (f >= -2147483648.0) {
      fog = uint(Ftoi(f) >> 4) & 0xFFu;
    }
    o.xyzf.w = fog << 4;  // a byte; the words carry four fraction bits
  }
  if ((flags & 0x8) != 0) {
    o.rgba.w = 0u;
  } else if ((flags & 0x4) != 0) {
    const int g = a >> 2, l = a & 3;
    const int r = 4 * g + Pi(12);
    const vec3 n = vec3(ItofTZ(Vi(4 * r + l)), ItofTZ(Vi(4 * (r + 1) + l)),
                        ItofTZ(Vi(4 * (r + 2) + l)));
    const float k = ItofTZ(Vi(4 * (r + 3) + l));
    const vec3 d = vec3(Sub(v.x, P(176)), Sub(v.y, P(180)), Sub(v.z, P(184)));
    const float inv = Rsqrt(abs(Add(Mul(d.z, d.z), Add(Mul(d.x, d.x), Mul(d.y, d.y)))));
    const float h = Add(Add(Mul(P(208), n.x), Mul(P(212), n.y)), Mul(P(216), n.z));
    const vec3 rv = vec3(Add(Mul(n.x, h), Sub(0.0, P(160))), Add(Mul(n.y, h), Sub(0.0, P(164))),
                         Add(Mul(n.z, h), Sub(0.0, P(168))));
    const float f = Mul(Add(Add(Mul(d.x, rv.x), Mul(d.y, rv.y)), Mul(d.z, rv.z)), inv);
    const float gm = VuMax(f, P(220));
    const float kk = Add(Mul(ItofTZ(floatBitsToInt(gm)), P(172)), Add(0.0, P(228)));
    const float lv = Mul(intBitsToFloat(Ftoi(kk)), k);
    o.rgba.w = uint(Ftoi(VuMax(lv, P(192))));
  }
  return o;
}

GsWords WorldVertex(int a, int flags) {
  const int base = 12 * a;
  const vec3 v = vec3(V(base), V(base + 1), V(base + 2));
  const float m = Over(Lt(28, v));
  GsWords o;
  if ((flags & 1) != 0) {
    o.xyzf = uvec4(Fixed16(Mul(Lt(16, v), 1024.0), m, P(96)),
                   Fixed16(Mul(Lt(20, v), 1024.0), m, P(100)), Fixed16(P(88), m, P(104)), 0u);
  } else {
    o.xyzf = uvec4(Fixed16(Lt(16, v), m, P(96)), Fixed16(Lt(20, v), m, P(100)),
                   Fixed16(Add(P(72), Mul(v.z, P(56))), m, P(104)), 0u);
  }
  o.stq = vec3(Mul(V(base + 4), m), Mul(V(base + 5), m), m);
  if ((flags & 2) == 0) {
    o.rgba = uvec4(Pi(112), Pi(116), Pi(120), Pi(124));
  } else {
    const int g = a >> 2, l = a & 3;
    const float na = V(48 * g + 8 + l), nb = V(48 * g + 20 + l), nc = V(48 * g + 32 + l);
    const float d = Add(Add(Mul(nb, P(116)), Mul(na, P(112))), Mul(nc, P(120)));
    const uint c = uint(Ftoi(Add(Mul(P(132), d), P(128))));
    o.rgba = uvec4(c, c, c, uint(Ftoi(Add(Mul(0.0, d), P(124)))));
  }
  return o;
}

// Row k of bone b: the bone rows wrap in 1024 rows from byte 368.
float Bone(uint b, uint k, int c) {
  const uint r = (b - uint(Pi(12)) + 974u + k) & 1023u;
  return P(368 + 16 * int(r) + 4 * c);
}

GsWords CarsVertex(int a, int flags) {
  const int base = 12 * a;
  const int g = a >> 2, l = a & 3;
  vec3 v = vec3(V(base), V(base + 1), V(base + 2));
  const float shift = P(172);
  vec3 n = vec3(Sub(V(base + 8), shift), Sub(V(base + 9), shift), Sub(V(base + 10), shift));
  if ((flags & 4) != 0) {
    const int i0 = Vi(48 * g + 16 + l), i1 = Vi(48 * g + 40 + l);
    const float t0 = Mul(ItofTZ(i0), kOneIn65535), t1 = Mul(ItofTZ(i1), kOneIn65535);
    const float r = Sub(Sub(1.0, t0), t1);
    vec3 m[3];
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) {
        const float extra = c == k ? r : Mul(0.0, r);
        m[k][c] = Add(Add(Mul(Bone(uint(i0), uint(k), c), t0), extra),
                      Mul(Bone(uint(i1), uint(k), c), t1));
      }
    }
    vec3 place, normal;
    for (int c = 0; c < 3; ++c) {
      const float tr = Add(Mul(Bone(uint(i0), 3u, c), t0), Mul(Bone(uint(i1), 3u, c), t1));
      place[c] = Add(Add(Mul(v.z, m[2][c]), Add(Mul(v.y, m[1][c]), Mul(v.x, m[0][c]))), tr);
      normal[c] = Add(Mul(n.z, m[2][c]), Add(Mul(n.y, m[1][c]), Mul(n.x, m[0][c])));
    }
    v = place;
    n = normal;
  }
  float xp, yp, w, zp;
  if ((flags & 2) != 0) {
    xp = Mul(Add(Add(Add(Mul(P(304), v.x), P(352)), Mul(P(320), v.y)), Mul(P(336), v.z)), P(272));
    w = Add(Add(Add(Mul(P(316), v.x), P(364)), Mul(P(332), v.y)), Mul(P(348), v.z));
    yp = Mul(Add(0.0, P(288)),
             Add(Add(Add(Mul(P(308), v.x), P(356)), Mul(P(324), v.y)), Mul(P(340), v.z)));
    zp = P(72);
  } else {
    xp = Lt(16, v);
    yp = Lt(20, v);
    w = Lt(28, v);
    zp = Add(Mul(P(56), v.z), P(72));
  }
  const float t = Over(w);
  GsWords o;
  o.xyzf = uvec4(Fixed16(xp, t, P(80)), Fixed16(yp, t, P(84)), Fixed16(zp, t, P(88)), 0u);
  if ((flags & 1) != 0) {
    const vec3 p = vec3(Sub(v.x, P(188)), Sub(v.y, P(204)), Sub(v.z, P(220)));
    const float s = a <= 3 ? Add(Add(Mul(p.x, p.x), Mul(p.y, p.y)), Mul(p.z, p.z))
                           : Add(Add(Mul(p.x, p.x), Mul(p.z, p.z)), Mul(p.y, p.y));
    const float d = Mul(Add(Add(Mul(n.x, p.x), Mul(n.y, p.y)), Mul(n.z, p.z)), 2.0);
    const vec3 r = vec3(Sub(p.x, Mul(n.x, d)), Sub(p.y, Mul(n.y, d)), Sub(p.z, Mul(n.z, d)));
    const float u = Add(Add(Mul(P(176), r.x), Mul(P(192), r.y)), Mul(P(208), r.z));
    const float vv = Add(Add(Mul(P(180), r.x), Mul(P(196), r.y)), Mul(P(212), r.z));
    const float e =
        Add(Add(Add(Mul(r.x, P(184)), SqrtTZ(s)), Mul(r.y, P(200))), Mul(r.z, P(216)));
    const float j = Mul(Rsqrt(abs(Add(Add(Mul(vv, vv), Mul(u, u)), Mul(e, e)))), 0.5);
    o.stq = vec3(Mul(Add(Mul(u, j), 0.5), t), Mul(Add(Mul(vv, j), 0.5), t), t);
    o.rgba = uvec4(Pi(256), Pi(260), Pi(264), Pi(268));
    return o;
  }
  const int pair = 48 * g + 24 * (a & 1) + 4 + (a & 2);
  o.stq = vec3(Mul(Mul(ItofTZ(Vi(pair)), kFixed12), t), Mul(Mul(ItofTZ(Vi(pair + 1)), kFixed12), t),
               t);
  float qv[4];
  for (int i = 0; i < 4; ++i) {
    qv[i] = Add(Add(Add(Mul(P(96 + 4 * i), n.x), Add(P(144 + 4 * i), 0.0)), Mul(P(128 + 4 * i), n.z)),
                Mul(P(112 + 4 * i), n.y));
  }
  const float f = Add(Mul(qv[2], n.z), Add(Mul(qv[1], n.y), Add(Mul(qv[0], n.x), qv[3])));
  o.rgba.x = uint(Ftoi(Add(Mul(Sub(P(240), P(224)), f), Add(P(224), 0.0))));
  o.rgba.y = uint(Ftoi(Add(Mul(Sub(P(244), P(228)), f), Add(P(228), 0.0))));
  o.rgba.z = uint(Ftoi(Add(Mul(f, Sub(P(248), P(232))), Add(P(232), 0.0))));
  const float k = Add(Add(Mul(P(160), n.x), Mul(P(164), n.y)), Mul(P(168), n.z));
  const float top = P(252);
  const float floorValue = VuOrder(top) > 0 ? top : 0.0;
  o.rgba.w = uint(Ftoi(
      Sub(floorValue, Mul(Sub(Mul(2.0, abs(k)), Mul(k, k)), Sub(top, P(236))))));
  return o;
}

// Which program the flag word asks for. Strip indices count three a triangle over records that
// advance by one: index j is record j - 2 floor(j / 3).
GsWords RwVertex(int index) {
  const int flags = Pi(8);
  if ((uint(flags) & kInstanced) != 0u) {
    const uint j = uint(index);
    return InstancedVertex(int(j - 2u * (j / 3u)), flags);
  }
  if ((uint(flags) & kWorld) != 0u) return WorldVertex(index, flags);
  return CarsVertex(index, flags);
}

// The strips' own triangle tests, which the program makes before it sends a triangle: the
// triangle of strip index j (records s to s + 2, s = floor(j / 3)) is dropped when record s + 2
// says so (bit 15 of its fourth word), when it faces away (flag bit 0: the sign of its screen
// area, against the low half of the word at byte 224), or when a vertex lies outside the clip
// volume (flag bit 1). Every vertex of a triangle whose indices run 3s, 3s + 1, 3s + 2 comes to
// the same answer.
bool Judge(int index) {
  const int flags = Pi(8);
  if ((uint(flags) & kInstanced) == 0u) return false;
  const int s = int(uint(index) / 3u);
  if ((Vu(12 * (s + 2) + 3) & 0x8000u) != 0u) return true;
  if ((flags & 3) == 0) return false;
  vec2 screen[3];
  bool outside = false;
  for (int i = 0; i < 3; ++i) {
    const int base = 12 * (s + i);
    const vec3 v = vec3(V(base), V(base + 1), V(base + 2));
    const float wc = Add(Add(Add(Mul(v.x, P(28)), Mul(v.y, P(44))), Mul(v.z, P(60))), P(76));
    const float xc = Add(Add(Add(Mul(v.x, P(16)), Mul(v.y, P(32))), Mul(v.z, P(48))), P(64));
    const float yc = Add(Add(Add(Mul(v.x, P(20)), Mul(v.y, P(36))), Mul(v.z, P(52))), P(68));
    const float over = Over(wc);
    screen[i] = vec2(Add(Mul(xc, over), P(80)), Add(Mul(yc, over), P(84)));
    const vec3 c = vec3(Mul(xc, P(132)), Mul(yc, P(148)), Add(Mul(P(152), wc), P(136)));
    const float aw = abs(wc);
    for (int k = 0; k < 3; ++k) outside = outside || !(-aw <= c[k] && c[k] <= aw);
  }
  if ((flags & 2) != 0 && outside) return true;
  if ((flags & 1) != 0) {
    const vec2 a = screen[0], b = screen[1], c = screen[2];
    const float e = (s & 1) == 0
                        ? Sub(Mul(Sub(b.x, a.x), Sub(b.y, c.y)), Mul(Sub(b.y, a.y), Sub(b.x, c.x)))
                        : Sub(Mul(Sub(c.x, b.x), Sub(a.y, b.y)), Mul(Sub(c.y, b.y), Sub(a.x, b.x)));
    const uint away = (floatBitsToUint(e) >> 31) * 32u;
    const uint sum = (uint(Pi(224)) + away) & 0xFFFFu;
    if ((sum & 0x8000u) != 0u) return true;
  }
  return false;
}
