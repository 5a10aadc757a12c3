/*
 * Turns overlay pixels into the swapchain's encoding and works out which rectangles to copy over
 * the image. HDR pixels are decoded from sRGB to light, scaled by the paper white, then stored as
 * scRGB half floats or as PQ values in half floats or 10-bit words; SDR pixels pass unchanged. The
 * sprite is copied as runs of visible pixels, the overlay as one clipped rectangle. The functions
 * keep no state, so equal inputs give equal results.
 */
#include "display/overlay_upload.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ps2gpu {

namespace {

// The sRGB curve is linear near black: byte 10 (0.039) is still divided by 12.92, byte 11 (0.043)
// takes the power branch.
double DecodeSrgb(uint32_t byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// NaN and infinity fall back to 200 nits before the clamp, which would let a NaN through.
double PaperWhiteNits(float paperWhite) {
  if (!std::isfinite(paperWhite)) return 200.0;
  return std::clamp(static_cast<double>(paperWhite), 80.0, 1000.0);
}

}  // namespace

double PqEncode(double nits) {
  double v = std::min(std::max(nits, 0.0) / 10000.0, 1.0);
  // Black must be exactly 0; the formula below would give a tiny positive value.
  if (v <= 0) return 0;
  constexpr double m1 = 0.1593017578125;
  constexpr double m2 = 78.84375;
  constexpr double c1 = 0.8359375;
  constexpr double c2 = 18.8515625;
  constexpr double c3 = 18.6875;
  const double p = std::pow(v, m1);
  v = std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
  return std::clamp(v, 0.0, 1.0);
}

namespace {

// The three PQ channels of a pixel: BT.709 light at the paper white, in BT.2020.
void PqChannels(uint32_t pixel, float paperWhite, double out[3]) {
  // Each row of weights below sums to about 1, so white at a paper white of 200 nits stays at 200
  // nits in all three channels.
  const double nits = PaperWhiteNits(paperWhite);
  const double r = DecodeSrgb((pixel >> 16) & 0xFF) * nits;
  const double g = DecodeSrgb((pixel >> 8) & 0xFF) * nits;
  const double b = DecodeSrgb(pixel & 0xFF) * nits;
  out[0] = PqEncode(0.627404 * r + 0.329282 * g + 0.0433136 * b);
  out[1] = PqEncode(0.069097 * r + 0.919540 * g + 0.0113612 * b);
  out[2] = PqEncode(0.0163916 * r + 0.0880132 * g + 0.895595 * b);
}

}  // namespace

// Splits the value into exponent and 10-bit mantissa. 1.0 becomes fraction 0.5 with exponent 1,
// then exponent 0 and mantissa 0, giving 0x3C00. The sign of zero is kept, that of NaN is not.
uint16_t HalfFromDouble(double value) {
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) return 0x7E00;
  if (magnitude == 0) return sign;
  if (magnitude < std::ldexp(1.0, -14)) {
    // Subnormal: units of 2^-24; a round up to 1024 is the smallest normal's bit pattern.
    return static_cast<uint16_t>(sign |
                                 static_cast<uint16_t>(std::nearbyint(magnitude * 16777216.0)));
  }
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);  // [0.5, 1)
  --exponent;
  double mantissa = std::nearbyint((fraction * 2 - 1) * 1024);
  // Rounding up to 1024 carries into the exponent. It must come before the overflow test: 65520
  // rounds to 65536 and becomes infinity, while 65519 stays at 65504.
  if (mantissa >= 1024) {
    mantissa = 0;
    ++exponent;
  }
  if (exponent > 15) return static_cast<uint16_t>(sign | 0x7C00);
  return static_cast<uint16_t>(sign | ((exponent + 15) << 10) | static_cast<uint16_t>(mantissa));
}

void EncodeOverlayPixelHalf(uint32_t pixel, float paperWhite, bool scRgb, uint16_t out[4]) {
  double channels[3];
  if (scRgb) {
    // In scRGB 1.0 stands for 80 nits, so a paper white of 200 puts white at 2.5; values above 1
    // are kept.
    const double scale = PaperWhiteNits(paperWhite) / 80.0;
    channels[0] = DecodeSrgb((pixel >> 16) & 0xFF) * scale;
    channels[1] = DecodeSrgb((pixel >> 8) & 0xFF) * scale;
    channels[2] = DecodeSrgb(pixel & 0xFF) * scale;
  } else {
    PqChannels(pixel, paperWhite, channels);
  }
  for (int i = 0; i < 3; ++i) out[i] = HalfFromDouble(channels[i]);
  // Alpha is a coverage, not light, so it is scaled to 0..1 without the transfer curve.
  out[3] = HalfFromDouble(((pixel >> 24) & 0xFF) / 255.0);
}

