// Streams written bit by bit: field pictures, chosen codes and exact coefficient cases, checked
// against ffmpeg's decode where it can read them and against known samples otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/video/mpeg2_stream_writer.h"
#include "tests/video/mpeg2_test_support.h"
#include "video/mpeg2_slice.h"

namespace ps2host {
namespace {

using testing::BlockCode;
using testing::DecodeAll;
using testing::FfmpegDecode;
using testing::MaxDifference;
using testing::StreamWriter;

constexpr int32_t kIntra = kMacroblockIntra;
constexpr int32_t kPattern = kMacroblockPattern;
constexpr int32_t kBackward = kMacroblockMotionBackward;
constexpr int32_t kForward = kMacroblockMotionForward;
constexpr int32_t kQuant = kMacroblockQuant;

// An intra macroblock whose four luma blocks and two chroma blocks are flat: the luma DC moves by
// lumaDiff at block 0 only, chroma stays where its predictors are.
void FlatIntra(StreamWriter& s, int lumaDiff, int cbDiff = 0, int crDiff = 0) {
  s.IntraBlock(0, {lumaDiff, {}});
  for (int b = 1; b < 4; ++b) s.IntraBlock(b, {0, {}});
  s.IntraBlock(4, {cbDiff, {}});
  s.IntraBlock(5, {crDiff, {}});
}

// An I frame picture of flat macroblocks, one slice per row; value(row, column) gives each
// macroblock's luma level (the predictor starts at 128 in each slice).
template <typename Level>
void FlatIntraPicture(StreamWriter& s, uint32_t temporal, int mbWidth, int mbHeight, Level level) {
  s.Picture(temporal, 1);
  for (int row = 0; row < mbHeight; ++row) {
    s.Slice(static_cast<uint32_t>(row), 8);
    int predictor = 128;
    for (int column = 0; column < mbWidth; ++column) {
      s.Increment(1);
      s.Type(kIntra);
      const int value = level(row, column);
      FlatIntra(s, value - predictor);
      predictor = value;
    }
  }
}

uint8_t Luma(const NativeVideoPicture& p, uint32_t x, uint32_t y) {
  return p.y[static_cast<size_t>(y) * p.lumaStride + x];
}

TEST(Mpeg2FieldPictures, SecondFieldOfAPFramePredictsFromItsFirstField) {
  StreamWriter s;
  s.progressiveSequence = false;
  s.framePredFrameDct = false;
  s.Sequence(32, 32);
  // Frame 0: flat 80, a frame picture.
  s.framePredFrameDct = true;
  FlatIntraPicture(s, 0, 2, 2, [](int, int) { return 80; });
  s.framePredFrameDct = false;
  // Frame 1: an I top field of 228, then a P bottom field copied from that top field.
  s.Picture(1, 1, 1);
  s.Slice(0, 8);
  s.Increment(1);
  s.Type(kIntra);
  FlatIntra(s, 100);
  s.Increment(1);
  s.Type(kIntra);
  FlatIntra(s, 0);
  s.Picture(1, 2, 2);
  s.Slice(0, 8);
  for (int mb = 0; mb < 2; ++mb) {
    s.Increment(1);
    s.Type(kForward);
    s.Bits().Put(1, 2);  // field motion
    s.Bits().Put(0, 1);  // from the top field
    s.MotionDelta(0);
    s.MotionDelta(0);
  }
  const std::vector<uint8_t> stream = s.End();

  const std::vector<NativeVideoPicture> pictures = DecodeAll(stream);
  ASSERT_EQ(pictures.size(), 2u);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      ASSERT_EQ(Luma(pictures[0], x, y), 80) << x << "," << y;
      ASSERT_EQ(Luma(pictures[1], x, y), 228) << x << "," << y;
    }
  }
  EXPECT_EQ(MaxDifference(pictures, FfmpegDecode(stream, "field_pair")), 0);
}

