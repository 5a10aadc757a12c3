// The HUD's slots in the window of a whole run: ks2 plays the test title under an Xvfb of its own,
// xdotool sizes the window, and in an xwd screenshot (read by ImageMagick) each slot's colour box
// must lie where the wide re-layout puts its 4:3 box.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/program_run.h"
#include "tests/support/test_dirs.h"
#include "tests/support/x_server.h"

namespace ps2host::testing {
namespace {

namespace fs = std::filesystem;

// The title's six HUD slots as it draws them on its 640 x 448 field, and the pivot each keeps
// under the "corners" layout: the field's left edge for the left-anchored ones, its right edge
// for the right-anchored ones, its centre for the timer, which has no corner.
struct Slot {
  const char* name;
  uint8_t red, green, blue;
  double pivot;
  int x0, y0, x1, y1;
};
constexpr Slot kSlots[] = {
    {"RADAR", 0x20, 0xA0, 0xA0, 640, 528, 16, 624, 96},
    {"AP", 0xC0, 0xC0, 0x40, 0, 16, 16, 176, 32},
    {"ENERGY", 0x40, 0x80, 0xF0, 0, 16, 160, 32, 192},
    {"WEAPON", 0xF0, 0x80, 0x20, 640, 560, 240, 624, 272},
    {"TIMER", 0xF0, 0xF0, 0xF0, 320, 288, 16, 352, 32},
    {"HEAT", 0xF0, 0x40, 0x80, 640, 560, 400, 624, 432},
};
constexpr double kFieldWidth = 640;
constexpr double kFieldHeight = 448;
constexpr double kTolerance = 2;

// Start in the mission's free play (its blanks 180-240, frames 640-700 of the run) opens the pause
// menu, whose 600 frames draw nothing: the last mission picture, the HUD over it, stays shown.
constexpr const char* kPauseAt = "start@670-672";
constexpr const char* kPauseLine = "[call] 0x001030A0 ";

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  size_t pixels = 0;
};

std::string Describe(const Box& box) {
  std::ostringstream text;
  text << "(" << box.x0 << ", " << box.y0 << ")-(" << box.x1 << ", " << box.y1 << ")";
  return text.str();
}

// The bounding box (ends exclusive) of the largest 4-connected patch of the slot's colour: the HUD
// sheet sprite shows a small copy of the frame buffer's corner, and with it of some slots.
Box LargestPatch(const std::vector<uint8_t>& rgb, int width, int height, const Slot& slot) {
  const auto near = [](uint8_t got, uint8_t want) { return std::abs(got - want) <= 8; };
  std::vector<uint8_t> match(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < match.size(); ++i) {
    match[i] = near(rgb[i * 3], slot.red) && near(rgb[i * 3 + 1], slot.green) &&
               near(rgb[i * 3 + 2], slot.blue);
  }
  Box best;
  std::vector<size_t> stack;
  for (size_t start = 0; start < match.size(); ++start) {
    if (!match[start]) continue;
    Box patch{1e9, 1e9, -1, -1, 0};
    match[start] = 0;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      const int x = static_cast<int>(at % width);
      const int y = static_cast<int>(at / width);
      patch.x0 = std::min<double>(patch.x0, x);
      patch.y0 = std::min<double>(patch.y0, y);
      patch.x1 = std::max<double>(patch.x1, x + 1);
      patch.y1 = std::max<double>(patch.y1, y + 1);
      ++patch.pixels;
      const auto visit = [&](size_t next) {
        if (match[next]) {
          match[next] = 0;
          stack.push_back(next);
        }
      };
      if (x > 0) visit(at - 1);
      if (x + 1 < width) visit(at + 1);
      if (y > 0) visit(at - width);
      if (y + 1 < height) visit(at + width);
    }
    if (patch.pixels > best.pixels) best = patch;
  }
  return best;
}

// Where the slot must show: its 4:3 box narrowed by the aspect scale about its pivot, on a
// picture that fills the window (the window's shape is the picture's).
Box ExpectedBox(const Slot& slot, double scale, int width, int height) {
  const auto x = [&](double field) {
    return (scale * (field - slot.pivot) + slot.pivot) * width / kFieldWidth;
  };
  const auto y = [&](double field) { return field * height / kFieldHeight; };
  return {x(slot.x0), y(slot.y0), x(slot.x1), y(slot.y1), 0};
}

bool Close(const Box& got, const Box& want) {
  return got.pixels > 0 && std::abs(got.x0 - want.x0) <= kTolerance &&
         std::abs(got.x1 - want.x1) <= kTolerance && std::abs(got.y0 - want.y0) <= kTolerance &&
         std::abs(got.y1 - want.y1) <= kTolerance;
}

