// The software renderer against the independent reference renderer: each scene is a GSRP1 stream
// drawn by both, compared over the whole local memory and through the displayed picture, with the
// drawing pool at 1, 2 and 7 workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "gs/software_draw.h"
#include "tests/gs/gs_scene.h"

namespace ps2host::gs {
namespace {

using namespace testing;  // NOLINT: the scene helpers

using Writes = std::vector<std::pair<uint32_t, uint64_t>>;

// Texture areas (block addresses) away from the frame, Z and the pool's sprite.
constexpr uint32_t kTextureBlock = 0x1000;
constexpr uint32_t kClutBlock = 0x1800;
constexpr uint32_t kSecondClutBlock = 0x1840;

// Vertex writes: colour, then texture coordinates when given, then the position.
struct V {
  int x16, y16;
  uint32_t z;
  uint64_t rgbaq;
  uint64_t st = 0;
  uint32_t uv = 0xFFFFFFFF;
  int fog = -1;
};

void Vertices(Writes& writes, const std::vector<V>& vertices, bool stq = false) {
  for (const V& v : vertices) {
    writes.push_back({kRgbaq, v.rgbaq});
    if (stq) writes.push_back({kSt, v.st});
    if (v.uv != 0xFFFFFFFF) writes.push_back({kUv, v.uv});
    if (v.fog >= 0) {
      writes.push_back({kXyzf2, Xyzf(v.x16, v.y16, v.z, v.fog)});
    } else {
      writes.push_back({kXyz2, Xyz(v.x16, v.y16, v.z)});
    }
  }
}

uint32_t Uv(uint32_t u16, uint32_t v16) { return u16 | (v16 << 16); }

// A textured sprite over (x, y)-(x + w, y + h) reading texels (0, 0)-(tw, th), in 1/16 units.
void TexturedSprite(Writes& writes, int x, int y, int w, int h, int tw16, int th16,
                    uint64_t colour = Rgba(0x80, 0x80, 0x80, 0x80)) {
  Vertices(writes, {{x * 16, y * 16, 1, colour, 0, Uv(0, 0)},
                    {(x + w) * 16, (y + h) * 16, 1, colour, 0, Uv(tw16, th16)}});
}

constexpr uint64_t kPrimTriangle = 3, kPrimStrip = 4, kPrimFan = 5, kPrimSprite = 6;
constexpr uint64_t kIip = 8, kTme = 0x10, kFge = 0x20, kAbe = 0x40, kFst = 0x100;

void Points(SceneStream& s) {
  Writes w = {{kPrim, 0}};
  for (int i = 0; i < 12; ++i) {
    Vertices(w, {{(3 + i * 9) * 16 + (i % 3) * 8, (5 + i * 7) * 16 + (i % 4) * 4, 100u + i,
                  Rgba(i * 20, 255 - i * 20, i * 7, 0x80)}});
  }
  s.Ad(w);
}

void Lines(SceneStream& s) {
  for (uint64_t iip : {uint64_t{0}, kIip}) {
    Writes w = {{kPrim, 1 | iip}};
    const int shift = iip != 0 ? 40 : 0;
    // Shallow, steep, both directions, fractional ends.
    Vertices(w, {{2 * 16, (3 + shift) * 16, 10, Rgba(255, 0, 0, 0x80)},
                 {120 * 16 + 8, (20 + shift) * 16 + 4, 5000, Rgba(0, 0, 255, 0x20)}});
    Vertices(w, {{(10 + shift) * 16, 2 * 16, 7, Rgba(0, 255, 0, 0x80)},
                 {(14 + shift) * 16 + 12, 90 * 16, 900, Rgba(255, 255, 0, 0x40)}});
    Vertices(w, {{100 * 16, (30 + shift) * 16, 1, Rgba(10, 200, 30, 0x80)},
                 {60 * 16 + 7, (2 + shift) * 16 + 9, 3, Rgba(200, 10, 130, 0x80)}});
    s.Ad(w);
  }
  Writes strip = {{kPrim, 2 | kIip}};
  Vertices(strip, {{5 * 16, 80 * 16, 1, Rgba(255, 255, 255, 0x80)},
                   {40 * 16, 60 * 16, 2, Rgba(0, 0, 0, 0x80)},
                   {70 * 16, 94 * 16, 3, Rgba(255, 0, 255, 0x80)},
                   {126 * 16, 50 * 16, 4, Rgba(0, 255, 255, 0x80)}});
  s.Ad(strip);
}

void Triangles(SceneStream& s) {
  Writes w = {{kPrim, kPrimTriangle | kIip}};
  // Clockwise and anticlockwise, Gouraud.
  Vertices(w, {{4 * 16, 4 * 16, 100, Rgba(255, 0, 0, 0x80)},
               {60 * 16 + 5, 10 * 16, 2000, Rgba(0, 255, 0, 0x40)},
               {20 * 16, 45 * 16 + 11, 70000, Rgba(0, 0, 255, 0xFF)}});
  Vertices(w, {{70 * 16, 4 * 16, 100, Rgba(255, 0, 0, 0x80)},
               {80 * 16, 45 * 16, 2000, Rgba(0, 255, 0, 0x40)},
               {124 * 16 + 9, 12 * 16 + 3, 7, Rgba(0, 0, 255, 0xFF)}});
  // A degenerate one draws nothing.
  Vertices(w, {{4 * 16, 60 * 16, 1, Rgba(9, 9, 9, 9)},
               {40 * 16, 70 * 16, 1, Rgba(9, 9, 9, 9)},
               {76 * 16, 80 * 16, 1, Rgba(9, 9, 9, 9)}});
  s.Ad(w);
  Writes strip = {{kPrim, kPrimStrip}};
  Vertices(strip, {{2 * 16, 50 * 16, 5, Rgba(200, 100, 50, 0x80)},
                   {10 * 16, 90 * 16, 5, Rgba(20, 100, 150, 0x80)},
                   {30 * 16, 52 * 16, 5, Rgba(250, 10, 50, 0x80)},
                   {38 * 16, 93 * 16, 5, Rgba(20, 200, 50, 0x80)},
                   {60 * 16, 55 * 16, 5, Rgba(90, 90, 250, 0x80)}});
  s.Ad(strip);
  Writes fan = {{kPrim, kPrimFan | kIip}};
  Vertices(fan, {{95 * 16, 70 * 16, 5, Rgba(255, 255, 255, 0x80)},
                 {125 * 16, 70 * 16, 9, Rgba(255, 0, 0, 0x80)},
                 {110 * 16, 50 * 16, 9, Rgba(0, 255, 0, 0x80)},
                 {80 * 16, 55 * 16, 9, Rgba(0, 0, 255, 0x80)},
                 {75 * 16, 90 * 16, 9, Rgba(255, 255, 0, 0x80)}});
  s.Ad(fan);
}

// Many seeded triangles of every size and slope, some with whole-pixel, horizontal or vertical
// edges and some beyond the frame's sides, added together so that a pixel covered twice or left
// out on any row shows.
void ScatteredTriangles(SceneStream& s) {
  s.Ad({{kAlpha, AlphaReg(0, 2, 2, 1, 0x80)},
        {kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
        {kXyoffset, (uint64_t{20 * 16} << 32) | (20 * 16)}});
  Writes w = {{kPrim, kPrimTriangle | kIip | kAbe}};
  uint32_t seed = 12345;
  const auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % range);
  };
  for (int i = 0; i < 150; ++i) {
    const int span = i % 3 == 0 ? 170 * 16 : i % 3 == 1 ? 40 * 16 : 6 * 16;
    const int cx = next(170 * 16), cy = next(140 * 16);
    int x[3], y[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = std::clamp(cx + next(span) - span / 2, 0, 175 * 16);
      y[k] = std::clamp(cy + next(span) - span / 2, 0, 140 * 16);
      if (i % 5 == 0) x[k] &= ~15, y[k] &= ~15;
    }
    if (i % 7 == 1) y[1] = y[0];
    if (i % 7 == 2) x[2] = x[1];
    const uint64_t c = Rgba(next(24), next(24), next(24), 0x80);
    Vertices(w, {{x[0], y[0], 0, c},
                 {x[1], y[1], 0, Rgba(next(24), next(24), next(24), 0x80)},
                 {x[2], y[2], 0, c}});
  }
  s.Ad(w);
}

// Additive blending shows a pixel drawn twice on a shared edge.
void SharedEdges(SceneStream& s) {
  s.Ad({{kAlpha, AlphaReg(0, 2, 2, 1, 0x80)}, {kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)}});
  Writes w = {{kPrim, kPrimTriangle | kAbe}};
  const uint64_t c = Rgba(40, 40, 40, 0x80);
  Vertices(w, {{8 * 16, 8 * 16, 0, c}, {56 * 16, 8 * 16, 0, c}, {8 * 16, 56 * 16, 0, c}});
  Vertices(w, {{56 * 16, 8 * 16, 0, c}, {56 * 16, 56 * 16, 0, c}, {8 * 16, 56 * 16, 0, c}});
  s.Ad(w);
  Writes fan = {{kPrim, kPrimFan | kAbe}};
  Vertices(fan, {{95 * 16 + 5, 50 * 16 + 3, 0, c}});
  for (int i = 0; i <= 8; ++i) {
    static const int kRim[9][2] = {{125, 50}, {117, 72}, {95, 90},  {72, 75}, {66, 50},
                                   {70, 28},  {95, 10},  {118, 27}, {125, 50}};
    Vertices(fan, {{kRim[i][0] * 16, kRim[i][1] * 16, 0, c}});
  }
  s.Ad(fan);
}

