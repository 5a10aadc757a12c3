// The frame end and captured pictures through the real renderer on lavapipe at twice the internal
// resolution, read back by ImageMagick's identify and an independent Python reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/renderer_picture_hook.h"
#include "gpu/gpu_status.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "tests/gpu/lavapipe_fixture.h"
#include "tests/gpu_bridge/bridge_on_lavapipe.h"
#include "tests/gpu_bridge/pack_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;

// GpuFrameReport and SaveGpuPicture take no bridge argument and work on the active one, so it is
// set once the base fixture has made the bridge.
class CaptureOnLavapipe : public testing::BridgeOnLavapipeFixture {
 protected:
  void SetUp() override {
    BridgeOnLavapipeFixture::SetUp();
    SetActiveBridge(bridge.get());
  }
  void TearDown() override {
    // Cleared before the base fixture tears down, so the global pointer does not outlive the
    // bridge.
    SetActiveBridge(nullptr);
    BridgeOnLavapipeFixture::TearDown();
  }
};

// A tool that fails marks the test as failed but still returns its lines, so callers check the
// count before indexing.
std::vector<std::string> Output(const std::vector<std::string>& argv) {
  std::string output;
  EXPECT_EQ(testing::RunTool(argv, &output), 0) << argv[0];
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Encodes the position, modulo 256, in the colour: y in bits 16-23, x in bits 8-15 and their XOR
// in the low byte. Pixel (300, 200) is 0x80C82CE4. A swapped axis or a wrong row length therefore
// changes the value.
uint32_t PatternPixel(uint32_t x, uint32_t y) {
  return 0x80000000u | (y & 0xFF) << 16 | (x & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

TEST_F(CaptureOnLavapipe, ScreenPicturesAtTheInternalAndThePs2Resolution) {
  // A 640 x 448 PSMCT32 frame at FBP 0x20 written by the CPU, reloaded into a target at 2x.
  bridge->SetInternalResolution(2);
  for (uint32_t y = 0; y < 448; ++y) {
    // The frame base counts pages of 32 blocks while WritePixel takes a block, hence 0x20 * 32.
    // Width 10 is in units of 64 pixels, which gives 640.
    for (uint32_t x = 0; x < 640; ++x) gs.WritePixel(0x20 * 32, 10, x, y, 0x00, PatternPixel(x, y));
  }
  // Reports the whole memory as written by the CPU before the reload that has to pick up these
  // pixels.
  gs.memoryAccessHook(0, kBlockCount, true);
  ASSERT_NE(bridge->Reload(0x20, 10, 0x00, 0, 640, 448, 448, false), nullptr);
  gs.pmode = 1;
  gs.dispfb1 = 0x20 | uint64_t{10} << 9;

  const fs::path folder = testing::FreshFolder("capture_on_lavapipe");
  // The frame's end inside the dump window: the last pass is written, the renderer's frame ends.
  bridge->dumpFolder = folder.string();
  // A window of one frame, which is also the next frame the bridge expects.
  bridge->dumpFirst = bridge->dumpLast = 1;
  bridge->nextFrame = 1;
  bridge->passFbp = 0x20;
  bridge->passFbw = 10;
  GpuFrameReport(1, {});
  EXPECT_EQ(bridge->nextFrame, 2u);
  // The pass picture is 640 x 448 although the target is held at twice that size.
  EXPECT_EQ(Output({"/usr/bin/identify", "-format", "%m %w %h %z",
                    (folder / "pass_000_20_10_00.bmp").string()}),
            std::vector<std::string>{"BMP3 640 448 8"});
  EXPECT_EQ(SaveGpuPicture(folder.string()), "shown: FBP 20 FBW 10 PSM 00; internal resolution 2x");
  for (const auto& [name, size] : {std::pair<std::string, std::string>{"screen.bmp", "1280 896"},
                                   {"screen_1x.bmp", "640 448"}}) {
    EXPECT_EQ(Output({"/usr/bin/identify", "-format", "%m %w %h %z", (folder / name).string()}),
              std::vector<std::string>{"BMP3 " + size + " 8"})
        << name;
  }
  const std::string probe =
      std::string(ks2test::SourceDir()) + "/tests/fixtures/bmp/bmp32_probe.py";
  const std::vector<std::string> small =
      Output({"python3", probe, (folder / "screen_1x.bmp").string(), "0,0", "300,200", "639,447"});
  // Each point is (2x + 1, 2y + 1) of its partner in the small picture, the far corner of the 2 x
  // 2 block that the pixel was enlarged to.
  const std::vector<std::string> large =
      Output({"python3", probe, (folder / "screen.bmp").string(), "1,1", "601,401", "1279,895"});
  // One header line and three points; the indexing below relies on it.
  ASSERT_EQ(small.size(), 4u);
  ASSERT_EQ(large.size(), 4u);
  // 640 * 448 * 4 is 1146880 bytes of pixels, plus 54 bytes of headers. The negative height marks
  // rows stored from the top down.
  EXPECT_EQ(small[0], "BM 1146934 0 54 40 640 -448 1 32 0 1146880 1 1146934");
  EXPECT_EQ(large[0], "BM 4587574 0 54 40 1280 -896 1 32 0 4587520 1 4587574");
  // Reloaded pixels are exact; the file is opaque.
  const uint32_t points[3][2] = {{0, 0}, {300, 200}, {639, 447}};
  for (int i = 0; i < 3; ++i) {
    const uint32_t p = PatternPixel(points[i][0], points[i][1]);
    char expected[16];
    // Red is the low byte of the pixel, so the reader's order is the reverse of the hex value. The
    // pattern's alpha 0x80 comes out as FF: 0x80C82CE4 is expected as "E42CC8FF".
    std::snprintf(expected, sizeof expected, "%02X%02X%02XFF", p & 0xFF, p >> 8 & 0xFF,
                  p >> 16 & 0xFF);
    EXPECT_EQ(small[1 + i], expected) << i;
    EXPECT_EQ(large[1 + i], expected) << i;
  }
}

}  // namespace
}  // namespace ps2host
