#pragma once

#include <cstdint>
#include <vector>

namespace ks2::testing {

// Builds GIF packets as 32-bit words, a quadword at a time. Coordinates given in pixels are of
// the 640 x 224 field at the game's offsets (X 0x6C00, Y 0x7900, 1/16 pixel).
class GifBuilder {
 public:
  enum Flag : uint64_t { kPacked = 0, kRegList = 1, kImage = 2 };

  static uint32_t PixelX(int pixels) { return 0x6C00u + 16u * static_cast<uint32_t>(pixels); }
  static uint32_t PixelY(int pixels) { return 0x7900u + 16u * static_cast<uint32_t>(pixels); }

  // A GIF tag; a PRIM value sets PRE with it.
  GifBuilder& Tag(uint32_t nloop, Flag flag, uint32_t nreg, uint64_t regs, int64_t prim = -1) {
    uint64_t low =
        nloop | (static_cast<uint64_t>(flag) << 58) | (static_cast<uint64_t>(nreg & 15) << 60);
    if (prim >= 0) low |= (1ull << 46) | (static_cast<uint64_t>(prim) << 47);
    return Quad(low, regs);
  }
  GifBuilder& AddressData(uint32_t reg, uint64_t data) { return Quad(data, reg); }
  GifBuilder& AddressXy(uint32_t reg, int x, int y) {
    return AddressData(reg, PixelX(x) | (static_cast<uint64_t>(PixelY(y)) << 16));
  }
  GifBuilder& Xyz(int x, int y) { return Words(PixelX(x), PixelY(y), 0, 0); }
  GifBuilder& Uv(uint32_t u, uint32_t v) { return Words(u | (v << 16), 0, 0, 0); }
  GifBuilder& Rgba() { return Words(0x80, 0x80, 0x80, 0x3F800000); }
  GifBuilder& Pair(int x0, int y0, int x1, int y1) {
    return Words(PixelX(x0) | (PixelY(y0) << 16), 0, PixelX(x1) | (PixelY(y1) << 16), 0);
  }
  GifBuilder& Words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    words_.insert(words_.end(), {w0, w1, w2, w3});
    return *this;
  }
  GifBuilder& Quad(uint64_t low, uint64_t high) {
    return Words(static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                 static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32));
  }

  std::vector<uint32_t>& words() { return words_; }

 private:
  std::vector<uint32_t> words_;
};

}  // namespace ks2::testing