void Sprites(SceneStream& s) {
  Writes w = {{kPrim, kPrimSprite}};
  Vertices(w, {{0, 0, 1, Rgba(1, 2, 3, 4)}, {16 * 16, 16 * 16, 1, Rgba(255, 0, 0, 0x80)}});
  Vertices(w, {{20 * 16 + 8, 8, 1, 0}, {36 * 16 + 8, 16 * 16 + 8, 1, Rgba(0, 255, 0, 0x80)}});
  // Reversed corners.
  Vertices(w, {{70 * 16, 40 * 16, 1, 0}, {40 * 16 + 3, 20 * 16 + 13, 1, Rgba(0, 0, 255, 0x80)}});
  Vertices(w, {{90 * 16, 10 * 16, 1, 0}, {120 * 16, 80 * 16, 1, Rgba(9, 99, 199, 0x80)}});
  s.Ad(w);
}

// Sets up a texture of the random memory at kTextureBlock.
Writes TextureSetUp(uint64_t tex0, uint64_t clamp = 0, uint64_t tex1 = 0) {
  return {{kTex1, tex1}, {kClamp, clamp}, {kTex0, tex0}};
}

void DirectTextures(SceneStream& s) {
  const uint32_t formats[] = {kPsmCt32, kPsmCt24, kPsmCt16, kPsmCt16S};
  s.Ad({{kTexa, 0x40 | (uint64_t{0xC0} << 32) | (1u << 15)}});
  int x = 0;
  for (uint32_t psm : formats) {
    Writes w = TextureSetUp(Tex0(kTextureBlock, 1, psm, 5, 5, 1, 1));
    w.push_back({kPrim, kPrimSprite | kTme | kFst});
    TexturedSprite(w, x, 0, 30, 40, 32 * 16, 32 * 16);
    // STQ: the same texture through S and T.
    w.push_back({kPrim, kPrimSprite | kTme});
    Vertices(w,
             {{x * 16, 48 * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80, 2.0f), St(0.0f, 0.0f)},
              {(x + 30) * 16, 90 * 16, 1, Rgba(0x80, 0x60, 0x80, 0x80, 2.0f), St(1.5f, 2.0f)}},
             true);
    s.Ad(w);
    x += 32;
  }
}

