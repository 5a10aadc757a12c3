// The replay tool's GPU road in a fresh "ks2 --gs-replay" process on lavapipe with the validation
// layer on: one picture folder per frame, read back by ImageMagick's identify and an independent
// Python reader, against the software road's pictures of the same stream.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gs/gs_scene.h"
#include "tests/platform/scoped_environment.h"

namespace ps2host::gs {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SceneStream;

const std::string kKs2 = std::string(KS2_BINARY_DIR) + "/ks2";
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

ToolRun RunTool(const std::vector<std::string>& argv, bool errorsToo) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = errorsToo;
  ToolRun run;
  auto child = platform::SpawnProcess(argv, options);
  if (!child) return run;
  child->ReadOutput(&run.output);
  if (!child->Wait(180'000'000'000, &run.exitCode)) {
    child->Kill();
    child->Wait(-1, nullptr);
    run.exitCode = -1;
  }
  return run;
}

// The displayed 128 x 96 PSMCT32 frame filled by an IMAGE transfer each frame: transfers reach
// both roads exactly.
std::vector<uint8_t> TransferStream() {
  SceneStream stream;
  stream.Privileged(0x12000000, 1);
  stream.Privileged(0x12000070, uint64_t{2} << 9);
  stream.Privileged(0x12000080, (uint64_t{SceneStream::kFrameWidth - 1} << 32) |
                                    (uint64_t{SceneStream::kFrameHeight - 1} << 44));
  for (uint32_t frame = 0; frame < 2; ++frame) {
    testing::GifWords gif;
    gif.RegistersAd({{0x50, testing::Bitbltbuf(0, 0, 0, 0, 2, 0)},
                     {0x51, testing::Trxpos(0, 0, 0, 0)},
                     {0x52, testing::Trxreg(SceneStream::kFrameWidth, SceneStream::kFrameHeight)},
                     {0x53, 0}});
    const uint32_t pixels = SceneStream::kFrameWidth * SceneStream::kFrameHeight;
    gif.Tag(testing::GifTag(pixels / 4, true, 2, 0), 0);
    for (uint32_t i = 0; i < pixels; ++i) {
      const uint32_t x = i % SceneStream::kFrameWidth, y = i / SceneStream::kFrameWidth;
      gif.words.push_back(0x80000000u | (frame * 100 + y) << 16 | x << 8 | (x ^ y));
    }
    stream.Gif(gif.words);
    stream.FrameEnd();
  }
  return stream.Bytes();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(GsReplayGpu, WritesEachFramesPictureWithoutValidationMessages) {
  if (!fs::exists(kKs2)) GTEST_SKIP() << "ks2 not built";
  ASSERT_TRUE(fs::exists(kIcd)) << "Mesa's lavapipe driver is not installed";
  const fs::path folder = fs::path(::testing::TempDir()) / "gs_replay_gpu";
  fs::remove_all(folder);
  fs::create_directories(folder / "cache");
  const fs::path stream = folder / "replay.bin";
  {
    const std::vector<uint8_t> bytes = TransferStream();
    std::ofstream(stream, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const ToolRun soft =
      RunTool({kKs2, "--gs-replay", stream.string(), (folder / "soft").string()}, true);
  ASSERT_EQ(soft.exitCode, 0) << soft.output;

  const ScopedEnvironment icd("VK_ICD_FILENAMES", kIcd);
  const ScopedEnvironment layers("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  const ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.c_str());
  const ScopedEnvironment cache("XDG_CACHE_HOME", (folder / "cache").c_str());
  const ScopedEnvironment gpu("PS2HOST_REPLAY_GPU", "1");
  const ScopedEnvironment scale("PS2HOST_REPLAY_SCALE", "2");
  const fs::path out = folder / "gpu";
  const ToolRun run = RunTool({kKs2, "--gs-replay", stream.string(), out.string()}, true);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("gpu: drawing on llvmpipe ("));
  EXPECT_THAT(run.output, HasSubstr("[gpu] internal resolution: 2x"));
  EXPECT_THAT(run.output, HasSubstr("[gpu] frame 0: "));
  EXPECT_THAT(run.output, HasSubstr("gs-replay: 2 pictures to "));
  EXPECT_THAT(run.output, Not(HasSubstr("[vulkan]")));

  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const fs::path picture = out / ("gpu_" + std::to_string(n)) / "screen_1x.bmp";
    const fs::path reference = folder / "soft" / ("replay_" + std::to_string(n) + ".bmp");
    ToolRun identify =
        RunTool({"/usr/bin/identify", "-format", "%m %w %h %z\n", picture.string()}, false);
    ASSERT_EQ(identify.exitCode, 0) << identify.output;
    EXPECT_EQ(identify.output, "BMP3 128 96 8\n");
    // The pixels the transfer wrote (alpha as stored), rows from the top.
    const ToolRun probe =
        RunTool({"python3", std::string(KS2_SOURCE_DIR) + "/tests/fixtures/bmp/bmp32_probe.py",
                 picture.string(), "0,0", "5,3", "127,95"},
                false);
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    const std::vector<std::string> lines = Lines(probe.output);
    ASSERT_EQ(lines.size(), 4u) << probe.output;
    EXPECT_EQ(lines[0], "BM 49206 0 54 40 128 -96 1 32 0 49152 1 49206");
    char expected[3][16];
    std::snprintf(expected[0], 16, "%02X%02X%02X80", 0, 0, n * 100);
    std::snprintf(expected[1], 16, "%02X%02X%02X80", 5 ^ 3, 5, n * 100 + 3);
    std::snprintf(expected[2], 16, "%02X%02X%02X80", 127 ^ 95, 127, n * 100 + 95);
    EXPECT_EQ(lines[1], expected[0]);
    EXPECT_EQ(lines[2], expected[1]);
    EXPECT_EQ(lines[3], expected[2]);
    EXPECT_TRUE(Bytes(picture) == Bytes(reference));
  }
  EXPECT_FALSE(fs::exists(out / "gpu_2"));
  EXPECT_TRUE(Bytes(out / "gsmem.bin") == Bytes(folder / "soft" / "gsmem.bin"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ps2host::gs