TEST(Mpeg2FieldPictures, AFieldPictureWritesOnlyItsOwnLines) {
  StreamWriter s;
  s.progressiveSequence = false;
  s.framePredFrameDct = false;
  s.Sequence(32, 32);
  for (uint32_t structure : {2u, 1u}) {  // bottom first: the top field comes second
    s.Picture(0, 1, structure);
    s.Slice(0, 8);
    for (int mb = 0; mb < 2; ++mb) {
      s.Increment(1);
      s.Type(kIntra);
      FlatIntra(s, mb == 0 ? (structure == 1 ? 60 : -60) : 0);
    }
  }
  const std::vector<uint8_t> stream = s.End();
  const std::vector<NativeVideoPicture> pictures = DecodeAll(stream);
  ASSERT_EQ(pictures.size(), 1u);
  for (uint32_t y = 0; y < 32; ++y) {
    EXPECT_EQ(Luma(pictures[0], 5, y), (y & 1) ? 68 : 188) << y;
  }
}

// Field pictures of every motion type: a P field pair (field, 16x8 and dual prime, from either
// parity) and a B field pair (field and 16x8, each direction and both), with no residual over an
// I frame of flat macroblocks, so that ffmpeg's decode must match exactly.
TEST(Mpeg2FieldPictures, EveryFieldMotionTypeMatchesFfmpegExactly) {
  constexpr int kMbWidth = 4;
  constexpr int kFieldRows = 2;
  StreamWriter s;
  s.progressiveSequence = false;
  s.Sequence(16 * kMbWidth, 32 * kFieldRows);
  FlatIntraPicture(s, 0, kMbWidth, 2 * kFieldRows,
                   [](int row, int column) { return 30 + 45 * row + 13 * column; });
  s.framePredFrameDct = false;
  struct Vector {
    int h;
    int v;
  };
  int pmv[2][2][2] = {};
  // Writes one vector for r, s as a difference from its predictor, which it then becomes.
  auto vector = [&](int r, int direction, Vector want) {
    s.MotionDelta(want.h - pmv[r][direction][0]);
    s.MotionDelta(want.v - pmv[r][direction][1]);
    pmv[r][direction][0] = want.h;
    pmv[r][direction][1] = want.v;
  };
  // Vectors that stay inside a 64 x 32 field for macroblock (row, column): a little inward.
  auto inward = [](int row, int column, int amount) {
    return Vector{column == 0 ? amount : -amount, row == 0 ? amount : -amount};
  };
  for (uint32_t structure : {1u, 2u}) {
    s.Picture(3, 2, structure);
    for (int row = 0; row < kFieldRows; ++row) {
      s.Slice(static_cast<uint32_t>(row), 8);
      std::memset(pmv, 0, sizeof pmv);
      for (int column = 0; column < kMbWidth; ++column) {
        const int kind = (row * kMbWidth + column) % 3;
        s.Increment(1);
        s.Type(kForward);
        s.Bits().Put(static_cast<uint32_t>(kind + 1), 2);
        if (kind == 0) {  // field
          s.Bits().Put(static_cast<uint32_t>(column & 1), 1);
          vector(0, 0, inward(row, column, 3));
          pmv[1][0][0] = pmv[0][0][0];
          pmv[1][0][1] = pmv[0][0][1];
        } else if (kind == 1) {  // 16x8, one half from each parity
          for (int r = 0; r < 2; ++r) {
            s.Bits().Put(static_cast<uint32_t>(r), 1);
            vector(r, 0, inward(row, column, 2 + 3 * r));
          }
        } else {  // dual prime
          const Vector want = inward(row, column, 4);
          s.MotionDelta(want.h - pmv[0][0][0]);
          s.Bits().Put(column & 1 ? 2 : 0, column & 1 ? 2 : 1);  // dmv +1 or 0
          s.MotionDelta(want.v - pmv[0][0][1]);
          s.Bits().Put(3, 2);  // dmv -1
          pmv[0][0][0] = pmv[1][0][0] = want.h;
          pmv[0][0][1] = pmv[1][0][1] = want.v;
        }
      }
    }
  }
  for (uint32_t structure : {1u, 2u}) {
    s.Picture(1, 3, structure);
    for (int row = 0; row < kFieldRows; ++row) {
      s.Slice(static_cast<uint32_t>(row), 8);
      std::memset(pmv, 0, sizeof pmv);
      for (int column = 0; column < kMbWidth; ++column) {
        const int index = row * kMbWidth + column + static_cast<int>(structure);
        const int32_t directions[] = {kForward, kBackward, kForward | kBackward};
        const int32_t type = directions[index % 3];
        const bool sixteenByEight = index % 2 == 0;
        s.Increment(1);
        s.Type(type);
        s.Bits().Put(sixteenByEight ? 2 : 1, 2);
        for (int direction = 0; direction < 2; ++direction) {
          if ((type & (direction == 0 ? kForward : kBackward)) == 0) continue;
          for (int r = 0; r < (sixteenByEight ? 2 : 1); ++r) {
            s.Bits().Put(static_cast<uint32_t>((r + column + direction) & 1), 1);
            vector(r, direction, inward(row, column, 1 + r + 2 * direction));
          }
          if (!sixteenByEight) {
            pmv[1][direction][0] = pmv[0][direction][0];
            pmv[1][direction][1] = pmv[0][direction][1];
          }
        }
      }
    }
  }
  const std::vector<uint8_t> stream = s.End();
  const std::vector<NativeVideoPicture> pictures = DecodeAll(stream);
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(MaxDifference(pictures, FfmpegDecode(stream, "field_motion")), 0);
  EXPECT_NE(pictures[1].y, pictures[2].y);
}