uint32_t EncodeOverlayPixelPq10(uint32_t pixel, float paperWhite) {
  double channels[3];
  PqChannels(pixel, paperWhite, channels);
  uint32_t word = 0;
  // Red lands in bits 0 to 9, green in 10 to 19, blue in 20 to 29. Alpha has two bits left: 128
  // gives 1.51 and rounds to 2.
  for (int i = 0; i < 3; ++i) {
    word |= static_cast<uint32_t>(std::lround(std::min(channels[i], 1.0) * 1023)) << (10 * i);
  }
  const double alpha = ((pixel >> 24) & 0xFF) / 255.0 * 3;
  const uint32_t a = alpha > 3 ? 3u : static_cast<uint32_t>(std::lround(alpha));
  return word | a << 30;
}

uint64_t OverlayEncodingKey(bool hdr, uint32_t surfaceFormat, int32_t colorSpace,
                            float paperWhite) {
  // SDR pixels are copied as they are, so nothing else can change the result and one constant will
  // do.
  if (!hdr) return 1;
  const int64_t tenths = std::lroundf(paperWhite * 10) + 2;
  return (static_cast<uint64_t>(surfaceFormat & 0xFFFFFF) << 40) ^
         (static_cast<uint64_t>(static_cast<int64_t>(colorSpace)) << 20) ^
         static_cast<uint64_t>(tenths);
}

void EncodeOverlayPixels(const uint8_t* pixels, uint64_t count, bool hdr, uint32_t pixelBytes,
                         bool scRgb, float paperWhite, uint8_t* out) {
  if (!hdr) {
    std::memcpy(out, pixels, count * 4);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t pixel;
    // Copied rather than cast, so the byte buffers need no alignment.
    std::memcpy(&pixel, pixels + i * 4, 4);
    if (pixelBytes == 8) {
      uint16_t half[4];
      EncodeOverlayPixelHalf(pixel, paperWhite, scRgb, half);
      std::memcpy(out + i * 8, half, 8);
    } else {
      const uint32_t word = EncodeOverlayPixelPq10(pixel, paperWhite);
      std::memcpy(out + i * 4, &word, 4);
    }
  }
}

// Walks each row separately, so a run never crosses a row end. Alphas 0, 255, 255, 0, 255 give one
// region at column 1, two wide, and one at column 4, one wide.
void BuildSpriteRegions(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t windowWidth,
                        uint32_t windowHeight, uint64_t partOffset, uint32_t pixelBytes,
                        std::vector<OverlayCopyRegion>* regions) {
  regions->clear();
  const int32_t left = static_cast<int32_t>((windowWidth - w) / 2);
  const int32_t top = static_cast<int32_t>((windowHeight - h) / 2);
  for (uint32_t j = 0; j < h; ++j) {
    // Bytes B, G, R, A: the alpha byte of pixel k is row[k * 4 + 3].
    const uint8_t* row = pixels + static_cast<size_t>(j) * w * 4;
    uint32_t k = 0;
    while (k < w) {
      if (row[k * 4 + 3] == 0) {
        ++k;
        continue;
      }
      uint32_t e = k;
      while (e < w && row[e * 4 + 3] != 0) ++e;
      // At the limit the rest of the sprite is left out and the regions found so far stay usable.
      if (regions->size() == kMaxSpriteRegions) return;
      OverlayCopyRegion region;
      region.bufferOffset = partOffset + (static_cast<uint64_t>(j) * w + k) * pixelBytes;
      // The row length stays the full sprite width, because the buffer holds whole rows and a run
      // is only a piece of one.
      region.rowLength = w;
      region.x = left + static_cast<int32_t>(k);
      region.y = top + static_cast<int32_t>(j);
      region.width = e - k;
      region.height = 1;
      regions->push_back(region);
      k = e;
    }
  }
}

bool PlaceOverlayCopy(uint32_t w, uint32_t h, uint32_t windowWidth, uint32_t windowHeight,
                      bool topRight, bool showCursor, uint64_t partOffset, uint32_t pixelBytes,
                      OverlayCopyRegion* region) {
  const PixelPoint at = PlaceOverlay(static_cast<int>(windowWidth), static_cast<int>(windowHeight),
                                     w, h, {topRight, showCursor, true});
  const int64_t x = at.x;
  const int64_t y = at.y;
  // Cuts the copy at the right and bottom window edges: at x = 1000 in a 1280 wide window, a 400
  // wide overlay is copied 280 wide.
  const int64_t cw = x > windowWidth ? 0 : std::min<int64_t>(windowWidth - x, w);
  const int64_t ch = y > windowHeight ? 0 : std::min<int64_t>(windowHeight - y, h);
  if (cw <= 0 || ch <= 0) return false;
  // Measured on the whole overlay, not the clipped part, since the buffer holds all its rows. The
  // limit fits 1280 x 720 at 8 bytes a pixel.
  if (static_cast<uint64_t>(w) * h * pixelBytes > kOverlayPartBytes) return false;
  region->bufferOffset = partOffset;
  region->rowLength = w;
  region->x = static_cast<int32_t>(x);
  region->y = static_cast<int32_t>(y);
  region->width = static_cast<uint32_t>(cw);
  region->height = static_cast<uint32_t>(ch);
  return true;
}

}  // namespace ps2gpu