void IndexedTextures(SceneStream& s) {
  struct Case {
    uint32_t psm, cpsm, csm, csa, tw;
  };
  const Case cases[] = {
      {kPsmT8, kPsmCt32, 0, 0, 4},  {kPsmT8, kPsmCt16, 0, 0, 4},   {kPsmT4, kPsmCt32, 0, 3, 4},
      {kPsmT4, kPsmCt16, 0, 17, 4}, {kPsmT8, kPsmCt32, 1, 0, 4},   {kPsmT4, kPsmCt16S, 1, 0, 4},
      {kPsmT8H, kPsmCt32, 0, 0, 4}, {kPsmT4HL, kPsmCt32, 0, 5, 4}, {kPsmT4HH, kPsmCt24, 0, 9, 4},
  };
  s.Ad({{kTexa, 0x33 | (uint64_t{0xEE} << 32)}, {kTexclut, 2 | (3 << 6) | (5 << 12)}});
  int i = 0;
  for (const Case& c : cases) {
    Writes w = TextureSetUp(Tex0(kTextureBlock + i * 0x40, 2, c.psm, c.tw, c.tw, 1, 1,
                                 kClutBlock + i * 4, c.cpsm, c.csm, c.csa, 1));
    w.push_back({kPrim, kPrimSprite | kTme | kFst});
    TexturedSprite(w, (i % 5) * 25, (i / 5) * 45, 24, 40, 16 * 16, 40 * 16);
    s.Ad(w);
    ++i;
  }
}