// Codes that ffmpeg's encoder does not write: long skipped runs with stuffing, every B
// macroblock type, rare patterns; ffmpeg still reads them.
TEST(Mpeg2ChosenCodes, RareCodesDecodeAsFfmpegDecodesThem) {
  testing::CountCodeUse();
  constexpr int kWidthMb = 40;
  constexpr int kRows = 19;
  StreamWriter s;
  s.Sequence(16 * kWidthMb, 16 * kRows);
  FlatIntraPicture(s, 0, kWidthMb, kRows,
                   [](int row, int column) { return 40 + (row * 11 + column * 5) % 170; });
  // P: per row, macroblock 0, one at 15 + row (stuffing before some jumps) and the last one,
  // since slices cover their rows whole; vectors stay inside the picture, as ffmpeg conceals
  // those that leave it.
  s.Picture(2, 2);
  const int32_t rarePatterns[] = {28, 56, 60, 1, 63};
  for (int row = 0; row < kRows; ++row) {
    const bool edgeRow = row == 0 || row == kRows - 1;
    s.Slice(static_cast<uint32_t>(row), 4);
    s.Increment(1);
    s.Type(kPattern);
    s.Pattern(rarePatterns[row % 5]);
    for (int b = 0; b < 6; ++b) {
      if (rarePatterns[row % 5] & (32 >> b)) s.NonIntraBlock({0, {{0, 1}, {1, -2}}});
    }
    if (row == 0) {
      // One jump past 33: an escape.
      s.Increment(39);
      s.Type(kForward);
      s.MotionDelta(0);
      s.MotionDelta(0);
      continue;
    }
    s.Increment(15 + row, row % 3 == 0);
    s.Type(kForward);
    s.MotionDelta(row % 7 - 3);
    s.MotionDelta(edgeRow ? 0 : 2 - row % 5);
    s.Increment(24 - row);
    s.Type(kForward);
    s.MotionDelta(0);  // skipped macroblocks reset the predictors
    s.MotionDelta(0);
  }
  // B between the two: every macroblock type of B pictures in turn, every macroblock coded.
  s.Picture(1, 3);
  const int32_t types[] = {kIntra,
                           kQuant | kIntra,
                           kQuant | kForward | kBackward | kPattern,
                           kQuant | kForward | kPattern,
                           kQuant | kBackward | kPattern,
                           kForward | kBackward,
                           kForward | kBackward | kPattern,
                           kBackward,
                           kBackward | kPattern,
                           kForward,
                           kForward | kPattern};
  for (int row = 0; row < kRows; ++row) {
    const bool edgeRow = row == 0 || row == kRows - 1;
    s.Slice(static_cast<uint32_t>(row), 6);
    int pmv[2][2] = {};
    for (int column = 0; column < kWidthMb; ++column) {
      const int32_t type = types[(row * kWidthMb + column) % 11];
      s.Increment(1);
      s.Type(type);
      if (type & kQuant) s.Bits().Put(static_cast<uint32_t>(3 + column % 5), 5);
      if (type & kIntra) {
        FlatIntra(s, column % 3 - 1);
        std::memset(pmv, 0, sizeof pmv);
        continue;
      }
      const int target = column % 2 == 0 ? 1 : 0;  // half a sample right and down, or none
      const int wanted[2] = {target, edgeRow ? 0 : target};
      for (int direction = 0; direction < 2; ++direction) {
        if ((type & (direction == 0 ? kForward : kBackward)) == 0) continue;
        for (int t = 0; t < 2; ++t) {
          s.MotionDelta(wanted[t] - pmv[direction][t]);
          pmv[direction][t] = wanted[t];
        }
      }
      if (type & kPattern) {
        const int32_t pattern = column % 3 == 0 ? 56 : 28;
        s.Pattern(pattern);
        for (int b = 0; b < 6; ++b) {
          if (pattern & (32 >> b)) s.NonIntraBlock({0, {{0, -1}, {2, 1}}});
        }
      }
    }
  }
  const std::vector<uint8_t> stream = s.End();
  const std::vector<NativeVideoPicture> pictures = DecodeAll(stream);
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_LE(MaxDifference(pictures, FfmpegDecode(stream, "rare_codes")), 2);
  const auto unused = testing::UnusedCodes();
  for (int increment = 15; increment <= 35; ++increment)
    EXPECT_EQ(unused.count({0, increment}), 0u);
  for (int32_t type : {1, 30, 26, 22, 17}) EXPECT_EQ(unused.count({3, type}), 0u) << type;
  for (int32_t pattern : {28, 56}) EXPECT_EQ(unused.count({5, pattern}), 0u) << pattern;
}

