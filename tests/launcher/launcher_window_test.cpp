// The launcher loop in a real SDL window under an X server of the test's own, with a frozen
// clock: the window shows the canvas, and keys, clicks and a virtual controller drive the pages.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"
#include "launcher/launcher_entry.h"
#include "launcher/launcher_loop.h"
#include "launcher/page_drawing.h"
#include "platform/file_dialog.h"
#include "settings/settings.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "tests/canvas/text_ink.h"
#include "tests/launcher/release_routes.h"
#include "tests/support/tool_run.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/support/x_server.h"
#include "tests/updater/https_fixture.h"

namespace {

using ks2::DiscStatus;
using ks2::LauncherPage;
using ks2::launcher_state::LauncherLoop;
using ks2::launcher_state::QuenloLauncher;

// Answers like a user who closes the dialog without choosing: it returns false and leaves both
// output strings untouched. With it in place the BROWSE click ends by itself.
bool CancelDialog(const ps2host::platform::FileDialogRequest&, std::string*, std::string*) {
  return false;
}

// Each test gets a fresh fixture, and with it its own X server, window and launcher. The loop has
// no thread of its own: it moves on when the test calls Frame, so input sent with xdotool waits
// until one of the helpers below runs frames.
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
    // Settings are shared by the whole process, so each test points them at its own file before
    // the launcher is built.
    ps2host::Settings::Load(::testing::TempDir() + "window.ini");
    previousDialog = ps2host::platform::SetFileDialogOverride(CancelDialog);
    launcher = std::make_unique<QuenloLauncher>(&request);
    launcher->seams.steadyNs = [] { return int64_t{0}; };  // frozen: one picture, no repeats
    // The sleep stays real though the clock stands still: it leaves time for the X server, the
    // tools and the launcher's background work between frames.
    launcher->seams.sleepNs = [](int64_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // Any path passes at once, so a disc check can be run without a disc image on the machine.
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
    // The search prints one window id per line and the first is taken. With no newline in the
    // output, find gives npos and substr keeps the whole text; an empty output is caught by the
    // next assertion.
    window = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(window.empty());
    // xdotool sends keys to whichever window has the focus when no window is named, so the focus
    // has to be set before any test sends a key.
    ks2test::RunTool({"xdotool", "windowfocus", "--sync", window});
    Frames(10);
  }
  void TearDown() override {
    // Taken down in the reverse order of building: the loop was made on the launcher, so it goes
    // first, and the window state is reset while SDL is still up. GoogleTest runs this even after
    // SetUp has failed halfway.
    loop.reset();
    launcher.reset();
    ps2host::platform::SetFileDialogOverride(previousDialog);
    ps2host::ResetWindowStateForTesting();
    SDL_Quit();
    ps2gpu::SetReadControllers(false);
  }

