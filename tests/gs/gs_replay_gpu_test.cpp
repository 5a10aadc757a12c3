// The replay tool's GPU road in a fresh "ks2 --gs-replay" process on lavapipe with the validation
// layer on: one picture folder per frame, read back by ImageMagick's identify and an independent
// Python reader, against the software road's pictures of the same stream.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gs/gs_model.h"
#include "platform/process.h"
#include "tests/gpu_bridge/native_calls.h"
#include "tests/gs/gs_scene.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"

namespace ps2host::gs {
namespace {

namespace fs = std::filesystem;
using ks2test::RunTool;
using ks2test::ToolRun;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SceneStream;
using testing::WriteStreamFile;

const std::string kKs2 = std::string(ks2test::BinaryDir()) + "/ks2";
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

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

// The replay tool's GPU road on lavapipe under the validation layer, its files under folder.
struct GpuReplayEnvironment {
  explicit GpuReplayEnvironment(const fs::path& folder)
      : runtime("XDG_RUNTIME_DIR", folder.c_str()),
        cache("XDG_CACHE_HOME", (folder / "cache").c_str()) {}
  const ScopedEnvironment icd{"VK_ICD_FILENAMES", kIcd};
  const ScopedEnvironment layers{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"};
  const ScopedEnvironment runtime;
  const ScopedEnvironment cache;
  const ScopedEnvironment gpu{"PS2HOST_REPLAY_GPU", "1"};
};

TEST(GsReplayGpu, WritesEachFramesPictureWithoutValidationMessages) {
  if (!fs::exists(kKs2)) GTEST_SKIP() << "ks2 not built";
  ASSERT_TRUE(fs::exists(kIcd)) << "Mesa's lavapipe driver is not installed";
  const fs::path folder = fs::path(::testing::TempDir()) / "gs_replay_gpu";
  fs::remove_all(folder);
  fs::create_directories(folder / "cache");
  const fs::path stream = folder / "replay.bin";
  WriteStreamFile(stream, TransferStream());
  const ToolRun soft =
      RunTool({kKs2, "--gs-replay", stream.string(), (folder / "soft").string()}, true);
  ASSERT_EQ(soft.exitCode, 0) << soft.output;

  const GpuReplayEnvironment environment(folder);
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
    const ToolRun probe = RunTool(
        {"python3", std::string(ks2test::SourceDir()) + "/tests/fixtures/bmp/bmp32_probe.py",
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

// A room mesh of native calls over the standard set-up: in frame 0 carried by a call with its
// packets behind it (the same triangles, as the CPU evaluates them), in frame 1 drawn again from
// the held mesh by a call without packets, among records whose counts wrap in 32 bits.
std::vector<uint8_t> NativeStream() {
  using ps2host::testing::RoomCall;
  using ps2host::testing::RoomVertex;
  const std::vector<RoomVertex> vertices = {{10, 10, 128, 0, 0, 128},
                                            {100, 12, 0, 128, 0, 128},
                                            {12, 80, 0, 0, 128, 128},
                                            {110, 90, 64, 64, 64, 128}};
  const std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3};
  const auto withPrim = [](std::vector<uint32_t> w) {
    w[3] = 3 | 1 << 3;  // Gouraud-shaded triangles of context 1
    w[4] = 0;
    return w;
  };
  SceneStream stream;
  stream.StandardSetUp();
  stream.Native(withPrim(RoomCall(1, ps2host::testing::kCallCarriesMesh, vertices, indices)));
  testing::GifWords packets;
  std::vector<std::pair<uint32_t, uint64_t>> writes = {{testing::kPrim, 3 | 1 << 3}};
  for (uint32_t i : indices) {
    const RoomVertex& v = vertices[i];
    writes.push_back(
        {testing::kRgbaq, testing::Rgba(static_cast<uint32_t>(v.r), static_cast<uint32_t>(v.g),
                                        static_cast<uint32_t>(v.b), 128)});
    writes.push_back({testing::kXyz2, testing::Xyz(static_cast<uint32_t>(v.x * 16),
                                                   static_cast<uint32_t>(v.y * 16), 0)});
  }
  packets.RegistersAd(writes);
  stream.Gif(packets.words, 1);
  stream.FrameEnd();

  // Meshes and calls whose counts wrap in 32 bits, and a forget of the character class.
  stream.Mesh(0x77, {0x40000000, 0xFFFFFFFE, 1, 2, 3});
  stream.Mesh(0x78, {});
  stream.Mesh(0x8000000000000009ull, {1, 2, 3});
  std::vector<uint32_t> room =
      withPrim(RoomCall(0x79, ps2host::testing::kCallCarriesMesh | ps2host::testing::kCallNoPackets,
                        vertices, indices));
  room[201] = 0x40000000;
  room[202] = 0xFFFFFFFF - 202;
  stream.Native(room);
  std::vector<uint32_t> list = {
      ps2host::testing::kCallVertexList, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 3, 0x0AAAAAAB, 0, 0, 0};
  stream.Native(list);
  std::vector<uint32_t> characters = ps2host::testing::CharacterCall(
      0x800000000000000Aull,
      ps2host::testing::kCallCarriesMesh | ps2host::testing::kCallNoPackets | (1u << 10), 1,
      {0, 1, 2}, 1);
  characters[5] = 0x40000000;
  stream.Native(characters);
  stream.Native(ps2host::testing::CharacterCall(0x8000000000000009ull,
                                                ps2host::testing::kCallForget, 1, {}, 0));
  stream.Native(withPrim(RoomCall(1, ps2host::testing::kCallNoPackets, vertices, indices)));
  stream.FrameEnd();
  return stream.Bytes();
}

TEST(GsReplayGpu, NativeCallsDrawTheirPacketsPictureAndSurviveWrappingCounts) {
  if (!fs::exists(kKs2)) GTEST_SKIP() << "ks2 not built";
  ASSERT_TRUE(fs::exists(kIcd)) << "Mesa's lavapipe driver is not installed";
  const fs::path folder = fs::path(::testing::TempDir()) / "gs_replay_gpu_native";
  fs::remove_all(folder);
  fs::create_directories(folder / "cache");
  const fs::path stream = folder / "replay.bin";
  WriteStreamFile(stream, NativeStream());
  const GpuReplayEnvironment environment(folder);
  const fs::path native = folder / "native";
  const ToolRun run = RunTool({kKs2, "--gs-replay", stream.string(), native.string()}, true);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("gs-replay: 2 pictures to "));
  EXPECT_THAT(run.output, Not(HasSubstr("[vulkan]")));
  // The room call whose counts wrap holds no mesh: declined, and drawn (nothing) from the CPU.
  // The other room calls were drawn natively.
  EXPECT_THAT(run.output, HasSubstr("[gpu] native draws: 1 declined with no packet"));
  size_t declines = 0;
  for (const std::string& line : Lines(run.output)) {
    declines += line.find("native draw declined (room)") != std::string::npos;
  }
  EXPECT_EQ(declines, 1u) << run.output;
  fs::path packets = folder / "packets";
  ToolRun fromPackets;
  {
    const ScopedEnvironment noNative("PS2HOST_REPLAY_NO_NATIVE", "1");
    fromPackets = RunTool({kKs2, "--gs-replay", stream.string(), packets.string()}, true);
  }
  ASSERT_EQ(fromPackets.exitCode, 0) << fromPackets.output;
  const std::string first = Bytes(native / "gpu_0" / "screen_1x.bmp");
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first == Bytes(packets / "gpu_0" / "screen_1x.bmp"));
  // Frame 1 draws the held mesh again over frame 0's picture.
  EXPECT_TRUE(first == Bytes(native / "gpu_1" / "screen_1x.bmp"));
  fs::remove_all(folder);
}

// A 640 x 448 PSMCT32 frame cleared by a sprite (so a GPU target), a 64 x 64 image uploaded
// elsewhere and copied locally into the frame at (300, 200): the GPU road's picture shows the
// image where the software road's does.
std::vector<uint8_t> LocalCopyStream() {
  using namespace testing;
  constexpr uint32_t kWidth = 640, kHeight = 448, kSide = 64, kImageBlock = 0x3000;
  SceneStream stream;
  stream.Privileged(0x12000000, 1);
  stream.Privileged(0x12000070, uint64_t{kWidth / 64} << 9);
  stream.Privileged(0x12000080, (uint64_t{kWidth - 1} << 32) | (uint64_t{kHeight - 1} << 44));
  stream.Ad({{kPrmodecont, 1},
             {kXyoffset, 0},
             {kFrame, FrameReg(0, kWidth / 64, kPsmCt32)},
             {kZbuf, ZbufReg(0x100, kPsmZ32, true)},
             {kScissor, ScissorReg(0, kWidth - 1, 0, kHeight - 1)},
             {kTest, TestReg(0, 0, 0, 0, 0, 0, 0, 0)},
             {kAlpha, 0},
             {kPrim, 6},
             {kRgbaq, Rgba(20, 40, 60, 128)},
             {kXyz2, Xyz(0, 0, 0)},
             {kXyz2, Xyz(kWidth * 16, kHeight * 16, 0)}});
  std::vector<uint8_t> image(kSide * kSide * 4);
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    const uint32_t x = i % kSide, y = i / kSide;
    const uint32_t texel = 0x80000000u | (y * 4) << 16 | (x * 4) << 8 | ((x ^ y) * 4);
    std::memcpy(&image[i * 4], &texel, 4);
  }
  stream.Gif(UploadWords(kImageBlock, 1, kPsmCt32, 0, 0, kSide, kSide, image));
  GifWords copy;
  copy.RegistersAd({{0x50, Bitbltbuf(kImageBlock, 1, kPsmCt32, 0, kWidth / 64, kPsmCt32)},
                    {0x51, Trxpos(0, 0, 300, 200)},
                    {0x52, Trxreg(kSide, kSide)},
                    {0x53, 2}});
  stream.Gif(copy.words);
  stream.FrameEnd();
  return stream.Bytes();
}

TEST(GsReplayGpu, ALocalCopyIntoADrawnFrameReachesItsTarget) {
  if (!fs::exists(kKs2)) GTEST_SKIP() << "ks2 not built";
  ASSERT_TRUE(fs::exists(kIcd)) << "Mesa's lavapipe driver is not installed";
  const fs::path folder = fs::path(::testing::TempDir()) / "gs_replay_gpu_local_copy";
  fs::remove_all(folder);
  fs::create_directories(folder / "cache");
  const fs::path stream = folder / "replay.bin";
  WriteStreamFile(stream, LocalCopyStream());
  const ToolRun soft =
      RunTool({kKs2, "--gs-replay", stream.string(), (folder / "soft").string()}, true);
  ASSERT_EQ(soft.exitCode, 0) << soft.output;
  const GpuReplayEnvironment environment(folder);
  const std::string reference = Bytes(folder / "soft" / "replay_0.bmp");
  // The copy made on the GPU, and made by the CPU (the renderer declines it) over GPU data in
  // blocks it covers only in part (x 300 and 363 lie inside 8-pixel blocks).
  for (const char* onGpu : {"1", "0"}) {
    SCOPED_TRACE(std::string("PS2HOST_GPU_LOCAL_COPY=") + onGpu);
    const ScopedEnvironment localCopy("PS2HOST_GPU_LOCAL_COPY", onGpu);
    const fs::path out = folder / (std::string("gpu_") + onGpu);
    const ToolRun run = RunTool({kKs2, "--gs-replay", stream.string(), out.string()}, true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, Not(HasSubstr("[vulkan]")));
    EXPECT_TRUE(Bytes(out / "gsmem.bin") == Bytes(folder / "soft" / "gsmem.bin"));
    const std::string picture = Bytes(out / "gpu_0" / "screen_1x.bmp");
    ASSERT_EQ(picture.size(), 54u + 640 * 448 * 4);
    ASSERT_EQ(picture.size(), reference.size());
    EXPECT_EQ(picture.substr(0, 54), reference.substr(0, 54));
    // A target's alpha reads back on the GPU's scale; the colours agree exactly.
    size_t differing = 0;
    for (size_t at = 54; at < picture.size(); at += 4) {
      differing += picture.compare(at, 3, reference, at, 3) != 0;
    }
    EXPECT_EQ(differing, 0u) << "pixels of the copied image missing from the GPU's picture";
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace ps2host::gs
