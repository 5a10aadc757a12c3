// The CPU side of the Vulkan display's overlay and pointer-sprite copies: the HDR encodings
// against numpy's float16 applied to a double-precision model, the encoding key, the sprite's
// copy runs and the overlay's placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "display/overlay_upload.h"
#include "gpu/vulkan_functions.h"
#include "tests/support/x_server.h"

namespace {

using ps2gpu::EncodeOverlayPixelHalf;
using ps2gpu::EncodeOverlayPixelPq10;
using ps2gpu::OverlayCopyRegion;

// The encoding's steps in double precision, written out again from their definition.
double Linear(uint32_t byte) {
  // The branch point is where the sRGB curve leaves its straight foot: byte 10 (0.0392) is divided
  // by 12.92, byte 11 (0.0431) takes the power.
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// NaN and the infinities are sorted out first: NaN fails both comparisons below and would come
// through unchanged, and an infinity would end at 80 or 1000 instead of 200. Finite values are
// held to 80..1000, so 20 becomes 80.
double Nits(float paperWhite) {
  if (std::isnan(paperWhite) || std::isinf(paperWhite)) return 200;
  return paperWhite < 80 ? 80 : paperWhite > 1000 ? 1000 : paperWhite;
}

double St2084(double nits) {
  const double y = std::min(std::max(nits, 0.0) / 10000.0, 1.0);
  // Zero needs its own return, since the formula gives about 7e-7 there, which a half float can
  // still tell from 0.
  if (y == 0) return 0;
  const double p = std::pow(y, 0.1593017578125);
  return std::min(1.0, std::pow((0.8359375 + 18.8515625 * p) / (1 + 18.6875 * p), 78.84375));
}

// The pixel is 0xAARRGGBB and the result is in the order R, G, B, A. In scRGB 1.0 stands for 80
// nits, so values above 1 are normal. The other form mixes the linear colours into wider primaries
// before the curve; each row of weights sums to nearly 1, so a grey stays grey. Alpha is only
// scaled to 0..1 in both.
std::vector<double> Reference(uint32_t pixel, float paperWhite, bool scRgb) {
  const double nits = Nits(paperWhite);
  const double r = Linear((pixel >> 16) & 0xFF);
  const double g = Linear((pixel >> 8) & 0xFF);
  const double b = Linear(pixel & 0xFF);
  const double a = (pixel >> 24) / 255.0;
  if (scRgb) return {r * nits / 80, g * nits / 80, b * nits / 80, a};
  return {St2084((0.627404 * r + 0.329282 * g + 0.0433136 * b) * nits),
          St2084((0.069097 * r + 0.919540 * g + 0.0113612 * b) * nits),
          St2084((0.0163916 * r + 0.0880132 * g + 0.895595 * b) * nits), a};
}

// numpy's float16 (round to nearest, ties to even) of each value, as bit patterns; Debian's own
// interpreter, which has the python3-numpy package.
std::vector<uint16_t> NumpyHalves(const std::vector<double>& values) {
  const std::string in = (std::filesystem::path(testing::TempDir()) / "halves.txt").string();
  {
    // The inner block closes the stream, so the whole file is written before Python opens it.
    std::ofstream out(in);
    char text[64];
    for (const double v : values) {
      // Seventeen significant digits bring a double back exactly; fewer could push a value across
      // a rounding tie.
      std::snprintf(text, sizeof(text), "%.17g\n", v);
      out << text;
    }
  }
  std::string output;
  const int status =
      RunTool({"/usr/bin/python3", "-c",
               "import sys, numpy\n"
               "v = numpy.array([float(l) for l in open(sys.argv[1])], dtype=numpy.float64)\n"
               "print(' '.join(str(int(x)) for x in v.astype(numpy.float16).view(numpy.uint16)))\n",
               in},
              &output);
  // A fatal assertion cannot be used in a function that returns a value. After a failure the parse
  // below still runs, and the caller's size check stops the test if values are lacking.
  EXPECT_EQ(status, 0) << output;
  std::vector<uint16_t> halves;
  std::istringstream words(output);
  unsigned value = 0;
  while (words >> value) halves.push_back(static_cast<uint16_t>(value));
  return halves;
}

// Both lists grow in the same order, so index i names the same channel in each, and numpy runs
// once for everything: 912 pixels, 6 whites, 2 forms and 4 channels make 43776 values.
TEST(OverlayEncoding, HalfFormMatchesNumpyOverGreysAlphasAndRandomColours) {
  std::vector<uint32_t> pixels;
  for (uint32_t grey = 0; grey < 256; ++grey) pixels.push_back(0xFF000000u | grey * 0x010101u);
  for (uint32_t alpha = 0; alpha < 256; ++alpha) pixels.push_back(alpha << 24 | 0x808080u);
  // The seed is fixed and the standard defines this generator's sequence, so a failing colour
  // comes back on the next run.
  std::mt19937 random(20261227);
  for (int i = 0; i < 400; ++i) pixels.push_back(static_cast<uint32_t>(random()));
  // 80 and 1000 are the clamp's ends, 200 lies between, NaN must act as 200, and 20 and 4000 must
  // be pulled to the nearer end.
  const float whites[] = {80, 200, 1000, std::numeric_limits<float>::quiet_NaN(), 20, 4000};
  std::vector<double> values;
  std::vector<uint16_t> encoded;
  for (const float white : whites) {
    for (const bool scRgb : {true, false}) {
      for (const uint32_t pixel : pixels) {
        const std::vector<double> reference = Reference(pixel, white, scRgb);
        values.insert(values.end(), reference.begin(), reference.end());
        uint16_t half[4];
        EncodeOverlayPixelHalf(pixel, white, scRgb, half);
        encoded.insert(encoded.end(), half, half + 4);
      }
    }
  }
  const std::vector<uint16_t> expected = NumpyHalves(values);
  ASSERT_EQ(expected.size(), encoded.size());
  size_t differing = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // The counter moves only on a mismatch; the first nine are printed and the rest only counted.
    if (expected[i] != encoded[i] && ++differing < 10) {
      ADD_FAILURE() << "value " << values[i] << ": " << encoded[i] << " against numpy's "
                    << expected[i];
    }
  }
  EXPECT_EQ(differing, 0u);
  // A NaN paper white is 200 nits; the clamps hold at both ends.
  uint16_t nan[4];
  uint16_t two[4];
  EncodeOverlayPixelHalf(0xFFFFFFFFu, std::numeric_limits<float>::quiet_NaN(), true, nan);
  EncodeOverlayPixelHalf(0xFFFFFFFFu, 200, true, two);
  EXPECT_EQ(nan[0], two[0]);
  // White is 1.0 in linear light, and 200 / 80 = 2.5.
  EXPECT_EQ(nan[0], ps2gpu::HalfFromDouble(2.5));
}

TEST(OverlayEncoding, HalfRoundingAtTiesSubnormalsAndOverflow) {
  struct Case {
    double value;
    uint16_t bits;
  };
  // A half has ten fraction bits, so between 1 and 2 the step is 1/1024 and 1 + 1/2048 lies
  // midway. 1023.5 units of 2^-24 lie midway between 0x03FF and 0x0400, and the even one wins.
  // 65504 is the largest finite half; 65520 is midway to 65536 and becomes infinity.
  const Case cases[] = {
      {1.0, 0x3C00},
      {1.0 + 1.0 / 2048, 0x3C00},            // tie: stays even
      {1.0 + 3.0 / 2048, 0x3C02},            // tie: up to even
      {2047.0 / 1024 + 1.0 / 4096, 0x3FFF},  // below the tie
      {2.0 - 1.0 / 4096, 0x4000},            // tie rounds into the next exponent
      {std::ldexp(1.0, -24), 0x0001},        // smallest subnormal
      {std::ldexp(1.0, -25), 0x0000},        // tie to zero
      {std::ldexp(1023.5, -24), 0x0400},     // subnormal rounds to the smallest normal
      {65504, 0x7BFF},
      {65520, 0x7C00},
      {0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ps2gpu::HalfFromDouble(c.value), c.bits) << c.value;
  }
  // Only the exponent bits are compared, all ones for a NaN; its sign and fraction are left open.
  EXPECT_EQ(ps2gpu::HalfFromDouble(std::nan("")) & 0x7C00, 0x7C00);
}

TEST(OverlayEncoding, Pq10PackingAndTheCurvesAnchors) {
  // Published points of the ST 2084 curve.
  EXPECT_NEAR(ps2gpu::PqEncode(100), 0.508078, 2e-6);
  EXPECT_NEAR(ps2gpu::PqEncode(1000), 0.751827, 2e-6);
  EXPECT_DOUBLE_EQ(ps2gpu::PqEncode(10000), 1.0);
  // 10000 nits is the top of the curve, so anything brighter is held at 1.
  EXPECT_DOUBLE_EQ(ps2gpu::PqEncode(20000), 1.0);
  EXPECT_DOUBLE_EQ(ps2gpu::PqEncode(0), 0.0);

  std::vector<uint32_t> pixels = {0xFFFFFFFFu, 0x00000000u, 0x80FF0000u,
                                  0x4000FF00u, 0xC00000FFu, 0x01123456u};
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) pixels.push_back(static_cast<uint32_t>(random()));
  for (const float white : {80.0f, 100.0f, 200.0f, 1000.0f}) {
    for (const uint32_t pixel : pixels) {
      const std::vector<double> v = Reference(pixel, white, false);
      const uint32_t word = EncodeOverlayPixelPq10(pixel, white);
      for (int i = 0; i < 3; ++i) {
        // Red sits in the lowest ten bits, then green, then blue, the same order as in the
        // reference.
        EXPECT_EQ((word >> (10 * i)) & 0x3FF, static_cast<uint32_t>(std::lround(v[i] * 1023)))
            << std::hex << pixel << " channel " << i;
      }
      // Alpha has two bits, so four levels: 0x80 gives 128 / 255 * 3 = 1.51, which rounds to 2.
      EXPECT_EQ(word >> 30, static_cast<uint32_t>(std::lround(v[3] * 3))) << std::hex << pixel;
    }
  }
  // White at 100 and 1000 nits: the anchors in ten bits, alpha 3.
  EXPECT_EQ(EncodeOverlayPixelPq10(0xFFFFFFFFu, 100), 520u | 520u << 10 | 520u << 20 | 3u << 30);
  // 0.751827 * 1023 = 769.1, hence 769 in each channel.
  EXPECT_EQ(EncodeOverlayPixelPq10(0xFFFFFFFFu, 1000), 769u | 769u << 10 | 769u << 20 | 3u << 30);
  EXPECT_EQ(EncodeOverlayPixelPq10(0x00000000u, 1000), 0u);
}

