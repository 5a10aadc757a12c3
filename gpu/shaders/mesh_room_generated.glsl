// The room's vertices by their generated function (needs vu_arithmetic.glsl, mesh_words.glsl and
// the room's Mesh and Header blocks): the room's vertex program written out statement by
// statement as eleven GS words, every minimum and maximum as the program makes them.

void VuRoomGenerated(vec4 p, vec4 nrm, vec4 col, vec4 tx, out uint w[11]) {
  float cp[4];
  for (int l = 0; l < 4; ++l) {
    cp[l] = Add(Add(Add(Mul(row[3][l], p.x), Mul(row[4][l], p.y)), Mul(row[5][l], p.z)), row[6][l]);
  }
  const float q = Recip(cp[3]);
  const float s0 = Add(Add(Mul(row[15].x, tx.x), Mul(row[16].x, tx.y)), row[17].x);
  const float t0 = Add(Add(Mul(row[15].y, tx.x), Mul(row[16].y, tx.y)), row[17].y);
  w[0] = floatBitsToUint(Mul(s0, q));
  w[1] = floatBitsToUint(Mul(t0, q));
  w[2] = floatBitsToUint(Mul(tx.z, q));
  const float lx = Sub(k[4].x, p.x), ly = Sub(k[5].x, p.y), lz = Sub(k[6].x, p.z);
  const float rs = Rsqrt(Add(Add(Mul(lx, lx), Mul(ly, ly)), Mul(lz, lz)));
  const float atten = AtMost(Mul(k[1].x, rs), 1.0);
  const float lambert = AtLeast(
      Add(Add(Mul(Mul(lx, rs), nrm.x), Mul(Mul(ly, rs), nrm.y)), Mul(Mul(lz, rs), nrm.z)), 0.0);
  for (int ch = 0; ch < 3; ++ch) {
    const float c = Add(Mul(Add(Mul(k[2][ch], lambert), Mul(k[3][ch], col[ch])), atten),
                        Mul(row[0][ch], col[ch]));
    w[3 + ch] = uint(Ftoi(Mul(AtMost(c, 128.0), row[1][ch])));
  }
  w[6] = uint(Ftoi(Mul(AtMost(col.w, 128.0), row[1].w)));
  const float fog = AtLeast(AtMost(Mul(Mul(Sub(k[0].x, cp[3]), k[0].y), 255.0), 255.0), 0.0);
  w[10] = uint(Ftoi(Mul(fog, 16.0)));
  w[7] = uint(Ftoi(Mul(Mul(cp[0], q), 16.0)));
  w[8] = uint(Ftoi(Mul(Mul(cp[1], q), 16.0)));
  w[9] = uint(Ftoi(Mul(Mul(cp[2], q), 16.0)));
}

// A vertex of the room: kept vertices as stored, the others from their record (an index past
// the records reads the last one, one above 2^31 the first, as the room's program reads them).
GsWords RoomGeneratedVertex(int index) {
  if (floatBitsToUint(offset.z) != 0u && uint(index) < 2u) {
    return KeptWords(floatBitsToUint(kept[3 * index]), floatBitsToUint(kept[3 * index + 1]),
                     floatBitsToUint(kept[3 * index + 2]));
  }
  const int record = clamp(index, 0, quad.length() / 4 - 1);
  uint w[11];
  VuRoomGenerated(quad[4 * record], quad[4 * record + 1], quad[4 * record + 2],
                  quad[4 * record + 3], w);
  return FromElevenWords(w);
}
