// The launcher's frame loop on a fake display with a fake clock: key repeat, the letterboxed
// pointer, the hand-over's consequences, presenting, and what SORTIE hands back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/host_window.h"
#include "gpu/gpu_status.h"
#include "launcher/launcher_loop.h"
#include "platform/file_dialog.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "tests/launcher/loop_display.h"

namespace {

using ks2::DiscCheckResult;
using ks2::DiscStatus;
using ks2::LauncherPage;
using ks2::launcher_state::LauncherLoop;
using ks2::launcher_state::QuenloLauncher;

constexpr uint32_t kUp = 0x26;
constexpr uint32_t kDown = 0x28;
constexpr uint32_t kEnter = 0x0D;
constexpr uint32_t kEscape = 0x1B;
constexpr int64_t kMs = 1'000'000;

using ks2test::LoopDisplay;

ks2::LaunchRequest Request() {
  return {"/tmp", "/tmp", "", "Kestrune 2", "1.0.0", "SLUS_297.61", std::string(64, 'a')};
}

DiscCheckResult Verified(const std::string& path) {
  DiscCheckResult result;
  result.status = DiscStatus::Verified;
  result.path = path;
  result.message = "Verified: SLUS_297.61 (NTSC-U).";
  return result;
}

class LauncherLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ps2host::ResetWindowStateForTesting();
    auto owned = std::make_unique<LoopDisplay>();
    display = owned.get();
    ps2host::SetDisplayForTesting(std::move(owned));
    settingsPath = ::testing::TempDir() + "loop_settings.ini";
    std::filesystem::remove(settingsPath);
    ps2host::Settings::Load(settingsPath);
    launcher = std::make_unique<QuenloLauncher>(&request);
    launcher->seams.steadyNs = [this] { return now.load(); };
    launcher->seams.sleepNs = [this](int64_t ns) { now += ns; };
    launcher->seams.verifyDisc = [](const std::string& path, const std::string&,
                                    const std::string&) { return Verified(path); };
    loop = std::make_unique<LauncherLoop>(*launcher);
    ASSERT_TRUE(loop->Begin());
  }
  void TearDown() override {
    loop.reset();
    launcher.reset();
    ps2host::ResetWindowStateForTesting();
    ps2gpu::ClearDeviceLost();
  }

  // Runs frames until the condition holds (the workers run on real threads).
  bool FramesUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end || !loop->Frame()) return condition();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void VerifyDisc(const std::string& path) {
    launcher->StartDiscCheck(path, false);
    ASSERT_TRUE(FramesUntil([&] { return launcher->disc.status == DiscStatus::Verified; }));
  }

  ks2::LaunchRequest request = Request();
  LoopDisplay* display = nullptr;
  std::string settingsPath;
  // The pack-scan worker reads the clock when it ends, while the frames move it on.
  std::atomic<int64_t> now{0};
  std::unique_ptr<QuenloLauncher> launcher;
  std::unique_ptr<LauncherLoop> loop;
};

TEST_F(LauncherLoopTest, BeginTakesTheWindowForTheLauncher) {
  EXPECT_EQ(display->title, "Vesklin \xC2\xB7 Quenlo Launcher");
  EXPECT_TRUE(ps2host::LauncherLock.load());
}

TEST_F(LauncherLoopTest, HeldDownRepeatsAfter340MsThenEvery95AndWraps) {
  display->Hold(kDown, true);
  std::vector<int64_t> moves;
  std::vector<int> selections;
  int last = launcher->menuSelection;
  for (int frame = 0; frame < 60; ++frame) {
    const int64_t at = now;
    ASSERT_TRUE(loop->Frame());
    if (launcher->menuSelection != last) {
      moves.push_back(at / kMs);
      selections.push_back(launcher->menuSelection);
      last = launcher->menuSelection;
    }
  }
  // Frames are 16 ms apart: the first repeat falls in the frame at 352 ms, then each 95 ms later.
  const std::vector<int64_t> expectedMoves = {0, 352, 448, 544, 640, 736, 832, 928};
  const std::vector<int> expectedSelections = {1, 2, 3, 4, 5, 0, 1, 2};
  EXPECT_EQ(moves, expectedMoves);
  EXPECT_EQ(selections, expectedSelections);
  EXPECT_TRUE(launcher->menuTouched);
}