TEST(OverlayEncoding, KeyFollowsHdrFormatColourSpaceAndTenthsOfANit) {
  const uint32_t format = VK_FORMAT_A2B10G10R10_UNORM_PACK32;
  const int32_t pq = VK_COLOR_SPACE_HDR10_ST2084_EXT;
  const uint64_t hdr = ps2gpu::OverlayEncodingKey(true, format, pq, 200);
  // Without HDR the key is 1 although format, colour space and white are the same as above.
  EXPECT_EQ(ps2gpu::OverlayEncodingKey(false, format, pq, 200), 1u);
  EXPECT_NE(hdr, 1u);
  EXPECT_NE(ps2gpu::OverlayEncodingKey(true, format, pq, 200.1f), hdr);
  // 200.04 shares its tenth with 200, so so small a change keeps the key, while 200.1 is a new
  // one.
  EXPECT_EQ(ps2gpu::OverlayEncodingKey(true, format, pq, 200.04f), hdr);
  EXPECT_NE(ps2gpu::OverlayEncodingKey(true, VK_FORMAT_R16G16B16A16_SFLOAT, pq, 200), hdr);
  EXPECT_NE(ps2gpu::OverlayEncodingKey(true, format, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT, 200),
            hdr);
}

std::vector<uint8_t> Sprite(uint32_t w, uint32_t h, bool alternate) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4, 0x40);
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      // The condition groups as (alternate and odd column), so alternating sprites keep their even
      // columns and each opaque pixel is a run of its own.
      pixels[(static_cast<size_t>(j) * w + i) * 4 + 3] = alternate && (i % 2 == 1) ? 0 : 255;
    }
  }
  return pixels;
}

