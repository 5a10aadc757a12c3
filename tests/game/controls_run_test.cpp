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
#include "tests/support/shared_run.h"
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

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
  run.ram = ReadBytes(dump);
  return run;
}

// A run that several tests look at (the plain one, the one that finds the mission's first pass):
// started once for the suite, its RAM dump kept with it.
TitleRun SharedTitleRun(std::vector<std::string> arguments,
                        std::vector<std::pair<std::string, std::string>> environment = {}) {
  ks2test::SharedRunRequest request;
  request.argv = {kExecutable,      "--disc",     kDisc,
                  "--virtual-time", "--dump-ram", std::string(ks2test::kRunFolder) + "/ram.bin"};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  request.environment = std::move(environment);
  request.limitNs = 120'000'000'000;
  const ks2test::SharedRun& shared = ks2test::RunShared(request);
  return {shared.output, ReadBytes(fs::path(shared.folder) / "ram.bin")};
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

  // The pad frame of the mission loop's first pass, where its cutscene starts: the pad's first
  // refresh of the game's area, which the first pass follows (the pad log's first line for that
  // area while Enter is held from the start).
  static uint64_t FirstPass() {
    static const uint64_t frame = []() -> uint64_t {
      const TitleRun held =
          SharedTitleRun({"--key", Key(0x0D, 0, 100000)}, {{"PS2HOST_PAD_LOG", "1"}});
      // The game range's pad area; the frame loop's refreshes of its own area come first.
      const size_t area = held.output.find(" area 0x002A0");
      if (area == std::string::npos) return 0;
      const size_t at = held.output.rfind("[pad] frame ", area);
      if (at == std::string::npos) return 0;
      return std::stoull(held.output.substr(at + 12));
    }();
    return frame;
  }

  // The first blank of scene 7 (the cutscene's end) in a run without keys.
  static uint32_t CutsceneBlanks() {
    static const uint32_t blanks = []() -> uint32_t {
      for (const auto& [scene, blank] : SharedTitleRun({}).Scenes()) {
        if (scene == 7) return blank;
      }
      return 0;
    }();
    return blanks;
  }

  // The pad frame at which free play starts.
  static uint64_t MissionStart() {
    if (FirstPass() == 0 || CutsceneBlanks() == 0) return 0;
    return FirstPass() + CutsceneBlanks();
  }
};