// Every texture function over scaled sprites, nearest and bilinear: without a depth test and under
// an ALWAYS alpha and depth test with FBA, where the pixels take nothing but their colour and
// depth, then blended over those under an alpha test that keeps the frame only and a GEQUAL depth
// test.
void TextureFunctionSprites(SceneStream& s) {
  struct Pass {
    uint64_t test, prim;
  };
  const Pass passes[] = {{TestReg(0, 0, 0, 0, 0, 0, 0, 0), 0},
                         {TestReg(1, 1, 0, 0, 0, 0, 1, 1), 0},
                         {TestReg(1, 6, 0x50, 2, 0, 0, 1, 2), kAbe}};
  s.Ad({{kAlpha, AlphaReg(0, 1, 0, 1, 0x80)}});
  int i = 0;
  for (const Pass& pass : passes) {
    s.Ad({{kTest, pass.test},
          {kZbuf, ZbufReg(8, kPsmZ16, false)},
          {kFba, pass.prim == 0 ? 1u : 0u}});
    for (uint32_t tfx = 0; tfx < 4; ++tfx) {
      for (uint32_t tcc = 0; tcc < 2; ++tcc) {
        for (const uint32_t psm : {kPsmCt32, kPsmT8}) {
          // Half of them bilinear, across the texture functions and TCC.
          const bool bilinear = (((i >> 1) ^ (i >> 2)) & 1) != 0;
          Writes w = TextureSetUp(
              Tex0(kTextureBlock, 2, psm, 5, 5, tcc, tfx, kClutBlock, kPsmCt32, 0, 0, 1), 0,
              bilinear ? 1u << 5 : 0);
          w.push_back({kPrim, kPrimSprite | kTme | kFst | pass.prim});
          // The blended pass lies over the depths of the second, nearer at first, then farther.
          const int place = i < 32 ? i : i - 16;
          const int x = (place % 8) * 16, y = (place / 8) * 24;
          const uint32_t z = 0x1234u + (i < 32 ? i : 60 - i);
          Vertices(
              w, {{x * 16, y * 16, 1, 0, 0, Uv(3 * 16, 5 * 16)},
                  {(x + 15) * 16, (y + 23) * 16, z, Rgba(0xF0, 0x40, 0x90 - 2 * i, 0x30 + 2 * i), 0,
                   Uv(23 * 16 + 8, 30 * 16)}});
          s.Ad(w);
          ++i;
        }
      }
    }
  }
}

void WrapModes(SceneStream& s) {
  int i = 0;
  for (uint32_t mode = 0; mode < 4; ++mode) {
    for (uint32_t modeT : {mode, (mode + 1) & 3}) {
      Writes w = TextureSetUp(Tex0(kTextureBlock, 1, kPsmCt32, 4, 4, 0, 1),
                              ClampReg(mode, modeT, 3, 9, 2, 12));
      w.push_back({kPrim, kPrimSprite | kTme | kFst});
      // UV has no sign: the first corner's U lies far beyond the texture, the second past its end.
      Vertices(w, {{(i % 4) * 32 * 16, (i / 4) * 48 * 16, 1, 0, 0, Uv(0xFFFF & -20 * 16, 0)},
                   {((i % 4) * 32 + 30) * 16, ((i / 4) * 48 + 44) * 16, 1, Rgba(1, 1, 1, 1), 0,
                    Uv(44 * 16, 50 * 16)}});
      s.Ad(w);
      ++i;
    }
  }
}

void Filtering(SceneStream& s) {
  // Bilinear magnification of a 16 x 16 texture.
  Writes w = TextureSetUp(Tex0(kTextureBlock, 1, kPsmCt32, 4, 4, 1, 1), 0, 1u << 5);
  w.push_back({kPrim, kPrimSprite | kTme | kFst});
  TexturedSprite(w, 0, 0, 60, 50, 16 * 16, 16 * 16);
  // Point sampling with a fractional start.
  w.push_back({kTex1, 0});
  w.push_back({kPrim, kPrimSprite | kTme | kFst});
  Vertices(w, {{64 * 16, 0, 1, Rgba(0x80, 0x80, 0x80, 0x80), 0, Uv(3 * 16 + 5, 2 * 16 + 9)},
               {127 * 16, 50 * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80), 0, Uv(13 * 16, 15 * 16)}});
  s.Ad(w);
  // Mipmaps: three levels by MTBA, trilinear and nearest-level, over a perspective triangle.
  for (uint32_t mmin : {5u, 2u, 4u, 3u}) {
    const uint64_t tex1 = 0 | (2u << 2) | (1u << 5) | (uint64_t{mmin} << 6) | (1u << 9) |
                          (uint64_t{1} << 19) | (uint64_t{0xFF8 & 0xFFF} << 32);
    Writes m = TextureSetUp(Tex0(kTextureBlock, 1, kPsmCt32, 6, 6, 1, 0), 0, tex1);
    m.push_back({kPrim, kPrimTriangle | kTme});
    const int x = 32 * (mmin - 2);
    Vertices(m,
             {{x * 16, 52 * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80, 1.0f), St(0.0f, 0.0f)},
              {(x + 31) * 16, 52 * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80, 0.25f), St(0.5f, 0.0f)},
              {x * 16, 95 * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80, 0.1f), St(0.0f, 0.4f)}},
             true);
    s.Ad(m);
  }
}