TEST(OverlayCopies, SpriteRunsAreCentredAndCapped) {
  std::vector<OverlayCopyRegion> regions;
  const std::vector<uint8_t> opaque = Sprite(32, 32, false);
  ps2gpu::BuildSpriteRegions(opaque.data(), 32, 32, 1280, 720, 32768, 4, &regions);
  ASSERT_EQ(regions.size(), 32u);
  for (uint32_t j = 0; j < 32; ++j) {
    // Centred: (1280 - 32) / 2 = 624, and (720 - 32) / 2 = 344 for the first row.
    EXPECT_EQ(regions[j].x, 624);
    EXPECT_EQ(regions[j].y, 344 + static_cast<int32_t>(j));
    EXPECT_EQ(regions[j].width, 32u);
    EXPECT_EQ(regions[j].height, 1u);
    EXPECT_EQ(regions[j].rowLength, 32u);
    EXPECT_EQ(regions[j].bufferOffset, 32768u + j * 32u * 4u);
  }
  const std::vector<uint8_t> alternating = Sprite(64, 64, true);
  ps2gpu::BuildSpriteRegions(alternating.data(), 64, 64, 64, 64, 0, 8, &regions);
  // 64 rows of 32 single pixels; the last one is column 62 of row 63.
  ASSERT_EQ(regions.size(), 2048u);
  EXPECT_EQ(regions.back().x, 62);
  EXPECT_EQ(regions.back().y, 63);
  EXPECT_EQ(regions.back().width, 1u);
  // Offsets count the eight bytes of a copied pixel, not the four of the sprite's source.
  EXPECT_EQ(regions.back().bufferOffset, (63u * 64u + 62u) * 8u);
  // A run that reaches the row's end, and a transparent sprite.
  std::vector<uint8_t> tail = Sprite(4, 1, false);
  // Byte 3 is the first pixel's alpha, so the run covers columns 1 to 3. It starts at (10 - 4) / 2
  // + 1 = 4 and skips one pixel of four bytes.
  tail[3] = 0;
  ps2gpu::BuildSpriteRegions(tail.data(), 4, 1, 10, 10, 0, 4, &regions);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].x, 4);
  EXPECT_EQ(regions[0].width, 3u);
  EXPECT_EQ(regions[0].bufferOffset, 4u);
  std::vector<uint8_t> clear(16 * 16 * 4, 0);
  ps2gpu::BuildSpriteRegions(clear.data(), 16, 16, 100, 100, 0, 4, &regions);
  // The vector still held the run of the call before, so this also checks that old runs are
  // dropped.
  EXPECT_TRUE(regions.empty());
}

