// The program's launcher under an X server of the test's own: keys typed by xdotool start the
// title or leave, and the page dumps are written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = ks2test::BinaryDir();

struct LauncherRun {
  int exitCode = -1;
  std::string output;
};

// Starts ks2 in launcher mode, waits for the launcher's window, holds each key for a few frames.
LauncherRun RunWithKeys(const fs::path& folder, const std::vector<std::string>& keys,
                        const std::vector<std::string>& extra = {},
                        const std::vector<std::string>& search = {"--name", "Quenlo Launcher"},
                        const std::function<void(const std::string& window)>& beforeKeys = {}) {
  std::vector<std::string> argv = {kBuild + "/ks2",
                                   "--launcher",
                                   "--window",
                                   "--disc",
                                   kBuild + "/testtitle/ks2test.iso",
                                   "--memcard",
                                   (folder / "cards").string(),
                                   "--setting",
                                   "update_check=off",
                                   "--until-frame",
                                   "246",
                                   "--timeout",
                                   "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto child = ps2host::platform::SpawnProcess(argv, options, nullptr);
  LauncherRun run;
  if (!child) {
    ADD_FAILURE() << "ks2 did not start";
    return run;
  }
  std::thread reader([&] { child->ReadOutput(&run.output); });
  std::vector<std::string> xdotool = {"xdotool", "search", "--sync"};
  xdotool.insert(xdotool.end(), search.begin(), search.end());
  const ks2test::ToolRun found = ks2test::RunTool(xdotool, false, 60'000'000'000);
  std::string window = found.output.substr(0, found.output.find('\n'));
  EXPECT_FALSE(window.empty());
  ks2test::RunTool({"xdotool", "windowfocus", "--sync", window});
  if (beforeKeys) beforeKeys(window);
  for (const std::string& key : keys) {
    ks2test::RunTool({"xdotool", "keydown", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ks2test::RunTool({"xdotool", "keyup", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  if (!child->Wait(120'000'000'000, &run.exitCode)) {
    child->Kill();
    child->Wait(-1, nullptr);
  }
  reader.join();
  return run;
}

fs::path Fresh(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder / "cards");
  return folder;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LauncherProgram, ReturnRunsTheTitleAndStoresTheDisc) {
  XvfbServer server("1280x800x24");
  ASSERT_TRUE(server.Running());
  const fs::path folder = Fresh("binary_return");
  const LauncherRun run = RunWithKeys(folder, {"Return"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("frame 246 reached"), std::string::npos) << run.output;
  EXPECT_NE(ReadText(folder / "pc_settings.ini").find("disc=" + kBuild + "/testtitle/ks2test.iso"),
            std::string::npos);
}

// A key hook that waits until the launcher has dumped its pages (after the disc check), the last
// page whole: keys sent before then can end the launcher before it dumps.
std::function<void(const std::string&)> WaitForTheDumps(const fs::path& dumps) {
  return [last = dumps / "launcher_update.bmp"](const std::string&) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(fs::exists(last) && fs::file_size(last) == 3686454u) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
}

TEST(LauncherProgram, ExitEndsWithoutARunAndTheDumpsAreWritten) {
  XvfbServer server("1280x800x24");
  ASSERT_TRUE(server.Running());
  const fs::path folder = Fresh("binary_exit");
  fs::create_directories(folder / "dump");
  ps2host::platform::SetEnvironment("PS2HOST_LAUNCHER_DUMP", (folder / "dump").c_str());
  // Up wraps from SORTIE to EXIT.
  const LauncherRun run = RunWithKeys(folder, {"Up", "Return"}, {}, {"--name", "Quenlo Launcher"},
                                      WaitForTheDumps(folder / "dump"));
  ps2host::platform::SetEnvironment("PS2HOST_LAUNCHER_DUMP", nullptr);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("frame 246 reached"), std::string::npos) << run.output;
  for (const char* name : {"title", "setup", "mods", "settings", "update"}) {
    const fs::path dump = folder / "dump" / (std::string("launcher_") + name + ".bmp");
    ASSERT_TRUE(fs::exists(dump)) << dump;
    EXPECT_EQ(fs::file_size(dump), 3686454u) << dump;
  }
  // ImageMagick reads the dump as the 1280 x 720 picture it is.
  const ks2test::ToolRun size = ks2test::RunTool(
      {"identify", "-format", "%w %h", (folder / "dump" / "launcher_title.bmp").string()});
  EXPECT_EQ(size.output, "1280 720");
}

// The dumped footers in the family the button prompts show: in the window under AUTO, with no
// device used yet, the keyboard's caps; a fixed style its own faces. Each family is told by the
// colour that fills its glyph, on the main menu (SELECT) and the disc page (SELECT and BACK).
TEST(LauncherProgram, TheDumpedFootersFollowTheButtonPromptStyle) {
  XvfbServer server("1280x800x24");
  ASSERT_TRUE(server.Running());
  // The fills (0xAARRGGBB, as the dump stores them) of the PlayStation disc, the Xbox and
  // Nintendo inner discs and the key cap.
  const uint32_t fills[4] = {0xFF0B1A28, 0xFF24282E, 0xFF282C34, 0xFF262A32};
  const struct {
    const char* style;
    int family;
  } cases[] = {{"auto", 3}, {"xbox", 1}, {"switch", 2}, {"playstation", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    const fs::path folder = Fresh(std::string("binary_prompts_") + c.style);
    fs::create_directories(folder / "dump");
    ps2host::platform::SetEnvironment("PS2HOST_LAUNCHER_DUMP", (folder / "dump").c_str());
    const LauncherRun run = RunWithKeys(
        folder, {"Up", "Return"}, {"--setting", std::string("button_prompts=") + c.style},
        {"--name", "Quenlo Launcher"}, WaitForTheDumps(folder / "dump"));
    ps2host::platform::SetEnvironment("PS2HOST_LAUNCHER_DUMP", nullptr);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const struct {
      const char* page;
      int x;
    } glyphs[] = {{"title", 1134}, {"setup", 1038}, {"setup", 1152}};
    for (const auto& glyph : glyphs) {
      SCOPED_TRACE(std::string(glyph.page) + " at " + std::to_string(glyph.x));
      std::ifstream in(folder / "dump" / (std::string("launcher_") + glyph.page + ".bmp"),
                       std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      ASSERT_EQ(bytes.size(), 3686454u);
      for (int family = 0; family < 4; ++family) {
        int count = 0;
        for (int y = 676; y < 699; ++y) {
          for (int x = glyph.x; x < glyph.x + 23; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, bytes.data() + 54 + 4 * (y * 1280 + x), 4);
            count += pixel == fills[family];
          }
        }
        if (family == c.family) {
          EXPECT_GT(count, 100) << "family " << family;
        } else {
          EXPECT_LT(count, 10) << "family " << family;
        }
      }
    }
  }
}

// With only the plain X11 window (no display back end for "d3d11" here) the launcher is shown and
// answers through it.
TEST(LauncherProgram, ThePlainWindowShowsTheLauncherAndTakesItsKeys) {
  XvfbServer server("1280x800x24");
  ASSERT_TRUE(server.Running());
  const fs::path folder = Fresh("binary_plain");
  std::vector<uint8_t> shown;
  int width = 0;
  int height = 0;
  const auto capture = [&](const std::string& window) {
    // A few frames in, the canvas is on the window at its size.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shown = CaptureWindowRgb(server.Name(), std::stoul(window), &width, &height);
  };
  const LauncherRun run = RunWithKeys(folder, {"Up", "Return"}, {"--setting", "renderer=d3d11"},
                                      {"--class", "ps2host"}, capture);
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 720);
  ASSERT_EQ(shown.size(), size_t{1280} * 720 * 3);
  // The hint bar's frame (0xFFC49F2C, red in the low byte) runs along y 622 from x 36.
  int frame = 0;
  for (int x = 40; x < 1200; ++x) {
    const uint8_t* p = &shown[(622 * size_t{1280} + x) * 3];
    frame += p[0] == 0x2C && p[1] == 0x9F && p[2] == 0xC4;
  }
  EXPECT_GT(frame, 1000);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("drawing with X11"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("frame 246 reached"), std::string::npos) << run.output;
}

// A window manager's close request (WM_DELETE_WINDOW) ends the launcher like EXIT, on the SDL or
// Vulkan window and on the plain X11 window alike, without an error line.
TEST(LauncherProgram, ACloseRequestEndsWithZeroAndNoRun) {
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    std::vector<std::string> search;
  } cases[] = {
      {"vulkan", {}, {"--name", "Quenlo Launcher"}},
      {"x11", {"--setting", "renderer=d3d11"}, {"--class", "ps2host"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.Running());
    const fs::path folder = Fresh(std::string("binary_close_") + c.label);
    int sent = -1;
    const auto close = [&](const std::string& window) {
      sent =
          ks2test::RunTool({kBuild + "/fixtures/x11/ks2_send_window_close", server.Name(), window})
              .exitCode;
    };
    const LauncherRun run = RunWithKeys(folder, {}, c.arguments, c.search, close);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("frame 246 reached"), std::string::npos) << run.output;
    // The swapchain's surface going with the window is the close itself, not a display error.
    EXPECT_EQ(run.output.find("[display] vk"), std::string::npos) << run.output;
  }
}

// A window destroyed under the launcher (xdotool windowclose) takes the Vulkan surface with it:
// the launcher ends as on a close, and no display call is reported as failed.
TEST(LauncherProgram, ADestroyedWindowIsACloseNotADisplayError) {
  XvfbServer server("1280x800x24");
  ASSERT_TRUE(server.Running());
  const fs::path folder = Fresh("binary_destroyed");
  int destroyed = -1;
  const auto destroy = [&](const std::string& window) {
    destroyed = ks2test::RunTool({"xdotool", "windowclose", window}).exitCode;
  };
  const LauncherRun run = RunWithKeys(folder, {}, {}, {"--name", "Quenlo Launcher"}, destroy);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("frame 246 reached"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[display] vk"), std::string::npos) << run.output;
}

TEST(LauncherProgram, WithoutAWindowSystemTheStartFailsAtOnce) {
  std::string display;
  const bool had = ps2host::platform::GetEnvironment("DISPLAY", &display);
  ps2host::platform::SetEnvironment("DISPLAY", nullptr);
  const fs::path folder = Fresh("binary_nowindow");
  const ks2test::ToolRun run = ks2test::RunTool(
      {kBuild + "/ks2", "--launcher", "--window", "--disc", kBuild + "/testtitle/ks2test.iso",
       "--memcard", (folder / "cards").string(), "--setting", "update_check=off"},
      true, 60'000'000'000);
  if (had) ps2host::platform::SetEnvironment("DISPLAY", display.c_str());
  // Nothing could be shown: a failure, as a start with no disc and no way to ask for one is.
  EXPECT_EQ(run.exitCode, 64) << run.output;
  EXPECT_NE(run.output.find("[launcher] no window to show the launcher in"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("stopped: no window to show the launcher in"), std::string::npos)
      << run.output;
}

}  // namespace
