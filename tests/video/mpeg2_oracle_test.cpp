// The decoder against ffmpeg's decode (float IDCT) of streams that ffmpeg and mpeg2enc made.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "tests/video/mpeg2_test_support.h"
#include "video/mpeg2_tables.h"

namespace ps2host {
namespace {

using testing::ComparePlane;
using testing::DecodeAll;
using testing::Mpeg2Fixture;
using testing::ReadWholeFile;

std::vector<char> FrameTypes(const std::string& name) {
  std::ifstream in(Mpeg2Fixture(name + ".frames"));
  std::vector<char> types;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) types.push_back(line[0]);
  }
  return types;
}

struct OracleCase {
  const char* name;
  bool exact;  // no residual over a DC-only picture: every sample equal
};

// The two IDCTs (ours integer, ffmpeg's float) may differ by the IEEE 1180 error bound at each
// stage; intra pictures stay within 2 levels, predicted pictures compound it through their
// references, so they get 6 levels and a 50 dB floor.
constexpr int kIntraMaxDelta = 2;
constexpr int kPredictedMaxDelta = 6;
constexpr double kPredictedPsnr = 50.0;

void CheckAgainstOracle(const OracleCase& c) {
  SCOPED_TRACE(c.name);
  const std::vector<uint8_t> stream = ReadWholeFile(Mpeg2Fixture(std::string(c.name) + ".m2v"));
  ASSERT_FALSE(stream.empty()) << "fixture missing";
  const std::vector<uint8_t> oracle = ReadWholeFile(Mpeg2Fixture(std::string(c.name) + ".yuv"));
  const std::vector<char> types = FrameTypes(c.name);
  const std::vector<NativeVideoPicture> pictures = DecodeAll(stream);
  ASSERT_EQ(pictures.size(), types.size());
  ASSERT_FALSE(pictures.empty());
  const uint32_t w = pictures[0].width;
  const uint32_t h = pictures[0].height;
  const uint32_t cw = (w + 1) / 2;
  const uint32_t ch = (h + 1) / 2;
  const size_t frameBytes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  ASSERT_EQ(oracle.size(), frameBytes * pictures.size());
  int worstIntra = 0;
  int worstPredicted = 0;
  double lowestPsnr = INFINITY;
  for (size_t n = 0; n < pictures.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << "picture " << n << " type " << types[n]);
    const NativeVideoPicture& p = pictures[n];
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    EXPECT_EQ(p.number, n);
    const uint8_t* base = oracle.data() + n * frameBytes;
    const testing::PlaneDifference planes[3] = {
        ComparePlane(p.y.data(), p.lumaStride, base, w, h),
        ComparePlane(p.u.data(), p.chromaStride, base + w * h, cw, ch),
        ComparePlane(p.v.data(), p.chromaStride, base + w * h + cw * ch, cw, ch),
    };
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(::testing::Message() << "plane " << k);
      if (types[n] == 'I') {
        worstIntra = std::max(worstIntra, planes[k].maxDelta);
      } else {
        worstPredicted = std::max(worstPredicted, planes[k].maxDelta);
        lowestPsnr = std::min(lowestPsnr, planes[k].psnr);
      }
      if (c.exact) {
        EXPECT_EQ(planes[k].maxDelta, 0);
      } else if (types[n] == 'I') {
        EXPECT_LE(planes[k].maxDelta, kIntraMaxDelta);
      } else {
        EXPECT_LE(planes[k].maxDelta, kPredictedMaxDelta);
        EXPECT_GE(planes[k].psnr, kPredictedPsnr);
      }
    }
  }
  std::printf("%-15s %2zu pictures: I max %d, P/B max %d, lowest PSNR %.1f dB\n", c.name,
              pictures.size(), worstIntra, worstPredicted, lowestPsnr);
}

constexpr OracleCase kOracleCases[] = {
    {"i_only", false},         {"ip", false},         {"ibbp", false},     {"intra_vlc", false},
    {"alternate_scan", false}, {"non_linear", false}, {"dc8", false},      {"dc9", false},
    {"dc10", false},           {"dc11", false},       {"qscale1", false},  {"qscale31", false},
    {"matrices", false},       {"interlaced", false}, {"odd_size", false}, {"mpeg1", false},
    {"motion", false},         {"dualprime", false},  {"still", true},     {"skips", false},
    {"adaptive_quant", false}, {"noise", false},      {"cut", false},      {"gaps", false},
};

// Codes that ffmpeg's and mpeg2enc's encoders never write: long skipped runs, stuffing, intra
// and quantised macroblocks of B pictures, three patterns and D pictures. The written streams
// of the chosen-codes test hold them (D pictures excepted, and pattern 0,
// which 4:2:0 streams may not use and ffmpeg takes as damage).
std::set<std::pair<size_t, int32_t>> CodesEncodersLeaveOut() {
  std::set<std::pair<size_t, int32_t>> codes;
  for (int increment : {15, 17, 18, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}) {
    codes.insert({0, increment});
  }
  for (int32_t type : {1, 30, 26, 22, 17}) codes.insert({3, type});
  codes.insert({4, 1});
  for (int32_t pattern : {28, 0}) codes.insert({5, pattern});
  return codes;
}

// Every stream matches the oracle, and together they use every other code of the tables.
TEST(Mpeg2Oracle, EveryStreamMatchesFfmpegAndEveryCodeIsUsed) {
  testing::CountCodeUse();
  for (const OracleCase& c : kOracleCases) CheckAgainstOracle(c);
  EXPECT_EQ(testing::UnusedCodes(), CodesEncodersLeaveOut());
}

}  // namespace
}  // namespace ps2host