  void Frames(int count) {
    // A failed assertion here leaves Frames, not the test that called it. It also means that a
    // launcher which ends during these frames counts as a failure, so a test that expects the end
    // must use one of the waiting helpers.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(loop->Frame());
  }
  // Frames until the condition holds, at most a few seconds of them.
  bool FramesUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 1500 && !condition(); ++i) {
      // The launcher may end because of the very thing waited for, so a false Frame stops the
      // waiting and the condition is read once more below.
      if (!loop->Frame()) break;
    }
    return condition();
  }
  // The key is held over 20 frames and then released over 20 more, so both changes are seen before
  // the caller checks. With the clock frozen the long hold still counts as one press.
  void Key(const std::string& key) {
    ks2test::RunTool({"xdotool", "keydown", key});
    Frames(20);
    ks2test::RunTool({"xdotool", "keyup", key});
    Frames(20);
  }
  // The position is in window pixels, which are canvas pixels at this window size. The move gets
  // frames of its own so that the pointer has arrived before the button goes down.
  void Click(int x, int y) {
    ks2test::RunTool(
        {"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    Frames(10);
    ks2test::RunTool({"xdotool", "click", "1"});
    Frames(20);
  }

  // Declared first, so the server starts before the other members and is destroyed after them and
  // after TearDown. The screen has the size of the window, which leaves room for a full 1280 by
  // 720 capture.
  XvfbServer server{"1280x720x24"};
  // The launcher keeps a pointer to this request, so it must be declared before the launcher and
  // outlive it. Tests may change its fields in place.
  ks2::LaunchRequest request{"/tmp", "/tmp", "", "Kestrune 2", "1.0.0", "SLUS_297.61", ""};
  std::unique_ptr<QuenloLauncher> launcher;
  std::unique_ptr<LauncherLoop> loop;
  std::string window;
  // Stays null when SetUp fails before the override is installed, and TearDown then passes that
  // null back.
  ps2host::platform::FileDialogOverride previousDialog = nullptr;
};

TEST_F(LauncherWindowTest, TheWindowShowsTheCanvas) {
  launcher->StartDiscCheck("/discs/a.iso", false);
  ASSERT_TRUE(FramesUntil([&] { return launcher->disc.status == DiscStatus::Verified; }));
  // The status can change before the picture showing it has reached the window, so a few more
  // frames are run before the capture.
  Frames(10);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> shown =
      CaptureWindowRgb(server.Name(), std::stoul(window), &width, &height);
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 720);
  const std::vector<uint32_t>& canvas = loop->Picture();
  int differing = 0;
  // The canvas holds one 32-bit value per pixel and the capture three bytes, so pixel i starts at
  // byte 3 * i. A canvas value of 0xFF102030 must appear as 0x10, 0x20, 0x30; the top byte is not
  // compared. Differences are counted so that a failure gives one number, not up to 921600
  // messages.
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
  // This wait would also pass if the click had missed the button and no dialog had run; the hint
  // checked below tells the two apart.
  ASSERT_TRUE(FramesUntil([&] { return !launcher->pickerRunning; }));
  std::string hint;
  bool isError = true;
  launcher->HintText(hint, isError);
  EXPECT_EQ(hint, "No file chosen.");
  Click(1190, 687);  // BACK
  EXPECT_EQ(launcher->page, LauncherPage::Main);
  // Entry 3 is chosen directly because the way through the menu was tested above; the point here
  // is that Escape leaves the page.
  launcher->HandleMainMenu(3);
  EXPECT_EQ(launcher->page, LauncherPage::System);
  Key("Escape");
  EXPECT_EQ(launcher->page, LauncherPage::Main);
}

