#pragma once

#include <algorithm>
#include <cstdint>

#include "gs/gs_model.h"
#include "gs/pixel_row.h"
#include "gs/pixel_values.h"

// The pixel pipeline of the software renderer, inline so that the rasterisers' row loops take it
// in whole (ShadePixel in gs/software_draw.h is the same pipeline out of line).

namespace ps2host::gs {

// Frame-buffer pixels this thread wrote (TakeThreadPixelCount reads and resets it).
extern thread_local uint64_t threadPixels;

// The texture's colour for a pixel at (u, v), its level chosen from q.
uint32_t SampleForPixel(Gs& gs, const DrawJob& job, float u, float v, float q);

inline bool Is16Bit(uint32_t psm) {
  return psm == kPsmCt16 || psm == kPsmCt16S || psm == kPsmZ16 || psm == kPsmZ16S;
}

inline uint32_t Widen16(uint32_t value) {
  return ((value & 0x1F) << 3) | (((value >> 5) & 0x1F) << 11) | (((value >> 10) & 0x1F) << 19) |
         ((value & 0x8000) != 0 ? 0x80000000u : 0);
}

inline uint32_t Narrow16(uint32_t word) {
  return ((word >> 3) & 0x1F) | (((word >> 11) & 0x1F) << 5) | (((word >> 19) & 0x1F) << 10) |
         ((word >> 31) << 15);
}

inline uint32_t Channel(uint32_t colour, int index) { return (colour >> (8 * index)) & 0xFF; }

inline bool AlphaPasses(uint32_t test, uint32_t alpha, uint32_t reference) {
  switch (test) {
    case 0:
      return false;
    case 1:
      return true;
    case 2:
      return alpha < reference;
    case 3:
      return alpha <= reference;
    case 4:
      return alpha == reference;
    case 5:
      return alpha >= reference;
    case 6:
      return alpha > reference;
    default:
      return alpha != reference;
  }
}

// The draw state's fields that the pipeline after the texture sample reads, copied once for a
// row or a primitive: a loop holds them apart from the local memory its stores go to, so that no
// store makes it read them again.
struct PixelRules {
  explicit PixelRules(const DrawState& s)
      : prim(s.prim),
        tfx(s.tfx),
        atst(s.atst),
        aref(s.aref),
        afail(s.afail),
        ztst(s.ztst),
        zpsm(s.zpsm),
        fpsm(s.fpsm),
        fbmsk(s.fbmsk),
        alphaA(s.alphaA),
        alphaB(s.alphaB),
        alphaC(s.alphaC),
        alphaD(s.alphaD),
        fix(s.fix),
        fogR(s.fogR),
        fogG(s.fogG),
        fogB(s.fogB),
        tcc(s.tcc),
        ate(s.ate),
        date(s.date),
        datm(s.datm),
        zte(s.zte),
        zmsk(s.zmsk),
        abe(s.abe),
        pabe(s.pabe),
        colclamp(s.colclamp),
        fba(s.fba) {}