void TextureFunctions(SceneStream& s) {
  int i = 0;
  for (uint32_t tfx = 0; tfx < 4; ++tfx) {
    for (uint32_t tcc = 0; tcc < 2; ++tcc) {
      Writes w = TextureSetUp(Tex0(kTextureBlock, 1, kPsmCt32, 4, 4, tcc, tfx));
      // The alpha shows through FBMSK 0: written whole.
      w.push_back({kPrim, kPrimTriangle | kTme | kFst | kIip});
      const int x = (i % 4) * 32, y = (i / 4) * 48;
      Vertices(w, {{x * 16, y * 16, 1, Rgba(0xFF, 0x40, 0x80, 0x30), 0, Uv(0, 0)},
                   {(x + 31) * 16, y * 16, 1, Rgba(0x10, 0xFF, 0x80, 0xFF), 0, Uv(16 * 16, 0)},
                   {x * 16, (y + 47) * 16, 1, Rgba(0x80, 0x80, 0xC0, 0x80), 0, Uv(0, 16 * 16)}});
      s.Ad(w);
      ++i;
    }
  }
}

void AlphaTests(SceneStream& s) {
  int i = 0;
  for (uint32_t atst = 0; atst < 8; ++atst) {
    for (uint32_t afail = 0; afail < 4; ++afail) {
      Writes w = {{kTest, TestReg(1, atst, 0x80, afail, 0, 0, 1, 2)}, {kPrim, kPrimSprite}};
      const int x = (i % 8) * 16, y = (i / 8) * 24;
      for (int k = 0; k < 3; ++k) {
        const uint32_t alpha = 0x7F + k;  // below, at and above AREF
        Vertices(w, {{x * 16, (y + k * 8) * 16, 0, 0},
                     {(x + 15) * 16, (y + k * 8 + 7) * 16, 0x40000000u,
                      Rgba(30 * atst, 60 * afail, 99, alpha)}});
      }
      s.Ad(w);
      ++i;
    }
  }
}

void DestinationAlpha(SceneStream& s) {
  for (uint32_t datm = 0; datm < 2; ++datm) {
    Writes w = {{kTest, TestReg(0, 0, 0, 0, 1, datm, 0, 0)}, {kPrim, kPrimSprite}};
    const int y = static_cast<int>(datm) * 48;
    Vertices(w,
             {{0, y * 16, 0, 0}, {128 * 16, (y + 48) * 16, 0, Rgba(200, 100, datm * 200, 0x80)}});
    s.Ad(w);
  }
}

void DepthTests(SceneStream& s) {
  struct Case {
    uint32_t zpsm;
    bool zmsk;
  };
  const Case cases[] = {{kPsmZ32, false}, {kPsmZ24, false}, {kPsmZ16, false}, {kPsmZ32, true}};
  int i = 0;
  for (const Case& c : cases) {
    for (uint32_t ztst = 0; ztst < 4; ++ztst) {
      Writes w = {{kZbuf, ZbufReg(8, c.zpsm, c.zmsk)},
                  {kTest, TestReg(0, 0, 0, 0, 0, 0, 1, ztst)},
                  {kPrim, kPrimTriangle | kIip}};
      const int x = ztst * 32, y = i / 4 * 24;
      // Z runs across the whole range, against random stored values.
      Vertices(w, {{x * 16, y * 16, 0, Rgba(255, 0, 0, 0x80)},
                   {(x + 32) * 16, y * 16, 0xFFFFFFFFu, Rgba(0, 255, 0, 0x80)},
                   {x * 16, (y + 24) * 16, 0x80000000u, Rgba(0, 0, 255, 0x80)}});
      // A second pass over the same pixels meets the first's depth.
      Vertices(w, {{x * 16, y * 16, 0x90000000u, Rgba(255, 255, 0, 0x80)},
                   {(x + 32) * 16, y * 16, 0x10000000u, Rgba(0, 255, 255, 0x80)},
                   {(x + 32) * 16, (y + 24) * 16, 0x70000000u, Rgba(255, 0, 255, 0x80)}});
      // A third, the first again in other colours, meets equal depths where the second missed.
      Vertices(w, {{x * 16, y * 16, 0, Rgba(9, 9, 9, 0x80)},
                   {(x + 32) * 16, y * 16, 0xFFFFFFFFu, Rgba(99, 9, 9, 0x80)},
                   {x * 16, (y + 24) * 16, 0x80000000u, Rgba(9, 99, 9, 0x80)}});
      s.Ad(w);
      ++i;
    }
  }
}