TEST_F(LauncherLoopTest, PointerIsMappedThroughTheLetterbox) {
  display->width = 1920;
  display->height = 1200;
  struct Case {
    float x, y;
    float canvasX, canvasY;
  };
  const Case cases[] = {
      {0, 60, 0, 0}, {1920, 1140, 1280, 720}, {960, 600, 640, 360}, {960, 30, 640, -20}};
  for (const Case& c : cases) {
    display->pointer = {true, c.x, c.y, 0, 0, 0, false};
    ASSERT_TRUE(loop->Frame());
    EXPECT_NEAR(loop->Pointer().x, c.canvasX, 1e-3) << c.x << "," << c.y;
    EXPECT_NEAR(loop->Pointer().y, c.canvasY, 1e-3) << c.x << "," << c.y;
  }
  // A pillarboxed window: 2560 x 720 shows the canvas 1280 wide from x 640.
  const ks2::CanvasPoint side = ks2::launcher_state::WindowToCanvas(640, 0, 2560, 720);
  EXPECT_FLOAT_EQ(side.x, 0.0f);
  EXPECT_FLOAT_EQ(side.y, 0.0f);
  // Outside the window the pointer is invalid and nothing is hit.
  display->pointer = {false, 5, 5, 0, 1, 0, true};
  ASSERT_TRUE(loop->Frame());
  EXPECT_FALSE(loop->Pointer().valid);
  EXPECT_EQ(loop->Pointer().x, -1.0f);
}

