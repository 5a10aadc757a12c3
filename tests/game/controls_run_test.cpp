// The PC controls in the title's headless run (virtual time): keys scripted with --key reach the
// game's input function and its menus, read back from the RAM dump and the scene log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/support/title_paths.h"

namespace ks2 {
namespace {

namespace fs = std::filesystem;
namespace platform = ps2host::platform;

using ks2test::kBuild;
using ks2test::kDisc;
using ks2test::kExecutable;

constexpr uint32_t kSceneLog = 0x002A0100;
constexpr uint32_t kPlayer0 = 0x002BB8F0;

struct TitleRun {
  std::string output;
  std::vector<uint8_t> ram;

  uint32_t Word(uint32_t address) const {
    uint32_t value = 0;
    if (address + 4 <= ram.size()) std::memcpy(&value, ram.data() + address, 4);
    return value;
  }
  // {scene, first blank} of each logged scene.
  std::vector<std::pair<uint32_t, uint32_t>> Scenes() const {
    std::vector<std::pair<uint32_t, uint32_t>> scenes;
    for (uint32_t i = 0; i < Word(kSceneLog) && i < 32; ++i) {
      scenes.emplace_back(Word(kSceneLog + 4 + 8 * i), Word(kSceneLog + 8 + 8 * i));
    }
    return scenes;
  }
};

TitleRun RunTitle(std::vector<std::string> arguments) {
  const std::string dump = (fs::path(::testing::TempDir()) /
                            ("controls_" + std::to_string(platform::CurrentProcessId()) + ".ram"))
                               .string();
  fs::remove(dump);
  std::vector<std::string> argv = {kExecutable,      "--disc",     kDisc,
                                   "--virtual-time", "--dump-ram", dump};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  TitleRun run;
  auto child = platform::SpawnProcess(argv, options, &error);
  if (!child) {
    ADD_FAILURE() << error;
    return run;
  }
  child->ReadOutput(&run.output);
  int code = -1;
  if (!child->Wait(120'000'000'000, &code)) child->Kill();
  std::ifstream in(dump, std::ios::binary);
  run.ram.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

std::string Key(uint32_t key, uint64_t first, uint64_t last) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%X@%llu-%llu", key, static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(last));
  return text;
}

class ControlsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
  }

  // The pad frame at which free play starts: the pad's first refresh, which the mission loop's
  // first pass follows (the pad log's first line for its area while Enter is held from the start),
  // plus the blanks of the mission's cutscene (the first blank of scene 7 in a run without keys).
  static uint64_t MissionStart() {
    static const uint64_t frame = []() -> uint64_t {
      platform::SetEnvironment("PS2HOST_PAD_LOG", "1");
      const TitleRun held = RunTitle({"--key", Key(0x0D, 0, 100000)});
      platform::SetEnvironment("PS2HOST_PAD_LOG", nullptr);
      // The game range's pad area; the frame loop's refreshes of its own area come first.
      const size_t area = held.output.find(" area 0x002A0");
      if (area == std::string::npos) return 0;
      const size_t at = held.output.rfind("[pad] frame ", area);
      if (at == std::string::npos) return 0;
      for (const auto& [scene, blank] : RunTitle({}).Scenes()) {
        if (scene == 7) return std::stoull(held.output.substr(at + 12)) + blank;
      }
      return 0;
    }();
    return frame;
  }
};

TEST_F(ControlsRun, HeldKeyMovesThePlayerOneStepAFrame) {
  const uint64_t f = MissionStart();
  ASSERT_NE(f, 0u);
  const TitleRun still = RunTitle({});
  EXPECT_NE(still.output.find("the guest exited with code 246"), std::string::npos) << still.output;
  EXPECT_EQ(still.Word(kPlayer0 + 0x10), 0u);
  const TitleRun walked = RunTitle({"--key", Key(0x57, f + 10, f + 39)});
  EXPECT_EQ(walked.Word(kPlayer0 + 0x10), 30u);
  // Space, bound to the game's boost, is no step; S walks back.
  const TitleRun back =
      RunTitle({"--key", Key(0x53, f + 10, f + 14), "--key", Key(0x20, f, f + 20)});
  EXPECT_EQ(static_cast<int32_t>(back.Word(kPlayer0 + 0x10)), -5);
}

TEST_F(ControlsRun, EnterAndEscPauseMAndEscTheMap) {
  const uint64_t f = MissionStart();
  ASSERT_NE(f, 0u);
  const TitleRun run =
      RunTitle({"--key", Key(0x0D, f + 5, f + 6), "--key", Key(0x1B, f + 15, f + 17), "--key",
                Key(0x4D, f + 25, f + 26), "--key", Key(0x1B, f + 35, f + 37)});
  const auto scenes = run.Scenes();
  ASSERT_EQ(scenes.size(), 7u) << run.output;
  const uint32_t order[] = {1, 7, 3, 4, 5, 6, 2};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(scenes[i].first, order[i]) << i;
  // Each menu ran its own frames until the Esc that closed it.
  EXPECT_EQ(scenes[3].second - scenes[2].second, 10u);
  EXPECT_EQ(scenes[5].second - scenes[4].second, 10u);
  EXPECT_NE(run.output.find("the guest exited with code 246"), std::string::npos) << run.output;
}

TEST_F(ControlsRun, WithoutFocusMouseClicksFireNothing) {
  const uint64_t f = MissionStart();
  ASSERT_NE(f, 0u);
  std::vector<std::string> arguments;
  for (uint64_t frame = f + 5; frame < f + 30; frame += 5) {
    arguments.push_back("--mouse");
    arguments.push_back(std::to_string(frame) + ":0.5,0.5,L");
  }
  const TitleRun run = RunTitle(arguments);
  EXPECT_EQ(run.Word(kPlayer0 + 0x14), 0u);
  // The play set's F fires, so the shot count is the one the game keeps.
  const TitleRun fired = RunTitle({"--key", Key(0x46, f + 5, f + 7)});
  EXPECT_EQ(fired.Word(kPlayer0 + 0x14), 3u);
}

}  // namespace
}  // namespace ks2