void Blending(SceneStream& s) {
  int i = 0;
  const uint32_t mixes[][4] = {{0, 1, 0, 1}, {0, 1, 2, 1}, {1, 0, 1, 0}, {0, 2, 0, 1},
                               {2, 0, 2, 0}, {0, 1, 1, 2}, {1, 2, 0, 0}, {0, 0, 2, 1}};
  for (const auto& m : mixes) {
    for (uint32_t clamp = 0; clamp < 2; ++clamp) {
      Writes w = {{kAlpha, AlphaReg(m[0], m[1], m[2], m[3], 0xA0)},
                  {kColclamp, clamp},
                  {kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
                  {kPrim, kPrimSprite | kAbe}};
      const int x = (i % 8) * 16, y = (i / 8) * 24;
      Vertices(
          w, {{x * 16, y * 16, 0, 0}, {(x + 16) * 16, (y + 24) * 16, 0, Rgba(250, 128, 3, 0xC0)}});
      s.Ad(w);
      ++i;
    }
  }
  // PABE with alpha below and above 0x80, then FBA.
  Writes w = {{kAlpha, AlphaReg(0, 1, 0, 1, 0)}, {kPabe, 1}, {kPrim, kPrimSprite | kAbe}};
  Vertices(w, {{0, 50 * 16, 0, 0}, {64 * 16, 70 * 16, 0, Rgba(200, 50, 100, 0x7F)}});
  Vertices(w, {{64 * 16, 50 * 16, 0, 0}, {128 * 16, 70 * 16, 0, Rgba(200, 50, 100, 0x81)}});
  w.push_back({kPabe, 0});
  w.push_back({kFba, 1});
  Vertices(w, {{0, 72 * 16, 0, 0}, {128 * 16, 96 * 16, 0, Rgba(20, 250, 100, 0x20)}});
  // FBA on a Gouraud triangle whose pixels take nothing but their colour.
  w.push_back({kPrim, kPrimTriangle | kIip});
  Vertices(w, {{4 * 16, 2 * 16, 0, Rgba(10, 200, 30, 0x10)},
               {60 * 16, 10 * 16, 0, Rgba(200, 10, 30, 0x30)},
               {20 * 16, 45 * 16, 0, Rgba(1, 2, 250, 0x70)}});
  w.push_back({kFba, 0});
  s.Ad(w);
}

void Fog(SceneStream& s) {
  Writes w = {{kFogcol, 0x2080F0}, {kPrim, kPrimTriangle | kFge | kIip}};
  Vertices(w, {{0, 0, 1, Rgba(255, 255, 255, 0x80), 0, 0xFFFFFFFF, 255},
               {128 * 16, 0, 1, Rgba(0, 128, 255, 0x80), 0, 0xFFFFFFFF, 0},
               {0, 96 * 16, 1, Rgba(90, 10, 0, 0x80), 0, 0xFFFFFFFF, 128}});
  w.push_back({kPrim, kPrimSprite | kFge});
  Vertices(w, {{70 * 16, 50 * 16, 1, 0, 0, 0xFFFFFFFF, 3},
               {128 * 16, 96 * 16, 1, Rgba(250, 250, 250, 0x80), 0, 0xFFFFFFFF, 255}});
  s.Ad(w);
}

void ScissorAndMasks(SceneStream& s) {
  // An offset puts the triangle partly at negative coordinates; the scissor cuts the rest.
  Writes w = {{kXyoffset, (uint64_t{40 * 16} << 32) | (30 * 16)},
              {kScissor, ScissorReg(10, 100, 5, 80)},
              {kPrim, kPrimTriangle | kIip}};
  Vertices(w, {{0, 0, 1, Rgba(255, 0, 0, 0x80)},
               {160 * 16, 10 * 16, 1, Rgba(0, 255, 0, 0x80)},
               {20 * 16, 140 * 16, 1, Rgba(0, 0, 255, 0x80)}});
  s.Ad(w);
  Writes m = {{kXyoffset, 0},
              {kScissor, ScissorReg(0, 127, 0, 95)},
              {kFrame, FrameReg(0, 2, kPsmCt32, 0xFF00F00F)},
              {kPrim, kPrimSprite}};
  Vertices(m, {{60 * 16, 40 * 16, 1, 0}, {128 * 16, 96 * 16, 1, Rgba(0xAB, 0xCD, 0xEF, 0x12)}});
  m.push_back({kFrame, FrameReg(0, 2, kPsmCt32, 0xFF000000)});
  Vertices(m, {{0, 60 * 16, 1, 0}, {50 * 16, 96 * 16, 1, Rgba(0x11, 0x22, 0x33, 0x44)}});
  s.Ad(m);
}

void SmallFrames(SceneStream& s) {
  // 16- and 24-bit frames in blocks of their own, shown on circuit 2 in turn by the display test.
  for (uint32_t psm : {kPsmCt16, kPsmCt16S, kPsmCt24}) {
    Writes w = {{kFrame, FrameReg(psm == kPsmCt24   ? 16
                                  : psm == kPsmCt16 ? 24
                                                    : 28,
                                  2, psm)},
                {kAlpha, AlphaReg(0, 1, 2, 1, 0x60)},
                {kPrim, kPrimTriangle | kIip | kAbe}};
    Vertices(w, {{0, 0, 1, Rgba(255, 0, 0, 0x80)},
                 {128 * 16, 0, 1, Rgba(0, 255, 0, 0x00)},
                 {0, 96 * 16, 1, Rgba(0, 0, 255, 0xFF)}});
    s.Ad(w);
  }
  s.Privileged(0x12000070, uint64_t{24} | (uint64_t{2} << 9) | (uint64_t{kPsmCt16} << 15));
}

// One block range drawn through two layouts in one batch: the second width and a 16-bit view
// touch bytes the first wrote from rows of other bands.
void Aliasing(SceneStream& s) {
  Writes w = {{kPrim, kPrimTriangle | kIip}};
  Vertices(w, {{0, 0, 1, Rgba(255, 0, 0, 0x80)},
               {128 * 16, 0, 1, Rgba(0, 255, 0, 0x80)},
               {0, 96 * 16, 1, Rgba(0, 0, 255, 0x80)}});
  w.push_back({kFrame, FrameReg(0, 1, kPsmCt32)});
  w.push_back({kPrim, kPrimSprite});
  Vertices(w, {{0, 0, 1, 0}, {64 * 16, 96 * 16, 1, Rgba(9, 200, 9, 0x80)}});
  w.push_back({kFrame, FrameReg(0, 2, kPsmCt16)});
  w.push_back({kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)});
  w.push_back({kAlpha, AlphaReg(0, 1, 2, 1, 0x80)});
  w.push_back({kPrim, kPrimTriangle | kIip | kAbe});
  Vertices(w, {{128 * 16, 0, 1, Rgba(255, 255, 0, 0x80)},
               {128 * 16, 96 * 16, 1, Rgba(0, 255, 255, 0x80)},
               {0, 96 * 16, 1, Rgba(255, 0, 255, 0x80)}});
  // The Z buffer read as a colour target.
  w.push_back({kFrame, FrameReg(8, 2, kPsmCt32)});
  w.push_back({kPrim, kPrimSprite});
  Vertices(w, {{20 * 16, 20 * 16, 1, 0}, {100 * 16, 70 * 16, 1, Rgba(1, 2, 3, 4)}});
  s.Ad(w);
}

