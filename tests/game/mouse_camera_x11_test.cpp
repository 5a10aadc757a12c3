// The raw mouse camera from the outside: ks2 runs the title's disc in a window of an Xvfb of the
// test's own, xdotool moves the mouse during the mission's play, and the frame dumps show the
// player's heading mark turning with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/game/frame_dump.h"
#include "tests/support/program_run.h"
#include "tests/support/test_bytes.h"
#include "tests/support/title_paths.h"
#include "tests/support/tool_run.h"
#include "tests/support/x_server.h"

namespace ks2 {
namespace {

namespace fs = std::filesystem;
namespace platform = ps2host::platform;

constexpr uint32_t kYaw = 0x002BB8F0 + 0x64;  // player 0's
constexpr uint32_t kPlayer = 0xA0A0A0;
constexpr uint32_t kMark = 0xF0D000;
// The mark's offset for each sixteenth of a turn, clockwise from straight up: 28 pixels from the
// player's centre (320, 376); the mark is an 8-pixel square about it.
constexpr int kHeadings[16][2] = {{0, -28}, {11, -26},  {20, -20},  {26, -11}, {28, 0},   {26, 11},
                                  {20, 20}, {11, 26},   {0, 28},    {-11, 26}, {-20, 20}, {-26, 11},
                                  {-28, 0}, {-26, -11}, {-20, -20}, {-11, -26}};

// The sixteenth of a turn a dump's mark shows; -1 without the player, or without a mark where one
// belongs.
int Heading(const ks2test::FrameDump& dump) {
  if (dump.Columns(376, kPlayer) != std::make_pair(304, 336)) return -1;
  const auto [x, y] = dump.Find(kMark, 280, 340, 360, 412);
  for (int i = 0; i < 16; ++i) {
    if (x == 316 + kHeadings[i][0] && y == 372 + kHeadings[i][1]) return i;
  }
  return -1;
}

// The sixteenth the title's render rounds a yaw to.
int HeadingOf(float yaw) {
  const float turns = yaw * 2.5464790f + 16.5f;
  return static_cast<int>(turns) & 15;
}

std::vector<std::string> Dumps(const fs::path& folder) {
  std::vector<std::string> dumps;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("frame_", 0) == 0 && entry.path().extension() == ".bmp") {
      dumps.push_back(entry.path().string());
    }
  }
  std::sort(dumps.begin(), dumps.end());
  return dumps;
}

// Mouse motion to the right while the mission's play holds the mouse turns player 0 clockwise:
// the mark stands straight up until then, the first dump that shows it elsewhere shows it turned
// right by less than half a turn, and the last one shows the yaw the run ended with. The run is
// virtual until the mission's first pass and real from there, so that its play lasts seconds; the
// mouse moves in small steps until a dump shows the turn, as the first reads after a capture drop
// what they find and the game may let the mouse go and take it again.
TEST(MouseCameraWindow, MovingTheMouseRightTurnsThePlayersHeadingMark) {
  if (!fs::exists(ks2test::kExecutable) || !fs::exists(ks2test::kDisc)) {
    GTEST_SKIP() << "ks2 or the disc not built";
  }
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  const uint64_t first = ks2test::MissionFirstPass();
  ASSERT_NE(first, 0u);
  const fs::path folder = fs::path(::testing::TempDir()) /
                          ("mouse_camera_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder / "cards");
  fs::create_directories(folder / "frames");
  const std::string from = std::to_string(first);
  ks2test::ProgramRun run({ks2test::kExecutable, "--disc",
                           ks2test::kDisc,       "--window",
                           "--memcard",          (folder / "cards").string(),
                           "--setting",          "renderer=sdl",
                           "--timeout",          "300",
                           "--real-time-from",   from,
                           "--frames",           (folder / "frames").string(),
                           "--frames-from",      from,
                           "--frames-every",     "10",
                           "--frames-limit",     "45",
                           "--dump-ram",         (folder / "ram.bin").string()});
  ASSERT_TRUE(run.Started());

  // Without a window manager the focus follows the pointer: over the window once it shows.
  const unsigned long over = ActOnWindow(
      "^Kestrune 2$",
      [](unsigned long window) {
        return RunTool(
                   {"xdotool", "mousemove", "--window", std::to_string(window), "300", "300"}) == 0;
      },
      [&] { return run.Ended(); });
  ASSERT_NE(over, 0u) << run.Output();

  // The mouse moves only while the camera holds it: a free pointer would walk out of the window
  // and take the focus with it.
  const std::string held = "[controls] the mouse camera holds the mouse\n";
  const std::string freed = "[controls] the mouse camera lets the mouse go\n";
  const auto holding = [&] {
    const std::string output = run.Output();
    const size_t hold = output.rfind(held);
    const size_t free = output.rfind(freed);
    return hold != std::string::npos && (free == std::string::npos || free < hold);
  };
  // Each dump is looked at once, when a newer one shows that it is whole.
  int turned = -1;
  size_t looked = 0;
  for (int waited = 0; waited < 240000 && turned < 0 && !run.Ended(); waited += 20) {
    if (holding()) RunTool({"xdotool", "mousemove_relative", "--", "20", "0"});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::string> dumps = Dumps(folder / "frames");
    for (; turned < 0 && looked + 1 < dumps.size(); ++looked) {
      const int heading = Heading(ks2test::FrameDump(dumps[looked]));
      if (heading > 0) turned = heading;
    }
  }
  for (const std::string& dump : Dumps(folder / "frames")) {
    const int heading = Heading(ks2test::FrameDump(dump));
    if (turned < 0 && heading > 0) turned = heading;
  }
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  EXPECT_NE(run.Output().find("the guest exited with code 246"), std::string::npos) << run.Output();
  const std::vector<std::string> dumps = Dumps(folder / "frames");
  std::string headings;
  for (const std::string& dump : dumps) {
    headings += std::to_string(Heading(ks2test::FrameDump(dump))) + " ";
  }
  const std::vector<uint8_t> ram = ps2host::testing::ReadFileBytes((folder / "ram.bin").string());
  ASSERT_GE(ram.size(), kYaw + 4u);
  float yaw = 0;
  std::memcpy(&yaw, &ram[kYaw], 4);
  ASSERT_GT(turned, 0) << "no dump showed the heading turned; the dumps' headings: " << headings
                       << "; the yaw at the end: " << yaw << "\n"
                       << run.Output();
  EXPECT_LT(turned, 8) << "a turn to the left, or past half a turn, for motion to the right";

  int shown = -1;
  int last = -1;
  for (const std::string& dump : dumps) {
    const int heading = Heading(ks2test::FrameDump(dump));
    if (heading < 0) continue;
    if (shown < 0) shown = heading;
    last = heading;
  }
  EXPECT_EQ(shown, 0) << "the mission began with the player facing another way";
  EXPECT_GT(yaw, 0.0f);
  EXPECT_EQ(last, HeadingOf(yaw)) << "yaw " << yaw;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ks2
