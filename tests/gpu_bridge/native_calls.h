#pragma once

// Native calls as a host-native VU1 program hands them to the GS model: small meshes whose CPU
// evaluation lands on known pixels.

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/test_bytes.h"

namespace ps2host::testing {

// The flag bits of a call's first word.
inline constexpr uint32_t kCallCarriesMesh = 1u << 0;
inline constexpr uint32_t kCallForget = 1u << 1;
inline constexpr uint32_t kCallNoPackets = 1u << 2;
inline constexpr uint32_t kCallCharacters = 1u << 8;
inline constexpr uint32_t kCallRw = 1u << 9;
inline constexpr uint32_t kCallGeneric = 1u << 10;
inline constexpr uint32_t kCallVertexList = 1u << 11;

struct RoomVertex {
  float x, y;
  float r, g, b, a;
};

// A room-class call: projection and clip matrices that leave positions as they are (w = 1, all
// inside), colour straight from the vertices, no light and no fog. Mesh vertices 0 and 1 are
// drawn as the call's two templates, which take the same positions and colours here.
inline std::vector<uint32_t> RoomCall(uint64_t key, uint32_t flags,
                                      const std::vector<RoomVertex>& vertices,
                                      const std::vector<uint32_t>& indices) {
  const uint32_t v = static_cast<uint32_t>(vertices.size());
  const uint32_t rows = 4 * v;
  std::vector<uint32_t> w(203 + 4 * rows + indices.size(), 0);
  w[0] = flags;
  w[1] = static_cast<uint32_t>(key);
  w[2] = static_cast<uint32_t>(key >> 32);
  w[3] = w[4] = 0xFFFFFFFF;
  for (int c = 0; c < 3; ++c) w[5 + c] = Bits(1.0f);       // base colour factors
  for (int c = 0; c < 4; ++c) w[9 + c] = Bits(1.0f);       // output scales
  for (int c = 0; c < 4; ++c) w[17 + 5 * c] = Bits(1.0f);  // projection: identity
  w[33 + 15] = Bits(1000.0f);                              // clip: w' = 1000
  for (uint32_t t = 0; t < 2 && t < v; ++t) {
    uint32_t* k = w.data() + 129 + 12 * t;
    k[2] = Bits(1.0f);
    k[4] = static_cast<uint32_t>(vertices[t].r);
    k[5] = static_cast<uint32_t>(vertices[t].g);
    k[6] = static_cast<uint32_t>(vertices[t].b);
    k[7] = static_cast<uint32_t>(vertices[t].a);
    k[8] = static_cast<uint32_t>(vertices[t].x * 16.0f);
    k[9] = static_cast<uint32_t>(vertices[t].y * 16.0f);
  }
  if ((flags & kCallCarriesMesh) != 0) {
    w[201] = rows;
    w[202] = static_cast<uint32_t>(indices.size());
    for (uint32_t i = 0; i < v; ++i) {
      uint32_t* m = w.data() + 203 + 16 * i;
      m[0] = Bits(vertices[i].x);
      m[1] = Bits(vertices[i].y);
      m[8] = Bits(vertices[i].r);
      m[9] = Bits(vertices[i].g);
      m[10] = Bits(vertices[i].b);
      m[11] = Bits(vertices[i].a);
      m[14] = Bits(1.0f);
    }
    if (!indices.empty())
      std::memcpy(w.data() + 203 + 4 * rows, indices.data(), 4 * indices.size());
  } else {
    w.resize(201);
  }
  return w;
}

// A character-class call: a parameter quadwords, b indices, and with the mesh t 4-word vertices.
inline std::vector<uint32_t> CharacterCall(uint64_t key, uint32_t flags, uint32_t a,
                                           const std::vector<uint32_t>& indices, uint32_t t) {
  const uint32_t b = static_cast<uint32_t>(indices.size());
  std::vector<uint32_t> w(7 + 4 * a + b + ((flags & kCallCarriesMesh) != 0 ? 1 + 4 * t : 0), 0);
  w[0] = flags | kCallCharacters;
  w[1] = static_cast<uint32_t>(key);
  w[2] = static_cast<uint32_t>(key >> 32);
  w[3] = w[4] = 0xFFFFFFFF;
  w[5] = a;
  w[6] = b;
  if (b != 0) std::memcpy(w.data() + 7 + 4 * a, indices.data(), 4 * b);
  if ((flags & kCallCarriesMesh) != 0) {
    w[7 + 4 * a + b] = t;
    for (uint32_t i = 0; i < 4 * t; ++i) w[8 + 4 * a + b + i] = 0x1000 + i;
  }
  return w;
}

// An rw call: positions kept (w = 1), per-vertex colours (strips) or one colour (lit lists), and
// for strips the back-face and clip tests on: p[56] keeps only triangles whose screen cross
// product is negative, and the clip scales put x and y of 0 to 128 inside.
inline std::vector<uint32_t> RwCall(uint32_t flags, uint32_t meshFlags,
                                    std::vector<uint32_t> indices) {
  constexpr uint32_t a = 20;
  const float at[9][2] = {{6, 8},   {40, 4},  {10, 40}, {50, 44}, {60, 30},
                          {60, 62}, {200, 5}, {58, 20}, {30, 30}};
  std::vector<uint32_t> mesh(12 * 9, 0);
  for (uint32_t r = 0; r < 9; ++r) {
    uint32_t* v = mesh.data() + 12 * r;
    v[0] = Bits(at[r][0]);
    v[1] = Bits(at[r][1]);
    v[8] = 30 * r;
    v[9] = 255 - 20 * r;
    v[10] = 100;
    v[11] = 0x80;
  }
  mesh[12 * 5 + 3] = 0x8000;  // the strip's triangle 3 (records 3 to 5) is skipped
  std::vector<uint32_t> w = CharacterCall(0x8000000000000030ull, flags | kCallRw, a, indices,
                                          (flags & kCallCarriesMesh) != 0 ? 27 : 0);
  uint32_t* p = w.data() + 7;
  const auto set = [&](int k, float v) { p[k] = Bits(v); };
  p[2] = meshFlags;
  set(4, 1);   // x' = x
  set(9, 1);   // y' = y
  set(19, 1);  // w = 1
  set(33, 1.0f / 128);
  set(37, 1.0f / 128);
  p[56] = 0xFFF0;
  p[28] = 150;  // the lit lists' colour, as integers
  p[29] = 60;
  p[30] = 30;
  p[31] = 0x80;
  if ((flags & kCallCarriesMesh) != 0) {
    std::memcpy(w.data() + w.size() - mesh.size(), mesh.data(), 4 * mesh.size());
  }
  return w;
}

// The vertex-list form: count primitives of per vertices, each vertex (x, y) with red = index.
inline std::vector<uint32_t> VertexListCall(uint32_t per, uint32_t count,
                                            const std::vector<std::pair<float, float>>& at) {
  std::vector<uint32_t> w(7 + 8 * at.size(), 0);
  w[0] = kCallVertexList | kCallNoPackets;
  w[3] = w[4] = 0xFFFFFFFF;
  w[5] = per;
  w[6] = count;
  for (size_t i = 0; i < at.size(); ++i) {
    uint32_t* v = w.data() + 7 + 8 * i;
    v[0] = Bits(at[i].first);
    v[1] = Bits(at[i].second);
    v[3] = static_cast<uint32_t>(i) | 0x80000000u;
    v[6] = Bits(1.0f);
  }
  return w;
}

}  // namespace ps2host::testing