  uint64_t prim;
  uint32_t tfx, atst, aref, afail, ztst, zpsm, fpsm, fbmsk;
  uint32_t alphaA, alphaB, alphaC, alphaD, fix;
  uint8_t fogR, fogG, fogB;
  bool tcc, ate, date, datm, zte, zmsk, abe, pabe, colclamp, fba;
};

// A buffer's row at (x, y), as a copy whose address only the caller's loop knows: the out-of-line
// constructor saw the original's, and a loop stepping that one would load it again after each
// store to local memory.
[[gnu::always_inline]] inline PixelRow RowAt(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x,
                                             uint32_t y) {
  PixelRow row;
  const PixelRow made(bp, bw, psm, x, y);
  row = made;
  return row;
}

// Whether pixels that pass the depth test take nothing but their colour, stored whole in a
// PSMCT32 frame: no fog, other tests, blend or mask.
inline bool StoresColourAfterDepthTest(const DrawState& d) {
  return (d.prim & 0x20) == 0 && (!d.ate || d.atst == 1) && !d.date && !d.abe && d.fbmsk == 0 &&
         d.fpsm == kPsmCt32;
}

// Whether pixels take nothing but their colour (with their depth, under a depth test that always
// passes).
inline bool StoresColourOnly(const DrawState& d) {
  return StoresColourAfterDepthTest(d) && (!d.zte || d.ztst == 1);
}

// The pipeline for one pixel inside the scissor from its texel t (read only under tme): texture
// function, fog, alpha, destination alpha and depth tests, blend, mask and the stores, with the
// frame's and depth buffer's places from rows standing at the pixel; written counts the frame
// pixels stored. Rules is the draw state or a copy of the fields the pipeline reads, which a row
// loop holds apart from the local memory its stores go to.
template <class Rules>
[[gnu::always_inline]] inline void ShadeTexel(uint8_t* memory, const Rules& d,
                                              const PixelRow& frameRow, const PixelRow& depthRow,
                                              uint32_t z, uint8_t r, uint8_t g, uint8_t b,
                                              uint8_t a, bool tme, uint32_t t, uint8_t fog,
                                              uint64_t& written) {
  uint32_t c[3] = {r, g, b};
  uint32_t alpha = a;
  if (tme) {
    const uint32_t ta = Channel(t, 3);
    for (int i = 0; i < 3; ++i) {
      const uint32_t tc = Channel(t, i);
      switch (d.tfx) {
        case 0:
          c[i] = std::min((tc * c[i]) >> 7, 255u);
          break;
        case 1:
          c[i] = tc;
          break;
        default:
          c[i] = std::min(((tc * c[i]) >> 7) + a, 255u);
          break;
      }
    }
    if (d.tcc) {
      switch (d.tfx) {
        case 0:
          alpha = std::min((ta * a) >> 7, 255u);
          break;
        case 2:
          alpha = std::min(ta + a, 255u);
          break;
        default:
          alpha = ta;
          break;
      }
    }
  }
  if ((d.prim & 0x20) != 0) {
    const uint32_t fogColour[3] = {d.fogR, d.fogG, d.fogB};
    for (int i = 0; i < 3; ++i) c[i] = (c[i] * fog + (255u - fog) * fogColour[i]) >> 8;
  }
  bool writeColour = true, writeAlpha = true, writeDepth = true;
  if (d.ate && !AlphaPasses(d.atst, alpha, d.aref)) {
    switch (d.afail) {
      case 0:
        return;
      case 1:
        writeDepth = false;
        break;
      case 2:
        writeColour = false;
        writeAlpha = false;
        break;
      default:
        writeAlpha = false;
        writeDepth = false;
        break;
    }
  }
  // Each buffer's place is found once for its test, its read and its write.
  const PixelPlace frame = frameRow.Place();
  if (d.date && d.fpsm != kPsmCt24) {
    const uint32_t stored = ReadPixelAt(memory, frame, d.fpsm);
    const bool bit = Is16Bit(d.fpsm) ? (stored & 0x8000) != 0 : (stored & 0x80000000u) != 0;
    if (bit != d.datm) return;
  }
  PixelPlace depth;
  if (d.zte) {
    depth = depthRow.Place();
    // NEVER and ALWAYS need no look at the stored depth.
    if (d.ztst == 0) return;
    if (d.ztst != 1) {
      const uint32_t stored = ReadPixelAt(memory, depth, d.zpsm);
      const bool passes = (d.ztst == 2 && z >= stored) || (d.ztst == 3 && z > stored);
      if (!passes) return;
    }
  }
  uint32_t mask = d.fbmsk;
  if (!writeColour) mask |= 0x00FFFFFF;
  if (!writeAlpha) mask |= 0xFF000000u;
  const bool blends = d.abe && (!d.pabe || (alpha & 0x80) != 0);
  // The destination is read only where the blend or the write mask uses it.
  uint32_t destination = 0;
  if (blends || (mask != 0 && mask != 0xFFFFFFFFu)) {
    destination = ReadPixelAt(memory, frame, d.fpsm);
    if (Is16Bit(d.fpsm)) destination = Widen16(destination);
    if (d.fpsm == kPsmCt24) destination = (destination & 0xFFFFFF) | 0x80000000u;
  }
  if (blends) {
    const int destinationAlpha = static_cast<int>(Channel(destination, 3));
    const int cv = d.alphaC == 0   ? static_cast<int>(alpha)
                   : d.alphaC == 1 ? destinationAlpha
                                   : static_cast<int>(d.fix);
    for (int i = 0; i < 3; ++i) {
      const int source = static_cast<int>(c[i]);
      const int dest = static_cast<int>(Channel(destination, i));
      const auto pick = [&](uint32_t field) { return field == 0 ? source : field == 1 ? dest : 0; };
      int result = (((pick(d.alphaA) - pick(d.alphaB)) * cv) >> 7) + pick(d.alphaD);
      if (d.colclamp) {
        result = std::clamp(result, 0, 255);
      } else {
        result &= 0xFF;
      }
      c[i] = static_cast<uint32_t>(result);
    }
  }
  uint32_t word = c[0] | (c[1] << 8) | (c[2] << 16) | ((alpha & 0xFF) << 24);
  if (d.fba) word |= 0x80000000u;
  if (mask != 0xFFFFFFFFu) {
    word = (word & ~mask) | (destination & mask);
    if (d.fpsm == kPsmCt16 || d.fpsm == kPsmCt16S) word = Narrow16(word);
    WritePixelAt(memory, frame, d.fpsm, word);
    ++written;
  }
  if (d.zte && writeDepth && !d.zmsk) WritePixelAt(memory, depth, d.zpsm, z);
}

// Runs one pixel through the pipeline: texture, fog, alpha, destination alpha and depth tests,
// blend, mask and the stores, with the frame's and depth buffer's places from rows standing at x.
[[gnu::always_inline]] inline void ShadeAt(Gs& gs, const DrawJob& job, int x, int y,
                                           const PixelRow& frameRow, const PixelRow& depthRow,
                                           uint32_t z, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                                           float u, float v, bool tme, uint8_t fog, float q) {
  const DrawState& d = job.state;
  if (x < 0 || y < 0 || x < d.scissorX0 || x > d.scissorX1 || y < d.scissorY0 || y > d.scissorY1) {
    return;
  }
  const uint32_t t = tme ? SampleForPixel(gs, job, u, v, q) : 0;
  ShadeTexel(gs.localMemory.get(), d, frameRow, depthRow, z, r, g, b, a, tme, t, fog, threadPixels);
}

}  // namespace ps2host::gs
