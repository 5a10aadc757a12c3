// The window side on a real X server (an Xvfb of each test's own): the GS model's picture in the
// fallback X11 window and in the SDL display with the overlay box, and whole runs of ks2 on the
// test title checked with xwd, ImageMagick, xdotool and an X client message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/box_filter.h"
#include "display/host_window.h"
#include "display/picture_layout.h"
#include "gs/gs_model.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/display/window_fixture.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/program_run.h"
#include "tests/support/test_dirs.h"
#include "tests/support/title_image.h"
#include "tests/support/x_server.h"

namespace ps2host::testing {
namespace {

namespace fs = std::filesystem;

int SendCloseRequest(const std::string& display, unsigned long window);

// A 64 x 32 PSMCT32 buffer at block 0 shown through circuit 1; red = x * 4, green = y * 8.
void ShowGsPattern() {
  gs::Gs& gs = gs::GetGs();
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      gs.WritePixel(0, 1, x, y, 0, 0x80000000u | ((y * 8) << 8) | (x * 4));
    }
  }
  gs.pmode = 1;
  gs.dispfb1 = uint64_t{1} << 9;
  gs.display1 = (uint64_t{63} << 32) | (uint64_t{31} << 44);
}

void HideGsPattern() {
  gs::Gs& gs = gs::GetGs();
  gs.pmode = gs.dispfb1 = gs.display1 = 0;
}

// Every display factory fails, so that windows open as the X11 fallback.
void OnlyTheFallbackWindow() {
  WindowFactories& factories = TheWindowFactories();
  factories.vulkan = factories.d3d11 =
      factories.sdl = [](const std::string&, int, int, std::string* error) {
        *error = "not here";
        return std::unique_ptr<ps2gpu::Display>();
      };
}

uint32_t RgbAt(const std::vector<uint8_t>& rgb, int width, int x, int y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// The mean difference per channel between a window's screenshot and a BMP that ImageMagick resized
// into the picture's 4:3 letterbox rectangle; -1 with the reason when a bar pixel is not black or
// a tool failed.
double LetterboxDifference(const std::vector<uint8_t>& shot, int width, int height,
                           const std::string& bmp, const fs::path& folder, std::string* why,
                           int skipWidth = 0, int skipHeight = 0) {
  const ps2gpu::PixelRect rect = ps2gpu::LetterboxPicture(width, height, 4.0f / 3.0f);
  const std::string resized = (folder / "resized.rgb").string();
  if (RunTool({"convert", bmp, "-resize",
               std::to_string(rect.width) + "x" + std::to_string(rect.height) + "!", "-depth", "8",
               "rgb:" + resized}) != 0) {
    *why = "convert failed on " + bmp;
    return -1;
  }
  std::ifstream in(resized, std::ios::binary);
  const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
  if (expected.size() != static_cast<size_t>(rect.width) * rect.height * 3 ||
      shot.size() != static_cast<size_t>(width) * height * 3) {
    *why = "pictures of unexpected sizes";
    return -1;
  }
  uint64_t difference = 0;
  uint64_t compared = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x < skipWidth && y < skipHeight) continue;
      const uint32_t got = RgbAt(shot, width, x, y);
      const bool inside =
          x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
      if (!inside) {
        if (got != 0) {
          *why = "a bar pixel is not black at " + std::to_string(x) + "," + std::to_string(y);
          return -1;
        }
        continue;
      }
      const uint32_t want = RgbAt(expected, rect.width, x - rect.x, y - rect.y);
      for (int shift = 0; shift < 24; shift += 8) {
        difference += static_cast<uint64_t>(std::abs(static_cast<int>((got >> shift) & 0xFF) -
                                                     static_cast<int>((want >> shift) & 0xFF)));
      }
      ++compared;
    }
  }
  return compared == 0 ? 0 : static_cast<double>(difference) / static_cast<double>(compared * 3);
}

class WindowX11Test : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    ASSERT_TRUE(server_.Running());
    ps2gpu::SetReadControllers(false);
  }
  void TearDown() override {
    HideGsPattern();
    WindowFixture::TearDown();
  }

  XvfbServer server_;
};

