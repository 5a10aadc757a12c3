// The engine's vertices by their generated functions (needs mesh_rw.glsl): the CPU's kernels of
// the instanced strips, the world and the cars transcribed statement by statement into the vector
// units' arithmetic, each giving the eleven GS words of its vertex.

// Translation added first, and last.
float GeneratedLt(int i, float x, float y, float z) {
  return Add(Add(Add(Mul(P(i), x), P(i + 48)), Mul(P(i + 16), y)), Mul(P(i + 32), z));
}

uint GeneratedFixed(float v, float m, float add) { return uint(Ftoi(Mul(Add(Mul(v, m), add), 16.0))); }

void VuRwInstancedGenerated(int a, out uint w[11]) {
  const int base = 12 * a;
  const float x = V(base), y = V(base + 1), z = V(base + 2);
  const int flags = Pi(8);
  const float xp = GeneratedLt(16, x, y, z), yp = GeneratedLt(20, x, y, z);
  const float wc = GeneratedLt(28, x, y, z);
  const float m = Over(wc);
  w[7] = GeneratedFixed(xp, m, P(80));
  w[8] = GeneratedFixed(yp, m, P(84));
  w[9] = GeneratedFixed(P(72), m, P(88));
  w[0] = floatBitsToUint(Mul(Mul(ItofTZ(Vi(base + 4)), kFixed12), m));
  w[1] = floatBitsToUint(Mul(Mul(ItofTZ(Vi(base + 5)), kFixed12), m));
  w[2] = floatBitsToUint(m);
  w[3] = Vu(base + 8);
  w[4] = Vu(base + 9);
  w[5] = Vu(base + 10);
  w[6] = Vu(base + 11);
  uint fog = 0u;
  if ((flags & (1 << 4)) != 0) {
    float f = Add(Sub(0.0, Mul(P(108), P(124))), Mul(wc, P(108)));
    if (f < 0.0) f = 0.0;
    f = Mul(AtMost(f, 255.0), 16.0);
    if (f >= 2147483648.0) {
      fog = 255u;
    } else if (!(f < -2147483648.0)) {
      fog = uint(Ftoi(f) >> 4) & 0xFFu;
    }
  }
  w[10] = fog << 4;
  if ((flags & (1 << 3)) != 0) {
    w[6] = 0u;
  } else if ((flags & (1 << 2)) != 0) {
    const int g = a >> 2, l = a & 3;
    const int row = 4 * g + Pi(12);
    const float nx = ItofTZ(Vi(4 * row + l));
    const float ny = ItofTZ(Vi(4 * (row + 1) + l));
    const float nz = ItofTZ(Vi(4 * (row + 2) + l));
    const float k = ItofTZ(Vi(4 * (row + 3) + l));
    const float dx = Sub(x, P(176)), dy = Sub(y, P(180)), dz = Sub(z, P(184));
    const float inv = Rsqrt(abs(Add(Mul(dz, dz), Add(Mul(dx, dx), Mul(dy, dy)))));
    const float h = Add(Add(Mul(P(208), nx), Mul(P(212), ny)), Mul(P(216), nz));
    const float rx = Add(Mul(nx, h), Sub(0.0, P(160)));
    const float ry = Add(Mul(ny, h), Sub(0.0, P(164)));
    const float rz = Add(Mul(nz, h), Sub(0.0, P(168)));
    const float f = Mul(Add(Add(Mul(dx, rx), Mul(dy, ry)), Mul(dz, rz)), inv);
    const float gm = VuMax(f, P(220));
    const float kk = Add(Mul(ItofTZ(floatBitsToInt(gm)), P(172)), Add(0.0, P(228)));
    const float lv = Mul(intBitsToFloat(Ftoi(kk)), k);
    w[6] = uint(Ftoi(VuMax(lv, P(192))));
  }
}