// A P picture over a flat I picture whose only macroblock's vector points 8 samples left of the
// picture: the prediction repeats the first column.
TEST(Mpeg2Prediction, AVectorLeftOfThePictureRepeatsTheFirstColumn) {
  StreamWriter s;
  s.Sequence(32, 16);
  FlatIntraPicture(s, 0, 2, 1, [](int, int column) { return column == 0 ? 50 : 200; });
  s.Picture(1, 2);
  s.Slice(0, 8);
  s.Increment(1);
  s.Type(kForward);
  s.MotionDelta(-16);  // 8 samples left
  s.MotionDelta(0);
  s.Increment(1);
  s.Type(kForward);
  s.MotionDelta(0);
  s.MotionDelta(0);
  const std::vector<uint8_t> stream = s.End();
  const std::vector<NativeVideoPicture> pictures = DecodeAll(stream);
  ASSERT_EQ(pictures.size(), 2u);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(Luma(pictures[1], x, y), 50);
  }
  // ffmpeg takes a vector that leaves the picture as damage and conceals it; mpeg2dec repeats the
  // edge as we do.
  const auto second = testing::Mpeg2decLuma(stream, "left_vector", 32, 16);
  ASSERT_EQ(second.size(), 2u);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 32; ++x) EXPECT_EQ(second[1][32 * y + x], Luma(pictures[1], x, y));
  }
}

// One intra macroblock whose block 0 holds a DC and one AC coefficient; the rest flat.
std::vector<NativeVideoPicture> OneIntraBlock(bool mpeg2, uint32_t quantiserCode,
                                              std::vector<testing::RunLevel> ac,
                                              const uint8_t* intraMatrix = nullptr,
                                              bool qScaleType = false) {
  StreamWriter s(mpeg2);
  s.qScaleType = qScaleType;
  s.Sequence(16, 16, intraMatrix);
  s.Picture(0, 1);
  s.Slice(0, quantiserCode);
  s.Increment(1);
  s.Type(kIntra);
  s.IntraBlock(0, {0, std::move(ac)});
  for (int b = 1; b < 6; ++b) s.IntraBlock(b, {0, {}});
  return DecodeAll(s.End());
}

bool SameLuma(const std::vector<NativeVideoPicture>& a, const std::vector<NativeVideoPicture>& b) {
  return a.size() == 1 && b.size() == 1 && a[0].y == b[0].y;
}

TEST(Mpeg2Coefficients, QuantiserCodeZeroActsAsTwo) {
  const auto zero = OneIntraBlock(true, 0, {{0, 20}});
  const auto one = OneIntraBlock(true, 1, {{0, 20}});
  const auto two = OneIntraBlock(true, 2, {{0, 20}});
  EXPECT_TRUE(SameLuma(zero, one));
  EXPECT_FALSE(SameLuma(zero, two));
}

