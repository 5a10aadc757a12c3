// The SMAA lookup tables: entries worked out by hand for L, Z and U edges, the symmetries the
// geometry gives, the total area each shape must cover, and the search table against a walk
// along a row of edge flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "display/smaa_tables.h"

namespace {

using ps2gpu::kSmaaAreaWidth;
using ps2gpu::kSmaaPatternSize;

// Codes of the crossing edges at an end: none, towards the neighbour, towards the pixel, both.
constexpr int kNone = 0;
constexpr int kUp = 1;
constexpr int kDown = 3;
constexpr int kBoth = 4;

uint8_t Entry(int leftCode, int rightCode, uint32_t i, uint32_t j, int channel) {
  const std::vector<uint8_t>& table = ps2gpu::SmaaAreaTable();
  const size_t x = leftCode * kSmaaPatternSize + i;
  const size_t y = rightCode * kSmaaPatternSize + j;
  return table[(y * kSmaaAreaWidth + x) * 2 + channel];
}

TEST(SmaaTables, AreaEntriesMatchAreasWorkedOutByHand) {
  struct Case {
    const char* what;
    int leftCode, rightCode;
    uint32_t i, j;  // distances i*i and j*j
    double own, far;
  };
  const Case cases[] = {
      // L over one pixel: the triangle under (0, 1/2)-(1, 0).
      {"L one pixel", kDown, kNone, 0, 0, 0.25, 0},
      {"L mirrored", kNone, kDown, 0, 0, 0.25, 0},
      {"L towards the neighbour", kUp, kNone, 0, 0, 0, 0.25},
      // Length 3, the middle pixel: height 1/2 * (1 - 1.5/3) on average.
      {"L middle of three", kDown, kNone, 1, 1, 0.25, 0},
      // Length 5, the last pixel: 1/2 * (1 - 4.5/5).
      {"L far end of five", kDown, kNone, 2, 0, 0.05, 0},
      // Z over one pixel: half the triangle on each side.
      {"Z one pixel", kDown, kUp, 0, 0, 0.125, 0.125},
      // Z of length 3, middle pixel: heights 1/6 and -1/6 crossing at its centre.
      {"Z middle of three", kDown, kUp, 1, 1, 1.0 / 24, 1.0 / 24},
      // Z of length 5, first pixel: from 1/2 down to 3/10.
      {"Z first of five", kDown, kUp, 0, 2, 0.4, 0},
      // U of length 6, second pixel: from 1/3 down to 1/6.
      {"U second of six", kDown, kDown, 1, 2, 0.25, 0},
      // L of the same length and place: 1/2 * (1 - 1.5/6).
      {"L second of six", kDown, kNone, 1, 2, 0.375, 0},
      {"U one pixel", kUp, kUp, 0, 0, 0, 0.25},
      // No bend: nothing to blend.
      {"no crossings", kNone, kNone, 3, 2, 0, 0},
      {"both ways at both ends", kBoth, kBoth, 1, 1, 0, 0},
      {"both ways against none", kBoth, kNone, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Entry(c.leftCode, c.rightCode, c.i, c.j, 0), std::lround(c.own * 255)) << c.what;
    EXPECT_EQ(Entry(c.leftCode, c.rightCode, c.i, c.j, 1), std::lround(c.far * 255)) << c.what;
  }
}

TEST(SmaaTables, AreasAreMirroredAndSwappedAndZeroWithoutABend) {
  const auto swapSides = [](int code) { return code == kUp ? kDown : code == kDown ? kUp : code; };
  for (int c1 = 0; c1 < 5; ++c1) {
    for (int c2 = 0; c2 < 5; ++c2) {
      const bool bend =
          (c1 == kUp || c1 == kDown || c2 == kUp || c2 == kDown) && c1 != 2 && c2 != 2;
      for (uint32_t i = 0; i < kSmaaPatternSize; ++i) {
        for (uint32_t j = 0; j < kSmaaPatternSize; ++j) {
          for (int channel = 0; channel < 2; ++channel) {
            const uint8_t v = Entry(c1, c2, i, j, channel);
            ASSERT_EQ(v, Entry(c2, c1, j, i, channel)) << c1 << c2 << " " << i << "," << j;
            ASSERT_EQ(v, Entry(swapSides(c1), swapSides(c2), i, j, 1 - channel))
                << c1 << c2 << " " << i << "," << j;
            if (!bend) {
              ASSERT_EQ(v, 0) << c1 << c2;
            }
            ASSERT_LE(v, 128) << "no pixel holds more than half its area";
          }
        }
      }
    }
  }
}

// Along a whole edge of length n the areas add up to the shape's triangles: n/4 for L and U
// (a triangle of height 1/2, or two), n/8 on each side for Z.
TEST(SmaaTables, EachShapeCoversItsTrianglesAlongTheEdge) {
  struct Case {
    int leftCode, rightCode;
    double own, far;  // per unit of length
  };
  const Case cases[] = {{kDown, kNone, 0.25, 0},
                        {kNone, kUp, 0, 0.25},
                        {kDown, kUp, 0.125, 0.125},
                        {kUp, kDown, 0.125, 0.125},
                        {kDown, kDown, 0.25, 0}};
  for (const Case& c : cases) {
    for (int n = 1; n <= 40; n += 3) {
      double sum[2] = {0, 0};
      for (int left = 0; left < n; ++left) {
        double area[2];
        ps2gpu::SmaaOrthogonalArea(c.leftCode, c.rightCode, left, n - 1 - left, area);
        sum[0] += area[0];
        sum[1] += area[1];
      }
      EXPECT_NEAR(sum[0], c.own * n, 1e-9) << c.leftCode << c.rightCode << " " << n;
      EXPECT_NEAR(sum[1], c.far * n, 1e-9) << c.leftCode << c.rightCode << " " << n;
    }
  }
}

uint8_t DiagonalEntry(int lowerCode, int upperCode, uint32_t i, uint32_t j, int channel) {
  const std::vector<uint8_t>& table = ps2gpu::SmaaAreaTable();
  const size_t x = ps2gpu::kSmaaDiagonalX + lowerCode * ps2gpu::kSmaaDiagonalSize + i;
  const size_t y = upperCode * ps2gpu::kSmaaDiagonalSize + j;
  return table[(y * kSmaaAreaWidth + x) * 2 + channel];
}

// The diagonal areas against the line drawn in the pixel's own square and its upper neighbour's
// and counted on a fine grid: a run of single steps puts the line through the midpoints of the
// pixel's top and left edges (x + y = 1/2 from its top-left corner); an end where the staircase
// goes on flatter or steeper moves it there by half a step across, shared out along the run.
TEST(SmaaTables, DiagonalAreasMatchTheLineCountedOnAGrid) {
  constexpr int kFlatter = 1;
  constexpr int kSteeper = 2;
  struct Case {
    int lowerCode, upperCode, lower, upper;
  };
  const Case cases[] = {{0, 0, 3, 2},
                        {3, 3, 0, 5},
                        {kFlatter, kFlatter, 2, 3},
                        {kSteeper, 0, 0, 4},
                        {0, kFlatter, 6, 1},
                        {kSteeper, kFlatter, 3, 3},
                        {kFlatter, kSteeper, 1, 8},
                        {kSteeper, kSteeper, 8, 0}};
  for (const Case& c : cases) {
    const double length = c.lower + c.upper + 1;
    const double h1 = c.lowerCode == kFlatter ? -0.5 : c.lowerCode == kSteeper ? 0.5 : 0;
    const double h2 = c.upperCode == kFlatter ? 0.5 : c.upperCode == kSteeper ? -0.5 : 0;
    const auto offset = [&](double t) {
      t = std::clamp(t, 0.0, length);
      if (h1 != 0 && h1 == h2) return h1 * std::fabs(2 * t / length - 1);
      return h1 + (h2 - h1) * t / length;
    };
    // y grows downwards; the run climbs to the upper right, one pixel of t per pixel step.
    constexpr int kGrid = 600;
    double beyond = 0;
    double taken = 0;
    for (int gy = 0; gy < 2 * kGrid; ++gy) {
      for (int gx = 0; gx < kGrid; ++gx) {
        const double x = (gx + 0.5) / kGrid;
        const double y = (gy + 0.5) / kGrid - 1;  // -1..0 the upper neighbour, 0..1 the pixel
        const double t = c.lower + (x - y + 1) / 2;
        const bool pixelSide = x + y > 0.5 + offset(t);
        if (y >= 0 && !pixelSide) beyond += 1.0 / (kGrid * kGrid);
        if (y < 0 && pixelSide) taken += 1.0 / (kGrid * kGrid);
      }
    }
    const int i = c.lower;
    const int j = c.upper;
    EXPECT_NEAR(DiagonalEntry(c.lowerCode, c.upperCode, i, j, 0), beyond * 255, 0.6)
        << c.lowerCode << c.upperCode << " " << i << "," << j;
    EXPECT_NEAR(DiagonalEntry(c.lowerCode, c.upperCode, i, j, 1), taken * 255, 0.6)
        << c.lowerCode << c.upperCode << " " << i << "," << j;
  }
  // Without a bend every pixel of the run gives and takes the corner triangle of 1/8.
  for (const int lowerCode : {0, 3}) {
    for (const int upperCode : {0, 3}) {
      for (uint32_t i = 0; i < ps2gpu::kSmaaDiagonalSize; ++i) {
        for (uint32_t j = 0; j < ps2gpu::kSmaaDiagonalSize; ++j) {
          ASSERT_EQ(DiagonalEntry(lowerCode, upperCode, i, j, 0), 32);
          ASSERT_EQ(DiagonalEntry(lowerCode, upperCode, i, j, 1), 32);
        }
      }
    }
  }
  // Seen across the run's diagonal (x and y swapped) the pixel's own area stays, with the ends
  // swapped and flatter and steeper swapped.
  const auto swapWays = [](int code) { return code == 1 ? 2 : code == 2 ? 1 : code; };
  for (int c1 = 0; c1 < 4; ++c1) {
    for (int c2 = 0; c2 < 4; ++c2) {
      for (uint32_t i = 0; i < ps2gpu::kSmaaDiagonalSize; ++i) {
        for (uint32_t j = 0; j < ps2gpu::kSmaaDiagonalSize; ++j) {
          ASSERT_NEAR(DiagonalEntry(c1, c2, i, j, 0),
                      DiagonalEntry(swapWays(c2), swapWays(c1), j, i, 0), 1)
              << c1 << c2 << " " << i << "," << j;
        }
      }
    }
  }
}

// Every mix of the eight flags one search step fetches, decoded through the table as the pass
// does, against a walk from the pixel before the pair along the edge's row.
TEST(SmaaTables, SearchTableGivesTheEndAWalkFinds) {
  const std::vector<uint8_t>& table = ps2gpu::SmaaSearchTable();
  ASSERT_EQ(table.size(), 64u * 16u);
  static constexpr int kWeights[4] = {21, 7, 3, 1};  // near, far on the edge's row; then beyond
  for (int rightward = 0; rightward < 2; ++rightward) {
    for (int edgeBits = 0; edgeBits < 16; ++edgeBits) {
      for (int crossBits = 0; crossBits < 16; ++crossBits) {
        int edge = 0;
        int cross = 0;
        for (int k = 0; k < 4; ++k) {
          edge += (edgeBits >> k & 1) * kWeights[k];
          cross += (crossBits >> k & 1) * kWeights[k];
        }
        const bool edgeAt[2] = {(edgeBits & 1) != 0, (edgeBits & 2) != 0};
        // A crossing on either row at a pixel's boundary towards the start of the walk.
        const bool crossAt[2] = {(crossBits & 5) != 0, (crossBits & 10) != 0};
        // The walk arrived next to the pair with nothing stopping it; count the pixels it adds.
        // Rightward a pixel's boundary lies before it, leftward after it.
        int covered = 0;
        for (int k = 0; k < 2; ++k) {
          const bool stop =
              rightward ? (crossAt[k] || !edgeAt[k]) : (!edgeAt[k] || (k > 0 && crossAt[k - 1]));
          if (stop) break;
          ++covered;
        }
        const int column = rightward * 32 + std::min(cross, 31);
        const int row = std::clamp(edge - 17, 0, 15);
        const int decoded = static_cast<int>(std::lround(table[row * 64 + column] * 1.0 / 127));
        ASSERT_EQ(decoded, covered)
            << "rightward " << rightward << " edges " << edgeBits << " crossings " << crossBits;
        ASSERT_EQ(table[row * 64 + column] % 127, 0);
      }
    }
  }
  // Numerators no flags give stay zero: a crossing numerator of 2, an edge numerator of 23.
  EXPECT_EQ(table[(23 - 17) * 64 + 0], 0);
  EXPECT_EQ(table[15 * 64 + 2], 0);
  EXPECT_EQ(ps2gpu::SmaaSearchEnd(false, 23, 0), -1);
  // Row 0 holds every edge numerator without the near pixel's own edge.
  for (int column = 0; column < 64; ++column) EXPECT_EQ(table[column], 0) << column;
}

}  // namespace