// Without any display the picture is box-filtered to the X11 window's client area.
TEST_F(WindowX11Test, FallbackWindowShowsTheGsPictureStretched) {
  OnlyTheFallbackWindow();
  ASSERT_TRUE(OpenWindow(L"fallback \u00e9", 200, 96));
  ASSERT_EQ(TheDisplay(), nullptr);
  EXPECT_NE(WindowNote().find("; drawing with X11"), std::string::npos);
  const unsigned long window = FindWindow("fallback");
  ASSERT_NE(window, 0u);
  std::string name;
  RunTool({"xdotool", "getwindowname", std::to_string(window)}, &name);
  EXPECT_EQ(name, "fallback \xc3\xa9\n") << "the title as given";
  ShowGsPattern();
  std::vector<uint32_t> source;
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  ASSERT_TRUE(gs::GetGs().ReadDisplay(source, sourceWidth, sourceHeight));
  const std::vector<uint32_t> expected =
      ps2gpu::BoxFilterPicture(source.data(), sourceWidth, sourceHeight, 200, 96);
  // A picture put before the window is mapped is lost: put and look again until it is there.
  size_t differing = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    EXPECT_TRUE(PumpWindow());
    ShowFrame();
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> rgb = CaptureWindowRgb(server_.Name(), window, &width, &height);
    ASSERT_EQ(width, 200);
    ASSERT_EQ(height, 96);
    differing = 0;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (RgbAt(rgb, 200, x, y) != (expected[static_cast<size_t>(y) * 200 + x] & 0xFFFFFF)) {
          ++differing;
        }
      }
    }
    if (differing == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(differing, 0u);
}