// The same vertices through PACKED descriptors and REGLIST words.
void GifFormats(SceneStream& s) {
  GifWords gif;
  // PACKED: PRIM by PRE, then RGBAQ and XYZF2 per vertex.
  gif.Tag(GifTag(3, false, 0, 2, true, kPrimTriangle | kIip | kFge), 0x41);
  const uint32_t xs[3] = {10, 120, 30}, ys[3] = {5, 20, 90};
  for (int i = 0; i < 3; ++i) {
    gif.Quadword(uint64_t{200u - i * 60} | (uint64_t{i * 100u} << 32),
                 uint64_t{50u + i * 30} | (uint64_t{0x80} << 32));
    gif.Quadword(uint64_t{xs[i] * 16} | (uint64_t{ys[i] * 16} << 32),
                 (uint64_t{1000u * i} << 4) | (uint64_t{100u + i * 70} << 36));
  }
  // REGLIST: a sprite by three registers, an odd total with the padding half.
  gif.Tag(GifTag(1, true, 1, 5), 0x5515 | (uint64_t{0} << 16));
  gif.Quadword(kPrimSprite, Rgba(33, 66, 99, 0x80));
  gif.Quadword(Xyz(60 * 16, 60 * 16, 1), Xyz(90 * 16 + 8, 95 * 16, 1));
  gif.Quadword(Xyz(100 * 16, 70 * 16, 1), 0xDEADBEEFu);
  s.Gif(gif.words, 1);
}

// S, T and Q that make infinite and undefined texture coordinates, point-sampled and filtered.
void NonFiniteTextureCoordinates(SceneStream& s) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (uint64_t tex1 : {uint64_t{0}, uint64_t{1} << 5,
                        (2u << 2) | (5u << 6) | (1u << 9) | (uint64_t{0x010} << 32)}) {
    Writes w = TextureSetUp(Tex0(kTextureBlock, 1, kPsmCt32, 5, 5, 1, 1), 0, tex1);
    w.push_back({kPrim, kPrimTriangle | kTme});
    const int y = tex1 == 0 ? 0 : tex1 == uint64_t{1} << 5 ? 30 : 60;
    Vertices(w,
             {{0, y * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80, 1e-38f), St(1e38f, inf)},
              {127 * 16, y * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80, inf), St(nan, 1.0f)},
              {0, (y + 30) * 16, 1, Rgba(0x80, 0x80, 0x80, 0x80, -inf), St(-inf, 3e38f)}},
             true);
    s.Ad(w);
  }
}