// ks2 on the test disc in a window, in paced virtual time.
std::vector<std::string> WindowArgv(const fs::path& folder, const std::string& aspect) {
  fs::create_directories(folder / "cards");
  return {std::string(ks2test::BinaryDir()) + "/ks2",
          "--disc",
          std::string(ks2test::BinaryDir()) + "/testtitle/ks2test.iso",
          "--window",
          "--virtual-time",
          "--paced",
          "--memcard",
          (folder / "cards").string(),
          "--timeout",
          "900",
          "--setting",
          "aspect=" + aspect,
          "--press",
          kPauseAt};
}

// Polls until the condition holds; false after `seconds`.
template <typename Condition>
bool Within(int seconds, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct AspectCase {
  const char* name;
  const char* aspect;
  int width, height;
  // The 4:3 picture's width over the wide one's.
  double scale;
};

void PrintTo(const AspectCase& c, std::ostream* out) { *out << c.aspect; }

class WidescreenHudX11 : public ::testing::TestWithParam<AspectCase> {};

// At 16:9 in a 1280 x 720 window the slots narrow by 0.75 towards their corners; with "auto" in a
// window sized to 2560 x 1080 (64:27) by 0.5625. A case a run: a sanitizer's build on a loaded
// machine takes minutes to reach the mission in a window.
TEST_P(WidescreenHudX11, EachSlotLiesWhereTheWideLayoutPutsIt) {
  const AspectCase& c = GetParam();
  XvfbServer server("2560x1080x24");
  ASSERT_TRUE(server.Running());
  ScopedEnvironment icd("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
  ScopedEnvironment threads("LP_NUM_THREADS", "2");
  const fs::path root =
      fs::path(::testing::TempDir()) / ("widescreen_hud_x11_" + std::string(c.name) + "_" +
                                        std::to_string(platform::CurrentProcessId()));
  fs::remove_all(root);
  fs::create_directories(root / "cache");
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", root.c_str());
  ScopedEnvironment cache("XDG_CACHE_HOME", (root / "cache").c_str());
  ks2test::ProgramRun run(WindowArgv(root, c.aspect));
  ASSERT_TRUE(run.Started());
  const unsigned long window = ActOnWindow(
      "^Kestrune 2$",
      [&](unsigned long found) {
        const std::string id = std::to_string(found);
        return RunTool({"xdotool", "windowmove", id, "0", "0", "windowsize", id,
                        std::to_string(c.width), std::to_string(c.height)}) == 0;
      },
      [&] { return run.Ended(); });
  ASSERT_NE(window, 0u) << run.Output();
  const std::string id = std::to_string(window);
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  ASSERT_TRUE(Within(60, [&] {
    std::string geometry;
    RunTool({"xdotool", "getwindowgeometry", id}, &geometry);
    return geometry.find("Geometry: " + size) != std::string::npos;
  }));
  // The held picture must be one drawn after the window took its size.
  ASSERT_FALSE(run.Shows(kPauseLine)) << "the mission ended before the window was sized";
  ASSERT_TRUE(Within(240, [&] { return run.Shows(kPauseLine); })) << run.Output();
  // A display presents a little after the frame: looked at until every slot is in place, or long
  // after the pause began.
  int width = 0;
  int height = 0;
  std::vector<Box> found(std::size(kSlots));
  const bool placed = Within(30, [&] {
    const std::vector<uint8_t> shot = CaptureWindowRgb(server.Name(), window, &width, &height);
    if (shot.empty()) return false;
    bool all = width == c.width && height == c.height;
    for (size_t i = 0; i < std::size(kSlots); ++i) {
      found[i] = LargestPatch(shot, width, height, kSlots[i]);
      all = all && Close(found[i], ExpectedBox(kSlots[i], c.scale, width, height));
    }
    return all;
  });
  EXPECT_EQ(width, c.width);
  EXPECT_EQ(height, c.height);
  for (size_t i = 0; i < std::size(kSlots); ++i) {
    const Box want = ExpectedBox(kSlots[i], c.scale, c.width, c.height);
    EXPECT_TRUE(Close(found[i], want))
        << kSlots[i].name << " at " << Describe(found[i]) << ", expected " << Describe(want);
  }
  EXPECT_TRUE(placed) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(Aspects, WidescreenHudX11,
                         ::testing::Values(AspectCase{"Wide16x9", "16:9", 1280, 720, 0.75},
                                           AspectCase{"AutoAfterResize", "auto", 2560, 1080,
                                                      0.5625}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ps2host::testing
