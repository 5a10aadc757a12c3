// The launcher loop in a real SDL window under an X server of the test's own, with a frozen
// clock: the window shows the canvas, and keys, clicks and a virtual controller drive the pages.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"
#include "launcher/launcher_loop.h"
#include "platform/file_dialog.h"
#include "settings/settings.h"
#include "tests/support/tool_run.h"
#include "tests/support/x_server.h"

namespace {

using ks2::DiscStatus;
using ks2::LauncherPage;
using ks2::launcher_state::LauncherLoop;
using ks2::launcher_state::QuenloLauncher;

bool CancelDialog(const ps2host::platform::FileDialogRequest&, std::string*, std::string*) {
  return false;
}

class LauncherWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Running());
    ps2host::ResetWindowStateForTesting();
    ps2gpu::SetReadControllers(true);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    std::string error;
    auto display = ps2gpu::MakeSdlDisplay("launcher window", 1280, 720, &error);
    ASSERT_NE(display, nullptr) << error;
    ps2host::SetDisplayForTesting(std::move(display));
    ps2host::Settings::Load(::testing::TempDir() + "window.ini");
    previousDialog = ps2host::platform::SetFileDialogOverride(CancelDialog);
    launcher = std::make_unique<QuenloLauncher>(&request);
    launcher->seams.steadyNs = [] { return int64_t{0}; };  // frozen: one picture, no repeats
    launcher->seams.sleepNs = [](int64_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    launcher->seams.verifyDisc = [](const std::string& path, const std::string&,
                                    const std::string&) {
      ks2::DiscCheckResult result;
      result.status = DiscStatus::Verified;
      result.path = path;
      return result;
    };
    loop = std::make_unique<LauncherLoop>(*launcher);
    ASSERT_TRUE(loop->Begin());
    Frames(3);  // the title is applied at the next pump
    const ks2test::ToolRun found = ks2test::RunTool(
        {"xdotool", "search", "--sync", "--name", "Quenlo Launcher"}, false, 30'000'000'000);
    window = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(window.empty());
    ks2test::RunTool({"xdotool", "windowfocus", "--sync", window});
    Frames(10);
  }
  void TearDown() override {
    loop.reset();
    launcher.reset();
    ps2host::platform::SetFileDialogOverride(previousDialog);
    ps2host::ResetWindowStateForTesting();
    SDL_Quit();
    ps2gpu::SetReadControllers(false);
  }

  void Frames(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(loop->Frame());
  }
  // Frames until the condition holds, at most a few seconds of them.
  bool FramesUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 1500 && !condition(); ++i) {
      if (!loop->Frame()) break;
    }
    return condition();
  }
  void Key(const std::string& key) {
    ks2test::RunTool({"xdotool", "keydown", key});
    Frames(20);
    ks2test::RunTool({"xdotool", "keyup", key});
    Frames(20);
  }
  void Click(int x, int y) {
    ks2test::RunTool(
        {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    Frames(10);
    ks2test::RunTool({"xdotool", "click", "1"});
    Frames(20);
  }

  XvfbServer server{"1280x720x24"};
  ks2::LaunchRequest request{"/tmp", "/tmp", "", "Kestrune 2", "1.0.0", "SLUS_297.61", ""};
  std::unique_ptr<QuenloLauncher> launcher;
  std::unique_ptr<LauncherLoop> loop;
  std::string window;
  ps2host::platform::FileDialogOverride previousDialog = nullptr;
};

TEST_F(LauncherWindowTest, TheWindowShowsTheCanvas) {
  launcher->StartDiscCheck("/discs/a.iso", false);
  ASSERT_TRUE(FramesUntil([&] { return launcher->disc.status == DiscStatus::Verified; }));
  Frames(10);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> shown =
      CaptureWindowRgb(server.Name(), std::stoul(window), &width, &height);
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 720);
  const std::vector<uint32_t>& canvas = loop->Picture();
  int differing = 0;
  for (size_t i = 0; i < canvas.size(); ++i) {
    const uint32_t p = canvas[i];
    const uint8_t* rgb = &shown[i * 3];
    differing += rgb[0] != (p >> 16 & 0xFF) || rgb[1] != (p >> 8 & 0xFF) || rgb[2] != (p & 0xFF);
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(LauncherWindowTest, KeysAndClicksWorkThePages) {
  Key("Down");  // no disc: the menu opened on SORTIE, Down moves to ASSEMBLY
  EXPECT_EQ(launcher->menuSelection, 1);
  Key("Return");
  EXPECT_EQ(launcher->page, LauncherPage::Assembly);
  Click(1050, 169);  // BROWSE: the dialog is cancelled
  ASSERT_TRUE(FramesUntil([&] { return !launcher->pickerRunning; }));
  std::string hint;
  bool isError = true;
  launcher->HintText(hint, isError);
  EXPECT_EQ(hint, "No file chosen.");
  Click(1190, 687);  // BACK
  EXPECT_EQ(launcher->page, LauncherPage::Main);
  launcher->HandleMainMenu(3);
  EXPECT_EQ(launcher->page, LauncherPage::System);
  Key("Escape");
  EXPECT_EQ(launcher->page, LauncherPage::Main);
}

TEST_F(LauncherWindowTest, AControllersDpadAndCrossWorkTheMenu) {
  SDL_VirtualJoystickDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Virtual pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  Frames(20);
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(joystick, nullptr);
  const auto press = [&](int button) {
    SDL_JoystickSetVirtualButton(joystick, button, SDL_PRESSED);
    Frames(5);
    SDL_JoystickSetVirtualButton(joystick, button, SDL_RELEASED);
    Frames(5);
  };
  press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_EQ(launcher->menuSelection, 2);
  press(SDL_CONTROLLER_BUTTON_A);  // Cross
  EXPECT_EQ(launcher->page, LauncherPage::Parts);
  press(SDL_CONTROLLER_BUTTON_B);  // Circle
  EXPECT_EQ(launcher->page, LauncherPage::Main);
}

}  // namespace