void VuRwWorldGenerated(int a, out uint w[11]) {
  const int base = 12 * a;
  const float x = V(base), y = V(base + 1), z = V(base + 2);
  const int flags = Pi(8);
  const float xp = GeneratedLt(16, x, y, z), yp = GeneratedLt(20, x, y, z);
  const float m = Over(GeneratedLt(28, x, y, z));
  if ((flags & 1) != 0) {
    w[7] = GeneratedFixed(Mul(xp, 1024.0), m, P(96));
    w[8] = GeneratedFixed(Mul(yp, 1024.0), m, P(100));
    w[9] = GeneratedFixed(P(88), m, P(104));
  } else {
    w[7] = GeneratedFixed(xp, m, P(96));
    w[8] = GeneratedFixed(yp, m, P(100));
    w[9] = GeneratedFixed(Add(P(72), Mul(z, P(56))), m, P(104));
  }
  w[0] = floatBitsToUint(Mul(V(base + 4), m));
  w[1] = floatBitsToUint(Mul(V(base + 5), m));
  w[2] = floatBitsToUint(m);
  w[10] = 0u;
  if ((flags & 2) == 0) {
    w[3] = uint(Pi(112));
    w[4] = uint(Pi(116));
    w[5] = uint(Pi(120));
    w[6] = uint(Pi(124));
  } else {
    const int g = a >> 2, l = a & 3;
    const float na = V(48 * g + 8 + l), nb = V(48 * g + 20 + l), nc = V(48 * g + 32 + l);
    const float d = Add(Add(Mul(nb, P(116)), Mul(na, P(112))), Mul(nc, P(120)));
    const float c = Add(Mul(P(132), d), P(128));
    const float alpha = Add(Mul(0.0, d), P(124));
    w[3] = w[4] = w[5] = uint(Ftoi(c));
    w[6] = uint(Ftoi(alpha));
  }
}

float GeneratedBone(int b, int k, int c) {
  const uint row = (uint(b) - uint(Pi(12)) + 974u + uint(k)) & 1023u;
  return P(368 + 16 * int(row) + 4 * c);
}

