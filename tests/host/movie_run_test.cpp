#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/title_paths.h"

// The test title's movie range from the outside: ks2 on the disc dumps the movie's pictures, and
// one I picture is compared with ffmpeg's own decode and BT.601 conversion of the title's stream.
namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using ks2test::kBuild;
using ks2test::kDisc;
using ks2test::kExecutable;
const std::string kMovie = kBuild + "/testtitle/movie/movie.m2v";
constexpr int kWidth = 160;
constexpr int kHeight = 112;

struct ToolResult {
  int exitCode = -1;
  std::string output;
};

ToolResult RunTool(const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  auto child = platform::SpawnProcess(argv, options, &error);
  ToolResult result;
  if (!child) {
    ADD_FAILURE() << error;
    return result;
  }
  child->ReadOutput(&result.output);
  if (!child->Wait(120'000'000'000, &result.exitCode)) child->Kill();
  return result;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first picture of an image or video file as RGB24, through ffmpeg.
std::vector<uint8_t> Rgb24(const std::vector<std::string>& input, const fs::path& out) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), input.begin(), input.end());
  for (const char* word : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"}) {
    argv.emplace_back(word);
  }
  argv.push_back(out.string());
  const ToolResult converted = RunTool(argv);
  EXPECT_EQ(converted.exitCode, 0) << converted.output;
  return ReadBytes(out);
}

// The frame dumps that show a movie picture (the picture's own size), in frame order.
std::vector<fs::path> MoviePictures(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".bmp") continue;
    const std::vector<uint8_t> bytes = ReadBytes(entry.path());
    if (bytes.size() < 26) continue;
    const auto at = [&](size_t i) {
      return bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24;
    };
    const int height = std::abs(static_cast<int32_t>(at(22)));
    if (static_cast<int32_t>(at(18)) == kWidth && height == kHeight) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class MovieRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
    base_ = fs::path(::testing::TempDir()) /
            ("movie_run_" + std::to_string(platform::CurrentProcessId()));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override {
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO", nullptr);
    fs::remove_all(base_);
  }
  // Every frame dumped up to frame 20: the movie's pictures come in frames 5 to 16.
  ToolResult RunTitle(const fs::path& frames) {
    return RunTool({kExecutable, "--disc", kDisc, "--virtual-time", "--until-frame", "20",
                    "--frames", frames.string(), "--frames-every", "1"});
  }
  fs::path base_;
};

// The movie's first picture in display order is its I picture; ks2's dump of it against ffmpeg's
// decode converted by ffmpeg's BT.601 (limited range in, full range out): at least 40 dB in each
// channel. The conversion is zimg's (zscale), bilinear from chroma sited between the luma samples
// as the runtime's converter takes it; swscale's bilinear path is not a plain bilinear filter.
TEST_F(MovieRun, FirstPictureMatchesFfmpegsDecode) {
  const fs::path frames = base_ / "frames";
  const ToolResult run = RunTitle(frames);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<fs::path> pictures = MoviePictures(frames);
  ASSERT_EQ(pictures.size(), 12u) << run.output;
  const std::vector<uint8_t> ours = Rgb24({"-i", pictures.front().string()}, base_ / "ours.rgb");
  const std::vector<uint8_t> theirs =
      Rgb24({"-i", kMovie, "-vf",
             "zscale=filter=bilinear:chromalin=center:matrixin=170m:rangein=limited:range=full,"
             "format=gbrp"},
            base_ / "ffmpeg.rgb");
  ASSERT_EQ(ours.size(), size_t{kWidth} * kHeight * 3);
  ASSERT_EQ(theirs.size(), ours.size());
  for (int channel = 0; channel < 3; ++channel) {
    double squares = 0;
    for (size_t i = channel; i < ours.size(); i += 3) {
      const double difference = static_cast<double>(ours[i]) - theirs[i];
      squares += difference * difference;
    }
    const double mean = squares / (kWidth * kHeight);
    const double psnr = mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
    EXPECT_GE(psnr, 40.0) << "channel " << channel;
  }
}

// With native video off the title's own sceMpeg routines run: they decode nothing, so no dump
// shows a movie picture and the title's check sets its bit in the exit code, but their demuxer
// hands channel 0's private data to the stream callback as the host's does (checksum and length
// at 0x01010800, the same with native video on).
TEST_F(MovieRun, TitlesOwnRoutinesRunWithNativeVideoOff) {
  const std::string privateData = "memory at 0x01010800:\n  +00  C807CFBE  000003F1  ";
  const std::vector<std::string> whole = {kExecutable,      "--disc", kDisc,
                                          "--virtual-time", "--peek", "0x01010800"};
  const ToolResult native = RunTool(whole);
  EXPECT_THAT(native.output, HasSubstr("the guest exited with code 246\n"));
  EXPECT_THAT(native.output, HasSubstr(privateData));

  platform::SetEnvironment("PS2HOST_NATIVE_VIDEO", "0");
  const fs::path frames = base_ / "frames";
  const ToolResult dumped = RunTitle(frames);
  ASSERT_EQ(dumped.exitCode, 0) << dumped.output;
  EXPECT_TRUE(MoviePictures(frames).empty());
  EXPECT_THAT(dumped.output, Not(HasSubstr("sceMpegCreate intercepted")));
  const ToolResult own = RunTool(whole);
  EXPECT_THAT(own.output,
              HasSubstr("the guest exited with code " + std::to_string(0x10000 | 246) + "\n"));
  EXPECT_THAT(own.output, HasSubstr(privateData));
}

}  // namespace
}  // namespace ps2host