TEST_F(LauncherWindowTest, AControllersDpadAndCrossWorkTheMenu) {
  SDL_VirtualJoystickDesc desc = ks2test::GamepadDesc();
  // SDL returns a device index here, which can shift as devices come and go. The instance id
  // looked up from it below stays with the device.
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  ASSERT_GE(index, 0) << SDL_GetError();
  Frames(20);
  // SDL finds a joystick by instance id only once it has been opened, so a non-null result also
  // shows that the controller was picked up during the 20 frames.
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(joystick, nullptr);
  // Both states are held over several frames, since a button set and released between two polls
  // could go unseen. Each call is one step.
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

// Taps that reach the window between two frames each count: none is folded into another.
TEST_F(LauncherWindowTest, QuickTapsBetweenTwoFramesEachMoveOnce) {
  ASSERT_EQ(launcher->menuSelection, 0);
  // The tool returns after both taps are over and no frame runs meanwhile, so neither key is down
  // when the loop looks again. A loop that read just the held keys would miss them both.
  ks2test::RunTool({"xdotool", "key", "--delay", "12", "Down", "Down"});
  Frames(20);
  EXPECT_EQ(launcher->menuSelection, 2) << "two Downs 12 ms apart";
  // The selection goes from 2 to 1, to 0, and then wraps to 5, the last entry.
  ks2test::RunTool({"xdotool", "key", "--delay", "12", "Up", "Up", "Up"});
  Frames(20);
  EXPECT_EQ(launcher->menuSelection, 5) << "three Ups, wrapping past SORTIE";
}

// Alt+Enter switches fullscreen and does nothing else: neither the SYSTEM page's row nor the
// menu's EXIT is acted on, while Enter alone still is.
TEST_F(LauncherWindowTest, AltEnterSwitchesFullscreenAndNothingElse) {
  ps2gpu::Display* display = ps2host::TheDisplay();
  ASSERT_FALSE(display->IsFullscreen());
  launcher->HandleMainMenu(3);
  Frames(5);
  const std::vector<ks2::settings::VisibleTab> tabs = ks2::settings::VisibleRows(true);
  // This refers into tabs, so tabs has to stay alive and unchanged for as long as rows is used.
  const std::vector<const ks2::settings::SettingRow*>& rows =
      tabs[static_cast<size_t>(launcher->panel.tab)].rows;
  const auto menuLayout = std::find_if(
      rows.begin(), rows.end(), [](const auto* r) { return std::string(r->key) == "menu_layout"; });
  ASSERT_NE(menuLayout, rows.end());
  // The focus is put on a row that Return steps to another value, so a Return leaking out of
  // Alt+Enter would show as a changed setting.
  launcher->panel.row = static_cast<int>(menuLayout - rows.begin());
  const ks2::settings::SettingRow& row = **menuLayout;
  const std::string before = ks2::settings::CurrentValue(row, true);
  ks2test::RunTool({"xdotool", "key", "alt+Return"});
  ASSERT_TRUE(FramesUntil([&] { return display->IsFullscreen(); }));
  // Fullscreen may come on before the rest of the key press has been handled; these frames give a
  // wrong step the time to happen.
  Frames(20);
  EXPECT_EQ(ks2::settings::CurrentValue(row, true), before) << row.key << " stepped";
  EXPECT_EQ(launcher->page, LauncherPage::System);
  // The fallback is the opposite of the expected value, here and at the check after the switch
  // back, so a setting that was not stored fails the test.
  EXPECT_TRUE(ps2host::Settings::GetBool("fullscreen", false));
  Key("Return");
  EXPECT_NE(ks2::settings::CurrentValue(row, true), before) << "Enter alone steps the row";

  Key("Escape");
  ASSERT_EQ(launcher->page, LauncherPage::Main);
  // The same test for the menu: with EXIT focused, a leaked Return would end the launcher.
  launcher->menuSelection = 5;  // EXIT
  ks2test::RunTool({"xdotool", "key", "alt+Return"});
  ASSERT_TRUE(FramesUntil([&] { return !display->IsFullscreen(); }));
  Frames(20);
  EXPECT_FALSE(launcher->done) << "EXIT was not chosen";
  EXPECT_FALSE(ps2host::Settings::GetBool("fullscreen", true));
  // Key cannot be used here, as its Frames would fail when the launcher ends. FramesUntil accepts
  // that end.
  ks2test::RunTool({"xdotool", "key", "Return"});
  EXPECT_TRUE(FramesUntil([&] { return launcher->done; })) << "Enter alone chooses EXIT";
}

TEST_F(LauncherWindowTest, F11SwitchesFullscreenUnlessAGameActionHasIt) {
  ps2gpu::Display* display = ps2host::TheDisplay();
  ASSERT_FALSE(display->IsFullscreen());
  ks2test::RunTool({"xdotool", "key", "F11"});
  ASSERT_TRUE(FramesUntil([&] { return display->IsFullscreen(); }));
  ks2test::RunTool({"xdotool", "key", "F11"});
  ASSERT_TRUE(FramesUntil([&] { return !display->IsFullscreen(); }));
  // One key from each binding group is tried. Each is reset before the next, so the second pass
  // shows that its own binding is enough to keep F11 from the window.
  for (const char* key : {"bind.keyboard.play.select", "bind.keyboard.game.r2"}) {
    SCOPED_TRACE(key);
    ps2host::Settings::Set(key, "F11");
    ks2test::RunTool({"xdotool", "key", "F11"});
    Frames(30);
    EXPECT_FALSE(display->IsFullscreen()) << "F11 belongs to the game";
    ps2host::Settings::Reset(key);
  }
  EXPECT_EQ(launcher->page, LauncherPage::Main);
}

// The UPDATES page in the window against the loopback release server: the keys open it, the
// check shows, Return installs and the launcher ends once the new program has started.
class UpdatesWindowTest : public LauncherWindowTest {
 protected:
  // Opens UPDATES from the menu with the keys, for an install of version 0.1 in a folder of its
  // own, and waits for the check the page starts.
  void OpenUpdates(const ks2::updater::testing::HttpsServer& server) {
    install = std::filesystem::path(::testing::TempDir()) / "window_install";
    // A start marker left by an earlier run would make the install test pass, and the cancel test
    // fail, without cause.
    std::filesystem::remove_all(install);
    std::filesystem::create_directories(install);
    request.installFolder = install.string();
    request.version = "0.1";
    // The request must hold the folder and version before this call, and the transport must be in
    // place before the page opens, because opening it starts the check.
    ks2::launcher_state::PrepareLaunch(*launcher);
    // This server is the release server passed in; the parameter hides the fixture's X server of
    // the same name.
    launcher->seams.transport = server.Transport();
    for (int i = 0; i < 4; ++i) Key("Down");
    ASSERT_EQ(launcher->menuSelection, 4);
    // Key would run 40 frames before returning. Sending the press alone lets the test stop at the
    // frame where the page opens and look at the check while it is still under way.
    ks2test::RunTool({"xdotool", "keydown", "Return"});
    ASSERT_TRUE(Patiently([&] { return launcher->page == LauncherPage::Updates; }));
    Frames(1);
    ASSERT_TRUE(launcher->checkRunning) << "the list answers after a stall of seconds";
    ExpectLatest("CHECKING...", 0xFF3AD2FF);
    ks2test::RunTool({"xdotool", "keyup", "Return"});
    ASSERT_TRUE(Patiently([&] { return launcher->checkDone; }));
    Frames(2);
    ExpectLatest("V0.2 AVAILABLE", 0xFF3AD2FF);
    EXPECT_EQ(launcher->updatesSelection, 2) << "UPDATE NOW focused";
  }
  // Frames until the condition holds, within a wall-clock patience fit for a loaded machine.
  bool Patiently(const std::function<bool()>& condition) {
    // The launcher's own clock is frozen, so the limit is taken from the real one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!condition() && std::chrono::steady_clock::now() < end) {
      if (!loop->Frame()) break;
    }
    return condition();
  }
  // The latest-release row's value in the picture on the window.
  void ExpectLatest(const std::string& text, uint32_t colour) {
    SCOPED_TRACE(text);
    // Compares the first and last column holding this colour inside the row with those the text
    // would have when right-aligned at 1214. The band starts at 194 and is 44 high, which gives
    // the lower edge 238.
    EXPECT_EQ(ks2test::InkColumns(loop->Picture(), 600, 194, 1216, 238, colour),
              ks2test::RightAlignedColumns(0, 13, 0.8f, text, 1214.0f,
                                           ks2::launcher_state::BandBaseline(0, 13, 194.0f, 44.0f),
                                           colour));
  }
  // Returns a copy made under the lock, because the install changes the progress while frames run.
  // The mutex is not recursive, so a caller must not already hold it.
  ks2::updater::Progress Progress() {
    std::lock_guard<std::mutex> lock(launcher->mutex);
    return launcher->installProgress;
  }

  std::filesystem::path install;
};