TEST(LauncherHitRectangles, EdgesIncludeTheLowerAndExcludeTheUpperBound) {
  using ks2::launcher_state::HitIndex;
  using ks2::launcher_state::MainMenuPlate;
  ks2::CanvasRect plates[6];
  for (int i = 0; i < 6; ++i) plates[i] = MainMenuPlate(i);
  struct Case {
    float x, y;
    int item;
  };
  const Case cases[] = {{52, 144, 0},     {431.9f, 203.9f, 0}, {432, 150, -1},   {51.9f, 150, -1},
                        {100, 204, -1},   {100, 211.9f, -1},   {100, 212, 1},    {100, 484, 5},
                        {100, 543.9f, 5}, {100, 544, -1},      {100, 143.9f, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(HitIndex(plates, 6, c.x, c.y), c.item) << c.x << "," << c.y;
  }
  const ks2::CanvasRect& back = ks2::launcher_state::kBackButton;
  EXPECT_TRUE(back.Contains(1148, 672));
  EXPECT_TRUE(back.Contains(1243.9f, 701.9f));
  EXPECT_FALSE(back.Contains(1244, 680));
  EXPECT_FALSE(back.Contains(1200, 702));
}

TEST_F(LauncherLoopTest, AVerifiedDiscFocusesSortieOnlyWhileTheMenuIsUntouched) {
  for (const bool touched : {false, true}) {
    SCOPED_TRACE(touched);
    launcher->page = LauncherPage::Main;
    launcher->menuSelection = 1;
    launcher->menuTouched = touched;
    launcher->disc = {};
    VerifyDisc("/discs/a.iso");
    EXPECT_EQ(launcher->menuSelection, touched ? 1 : 0);
    // Found at start and differing from the setting, the disc is stored.
    EXPECT_EQ(ps2host::Settings::Get("disc", ""), "/discs/a.iso");
  }
}

bool CancelDialog(const ps2host::platform::FileDialogRequest&, std::string*, std::string*) {
  return false;
}
bool ChooseFile(const ps2host::platform::FileDialogRequest& asked, std::string* chosen,
                std::string*) {
  EXPECT_EQ(asked.title, "Choose your Kestrune 2 disc image");
  *chosen = "/discs/chosen.iso";
  return true;
}

TEST_F(LauncherLoopTest, ThePickersAnswerStartsACheckOrSaysNoFileChosen) {
  launcher->page = LauncherPage::Assembly;
  const auto previous = ps2host::platform::SetFileDialogOverride(CancelDialog);
  launcher->HandleAssemblyPage(0);
  EXPECT_TRUE(launcher->pickerRunning);
  ASSERT_TRUE(FramesUntil([&] { return !launcher->pickerRunning; }));
  std::string hint;
  bool isError = true;
  launcher->HintText(hint, isError);
  EXPECT_EQ(hint, "No file chosen.");
  EXPECT_FALSE(isError);
  EXPECT_EQ(launcher->disc.status, DiscStatus::NoDisc);

  // A chosen file is checked and, verified, stored without the setting being read first.
  ps2host::Settings::Set("disc", "/discs/chosen.iso");
  ps2host::platform::SetFileDialogOverride(ChooseFile);
  launcher->HandleAssemblyPage(0);
  ASSERT_TRUE(FramesUntil([&] { return launcher->disc.status == DiscStatus::Verified; }));
  EXPECT_EQ(launcher->disc.path, "/discs/chosen.iso");
  EXPECT_EQ(ps2host::Settings::Get("disc", ""), "/discs/chosen.iso");
  ps2host::platform::SetFileDialogOverride(previous);
}

TEST_F(LauncherLoopTest, WhileTheDialogIsOpenInputIsIgnoredButFramesAreShown) {
  launcher->pickerRunning = true;  // as while a dialog is open
  display->Hold(kDown, true);
  const int shown = display->pictures;
  ASSERT_TRUE(loop->Frame());
  ASSERT_TRUE(loop->Frame());
  EXPECT_EQ(launcher->menuSelection, 0);
  EXPECT_EQ(display->pictures, shown + 2);
}

TEST_F(LauncherLoopTest, AFailedPictureEndsTheLoopUnlessTheDeviceIsLost) {
  display->showWorks = false;
  ps2gpu::MarkDeviceLost();
  EXPECT_TRUE(loop->Frame());
  EXPECT_TRUE(loop->Frame());
  EXPECT_FALSE(ps2host::WindowClosed.load());
  ps2gpu::ClearDeviceLost();
  EXPECT_FALSE(loop->Frame());
  EXPECT_TRUE(ps2host::WindowClosed.load());
  EXPECT_FALSE(loop->End());
}

TEST_F(LauncherLoopTest, MinimizedFramesAreNotShownButStillPaced) {
  display->minimized = true;
  const int64_t start = now;
  ASSERT_TRUE(loop->Frame());
  ASSERT_TRUE(loop->Frame());
  EXPECT_EQ(display->pictures, 0);
  EXPECT_EQ(now - start, 32 * kMs);
}

TEST_F(LauncherLoopTest, AClosedWindowEndsTheLoopWithoutASortie) {
  VerifyDisc("/discs/a.iso");
  display->open = false;
  EXPECT_FALSE(loop->Frame());
  EXPECT_FALSE(loop->End());
  EXPECT_TRUE(request.discImagePath.empty());
}

TEST_F(LauncherLoopTest, SortieHandsTheDiscBackAndStoresIt) {
  VerifyDisc("/discs/b.iso");
  ps2host::Settings::Set("disc", "/discs/other.iso");
  launcher->menuSelection = 0;
  display->Hold(kEnter, true);
  ASSERT_TRUE(loop->Frame());
  EXPECT_TRUE(launcher->done);
  EXPECT_FALSE(loop->Frame());
  EXPECT_TRUE(loop->End());
  EXPECT_EQ(request.discImagePath, "/discs/b.iso");
  EXPECT_EQ(ps2host::Settings::Get("disc", ""), "/discs/b.iso");
}

TEST_F(LauncherLoopTest, SortieWithoutADiscExplainsAndExitEndsWithFalse) {
  display->Hold(kEnter, true);
  ASSERT_TRUE(loop->Frame());
  EXPECT_FALSE(launcher->done);
  std::string hint;
  bool isError = true;
  launcher->HintText(hint, isError);
  EXPECT_EQ(hint, "Choose your disc image in ASSEMBLY to get started.");
  display->Hold(kEnter, false);
  display->Hold(kUp, true);  // SORTIE wraps to EXIT
  ASSERT_TRUE(loop->Frame());
  display->Hold(kUp, false);
  display->Hold(kEnter, true);
  ASSERT_TRUE(loop->Frame());
  EXPECT_FALSE(loop->Frame());
  EXPECT_FALSE(loop->End());
}

TEST_F(LauncherLoopTest, ClicksAndEscapeMoveBetweenPages) {
  // A click on ASSEMBLY's plate opens the disc page; a click on BACK leaves it; Esc leaves too.
  display->pointer = {true, 200, 240, 0, 1, 0, true};
  ASSERT_TRUE(loop->Frame());
  EXPECT_EQ(launcher->page, LauncherPage::Assembly);
  EXPECT_EQ(launcher->assemblySelection, 0);
  display->pointer = {true, 1150, 680, 0, 1, 0, false};
  ASSERT_TRUE(loop->Frame());
  EXPECT_EQ(launcher->page, LauncherPage::Main);
  launcher->HandleMainMenu(1);
  display->Hold(kEscape, true);
  ASSERT_TRUE(loop->Frame());
  EXPECT_EQ(launcher->page, LauncherPage::Main);
  EXPECT_EQ(launcher->menuSelection, 1);  // no verified disc: back on ASSEMBLY
}

// Under AUTO the footer's glyph follows the device the launcher was used with: with the window open
// and nothing used, the keyboard's cap; a gamepad's stick (of an Xbox-style pad) turns it into
// Xbox's face from the next picture on, and a key turns it back. The glyph is told by the colour
// that fills it in the main menu's footer (1134..1156 by 676..698).
TEST_F(LauncherLoopTest, TheFooterFollowsTheDeviceTheLauncherIsUsedWith) {
  ks2::ResetButtonPromptsForTests();
  constexpr uint32_t kKeyCapFill = 0xFF262A32, kXboxFill = 0xFF24282E;
  const auto count = [&](uint32_t fill) {
    int n = 0;
    for (int y = 676; y < 699; ++y) {
      for (int x = 1134; x < 1157; ++x) n += loop->Picture()[y * 1280 + x] == fill;
    }
    return n;
  };
  ASSERT_TRUE(loop->Frame());
  EXPECT_GT(count(kKeyCapFill), 100);
  display->padPlugged = true;
  display->pad.layout = 2;
  display->pad.sticks[0] = 0xF0;  // the right stick: no menu key
  ASSERT_TRUE(loop->Frame());
  EXPECT_GT(count(kXboxFill), 100);
  EXPECT_EQ(count(kKeyCapFill), 0);
  display->pad.sticks[0] = 0x80;
  display->Hold(kDown, true);
  ASSERT_TRUE(loop->Frame());
  EXPECT_GT(count(kKeyCapFill), 100);
  EXPECT_EQ(count(kXboxFill), 0);
  ks2::ResetButtonPromptsForTests();
}

// Each page change, whether by keys or by the pointer, is one line in the log: a driven run waits
// for it, and a player's log tells where the launcher went. Frames that stay on a page say nothing.
TEST_F(LauncherLoopTest, EveryPageChangeIsOneLogLine) {
  auto tap = [&](uint32_t key) {
    display->Hold(key, true);
    ASSERT_TRUE(loop->Frame());
    display->Hold(key, false);
    ASSERT_TRUE(loop->Frame());
  };
  ::testing::internal::CaptureStderr();
  tap(kDown);  // ASSEMBLY
  tap(kEnter);
  tap(kEscape);
  tap(kDown);
  tap(kDown);  // SYSTEM
  tap(kEnter);
  display->pointer = {true, 1150, 680, 0, 1, 0, false};  // its BACK
  ASSERT_TRUE(loop->Frame());
  display->pointer = {};
  tap(kUp);  // PARTS
  tap(kEnter);
  tap(kEscape);
  ASSERT_TRUE(loop->Frame());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[launcher] page ASSEMBLY\n[launcher] page MAIN\n[launcher] page SYSTEM\n"
            "[launcher] page MAIN\n[launcher] page PARTS\n[launcher] page MAIN\n");
}

TEST(LauncherWithoutWindow, SaysSoAndAnswersFalse) {
  ps2host::ResetWindowStateForTesting();
  ks2::LaunchRequest request = Request();
  QuenloLauncher launcher(&request);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher.Run());
  EXPECT_NE(
      ::testing::internal::GetCapturedStderr().find("[launcher] no window to show the launcher in"),
      std::string::npos);
}

}  // namespace
