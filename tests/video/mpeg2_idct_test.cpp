// The integer IDCT against a double-precision one by the IEEE 1180 procedure.
#include <gtest/gtest.h>

#include <cmath>

#include "video/mpeg2_slice.h"

namespace ps2host {
namespace {

// The procedure's own random generator, giving integers in [-low, high], with the 32-bit
// wrap-around of the machines it was written for.
class Ieee1180Random {
 public:
  int Next(int low, int high) {
    randx_ = randx_ * 1103515245u + 12345u;
    const uint32_t i = randx_ & 0x7ffffffe;
    const double x = static_cast<double>(i) / 0x7fffffff * (low + high + 1);
    return static_cast<int>(x) - low;
  }

 private:
  uint32_t randx_ = 1;
};

double Basis(int k, int n) {
  const double scale = k == 0 ? std::sqrt(0.125) : 0.5;
  return scale * std::cos((2 * n + 1) * k * M_PI / 16.0);
}

void ForwardDct(const double in[64], double out[64]) {
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) sum += in[8 * y + x] * Basis(v, y) * Basis(u, x);
      }
      out[8 * v + u] = sum;
    }
  }
}

void ReferenceIdct(const int32_t in[64], int32_t out[64]) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) sum += in[8 * v + u] * Basis(v, y) * Basis(u, x);
      }
      out[8 * y + x] = std::clamp(static_cast<int>(std::floor(sum + 0.5)), -256, 255);
    }
  }
}

struct Range {
  int low;
  int high;
};

class Mpeg2Ieee1180 : public ::testing::TestWithParam<std::tuple<Range, int>> {};

TEST_P(Mpeg2Ieee1180, ErrorsStayWithinTheBounds) {
  const Range range = std::get<0>(GetParam());
  const int sign = std::get<1>(GetParam());
  constexpr int kBlocks = 10000;
  Ieee1180Random random;
  double errorSum[64] = {};
  double squareSum[64] = {};
  int peak = 0;
  for (int b = 0; b < kBlocks; ++b) {
    double samples[64];
    for (double& s : samples) s = random.Next(range.low, range.high) * sign;
    double coefficients[64];
    ForwardDct(samples, coefficients);
    int32_t block[64];
    for (int n = 0; n < 64; ++n) {
      block[n] = std::clamp(static_cast<int>(std::floor(coefficients[n] + 0.5)), -2048, 2047);
    }
    int32_t reference[64];
    ReferenceIdct(block, reference);
    Mpeg2Idct(block);
    for (int n = 0; n < 64; ++n) {
      const int error = block[n] - reference[n];
      peak = std::max(peak, std::abs(error));
      errorSum[n] += error;
      squareSum[n] += error * error;
    }
  }
  double overallMean = 0;
  double overallSquare = 0;
  for (int n = 0; n < 64; ++n) {
    EXPECT_LE(std::fabs(errorSum[n]) / kBlocks, 0.015) << n;
    EXPECT_LE(squareSum[n] / kBlocks, 0.06) << n;
    overallMean += errorSum[n];
    overallSquare += squareSum[n];
  }
  EXPECT_LE(peak, 1);
  EXPECT_LE(std::fabs(overallMean) / (64.0 * kBlocks), 0.0015);
  EXPECT_LE(overallSquare / (64.0 * kBlocks), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Ranges, Mpeg2Ieee1180,
                         ::testing::Combine(::testing::Values(Range{256, 255}, Range{5, 5},
                                                              Range{300, 300}),
                                            ::testing::Values(1, -1)));

TEST(Mpeg2Idct, ShortcutsAgreeWithTheFullTransform) {
  // A lone DC of 8 is 1 everywhere; a DC that would pass 255 clamps.
  int32_t dc[64] = {8};
  Mpeg2Idct(dc);
  for (int32_t v : dc) EXPECT_EQ(v, 1);
  int32_t bright[64] = {2047};
  Mpeg2Idct(bright);
  for (int32_t v : bright) EXPECT_EQ(v, 255);
  int32_t dark[64] = {-2048};
  Mpeg2Idct(dark);
  for (int32_t v : dark) EXPECT_EQ(v, -256);
  // Row and column shortcuts against the reference: a block with only column 0 filled.
  int32_t column[64] = {};
  for (int r = 0; r < 8; ++r) column[8 * r] = 40 * (r + 1) - 150;
  int32_t reference[64];
  ReferenceIdct(column, reference);
  Mpeg2Idct(column);
  for (int n = 0; n < 64; ++n) EXPECT_LE(std::abs(column[n] - reference[n]), 1) << n;
}

// The exact integers, pinned by a hash over random, sparse and extreme blocks: the vector form must
// give what the scalar passes gave, including where the rotation's product passes 32 bits (a plain
// 32-bit product there changes the hash).
TEST(Mpeg2Idct, GivesTheSameIntegersAsEver) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  uint64_t hash = 14695981039346656037ull;
  for (int b = 0; b < 3000; ++b) {
    int32_t block[64] = {};
    const int kind = b % 3;
    for (int n = 0; n < 64; ++n) {
      if (kind == 0) block[n] = static_cast<int32_t>(next() % 4096) - 2048;
      if (kind == 1 && next() % 8 == 0) block[n] = static_cast<int32_t>(next() % 256) - 128;
      if (kind == 2) block[n] = (next() & 1) ? 2047 : -2048;
    }
    Mpeg2Idct(block);
    for (int32_t v : block) hash = (hash ^ static_cast<uint32_t>(v)) * 1099511628211ull;
  }
  EXPECT_EQ(hash, 4416232193050461425ull);
}

}  // namespace
}  // namespace ps2host