TEST(Mpeg2Coefficients, DequantisedValuesSaturateAt2047AndMinus2048) {
  // Intra AC at raster position 1 (matrix 16) is |level| * scale; the non-linear scale gives 1 for
  // code 1 and 112 for code 31.
  struct Pair {
    int exactLevel;  // exactly the bound with scale 1
    int hugeLevel;   // far beyond it with scale 112
  };
  for (const Pair& pair : {Pair{2047, 1500}, Pair{-2048, -1500}}) {
    SCOPED_TRACE(pair.exactLevel);
    const auto exact = OneIntraBlock(true, 1, {{0, pair.exactLevel}}, nullptr, true);
    const auto huge = OneIntraBlock(true, 31, {{0, pair.hugeLevel}}, nullptr, true);
    EXPECT_TRUE(SameLuma(exact, huge));
  }
  EXPECT_FALSE(SameLuma(OneIntraBlock(true, 1, {{0, 2046}}, nullptr, true),
                        OneIntraBlock(true, 1, {{0, 2047}}, nullptr, true)));
}

TEST(Mpeg2Coefficients, Mpeg1MakesEvenValuesOdd) {
  // MPEG-1 intra: |level| * 2 * code * W >> 4 at raster position 1, which the matrix sets.
  uint8_t matrix[64];
  std::fill(std::begin(matrix), std::end(matrix), 16);
  matrix[0] = 8;
  auto withWeight = [&](uint8_t weight) {
    matrix[1] = weight;  // zigzag position 1 is raster position 1
    return OneIntraBlock(false, 1, {{0, 1}}, matrix);
  };
  EXPECT_TRUE(SameLuma(withWeight(64), withWeight(56)));   // 8 becomes 7
  EXPECT_FALSE(SameLuma(withWeight(64), withWeight(72)));  // 9 stays 9
}

TEST(Mpeg2Coefficients, MismatchControlTogglesTheLastCoefficientOfEvenSums) {
  // A lone DC of 1024 sums even: MPEG-2 adds 1 at position 63, MPEG-1 leaves the block flat.
  int32_t expected[64] = {1024};
  expected[63] = 1;
  Mpeg2Idct(expected);
  const auto mpeg2 = OneIntraBlock(true, 1, {});
  const auto mpeg1 = OneIntraBlock(false, 1, {});
  ASSERT_EQ(mpeg2.size(), 1u);
  ASSERT_EQ(mpeg1.size(), 1u);
  bool flat = true;
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(Luma(mpeg2[0], x, y), std::clamp(expected[8 * y + x], 0, 255));
      EXPECT_EQ(Luma(mpeg1[0], x, y), 128);
      flat = flat && Luma(mpeg2[0], x, y) == 128;
    }
  }
  // An odd sum (DC 1024 and a coefficient of 1) is left alone: block equals the IDCT of just those.
  int32_t odd[64] = {1024, 1};
  Mpeg2Idct(odd);
  uint8_t weightOne[64];
  std::fill(std::begin(weightOne), std::end(weightOne), 16);
  weightOne[0] = 8;
  weightOne[1] = 8;  // 1 * 2 * 8 >> 4 = 1
  const auto oddSum = OneIntraBlock(true, 1, {{0, 1}}, weightOne);
  ASSERT_EQ(oddSum.size(), 1u);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(Luma(oddSum[0], x, y), std::clamp(odd[8 * y + x], 0, 255));
    }
  }
}

TEST(Mpeg2Coefficients, EveryStageAgreesWithFfmpegOnEscapedLevels) {
  StreamWriter s;
  s.Sequence(64, 16);
  s.Picture(0, 1);
  s.Slice(0, 1);
  for (int mb = 0; mb < 4; ++mb) {
    s.Increment(1);
    s.Type(kIntra);
    s.IntraBlock(0, {mb * 10 - 15, {{0, 45}, {3, -60}, {20, 2}, {1, 130}}});
    for (int b = 1; b < 6; ++b) s.IntraBlock(b, {0, {{b, (b & 1) ? 7 : -7}}});
  }
  const std::vector<uint8_t> stream = s.End();
  EXPECT_LE(MaxDifference(DecodeAll(stream), FfmpegDecode(stream, "escapes")), 2);
}

}  // namespace
}  // namespace ps2host
