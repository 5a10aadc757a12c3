// A GSRP1 scene that copies depth values into the displayed colour buffer through its 16-bit view,
// replayed by "ks2 --gs-replay" in software and on lavapipe (validation layer on) at internal
// resolutions 1 and 2, where the copies run as target shuffles: every picture and the final GS
// memory must be the same bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gs/gs_scene.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ks2test::RunTool;
using ks2test::ToolRun;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace gs::testing;
using gs::kPsmCt16;
using gs::kPsmCt32;
using gs::kPsmZ16;
using gs::kPsmZ32;

const std::string kKs2 = std::string(ks2test::BinaryDir()) + "/ks2";
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The B, G and R bytes of the top rows of a top-down 32-bit BMP, row by row. GPU captures are as
// tall as their target and opaque, the software road's pictures as tall as the display with GS
// alpha (alpha is compared through gsmem.bin).
std::string Colours(const std::string& bmp, int32_t rows) {
  if (bmp.size() < 54) return {};
  int32_t width = 0, height = 0;
  std::memcpy(&width, bmp.data() + 18, 4);
  std::memcpy(&height, bmp.data() + 22, 4);
  if (height > -rows || bmp.size() < 54 + size_t(width) * size_t(-height) * 4) return {};
  std::string out;
  for (size_t at = 54; at < 54 + size_t(width) * size_t(rows) * 4; at += 4) {
    out.append(bmp, at, 3);
  }
  return out;
}

// A sprite copying texel (u, v) onwards to pixel (x0, y0) onwards, one texel per pixel.
void CopySprite(SceneStream& stream, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t u,
                uint32_t v) {
  stream.Ad({{kPrim, 6 | 1 << 4 | 1 << 8},
             {kUv, Uv16(u * 16 + 8, v * 16 + 8)},
             {kXyz2, Xyz(x0 * 16, y0 * 16, 0)},
             {kUv, Uv16((u + x1 - x0) * 16 + 8, (v + y1 - y0) * 16 + 8)},
             {kXyz2, Xyz(x1 * 16, y1 * 16, 0)}});
}

// Flat sprites write exact depth values into a PSMZ32 buffer; then two sprites sample that buffer
// as PSMZ16 texels into the PSMCT16 view of the displayed PSMCT32 frame, once in place and once
// from 64 rows further down. A second frame copies strips and draws over part of the result.
std::vector<uint8_t> ShuffleScene() {
  SceneStream stream;
  stream.StandardSetUp();
  const uint32_t w = SceneStream::kFrameWidth, h = SceneStream::kFrameHeight;
  struct Flat {
    uint32_t x0, y0, x1, y1, z;
    uint64_t colour;
  };
  const Flat flats[] = {{0, 0, w, h, 0x00123456, Rgba(200, 100, 50, 0x80)},
                        {16, 8, 80, 56, 0x00ABCDEF, Rgba(10, 220, 30, 0x20)},
                        {40, 30, 120, 90, 0x0000F00D, Rgba(90, 0, 250, 0xFF)}};
  stream.Ad({{kPrim, 6}, {kTest, TestReg(0, 0, 0, 0, 0, 0, 1, 1)}});
  for (const Flat& f : flats) {
    stream.Ad({{kRgbaq, f.colour},
               {kXyz2, Xyz(f.x0 * 16, f.y0 * 16, f.z)},
               {kXyz2, Xyz(f.x1 * 16, f.y1 * 16, f.z)}});
  }
  // The 16-bit views: 192 rows of the frame's 96, texels of the depth buffer at page 8.
  stream.Ad({{kFrame, FrameReg(0, 2, kPsmCt16)},
             {kScissor, ScissorReg(0, w - 1, 0, 2 * h - 1)},
             {kZbuf, ZbufReg(8, kPsmZ32, true)},
             {kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
             {kTexa, uint64_t{0x80} << 32},
             {kTex0, Tex0(8 * 32, 2, kPsmZ16, 7, 8, 1, 1)},
             {kTex1, 0}});
  CopySprite(stream, 0, 0, 64, 2 * h, 0, 0);
  CopySprite(stream, 64, 0, 128, 64, 64, 64);
  stream.Ad({{kFrame, FrameReg(0, 2, kPsmCt32)},
             {kScissor, ScissorReg(0, w - 1, 0, h - 1)},
             {kZbuf, ZbufReg(8, kPsmZ32, false)}});
  stream.FrameEnd();
  // Strips 8 columns wide every 16, which the renderer runs as one shuffle.
  stream.Ad({{kFrame, FrameReg(0, 2, kPsmCt16)},
             {kScissor, ScissorReg(0, w - 1, 0, 2 * h - 1)},
             {kZbuf, ZbufReg(8, kPsmZ32, true)},
             {kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)}});
  for (uint32_t x = 0; x < w; x += 16) CopySprite(stream, x, 96, x + 8, 160, x, 128);
  stream.Ad({{kFrame, FrameReg(0, 2, kPsmCt32)},
             {kScissor, ScissorReg(0, w - 1, 0, h - 1)},
             {kZbuf, ZbufReg(8, kPsmZ32, false)}});
  stream.Ad({{kPrim, 6},
             {kTest, TestReg(0, 0, 0, 0, 0, 0, 1, 1)},
             {kRgbaq, Rgba(1, 2, 3, 0x80)},
             {kXyz2, Xyz(100 * 16, 10 * 16, 0x00000100)},
             {kXyz2, Xyz(120 * 16, 20 * 16, 0x00000100)}});
  stream.FrameEnd();
  return stream.Bytes();
}

