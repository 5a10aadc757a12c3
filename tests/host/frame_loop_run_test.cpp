// The test title's frame loop from the outside: ks2 runs the disc in virtual time with pad input
// from the command line, and the frame dumps, the pad words the loop logged in EE RAM and VU1's
// data memory are checked against the Python reference of the loop (the independent GS renderer
// drawing the frame's registers and the mesh turned with numpy by VU1's float rules).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"
#include "tests/support/title_paths.h"
#include "tests/support/tool_run.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using ks2test::kBuild;
using ks2test::kDisc;
using ks2test::kExecutable;
const std::string kReference =
    std::string(ks2test::SourceDir()) + "/tests/fixtures/frame_loop/frame_loop_reference.py";

// The loop reads the pad of host frame 161 + k on its frame k, and the dump of host frame
// 162 + k shows the buffer it drew then (DISPFB1 shows it once it is drawn).
constexpr int kPadFrameOfLoopFrame0 = 161;
constexpr int kDumpOfLoopFrame0 = 162;
constexpr uint32_t kPadLog = 0x01051000;
constexpr int kLoopFrames = 180;

const std::vector<std::string> kPresses = {"--press", "cross@200-220", "--press",
                                           "ls_right@230-260"};

class FrameLoopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
    folder_ = fs::path(::testing::TempDir()) /
              ("frame_loop_" + std::to_string(platform::CurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "memcard");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A virtual-time run of the disc with dumps into folder_/name every 5 frames from loop frame
  // 43 (host frame 205; its last one after the loop's end) and its EE RAM in folder_/name/ram.bin.
  ks2test::ToolRun Run(const std::string& name, std::vector<std::string> extra) {
    const fs::path frames = folder_ / name;
    std::vector<std::string> argv = {kExecutable,
                                     "--disc",
                                     kDisc,
                                     "--virtual-time",
                                     "--timeout",
                                     "60",
                                     "--memcard",
                                     (folder_ / "memcard").string(),
                                     "--frames",
                                     frames.string(),
                                     "--frames-from",
                                     "203",
                                     "--frames-every",
                                     "5",
                                     "--frames-limit",
                                     "40",
                                     "--dump-ram",
                                     (frames / "ram.bin").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return ks2test::RunTool(argv);
  }

  std::string Dump(const std::string& name, int loopFrame) const {
    char file[32];
    std::snprintf(file, sizeof file, "frame_%06d.bmp", kDumpOfLoopFrame0 + loopFrame);
    return (folder_ / name / file).string();
  }

  // The pad word the loop logged on its frame k: buttons, left stick X << 16, Y << 24.
  static uint32_t PadWord(const std::vector<uint8_t>& ram, int k) {
    uint32_t word = 0;
    std::memcpy(&word, &ram.at(kPadLog + 4 * k), 4);
    return word;
  }

  fs::path folder_;
};

// Pixels that differ between a dump and the reference's picture (ImageMagick), or -1.
long Differing(const std::string& dump, const std::string& reference) {
  if (!fs::exists(dump) || !fs::exists(reference)) return -1;
  const ks2test::ToolRun run =
      ks2test::RunTool({"compare", "-alpha", "off", "-metric", "AE", dump, reference, "null:"});
  return run.output.empty() || std::isdigit(static_cast<unsigned char>(run.output[0])) == 0
             ? -1
             : std::atol(run.output.c_str());
}

TEST_F(FrameLoopRun, ThePadMovesTheMeshAndTheFramesMatchTheReference) {
  const ks2test::ToolRun run = Run("pressed", kPresses);
  ASSERT_THAT(run.output, HasSubstr("the guest exited with code 246")) << run.output;
  EXPECT_THAT(run.output, HasSubstr("PAD: port 0 slot 0 open (pad area 0x01050000)"));
  EXPECT_THAT(run.output, HasSubstr(", 180 XGKICKs;"));
  EXPECT_THAT(run.output, HasSubstr("\nGIF tags: PATH1 180, "));
  // The disc stream, found on the disc, played and polled to its end.
  EXPECT_THAT(run.output, HasSubstr("CD: search \\DATA\\STREAM.STR;1\n"));
  EXPECT_THAT(run.output, HasSubstr("SOUND: disc stream on core 1 playing: 288768 bytes from "));
  EXPECT_THAT(run.output, HasSubstr("SOUND: disc stream on core 1 played to its end\n"));

  // The presses reach the loop on the frames they were given for: cross (bit 14 clear) over
  // 200-220, the left stick full right over 230-260, neutral otherwise.
  const std::vector<uint8_t> ram = testing::ReadFileBytes((folder_ / "pressed/ram.bin").string());
  ASSERT_GE(ram.size(), kPadLog + 4 * kLoopFrames);
  for (int k = 0; k < kLoopFrames; ++k) {
    const int frame = kPadFrameOfLoopFrame0 + k;
    uint32_t expected = 0x8080FFFF;
    if (frame >= 200 && frame <= 220) expected = 0x8080BFFF;
    if (frame >= 230 && frame <= 260) expected = 0x80FFFFFF;
    EXPECT_EQ(PadWord(ram, k), expected) << "loop frame " << k;
  }

  // Two frames against the reference: one with cross held (the second colours), one after the
  // stick has moved the object 93 pixels right; the sprite and the angle differ between them.
  for (const int k : {48, 113}) {
    const std::string reference = (folder_ / ("reference_" + std::to_string(k) + ".png")).string();
    const ks2test::ToolRun drawn =
        ks2test::RunTool({"/usr/bin/python3", kReference, "picture",
                          (folder_ / "pressed/ram.bin").string(), std::to_string(k), reference});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.output;
    EXPECT_EQ(Differing(Dump("pressed", k), reference), 0) << "loop frame " << k;
  }
  // Successive dumps differ: the mesh turns and the sprite moves every frame.
  for (const int k : {43, 48, 53}) {
    EXPECT_GT(Differing(Dump("pressed", k), Dump("pressed", k + 5)), 0) << "loop frame " << k;
  }

  // VU1's transformed vertices of the loop's last two frames (both halves of the double
  // buffer, dumped after the loop) equal numpy's transform with VU1's rounding.
  const ks2test::ToolRun vu1 = ks2test::RunTool({"/usr/bin/python3", kReference, "vu1",
                                                 (folder_ / "pressed/ram.bin").string(),
                                                 (folder_ / "pressed/vu1_data.bin").string()});
  EXPECT_EQ(vu1.output, "ok\n");
}

TEST_F(FrameLoopRun, ARecordedRunReplaysToTheSameFrames) {
  const std::string recording = (folder_ / "input.txt").string();
  std::vector<std::string> recordArguments = kPresses;
  recordArguments.insert(recordArguments.end(), {"--record-input", recording});
  const ks2test::ToolRun recorded = Run("recorded", recordArguments);
  ASSERT_THAT(recorded.output, HasSubstr("the guest exited with code 246")) << recorded.output;
  const ks2test::ToolRun replayed = Run("replayed", {"--replay-input", recording});
  ASSERT_THAT(replayed.output, HasSubstr("the guest exited with code 246")) << replayed.output;
  for (const int k : {43, 63, 93, 113}) {
    const std::vector<uint8_t> one = testing::ReadFileBytes(Dump("recorded", k));
    ASSERT_FALSE(one.empty()) << k;
    EXPECT_EQ(one, testing::ReadFileBytes(Dump("replayed", k))) << "loop frame " << k;
  }
  // The replay moved the object as the presses did.
  const std::vector<uint8_t> ram = testing::ReadFileBytes((folder_ / "replayed/ram.bin").string());
  ASSERT_GE(ram.size(), kPadLog + 4 * kLoopFrames);
  EXPECT_EQ(PadWord(ram, 200 - kPadFrameOfLoopFrame0), 0x8080BFFFu);
  EXPECT_EQ(PadWord(ram, 260 - kPadFrameOfLoopFrame0), 0x80FFFFFFu);
}

struct RunMode {
  const char* name;
  std::vector<std::string> arguments;
  const char* variable;
};

// The VIF1 work done at once, the VU1 program interpreted, compiled code off and the GS on the
// EE thread: the same frames and the same answer as the default run.
TEST_F(FrameLoopRun, EveryRunModeGivesTheSameFrames) {
  const ks2test::ToolRun base = Run("default", {});
  ASSERT_THAT(base.output, HasSubstr("the guest exited with code 246")) << base.output;
  const RunMode modes[] = {{"vif1_sync", {"--vif1-sync"}, nullptr},
                           {"vu_interpret", {"--vu-interpret"}, nullptr},
                           {"vu_jit_off", {}, "PS2HOST_VU_JIT"},
                           {"gs_inline", {"--gs-inline"}, nullptr}};
  for (const RunMode& mode : modes) {
    if (mode.variable != nullptr) platform::SetEnvironment(mode.variable, "0");
    const ks2test::ToolRun run = Run(mode.name, mode.arguments);
    if (mode.variable != nullptr) platform::SetEnvironment(mode.variable, nullptr);
    EXPECT_THAT(run.output, HasSubstr("the guest exited with code 246")) << mode.name;
    for (const int k : {43, 78, 113, 238}) {
      const std::vector<uint8_t> expected = testing::ReadFileBytes(Dump("default", k));
      ASSERT_FALSE(expected.empty()) << k;
      EXPECT_EQ(testing::ReadFileBytes(Dump(mode.name, k)), expected)
          << mode.name << ", loop frame " << k;
    }
  }
}

}  // namespace
}  // namespace ps2host