TEST(OverlayCopies, OverlayPlacementAndSize) {
  struct Case {
    const char* what;
    uint32_t w, h, windowWidth, windowHeight;
    bool topRight, showCursor;
    uint32_t pixelBytes;
    // When false, the position and size after it are not compared.
    bool drawn;
    int32_t x, y;
    uint32_t cw, ch;
  };
  // The margin is 16: top right gives 1280 - 16 - 100 = 1164, and a 2000 wide box is cut to 1280 -
  // 16 = 1264. Centring gives (1280 - 100) / 2 = 590. 1920 x 960 at four bytes is 7372800 and is
  // still drawn; 1080 rows (8294400) or eight bytes a pixel are not.
  const Case cases[] = {
      {"top left", 100, 20, 1280, 720, false, false, 4, true, 16, 16, 100, 20},
      {"top right", 100, 20, 1280, 720, true, false, 4, true, 1164, 16, 100, 20},
      {"centred for a menu", 100, 20, 1280, 720, false, true, 4, true, 590, 350, 100, 20},
      {"wider than the window less 32", 1260, 20, 1280, 720, true, false, 4, true, 16, 16, 1260,
       20},
      {"clipped at the far edge", 2000, 100, 1280, 720, false, false, 4, true, 16, 16, 1264, 100},
      {"1920 x 1080 is too large", 1920, 1080, 2560, 1440, false, false, 4, false, 0, 0, 0, 0},
      {"1920 x 960 fits", 1920, 960, 2560, 1440, false, false, 4, true, 16, 16, 1920, 960},
      {"1920 x 960 in half floats does not", 1920, 960, 2560, 1440, false, false, 8, false, 0, 0, 0,
       0},
      {"a window of 16 or less", 10, 10, 16, 16, false, false, 4, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    OverlayCopyRegion region;
    const bool drawn = ps2gpu::PlaceOverlayCopy(c.w, c.h, c.windowWidth, c.windowHeight, c.topRight,
                                                c.showCursor, 7372800, c.pixelBytes, &region);
    EXPECT_EQ(drawn, c.drawn) << c.what;
    if (!drawn || !c.drawn) continue;
    EXPECT_EQ(region.x, c.x) << c.what;
    EXPECT_EQ(region.y, c.y) << c.what;
    EXPECT_EQ(region.width, c.cw) << c.what;
    EXPECT_EQ(region.height, c.ch) << c.what;
    // The row length stays the box's full width even when the copy is clipped, so each row starts
    // at the right pixel: 2000 against a copied width of 1264.
    EXPECT_EQ(region.rowLength, c.w) << c.what;
    EXPECT_EQ(region.bufferOffset, 7372800u) << c.what;
  }
}

}  // namespace