TEST_F(UpdatesWindowTest, ReturnInstallsAndTheLauncherEndsForTheNewProgram) {
  const std::filesystem::path package = ks2test::UpdatePackage("flat");
  ks2::updater::testing::HttpsServer server(
      ks2test::Routes(package, ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) {
                        // The stalled list keeps the check running long enough for OpenUpdates to
                        // see CHECKING...; the stalled package leaves time to see a download that
                        // is partly done.
                        r.listStall = 2;
                        r.packageStall = 2;
                      })));
  OpenUpdates(server);
  ks2test::RunTool({"xdotool", "keydown", "Return"});
  ASSERT_TRUE(Patiently([&] { return launcher->installRunning; }));
  ks2test::RunTool({"xdotool", "keyup", "Return"});
  // The share climbs with the bytes of the announced length; the bar shows what was read.
  std::vector<uint64_t> seen;
  bool barMatched = false;
  const uint64_t size = std::filesystem::file_size(package);
  // Each pass waits for the first bytes or for the end of the install, and the loop body runs just
  // while the install is still going.
  while (Patiently([&] { return !launcher->installRunning || Progress().bytesDone != 0; }) &&
         launcher->installRunning) {
    // One snapshot serves the whole pass, so the checks and the drawn bar agree on the same
    // numbers.
    const ks2::updater::Progress now = Progress();
    if (now.phase != 1) break;
    EXPECT_EQ(now.bytesTotal, size);
    // Repeated readings are stored once: 100, 100, 250 becomes 100, 250. A count that fell back
    // would be stored too and break the sorted check below.
    if (seen.empty() || seen.back() != now.bytesDone) seen.push_back(now.bytesDone);
    if (now.bytesDone > 0 && now.bytesDone < size && !barMatched) {
      std::vector<uint32_t> picture;
      {
        // Held still while it is drawn again to be looked at.
        std::lock_guard<std::mutex> lock(launcher->mutex);
        launcher->installProgress = now;
      }
      // Drawn into a picture of its own, since the loop's last picture may show an earlier byte
      // count.
      launcher->DrawPage(picture, 0.25f, true);
      const int filled = ks2::launcher_state::InstallBarPixels(static_cast<double>(now.bytesDone) /
                                                               static_cast<double>(size));
      int amber = 0;
      for (int x = 476; x < 1218; ++x)
        amber += picture[414 * 1280 + x] == ks2test::Pixel(0xFFFFB43F);
      int expected = 0;
      // The bar is made of blocks 10 pixels wide that repeat every 13, the last one cut at the
      // filled width. For filled = 30 the blocks start at 0, 13 and 26 and add 10, 10 and 4, so 24
      // amber pixels are expected.
      for (int o = 0; o < filled; o += 13) expected += std::min(10, filled - o);
      EXPECT_EQ(amber, expected);
      barMatched = true;
    }
    if (!loop->Frame()) break;
  }
  // An empty list would pass this as well; barMatched proves that at least one partial count was
  // seen.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(barMatched) << "no share between none and all was seen";
  ASSERT_TRUE(Patiently([&] { return launcher->done; }));
  EXPECT_FALSE(loop->Frame());
  EXPECT_FALSE(loop->End()) << "no sortie after an update";
  // The started program is a separate process and writes its marker in its own time. The loop has
  // ended, so this sleeps instead of running frames, for up to 200 times 50 ms, or 10 seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(install / "ks2.started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(install / "ks2.started")) << "the new program started";
}