void VuRwCarsGenerated(int a, out uint w[11]) {
  const int base = 12 * a;
  const int g = a >> 2, l = a & 3;
  float x = V(base), y = V(base + 1), z = V(base + 2);
  const float shift = P(172);
  float nx = Sub(V(base + 8), shift), ny = Sub(V(base + 9), shift), nz = Sub(V(base + 10), shift);
  const int flags = Pi(8);
  if ((flags & (1 << 2)) != 0) {
    const int i0 = Vi(48 * g + 16 + l), i1 = Vi(48 * g + 40 + l);
    const float t0 = Mul(ItofTZ(i0), kOneIn65535);
    const float t1 = Mul(ItofTZ(i1), kOneIn65535);
    const float r = Sub(Sub(1.0, t0), t1);
    float mm[9];
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 3; ++c) {
        const float extra = c == k ? r : Mul(0.0, r);
        mm[3 * k + c] =
            Add(Add(Mul(GeneratedBone(i0, k, c), t0), extra), Mul(GeneratedBone(i1, k, c), t1));
      }
    }
    float position[3], normal[3];
    for (int c = 0; c < 3; ++c) {
      const float tr = Add(Mul(GeneratedBone(i0, 3, c), t0), Mul(GeneratedBone(i1, 3, c), t1));
      position[c] =
          Add(Add(Mul(z, mm[6 + c]), Add(Mul(y, mm[3 + c]), Mul(x, mm[c]))), tr);
      normal[c] = Add(Mul(nz, mm[6 + c]), Add(Mul(ny, mm[3 + c]), Mul(nx, mm[c])));
    }
    x = position[0], y = position[1], z = position[2];
    nx = normal[0], ny = normal[1], nz = normal[2];
  }
  float xp, yp, wc, zp;
  if ((flags & 2) != 0) {
    xp = Mul(Add(Add(Add(Mul(P(304), x), P(352)), Mul(P(320), y)), Mul(P(336), z)), P(272));
    wc = Add(Add(Add(Mul(P(316), x), P(364)), Mul(P(332), y)), Mul(P(348), z));
    yp = Mul(Add(0.0, P(288)), Add(Add(Add(Mul(P(308), x), P(356)), Mul(P(324), y)), Mul(P(340), z)));
    zp = P(72);
  } else {
    xp = GeneratedLt(16, x, y, z);
    yp = GeneratedLt(20, x, y, z);
    wc = GeneratedLt(28, x, y, z);
    zp = Add(Mul(P(56), z), P(72));
  }
  const float t = Over(wc);
  w[7] = GeneratedFixed(xp, t, P(80));
  w[8] = GeneratedFixed(yp, t, P(84));
  w[9] = GeneratedFixed(zp, t, P(88));
  w[10] = 0u;
  if ((flags & 1) != 0) {
    const float px = Sub(x, P(188)), py = Sub(y, P(204)), pz = Sub(z, P(220));
    const float s = a <= 3 ? Add(Add(Mul(px, px), Mul(py, py)), Mul(pz, pz))
                           : Add(Add(Mul(px, px), Mul(pz, pz)), Mul(py, py));
    const float d = Mul(Add(Add(Mul(nx, px), Mul(ny, py)), Mul(nz, pz)), 2.0);
    const float qx = Sub(px, Mul(nx, d)), qy = Sub(py, Mul(ny, d)), qz = Sub(pz, Mul(nz, d));
    const float u = Add(Add(Mul(P(176), qx), Mul(P(192), qy)), Mul(P(208), qz));
    const float vv = Add(Add(Mul(P(180), qx), Mul(P(196), qy)), Mul(P(212), qz));
    const float ee =
        Add(Add(Add(Mul(qx, P(184)), SqrtTZ(s)), Mul(qy, P(200))), Mul(qz, P(216)));
    const float j = Mul(Rsqrt(abs(Add(Add(Mul(vv, vv), Mul(u, u)), Mul(ee, ee)))), 0.5);
    w[0] = floatBitsToUint(Mul(Add(Mul(u, j), 0.5), t));
    w[1] = floatBitsToUint(Mul(Add(Mul(vv, j), 0.5), t));
    w[2] = floatBitsToUint(t);
    w[3] = uint(Pi(256));
    w[4] = uint(Pi(260));
    w[5] = uint(Pi(264));
    w[6] = uint(Pi(268));
    return;
  }
  const int pair = 48 * g + 24 * (a & 1) + 4 + (a & 2);
  w[0] = floatBitsToUint(Mul(Mul(ItofTZ(Vi(pair)), kFixed12), t));
  w[1] = floatBitsToUint(Mul(Mul(ItofTZ(Vi(pair + 1)), kFixed12), t));
  w[2] = floatBitsToUint(t);
  const float q0 = Add(Add(Add(Mul(P(96), nx), Add(P(144), 0.0)), Mul(P(128), nz)), Mul(P(112), ny));
  const float q1 = Add(Add(Add(Mul(P(100), nx), Add(P(148), 0.0)), Mul(P(132), nz)), Mul(P(116), ny));
  const float q2 = Add(Add(Add(Mul(P(104), nx), Add(P(152), 0.0)), Mul(P(136), nz)), Mul(P(120), ny));
  const float q3 = Add(Add(Add(Mul(P(108), nx), Add(P(156), 0.0)), Mul(P(140), nz)), Mul(P(124), ny));
  const float f = Add(Mul(q2, nz), Add(Mul(q1, ny), Add(Mul(q0, nx), q3)));
  w[3] = uint(Ftoi(Add(Mul(Sub(P(240), P(224)), f), Add(P(224), 0.0))));
  w[4] = uint(Ftoi(Add(Mul(Sub(P(244), P(228)), f), Add(P(228), 0.0))));
  w[5] = uint(Ftoi(Add(Mul(f, Sub(P(248), P(232))), Add(P(232), 0.0))));
  const float k = Add(Add(Mul(P(160), nx), Mul(P(164), ny)), Mul(P(168), nz));
  const float top = P(252);
  const float bottom = VuOrder(top) > 0 ? top : 0.0;
  w[6] = uint(Ftoi(Sub(bottom, Mul(Sub(Mul(2.0, abs(k)), Mul(k, k)), Sub(top, P(236))))));
}

// Which generated function the flag word asks for, strip indices counted as the program counts
// them.
GsWords RwGeneratedVertex(int index) {
  const int flags = Pi(8);
  uint w[11];
  if ((uint(flags) & kInstanced) != 0u) {
    const uint j = uint(index);
    VuRwInstancedGenerated(int(j - 2u * (j / 3u)), w);
  } else if ((uint(flags) & kWorld) != 0u) {
    VuRwWorldGenerated(index, w);
  } else {
    VuRwCarsGenerated(index, w);
  }
  return FromElevenWords(w);
}
