// BDEC driven as a movie library drives it, on intra pictures that ffmpeg made, against ffmpeg's
// own decode with its float IDCT.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/video/ipu_movie_driver.h"
#include "tests/video/ipu_test_support.h"

namespace ps2host {
namespace {

using testing::RunIpuReference;
using testing::RunIpuTool;

// A path that can't be opened yields an empty vector rather than an error. The size check on the
// oracle then fails, and an empty stream decodes to no pictures, which the picture count catches.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// alternateScan has to agree with the -alternate_scan option in the list, since the driver puts
// the default matrix in scan order before it has read any header.
struct MovieCase {
  const char* name;
  std::vector<std::string> options;
  bool alternateScan;
};

class IpuMovieTest : public testing::IpuTest {};

TEST_F(IpuMovieTest, IntraPicturesEqualFfmpegWithinOne) {
  const MovieCase cases[] = {
      {"mpeg2", {"-c:v", "mpeg2video"}, false},
      {"intra_vlc", {"-c:v", "mpeg2video", "-intra_vlc", "1"}, false},
      {"alternate_scan", {"-c:v", "mpeg2video", "-alternate_scan", "1"}, true},
      {"dc9", {"-c:v", "mpeg2video", "-dc", "9"}, false},
      {"non_linear", {"-c:v", "mpeg2video", "-non_linear_quant", "1", "-qmax", "28"}, false},
      {"mpeg1", {"-c:v", "mpeg1video", "-f", "mpeg1video"}, false},
  };
  constexpr uint32_t kWidth = 176, kHeight = 144;
  for (const MovieCase& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once before the test body, so each further case needs this call to start
    // from the fixture's initial state.
    SetUp();
    const std::string stem = ::testing::TempDir() + "ipu_movie_" + c.name;
    std::vector<std::string> encode = {"ffmpeg",
                                       "-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc2=size=176x144:rate=25",
                                       "-frames:v",
                                       "3",
                                       "-g",
                                       "1",
                                       "-bf",
                                       "0"};
    // ffmpeg applies options to the next file named, so these go after the input and before the
    // output path.
    encode.insert(encode.end(), c.options.begin(), c.options.end());
    if (std::string(c.name) != "mpeg1") encode.insert(encode.end(), {"-f", "mpeg2video"});
    encode.push_back(stem + ".m2v");
    ASSERT_TRUE(RunIpuTool(encode));
    ASSERT_TRUE(RunIpuTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-idct", "faani",
                            "-i", stem + ".m2v", "-fps_mode", "passthrough", "-f", "rawvideo",
                            "-pix_fmt", "yuv420p", stem + ".yuv"}));
    const std::vector<uint8_t> stream = ReadFile(stem + ".m2v");
    const std::vector<uint8_t> oracle = ReadFile(stem + ".yuv");
    // In 4:2:0 each chroma plane has a quarter of the luma samples: 25344 + 2 * 6336 = 38016 bytes
    // a picture, 114048 for the three.
    constexpr size_t kFrame = kWidth * kHeight * 3 / 2;
    ASSERT_EQ(oracle.size(), 3 * kFrame);

    testing::IpuMovieDriver driver(stream, c.alternateScan);
    std::vector<testing::IpuPicture> pictures;
    std::string error;
    ASSERT_TRUE(driver.Decode(pictures, error)) << error;
    ASSERT_EQ(pictures.size(), 3u);
    // y has the coded size and a macroblock covers 256 luma samples, so a coded size of 176x144
    // means 99 macroblocks a picture and 297 in all.
    EXPECT_EQ(driver.macroblocks, 3 * pictures[0].y.size() / 256);
    int worst = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
      const testing::IpuPicture& p = pictures[n];
      const uint8_t* base = oracle.data() + n * kFrame;
      for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
          // kWidth serves as the row length of p.y because 176 is a multiple of 16; another width
          // would need the coded width here.
          worst = std::max(worst, std::abs(p.y[y * kWidth + x] - base[y * kWidth + x]));
        }
      }
      for (int plane = 0; plane < 2; ++plane) {
        const std::vector<uint8_t>& ours = plane == 0 ? p.u : p.v;
        // Cb follows luma and Cr follows Cb, at offsets 25344 and 31680 from the start of the
        // picture.
        const uint8_t* theirs = base + kWidth * kHeight + plane * kWidth * kHeight / 4;
        for (uint32_t i = 0; i < kWidth * kHeight / 4; ++i) {
          worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        }
      }
    }
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
}  // namespace ps2host