// Textures read from rows of the frame: ones other primitives of the batch drew (the batch
// is drawn first), ones no queued primitive writes (queued beside the batch) and ones in the
// primitive's own rows (drawn at once).
void TexturesFromFrameRows(SceneStream& s) {
  Writes w = {{kPrim, kPrimTriangle | kIip}};
  // Rows 64 to 95 (blocks 128 on), and rows 0 to 63 around the sprites below.
  Vertices(w, {{0, 64 * 16, 1, Rgba(255, 0, 0, 0x80)},
               {128 * 16, 64 * 16, 1, Rgba(0, 255, 0, 0x80)},
               {64 * 16, 96 * 16, 1, Rgba(0, 0, 255, 0x80)}});
  Vertices(w, {{0, 0, 1, Rgba(250, 200, 0, 0x80)},
               {127 * 16, 8 * 16, 1, Rgba(0, 90, 250, 0x80)},
               {20 * 16, 60 * 16, 1, Rgba(60, 255, 60, 0x80)}});
  // Rows 64 to 95 into rows 4 to 27.
  for (const auto& write : TextureSetUp(Tex0(128, 2, kPsmCt32, 6, 5, 1, 1))) w.push_back(write);
  w.push_back({kPrim, kPrimSprite | kTme | kFst});
  TexturedSprite(w, 40, 4, 60, 24, 64 * 16, 32 * 16);
  w.push_back({kPrim, kPrimTriangle | kIip});
  Vertices(w, {{100 * 16, 2 * 16, 1, Rgba(9, 99, 199, 0x80)},
               {127 * 16, 30 * 16, 1, Rgba(199, 9, 99, 0x80)},
               {90 * 16, 50 * 16, 1, Rgba(99, 199, 9, 0x80)}});
  // Rows 0 to 31, just drawn, into rows 40 to 60.
  for (const auto& write : TextureSetUp(Tex0(0, 2, kPsmCt32, 6, 5, 1, 1))) w.push_back(write);
  w.push_back({kPrim, kPrimSprite | kTme | kFst});
  TexturedSprite(w, 4, 40, 50, 20, 64 * 16, 32 * 16);
  // Rows 32 to 63 into rows 36 to 63 of their own page row, shifted.
  for (const auto& write : TextureSetUp(Tex0(64, 2, kPsmCt32, 6, 5, 1, 1))) w.push_back(write);
  w.push_back({kPrim, kPrimSprite | kTme | kFst});
  TexturedSprite(w, 70, 36, 50, 27, 64 * 16, 32 * 16);
  w.push_back({kPrim, kPrimSprite});
  Vertices(w, {{60 * 16, 70 * 16, 1, 0}, {120 * 16, 90 * 16, 1, Rgba(40, 40, 40, 0x80)}});
  s.Ad(w);
}

struct Scene {
  const char* name;
  std::function<void(SceneStream&)> build;
};

const Scene kScenes[] = {
    {"Points", Points},
    {"Lines", Lines},
    {"Triangles", Triangles},
    {"SharedEdges", SharedEdges},
    {"ScatteredTriangles", ScatteredTriangles},
    {"Sprites", Sprites},
    {"DirectTextures", DirectTextures},
    {"IndexedTextures", IndexedTextures},
    {"TextureFunctionSprites", TextureFunctionSprites},
    {"WrapModes", WrapModes},
    {"Filtering", Filtering},
    {"TextureFunctions", TextureFunctions},
    {"AlphaTests", AlphaTests},
    {"DestinationAlpha", DestinationAlpha},
    {"DepthTests", DepthTests},
    {"Blending", Blending},
    {"Fog", Fog},
    {"ScissorAndMasks", ScissorAndMasks},
    {"SmallFrames", SmallFrames},
    {"Aliasing", Aliasing},
    {"TexturesFromFrameRows", TexturesFromFrameRows},
    {"GifFormats", GifFormats},
    {"NonFiniteTextureCoordinates", NonFiniteTextureCoordinates},
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

class SceneTest : public ::testing::TestWithParam<Scene> {};

TEST_P(SceneTest, ModelMatchesReferenceWithEveryPoolSize) {
  const Scene& scene = GetParam();
  SceneStream stream;
  stream.StandardSetUp();
  scene.build(stream);
  stream.FrameEnd();
  const std::vector<uint8_t> bytes = stream.Bytes();
  const ReferenceResult reference = RunReference(bytes, scene.name);
  ASSERT_TRUE(reference.ran) << reference.output;
  for (uint32_t workers : {1u, 2u, 7u}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    JobPool::SetWorkerCount(workers);
    Gs gs;
    ASSERT_TRUE(ApplyStream(gs, bytes));
    gs.FinishJobs();
    EXPECT_EQ(JobPool::Get().WorkerCount(), workers);
    EXPECT_EQ(DescribeDifference(reference.memory, gs.localMemory.get(), Gs::kLocalMemoryBytes),
              "");
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gs.ReadDisplay(pixels, width, height));
    EXPECT_EQ(width, reference.width);
    EXPECT_EQ(height, reference.height);
    EXPECT_TRUE(pixels == reference.display);
    EXPECT_GT(gs.pixelsWritten.load(), 0u);
  }
  JobPool::SetWorkerCount(0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneTest, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace ps2host::gs
