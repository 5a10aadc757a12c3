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

namespace ks2 {
namespace {

namespace fs = std::filesystem;
namespace platform = ps2host::platform;

const std::string kBuild = KS2_BINARY_DIR;
const std::string kExecutable = kBuild + "/ks2";
const std::string kDisc = kBuild + "/testtitle/ks2test.iso";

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

  // The pad frame of the first refresh of the game's own pad area (0x002A0000), which the
  // mission loop's first pass follows: the frame loop opens the pad at boot with an area of its
  // own, so the pad log's earlier lines are its frames, not the game's.
  static uint64_t MissionStart() {
    static const uint64_t frame = [] {
      platform::SetEnvironment("PS2HOST_PAD_LOG", "1");
      const TitleRun run = RunTitle({"--key", Key(0x0D, 0, 100000)});
      platform::SetEnvironment("PS2HOST_PAD_LOG", nullptr);
      const std::string prefix = "[pad] frame ";
      size_t line = 0;
      while (line < run.output.size()) {
        const size_t end = std::min(run.output.find('\n', line), run.output.size());
        const std::string text = run.output.substr(line, end - line);
        if (text.starts_with(prefix) && text.find(" area 0x002A") != std::string::npos) {
          return static_cast<uint64_t>(std::stoull(text.substr(prefix.size())));
        }
        line = end + 1;
      }
      return uint64_t{0};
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
  ASSERT_EQ(scenes.size(), 6u) << run.output;
  const uint32_t order[] = {1, 3, 4, 5, 6, 2};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(scenes[i].first, order[i]) << i;
  // Each menu ran its own frames until the Esc that closed it.
  EXPECT_EQ(scenes[2].second - scenes[1].second, 10u);
  EXPECT_EQ(scenes[4].second - scenes[3].second, 10u);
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