TEST_F(UpdatesWindowTest, EscapeCancelsAStalledDownload) {
  const std::filesystem::path package = ks2test::UpdatePackage("flat");
  ks2::updater::testing::HttpsServer server(
      ks2test::Routes(package, ks2test::RoutesWith([](ks2test::ReleaseRoutes& r) {
                        r.listStall = 2;
                        r.packageStall = 60;
                      })));
  OpenUpdates(server);
  Key("Return");
  // Some bytes must have arrived first, so that Escape meets a transfer already under way and not
  // one still being set up.
  ASSERT_TRUE(Patiently([&] { return Progress().bytesDone != 0; }));
  ASSERT_TRUE(launcher->installRunning);
  ks2test::RunTool({"xdotool", "keydown", "Escape"});
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(Patiently([&] { return launcher->cancelInstall.load(); }));
  EXPECT_EQ(launcher->page, LauncherPage::Updates) << "Escape cancels, it does not leave";
  std::string hint;
  // Starts as true so that the later check for false passes only if HintText wrote the value.
  bool isError = true;
  launcher->HintText(hint, isError);
  // The install may stop at any moment after the cancel. Finding it still running after the hint
  // was taken means that it was running when the hint was made.
  if (launcher->installRunning) {
    EXPECT_EQ(hint, "Cancelling download...");
    EXPECT_FALSE(isError);
  }
  // Well before the stall ends and before the transfer's own 20 s limit on silence.
  ASSERT_TRUE(Patiently([&] { return !launcher->installRunning; }));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
  ks2test::RunTool({"xdotool", "keyup", "Escape"});
  EXPECT_EQ(launcher->notice, "Update download cancelled.");
  EXPECT_FALSE(launcher->noticeIsError);
  EXPECT_GE(launcher->noticeUntil, launcher->frameCount);
  while (launcher->frameCount < launcher->noticeUntil) Frames(1);
  // The notice still shows in the frame equal to noticeUntil and is gone one frame later: with a
  // limit of 310, frame 310 shows it and frame 311 does not.
  launcher->HintText(hint, isError);
  EXPECT_EQ(hint, "Update download cancelled.");
  Frames(1);
  launcher->HintText(hint, isError);
  EXPECT_NE(hint, "Update download cancelled.");
  EXPECT_FALSE(std::filesystem::exists(install / "ks2.started"));
}

}  // namespace