TEST_F(ControlsRun, HeldKeyMovesThePlayerOneStepAFrame) {
  const uint64_t f = MissionStart();
  ASSERT_NE(f, 0u);
  const TitleRun still = SharedTitleRun({});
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

uint32_t FirstBlankOf(const TitleRun& run, uint32_t wanted) {
  for (const auto& [scene, blank] : run.Scenes()) {
    if (scene == wanted) return blank;
  }
  return 0;
}

// Start from its key, the whole road through the title's pad words: during the mission's cutscene
// Enter or the pad's Start fast-forwards it (the cutscene ends at least 100 blanks earlier than in
// a run without keys, and no pause opens); once play has begun Start pauses. At either picture
// rate, whose blanks and pad frames both follow the pictures.
TEST_F(ControlsRun, StartSkipsTheCutsceneAndPausesAfterIt) {
  const uint64_t first = FirstPass();
  ASSERT_NE(first, 0u);
  const std::string during = "@" + std::to_string(first + 30) + "-" + std::to_string(first + 33);
  for (const char* rate : {"60", "120"}) {
    SCOPED_TRACE(std::string("frame_rate ") + rate);
    const std::string setting = std::string("frame_rate=") + rate;
    const uint32_t cutscene = FirstBlankOf(RunTitle({"--setting", setting}), 7);
    ASSERT_GT(cutscene, 120u);
    struct Case {
      const char* option;
      std::string input;
      bool scriptController;
    };
    // --press as a scripted controller: its Start comes through the game layer's gamepad hook.
    for (const Case& c :
         {Case{"--key", "0xD" + during, false}, Case{"--press", "start" + during, true}}) {
      SCOPED_TRACE(std::string(c.option) + " " + c.input);
      platform::SetEnvironment("PS2HOST_SCRIPT_CONTROLLER", c.scriptController ? "1" : nullptr);
      const TitleRun skipped = RunTitle({"--setting", setting, c.option, c.input});
      platform::SetEnvironment("PS2HOST_SCRIPT_CONTROLLER", nullptr);
      EXPECT_NE(skipped.output.find("the guest exited with code 246"), std::string::npos)
          << skipped.output;
      const uint32_t end = FirstBlankOf(skipped, 7);
      EXPECT_NE(end, 0u) << skipped.output;
      EXPECT_LE(end + 100, cutscene) << "the cutscene was not fast-forwarded";
      EXPECT_EQ(FirstBlankOf(skipped, 3), 0u) << "Start opened the pause menu";
      if (std::string(rate) == "120") {
        EXPECT_NE(skipped.output.find("[high fps] 60 pictures a second (cutscene skip)"),
                  std::string::npos)
            << skipped.output;
      }
    }
    const uint64_t play = first + cutscene;
    const TitleRun paused = RunTitle({"--setting", setting, "--key", Key(0x0D, play + 5, play + 6),
                                      "--key", Key(0x1B, play + 15, play + 17)});
    EXPECT_NE(FirstBlankOf(paused, 3), 0u) << paused.output;
    EXPECT_EQ(FirstBlankOf(paused, 7), cutscene) << paused.output;
    EXPECT_EQ(paused.output.find("(cutscene skip)"), std::string::npos) << paused.output;
    EXPECT_NE(paused.output.find("the guest exited with code 246"), std::string::npos)
        << paused.output;
  }
}

// The game's label table as the run left it: slot i, 8 bytes, at 0x00441080 - 8 i; the prompts are
// evaluated each pad frame, so the title's slots show the family the setting or the last input
// chose. Slot 4 is L1, slot 9 Cross; the keyboard's are its menu keys Q and X. A key scripted
// under AUTO makes the keyboard the last device used, headless and (with an X display) in a window.
TEST_F(ControlsRun, ButtonLabelsFollowTheStyleAndTheLastInput) {
  struct Case {
    std::vector<std::string> arguments;
    const char* l1;
    const char* cross;
  };
  const Case cases[] = {
      {{}, "L1", "f"},
      {{"--setting", "button_prompts=xbox"}, "LB", "A"},
      {{"--setting", "button_prompts=switch"}, "L", "B"},
      {{"--setting", "button_prompts=keyboard"}, "Q", "X"},
      {{"--key", Key(0x26, 20, 22)}, "Q", "X"},
      {{"--window", "--key", Key(0x26, 20, 22)}, "Q", "X"},
  };
  std::string display;
  const bool windows = platform::GetEnvironment("DISPLAY", &display) && !display.empty();
  for (const Case& c : cases) {
    if (!windows && !c.arguments.empty() && c.arguments.front() == "--window") continue;
    std::string name;
    for (const std::string& argument : c.arguments) name += argument + " ";
    SCOPED_TRACE(name);
    const TitleRun run = c.arguments.empty() ? SharedTitleRun({}) : RunTitle(c.arguments);
    ASSERT_GT(run.ram.size(), 0x00441088u) << run.output;
    EXPECT_NE(run.output.find("the guest exited with code 246"), std::string::npos) << run.output;
    const auto label = [&](int slot) {
      const char* bytes = reinterpret_cast<const char*>(run.ram.data()) + 0x00441080 - 8 * slot;
      return std::string(bytes, strnlen(bytes, 8));
    };
    EXPECT_EQ(label(4), c.l1);
    EXPECT_EQ(label(9), c.cross);
    for (int slot = 0; slot < 14; ++slot) EXPECT_FALSE(label(slot).empty()) << "slot " << slot;
  }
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
