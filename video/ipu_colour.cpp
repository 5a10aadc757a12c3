/*
 * Turns one macroblock per call from the IPU input into pixels: IpuCsc makes RGB from 8-bit YCbCr,
 * and IpuPack reduces 32-bit RGB to 16-bit colour or to 4-bit indices into s.colourTable. Both
 * read their whole input through the reader before they touch the output or the macroblock count,
 * so a read that throws for lack of data leaves nothing here to undo. A count of zero or less ends
 * the command without reading.
 */
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "video/ipu.h"
#include "video/ipu_reader.h"

namespace ps2host {
namespace {

constexpr int32_t kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

const std::array<int32_t, 256>& LuminanceTable() {
  static const std::array<int32_t, 256> table = [] {
    std::array<int32_t, 256> t{};
    // Values are at twice the final scale, and Component halves them. For y = 235: 219 * 298 =
    // 65262, >> 7 gives 509, and with the neutral chroma offset of 1, (509 + 1) >> 1 = 255.
    for (int y = 0; y < 256; ++y) t[y] = std::max(0, ((y - 16) * 298) >> 7);
    return t;
  }();
  return table;
}

int32_t Component(int32_t luminance, int32_t offset) {
  const int32_t v = (luminance + offset) >> 1;
  return v <= 0 ? 0 : std::min(v, 255);
}

uint16_t Rgb16(uint32_t r, uint32_t g, uint32_t b, bool alpha) {
  return static_cast<uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (alpha ? 0x8000 : 0));
}

void Store16(uint8_t* out, int pixel, uint16_t value) {
  out[2 * pixel] = static_cast<uint8_t>(value);
  out[2 * pixel + 1] = static_cast<uint8_t>(value >> 8);
}

// One macroblock used: BUSY clears with the last.
void MacroblockDone(IpuState& s) {
  s.macroblocks -= 1;
  if (s.macroblocks <= 0) s.busy = false;
}

}  // namespace

void IpuCsc(IpuState& s, IpuReader& r) {
  if (s.macroblocks <= 0) {
    s.busy = false;
    return;
  }
  uint8_t in[384];
  for (int i = 0; i < 384; i += 4) {
    const uint32_t v = r.Read(32);
    in[i] = static_cast<uint8_t>(v >> 24);
    in[i + 1] = static_cast<uint8_t>(v >> 16);
    in[i + 2] = static_cast<uint8_t>(v >> 8);
    in[i + 3] = static_cast<uint8_t>(v);
  }
  int32_t red[64], green[64], blue[64];
  for (int c = 0; c < 64; ++c) {
    const int32_t cb = in[256 + c] - 128;
    const int32_t cr = in[320 + c] - 128;
    red[c] = ((cr * 204) >> 6) + 1;
    green[c] = ((cr * -104) >> 6) + ((cb * -50) >> 6) + 1;
    blue[c] = ((cb * 258) >> 6) + 1;
  }
  const bool rgb16 = (s.command >> 27) & 1;
  const bool dither = (s.command >> 26) & 1;
  const std::array<int32_t, 256>& luminance = LuminanceTable();
  uint8_t out[1024];
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int pixel = y * 16 + x;
      // Chroma is 8 by 8, so a 2 by 2 group of pixels shares one entry: x = 9, y = 5 gives 2 * 8 +
      // 4 = 20.
      const int c = (y >> 1) * 8 + (x >> 1);
      const int32_t l = luminance[in[pixel]];
      const int32_t rgb[3] = {Component(l, red[c]), Component(l, green[c]), Component(l, blue[c])};
      uint8_t alpha = 0x40;
      // Tested first, so a pixel wholly below th0 gets alpha 0 even when a component also reaches
      // th1.
      if (rgb[0] < s.th0 && rgb[1] < s.th0 && rgb[2] < s.th0) {
        alpha = 0;
      } else if (rgb[0] >= s.th1 || rgb[1] >= s.th1 || rgb[2] >= s.th1) {
        alpha = 0x80;
      }
      if (!rgb16) {
        uint8_t* p = out + 4 * pixel;
        p[0] = static_cast<uint8_t>(rgb[0]);
        p[1] = static_cast<uint8_t>(rgb[1]);
        p[2] = static_cast<uint8_t>(rgb[2]);
        p[3] = alpha;
        continue;
      }
      const int32_t d = dither ? kDither[y & 3][x & 3] : 0;
      uint32_t dithered[3];
      // Clamped before packing: 254 + 3 = 257 would become 32 after >> 3 and spill into the green
      // field.
      for (int k = 0; k < 3; ++k)
        dithered[k] = static_cast<uint32_t>(std::clamp(rgb[k] + d, 0, 255));
      Store16(out, pixel, Rgb16(dithered[0], dithered[1], dithered[2], alpha != 0));
    }
  }
  IpuAppendOutput(s, out, rgb16 ? 512 : 1024);
  MacroblockDone(s);
}

void IpuPack(IpuState& s, IpuReader& r) {
  if (s.macroblocks <= 0) {
    s.busy = false;
    return;
  }
  uint8_t in[1024];
  for (uint8_t& byte : in) byte = static_cast<uint8_t>(r.Read(8));
  uint8_t out[512] = {};
  const bool rgb16 = (s.command >> 27) & 1;
  for (int pixel = 0; pixel < 256; ++pixel) {
    const uint8_t* p = in + 4 * pixel;
    if (rgb16) {
      Store16(out, pixel, Rgb16(p[0], p[1], p[2], p[3] != 0));
      continue;
    }
    const int32_t rc = p[0] >> 3, gc = p[1] >> 3, bc = p[2] >> 3;
    int best = 0;
    int32_t bestDistance = INT32_MAX;
    for (int e = 0; e < 16; ++e) {
      const uint16_t entry = s.colourTable[e];
      const int32_t dr = rc - (entry & 31), dg = gc - ((entry >> 5) & 31),
                    db = bc - ((entry >> 10) & 31);
      const int32_t distance = dr * dr + dg * dg + db * db;
      // Strictly less, so the lowest index wins a tie; bit 15 of the entry takes no part.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = e;
      }
    }
    // Even pixels fill the low nibble and odd ones the high nibble, which needs out to start
    // zeroed.
    out[pixel / 2] |= static_cast<uint8_t>(pixel & 1 ? best << 4 : best);
  }
  IpuAppendOutput(s, out, rgb16 ? 512 : 128);
  MacroblockDone(s);
}

}  // namespace ps2host