TEST(ShuffleReplay, SoftwareAndGpuPicturesAreTheSameBytes) {
  if (!fs::exists(kKs2)) GTEST_SKIP() << "ks2 not built";
  ASSERT_TRUE(fs::exists(kIcd)) << "Mesa's lavapipe driver is not installed";
  const fs::path folder = fs::path(::testing::TempDir()) /
                          ("shuffle_replay_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder / "cache");
  const fs::path stream = folder / "replay.bin";
  WriteStreamFile(stream, ShuffleScene());
  const ToolRun soft = RunTool({kKs2, "--gs-replay", stream.string(), (folder / "soft").string()});
  ASSERT_EQ(soft.exitCode, 0) << soft.output;

  const ScopedEnvironment icd("VK_ICD_FILENAMES", kIcd);
  const ScopedEnvironment layers("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  const ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.c_str());
  const ScopedEnvironment cache("XDG_CACHE_HOME", (folder / "cache").c_str());
  const ScopedEnvironment gpu("PS2HOST_REPLAY_GPU", "1");
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(scale);
    const ScopedEnvironment internal("PS2HOST_REPLAY_SCALE", scale);
    const fs::path out = folder / (std::string("gpu_at_") + scale);
    const ToolRun run = RunTool({kKs2, "--gs-replay", stream.string(), out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("gs-replay: 2 pictures to "));
    EXPECT_THAT(run.output, Not(HasSubstr("[vulkan]")));
    for (int n = 0; n < 2; ++n) {
      SCOPED_TRACE(n);
      const fs::path picture = out / ("gpu_" + std::to_string(n)) / "screen_1x.bmp";
      const fs::path reference = folder / "soft" / ("replay_" + std::to_string(n) + ".bmp");
      ASSERT_TRUE(fs::exists(picture)) << run.output;
      const std::string expected = Colours(Bytes(reference), SceneStream::kFrameHeight);
      ASSERT_EQ(expected.size(), size_t{SceneStream::kFrameWidth} * SceneStream::kFrameHeight * 3);
      EXPECT_TRUE(Colours(Bytes(picture), SceneStream::kFrameHeight) == expected) << picture;
    }
    EXPECT_TRUE(Bytes(out / "gsmem.bin") == Bytes(folder / "soft" / "gsmem.bin"));
  }
  if (!HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace ps2host