// A key tapped between two pumps reads as held until the next pump, for every reader.
TEST_F(WindowX11Test, FallbackWindowKeepsATapUntilTheNextPump) {
  OnlyTheFallbackWindow();
  ASSERT_TRUE(OpenWindow(L"keys", 200, 96));
  const unsigned long window = FindWindow("keys");
  ASSERT_NE(window, 0u);
  // Without a window manager the focus follows the pointer.
  RunTool({"xdotool", "mousemove", "--window", std::to_string(window), "100", "48"});
  constexpr uint32_t kB = 0x42;
  RunTool({"xdotool", "keydown", "b"});
  bool held = false;
  for (int i = 0; i < 100 && !held; ++i) {
    PumpWindow();
    held = KeyDown(kB);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(held) << "the window has the focus";
  RunTool({"xdotool", "keyup", "b"});
  for (int i = 0; i < 100 && KeyDown(kB); ++i) {
    PumpWindow();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(KeyDown(kB));

  RunTool({"xdotool", "keydown", "b"});
  RunTool({"xdotool", "keyup", "b"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both reach the connection
  PumpWindow();
  EXPECT_TRUE(KeyDown(kB));
  EXPECT_TRUE(KeyDown(kB)) << "seen by every reader until the next pump";
  PumpWindow();
  EXPECT_FALSE(KeyDown(kB));
}

// A close request of the window manager (WM_DELETE_WINDOW) closes the fallback window.
TEST_F(WindowX11Test, FallbackWindowClosesOnTheWindowManagersRequest) {
  OnlyTheFallbackWindow();
  ASSERT_TRUE(OpenWindow(L"to close", 64, 64));
  const unsigned long window = FindWindow("to close");
  ASSERT_NE(window, 0u);
  PumpWindow();
  ASSERT_EQ(SendCloseRequest(server_.Name(), window), 0);
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = !PumpWindow();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(WindowClosed.load());
  EXPECT_FALSE(FallbackWindowOpen());
}

// The real SDL display through the window steps: the letterboxed GS picture and, after F1's
// setting, the FPS box at (16, 16).
TEST_F(WindowX11Test, SdlDisplayShowsTheGsPictureAndTheFpsBox) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  Settings::SetForRun("renderer", "sdl");
  ASSERT_TRUE(OpenWindow(L"sdl window", 800, 480));
  ASSERT_NE(TheDisplay(), nullptr);
  EXPECT_EQ(WindowNote().rfind("window: SDL on SDL's software renderer", 0), 0u) << WindowNote();
  Settings::SetForRun("fps_counter", "on");
  ShowGsPattern();
  const unsigned long window = FindWindow("sdl window");
  ASSERT_NE(window, 0u);
  // A loaded machine maps the window late: show and look again until the box is there.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  for (int attempt = 0; attempt < 40; ++attempt) {
    for (int i = 0; i < 3; ++i) {
      PumpWindow();
      ShowFrame();
    }
    rgb = CaptureWindowRgb(server_.Name(), window, &width, &height);
    if (width == 800 && height == 480 && RgbAt(rgb, 800, 16, 16) == 0x101420u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(width, 800);
  ASSERT_EQ(height, 480);
  // The picture against the model's own BMP, resized into the letterbox (the box's rows aside).
  const std::string bmp = (fs::path(::testing::TempDir()) / "sdl_window.bmp").string();
  ASSERT_TRUE(gs::GetGs().SaveBmp(bmp));
  std::string why;
  const double mean =
      LetterboxDifference(rgb, 800, 480, bmp, ::testing::TempDir(), &why, 16 + 200, 16 + 40);
  ASSERT_GE(mean, 0) << why;
  EXPECT_LT(mean, 3.0);
  // Rows below the box: the picture's green rises with y, its red with x.
  const uint32_t low = RgbAt(rgb, 800, 400, 460);
  const uint32_t high = RgbAt(rgb, 800, 700, 100);
  EXPECT_GT((low >> 8) & 0xFF, 200u);
  EXPECT_GT(high >> 16, 200u);
  // F = 480 / 48 = 10, at least 14; the box's own colour at its corner, a light blue first line.
  EXPECT_EQ(RgbAt(rgb, 800, 16, 16), 0x101420u);
  EXPECT_EQ(RgbAt(rgb, 800, 17, 17), 0x101420u);
  bool firstLineInk = false;
  for (int y = 16 + 3; y < 16 + 3 + 14 && !firstLineInk; ++y) {
    for (int x = 16; x < 120 && !firstLineInk; ++x)
      firstLineInk = RgbAt(rgb, 800, x, y) == 0x78BEFFu;
  }
  EXPECT_TRUE(firstLineInk) << "\"FPS ...\" in RGB(120, 190, 255)";
}

// ks2 runs the test title (the disc, or the executable given) in a window of its own, in real
// time unless asked otherwise, over a temporary folder.
// Whether every pixel of packed RGB bytes has the first one's colour.
bool OneColour(const std::vector<uint8_t>& rgb) {
  for (size_t i = 3; i < rgb.size(); ++i)
    if (rgb[i] != rgb[i % 3]) return false;
  return true;
}

// ks2 in a window over the folder's cards: the test disc, or the executable given.
std::vector<std::string> TitleArgv(const fs::path& folder, const std::vector<std::string>& extra,
                                   const fs::path& executable) {
  fs::create_directories(folder / "cards");
  std::vector<std::string> argv{std::string(ks2test::BinaryDir()) + "/ks2"};
  if (executable.empty()) {
    argv.insert(argv.end(),
                {"--disc", std::string(ks2test::BinaryDir()) + "/testtitle/ks2test.iso"});
  } else {
    argv.push_back(executable.string());
  }
  // The default 30 s limit is met by a loaded machine's run.
  argv.insert(argv.end(),
              {"--window", "--memcard", (folder / "cards").string(), "--timeout", "300"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

class TitleRun : public ks2test::ProgramRun {
 public:
  TitleRun(const fs::path& folder, const std::vector<std::string>& extra,
           const fs::path& executable = {})
      : ProgramRun(TitleArgv(folder, extra, executable)) {}
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for `text` in the file while the run goes on: the file is written at a frame's end, which
// a loaded machine spaces out by seconds, so only a hang reaches the limit. Once the run has ended
// the file is read one last time.
bool WaitForTextWhileRunning(const fs::path& path, const std::string& text, TitleRun& run) {
  for (int waited = 0; waited < 240000; waited += 20) {
    const bool ended = run.Ended();
    if (ReadText(path).find(text) != std::string::npos) return true;
    if (ended) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Runs StHold without a window in virtual time, its first frame dumped into `frames`; the exit
// code.
int SoftwareFrames(const fs::path& folder, const fs::path& frames, const fs::path& executable) {
  fs::create_directories(folder / "cards");
  return RunTool({std::string(ks2test::BinaryDir()) + "/ks2", executable.string(), "--virtual-time",
                  "--memcard", (folder / "cards").string(), "--frames", frames.string(),
                  "--frames-every", "1", "--frames-limit", "1", "--until-frame", "10", "--timeout",
                  "300"});
}

// The newest frame dump of a run, or empty.
std::string LastFrameDump(const fs::path& folder) {
  std::string last;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("frame_", 0) == 0 && entry.path().extension() == ".bmp" &&
        entry.path().string() > last) {
      last = entry.path().string();
    }
  }
  return last;
}

class TitleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Running());
    folder_ = fs::path(::testing::TempDir()) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
  }
  XvfbServer server_;
  fs::path folder_;
};

struct DisplayCase {
  const char* name;
  // VK_ICD_FILENAMES: lavapipe, or a file that is not there, so that the choice falls through.
  const char* icd;
  const char* windowLine;
  // With --gpu the bridge draws the title on the display's device and presents its pictures.
  bool gpu = false;
};

class TitleDisplayTest : public TitleWindowTest,
                         public ::testing::WithParamInterface<DisplayCase> {};

// F1 saves the FPS counter and Alt+Enter the fullscreen state while the title runs; the window
// shows the run's own frame dump resized into the letterbox with black bars, on the Vulkan
// display (lavapipe, the validation layer saying nothing), on the SDL one it falls through to, and
// with the GPU drawing the title and presenting its target from the GS thread.
//
// Every window runs StHold in virtual time: its picture is whole at every blank from the first
// frame on, and the run lasts as long as the test keeps its window open. In real time the disc's
// held picture comes only after the frame loop, which a loaded machine (or a sanitizer's build)
// stretches past the suite's time limit, and a disc run that ends on its own could end before a
// loaded machine's window took the keys.
TEST_P(TitleDisplayTest, KeysAndTheScreenshotAgainstTheFrameDump) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  ScopedEnvironment icd("VK_ICD_FILENAMES", GetParam().icd);
  ScopedEnvironment layers("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  ScopedEnvironment labels("PS2HOST_VK_LABELS", "1");
  ScopedEnvironment threads("LP_NUM_THREADS", "2");
  const fs::path vulkanFolder = folder_ / "vulkan";
  fs::create_directories(vulkanFolder / "cache");
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", vulkanFolder.c_str());
  ScopedEnvironment cache("XDG_CACHE_HOME", (vulkanFolder / "cache").c_str());
  std::vector<std::string> extra{"--frame-times", "10", "--virtual-time"};
  const fs::path executable = WriteHoldTitle(folder_);
  ASSERT_FALSE(executable.empty());
  if (GetParam().gpu) {
    // A --gpu run dumps no frames of its own: a dump frame is shown by the window's frame step,
    // which would hide whether the bridge presents the others. The software GS's own picture of
    // the same frame is the reference.
    ASSERT_EQ(SoftwareFrames(folder_ / "software", folder_ / "frames", executable), 0);
    // After a start without pipeline cache files lavapipe's paced presents stall; a first run
    // leaves the files for the run that is looked at.
    TitleRun warm(folder_, {"--gpu", "--virtual-time", "--until-frame", "30"}, executable);
    ASSERT_TRUE(warm.Started());
    ASSERT_EQ(warm.Wait(), 0) << warm.Output();
    extra.push_back("--gpu");
  } else {
    extra.insert(extra.end(), {"--frames", (folder_ / "frames").string(), "--frames-every", "1",
                               "--frames-limit", "1"});
  }
  TitleRun run(folder_, extra, executable);
  ASSERT_TRUE(run.Started());
  unsigned long window = FindWindow("^Kestrune 2$");
  ASSERT_NE(window, 0u) << run.Output();
  // StHold's first frame, dumped once it is shown; every later frame is the same picture.
  const fs::path first = folder_ / "frames" / "frame_000001.bmp";
  for (int waited = 0; waited < 120000 && !fs::exists(first); waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(first)) << run.Output();
  // The picture to see: the software GS's own for --gpu, else this run's dump of StHold's frame.
  // A display that presents slowly (lavapipe under the validation layer, or trailing the GS
  // thread's frames) is looked at again until it shows it.
  const std::string held = LastFrameDump(folder_ / "frames");
  int width = 0;
  int height = 0;
  // The window is found again for each look: a display that falls through to the next one gives
  // up its first window, whose id then names nothing.
  window = FindWindow("^Kestrune 2$");
  std::vector<uint8_t> shot = CaptureWindowRgb(server_.Name(), window, &width, &height);
  if (!held.empty()) {
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
      const double mean =
          shot.empty() ? -1 : LetterboxDifference(shot, width, height, held, folder_, &why);
      if (mean >= 0 && mean < 3.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      window = FindWindow("^Kestrune 2$");
      shot = CaptureWindowRgb(server_.Name(), window, &width, &height);
    }
  }
  const std::string id = std::to_string(window);
  RunTool({"xdotool", "mousemove", "--window", id, "200", "200"});
  RunTool({"xdotool", "windowfocus", id});
  RunTool({"xdotool", "key", "F1"});
  RunTool({"xdotool", "key", "alt+Return"});
  const fs::path settings = folder_ / "pc_settings.ini";
  // Keys are taken at frame ends, which a loaded machine's lavapipe spaces out.
  EXPECT_TRUE(WaitForTextWhileRunning(settings, "fullscreen=on", run)) << ReadText(settings);
  const bool fpsSaved = WaitForTextWhileRunning(settings, "fps_counter=on", run);
  // StHold never ends: the window is closed as a player would.
  EXPECT_EQ(SendCloseRequest(server_.Name(), window), 0);
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  const std::string output = run.Output();
  EXPECT_NE(output.find(GetParam().windowLine), std::string::npos) << output;
  EXPECT_EQ(output.find("[vulkan] "), std::string::npos) << output;
  // The window step (and so F1) runs on both of the frame step's roads: where the GPU bridge's
  // frame handler takes the frame's end, and on the full road of a run without the bridge.
  EXPECT_TRUE(fpsSaved) << ReadText(settings);
  if (GetParam().gpu) {
    EXPECT_NE(output.find("gpu: drawing on llvmpipe"), std::string::npos) << output;
    EXPECT_NE(output.find("instead of the software GS\n"), std::string::npos) << output;
  }
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 896);
  const std::string dump = LastFrameDump(folder_ / "frames");
  if (dump.empty()) {
    // Narrow on purpose: only a run whose GS model displayed no buffer at all has no dump, which
    // is the case while the title's GS writes do not reach the model.
    ASSERT_EQ(output.find("[frames] cannot write"), std::string::npos) << output;
    GTEST_SKIP() << "the run's GS model displayed no buffer, so there is no picture to compare";
  }
  std::string why;
  const double mean = LetterboxDifference(shot, width, height, dump, folder_, &why);
  ASSERT_GE(mean, 0) << why;
  // Two resamplers (ImageMagick's and the renderer's) differ a little at edges.
  EXPECT_LT(mean, 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Displays, TitleDisplayTest,
    ::testing::Values(
        DisplayCase{"Vulkan", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                    "[host] window: Vulkan on llvmpipe"},
        DisplayCase{"VulkanGpu", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
                    "[host] window: Vulkan on llvmpipe", true},
        DisplayCase{
            "Sdl", "/nonexistent/no_icd.json",
            "[host] window: SDL on SDL's software renderer (no GPU display) (no Vulkan "
            "display: SDL_CreateWindow: Installed Vulkan doesn't implement the VK_KHR_surface "
            "extension) (no GPU display: Direct3D 11 is not available on this platform)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A WM_DELETE_WINDOW message ends the run with exit code 0.
TEST_F(TitleWindowTest, CloseRequestEndsTheRunWithZero) {
  TitleRun run(folder_, {"--setting", "renderer=sdl"});
  ASSERT_TRUE(run.Started());
  const unsigned long closed = ActOnWindow(
      "^Kestrune 2$",
      [&](unsigned long window) { return SendCloseRequest(server_.Name(), window) == 0; },
      [&] { return run.Ended(); });
  ASSERT_NE(closed, 0u) << run.Output();
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  // "sdl" tries SDL alone: the note gives no reasons.
  const std::string output = run.Output();
  const size_t note = output.find("[host] window: SDL on SDL's ");
  ASSERT_NE(note, std::string::npos) << output;
  const std::string line = output.substr(note, output.find('\n', note) - note);
  EXPECT_EQ(line.find("(no Vulkan display"), std::string::npos) << line;
  EXPECT_EQ(line.find("(no GPU display: "), std::string::npos) << line;
}

// A window destroyed from outside (the X server's client kill, as `xdotool windowkill` asks)
// ends the run as a close does, on each kind of window: the run's close line, the host report
// and exit code 0, where the window system library's own answer was to end the process from
// inside whatever call noticed (SIGABRT once the exit ran into the guest's fibers).
TEST_F(TitleWindowTest, WindowKilledFromOutsideEndsTheRunAsACloseDoes) {
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    const char* windowName;
    const char* runningLine;  // the run is past its start once this is out
  } cases[] = {
      {"sdl", {"--setting", "renderer=sdl"}, "^Kestrune 2$", "[host] window: SDL on"},
      {"vulkan", {}, "^Kestrune 2$", "[host] window: Vulkan on"},
      {"gpu", {"--gpu"}, "^Kestrune 2$", "gpu: drawing on"},
      {"x11", {"--setting", "renderer=d3d11"}, "^PS2 port$", "drawing with X11"},
  };
  ScopedEnvironment icd("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = folder_ / c.label;
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--timeout", "120"});
    TitleRun run(folder, arguments);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForOutput(c.runningLine, 60000)) << run.Output();
    // The guest is running: the kill lands in the run's own loop, not in its start.
    ASSERT_TRUE(run.WaitForOutput("[host] entry 0x", 60000)) << run.Output();
    const unsigned long killed = ActOnWindow(
        c.windowName,
        [](unsigned long window) {
          return RunTool({"xdotool", "windowkill", std::to_string(window)}) == 0;
        },
        [&] { return run.Ended(); });
    ASSERT_NE(killed, 0u) << run.Output();
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    const std::string output = run.Output();
    EXPECT_NE(output.find("[window] closed (the window was destroyed from outside)\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("=== host report ===\nthe guest exited with code 0\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("[crash]"), std::string::npos) << output;
  }
}

// On a 1280 x 720 screen the asked 1280 x 896 would be cut at the top and bottom: each kind of
// window opens at the largest size of its shape that fits, and the window note says so.
TEST(TitleOnASmallScreen, TheWindowFitsAndTheNoteSaysSo) {
  XvfbServer server("1280x720x24");
  ASSERT_TRUE(server.Running());
  ScopedEnvironment icd("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
  const struct {
    const char* label;
    std::vector<std::string> arguments;
    const char* windowName;
  } cases[] = {
      {"vulkan", {}, "^Kestrune 2$"},
      {"x11", {"--setting", "renderer=d3d11"}, "^PS2 port$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = fs::path(::testing::TempDir()) / "small_screen" / c.label;
    fs::remove_all(folder);
    TitleRun run(folder, c.arguments);
    ASSERT_TRUE(run.Started());
    const unsigned long window = FindWindow(c.windowName);
    ASSERT_NE(window, 0u) << run.Output();
    std::string geometry;
    RunTool({"xdotool", "getwindowgeometry", std::to_string(window)}, &geometry);
    EXPECT_NE(geometry.find("Geometry: 1020x714"), std::string::npos) << geometry;
    ASSERT_EQ(SendCloseRequest(server.Name(), window), 0);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    EXPECT_NE(run.Output().find("; opened at 1020x714, as 1280x896 does not fit the screen's "
                                "usable 1280x720\n"),
              std::string::npos)
        << run.Output();
  }
}

// "d3d11" has no display here, so the run draws in the plain X11 window at the asked size.
TEST_F(TitleWindowTest, Direct3dSettingOpensTheX11Window) {
  // Every frame is dumped, so that the screenshot has the picture of its own frame to be held
  // against; the run is looked at near its start only, so it stops soon after.
  TitleRun run(folder_, {"--setting", "renderer=d3d11", "--frames", (folder_ / "frames").string(),
                         "--frames-every", "1", "--frame-times", "10", "--until-frame", "90"});
  ASSERT_TRUE(run.Started());
  const unsigned long window = FindWindow("^PS2 port$");
  ASSERT_NE(window, 0u) << run.Output();
  std::string geometry;
  RunTool({"xdotool", "getwindowgeometry", std::to_string(window)}, &geometry);
  EXPECT_NE(geometry.find("1280x896"), std::string::npos) << geometry;
  EXPECT_TRUE(run.WaitForOutput("[frames] 0-10:", 120000)) << run.Output();
  // The title's first pictures are of one colour, and a slow run may still show one of them:
  // the window is looked at until it shows a drawn picture, while the run goes on.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> shot;
  for (int waited = 0; waited < 240000; waited += 20) {
    const bool ended = run.Ended();
    int shotWidth = 0;
    int shotHeight = 0;
    std::vector<uint8_t> now = CaptureWindowRgb(server_.Name(), window, &shotWidth, &shotHeight);
    if (!now.empty()) {
      shot = std::move(now), width = shotWidth, height = shotHeight;
      if (!OneColour(shot)) break;
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.Wait();
  const std::string output = run.Output();
  EXPECT_NE(output.find("[host] window: no GPU display (Direct3D 11 is not available on "
                        "this platform); drawing with X11"),
            std::string::npos)
      << output;
  if (LastFrameDump(folder_ / "frames").empty()) {
    ASSERT_EQ(output.find("[frames] cannot write"), std::string::npos) << output;
    GTEST_SKIP() << "the run's GS model displayed no buffer, so there is no picture to compare";
  }
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 896);
  // Stretched over the whole client area: ImageMagick's box filter is the oracle.
  // A window whose presents are slow leaves frames unshown so that the game keeps up, so the
  // picture shown may be any frame of the run so far (it stops at frame 90).
  const uint64_t first = 1;
  double best = -1;
  std::string compared;
  std::set<std::string> seen;  // frames that repeat a picture are compared once
  const std::string last = LastFrameDump(folder_ / "frames");
  const uint64_t lastFrame = std::strtoull(fs::path(last).stem().string().c_str() + 6, nullptr, 10);
  for (uint64_t frame = first; frame <= lastFrame; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu.bmp", static_cast<unsigned long long>(frame));
    const fs::path dump = folder_ / "frames" / name;
    if (!fs::exists(dump)) continue;
    std::ifstream picture(dump, std::ios::binary);
    if (!seen.insert(std::string{std::istreambuf_iterator<char>(picture), {}}).second) continue;
    const std::string resized = (folder_ / "stretched.rgb").string();
    ASSERT_EQ(RunTool({"convert", dump.string(), "-filter", "box", "-resize", "1280x896!", "-depth",
                       "8", "rgb:" + resized}),
              0);
    std::ifstream in(resized, std::ios::binary);
    const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
    ASSERT_EQ(expected.size(), shot.size());
    // A picture of one colour would match a window that shows nothing drawn.
    if (OneColour(expected)) continue;
    uint64_t difference = 0;
    for (size_t i = 0; i < shot.size(); ++i) {
      difference += static_cast<uint64_t>(std::abs(int{shot[i]} - int{expected[i]}));
    }
    const double mean = static_cast<double>(difference) / static_cast<double>(shot.size());
    compared += " " + std::string(name) + ": " + std::to_string(mean);
    if (best < 0 || mean < best) best = mean;
  }
  ASSERT_GE(best, 0) << "no dump of the frames from " << first;
  EXPECT_LT(best, 2.0) << compared;
}

// Asks the window to close the way a window manager does (WM_PROTOCOLS with WM_DELETE_WINDOW).
int SendCloseRequest(const std::string& display, unsigned long window) {
  return RunTool({std::string(ks2test::BinaryDir()) + "/fixtures/x11/ks2_send_window_close",
                  display, std::to_string(window)});
}

}  // namespace

}  // namespace ps2host::testing
