// The window step and the frame's picture over a recording display: the keys the host handles, the
// hang test, the Tab notices, the fullscreen record, the keep-alive and the picture sources.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/host_window.h"
#include "display/overlay.h"
#include "display/renderer_picture_hook.h"
#include "gpu/gpu_profile.h"
#include "gpu/gpu_status.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_model.h"
#include "guest/guest_clock.h"
#include "host/frame_step.h"
#include "host/host_hooks.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "tests/display/window_fixture.h"
#include "tests/platform/scoped_environment.h"
#include "video/native_video_picture.h"

namespace ps2host::testing {
namespace {

// Adds the process-wide state that window steps touch, so that one test's switches, hooks and
// registers do not reach the next. The base class sets up first and tears down last.
class WindowStepTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    CaptureRequest().store(false);
    TextureSwitches& switches = TheTextureSwitches();
    switches.packLoaded = switches.hdAvailable = switches.hdOn = switches.packOn = false;
    // TabTest compares the generation with absolute counts, so it has to start at 0.
    switches.generation = 0;
  }
  void TearDown() override {
    PanelIsOpenHook = nullptr;
    // A test may install a lambda that refers to its own local variables; the hook must be gone
    // before anything calls it after that test.
    RendererPictureHook() = nullptr;
    gs::Gs& gs = gs::GetGs();
    // With these registers at zero no circuit is shown, which the test of a frame without a
    // picture relies on.
    gs.pmode = gs.dispfb1 = gs.display1 = 0;
    WindowFixture::TearDown();
  }

  // PumpWindow's time in seconds.
  double TimedPump() {
    const uint64_t start = platform::MonotonicNs();
    PumpWindow();
    return static_cast<double>(platform::MonotonicNs() - start) / 1e9;
  }
};

TEST_F(WindowStepTest, CaptureKeyAndF1) {
  RecordingDisplay& display = Install();
  display.captureKey = true;
  // The capture key only raises the request flag for others to take up; unlike F1 it puts no line
  // on the overlay.
  EXPECT_TRUE(PumpWindow());
  EXPECT_TRUE(CaptureRequest().load());
  EXPECT_TRUE(SentOverlayLines().empty());
  display.f1Key = true;
  PumpWindow();
  EXPECT_TRUE(Settings::GetBool("fps_counter", false));
  EXPECT_NE(SettingsFile().find("fps_counter=on"), std::string::npos);
  // No frame has been shown yet, so dashes stand in place of a rate.
  EXPECT_EQ(SentOverlayLines(), std::vector<std::string>{"FPS --"});
  display.f1Key = true;
  PumpWindow();
  EXPECT_NE(SettingsFile().find("fps_counter=off"), std::string::npos);
  EXPECT_TRUE(SentOverlayLines().empty());
}

TEST_F(WindowStepTest, ClosedWindowEndsTheStep) {
  RecordingDisplay& display = Install();
  display.pumpResult = false;
  EXPECT_FALSE(PumpWindow());
  EXPECT_TRUE(WindowClosed.load());
}

// "3" gives a delay of 3 s and no length for the hang, which then counts as 0 s. The first pump
// starts the delay.
TEST_F(WindowStepTest, HangTestWithoutSecondsOnlyPrints) {
  Install();
  ScopedEnvironment hang("PS2HOST_TEST_HANG", "3");
  ::testing::internal::CaptureStderr();
  EXPECT_LT(TimedPump(), 0.5);
  // 2.8 s is still short of the delay; the 300 ms further down bring the total to at least 3.1 s,
  // so the message has to fall into the second capture.
  std::this_thread::sleep_for(std::chrono::milliseconds(2800));
  PumpWindow();
  const std::string early = ::testing::internal::GetCapturedStderr();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::testing::internal::CaptureStderr();
  EXPECT_LT(TimedPump(), 0.5) << "a hang of 0 s sleeps nothing";
  PumpWindow();
  const std::string late = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(early.find("[test]"), std::string::npos) << early;
  const std::string lines =
      "[test] the window's thread stops answering for 0 s\n"
      "[test] the window's thread answers again\n";
  EXPECT_NE(late.find(lines), std::string::npos) << late;
  // Looks for a second "stops" behind the first one. The extra pump before the capture ended would
  // have printed it if the hang could repeat.
  EXPECT_EQ(late.find("stops", late.find("stops") + 1), std::string::npos) << "once per run";
}

TEST_F(WindowStepTest, HangTestSleepsOnceAfterItsDelay) {
  Install();
  // A delay of 0.2 s, then a hang of 0.5 s.
  ScopedEnvironment hang("PS2HOST_TEST_HANG", "0.2:0.5");
  ::testing::internal::CaptureStderr();
  EXPECT_LT(TimedPump(), 0.15);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const int64_t before = WindowHeartbeat.load();
  const double hung = TimedPump();
  // A further pump after the hang must be quick again, since the hang happens once.
  EXPECT_LT(TimedPump(), 0.15);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(hung, 0.5);
  EXPECT_LT(hung, 3.0);
  // The heartbeat counts nanoseconds. Had it been stored before the sleep, the difference would
  // lack the hang's half second.
  EXPECT_GT(WindowHeartbeat.load() - before, 500'000'000) << "the heartbeat is stored after it";
  // Halves round to the even digit in this format, so 0.5 is printed as 0.
  EXPECT_NE(err.find("stops answering for 0 s"), std::string::npos) << "printed with %.0f: " << err;
}

// One press of Tab: what is available and switched on before it, then the notice, the switches and
// the generation expected after it.
struct TabCase {
  bool pack, hd, packOn, hdOn;
  const char* notice;  // null: nothing happens
  bool packAfter, hdAfter;
  uint64_t generations;
};

// If either switch is on, Tab turns both off; if neither is, it turns on what is available. The
// generation rises once for each switch that really changes: from both on it reaches 2, from one
// on only 1. The notice speaks of HD textures whenever they are available, and of the pack only
// when it is alone.
const TabCase kTabCases[] = {
    {false, false, false, false, nullptr, false, false, 0},
    {true, false, false, false, "TEXTURE PACK ON  (Tab)", true, false, 1},
    {true, false, true, false, "TEXTURE PACK OFF  (Tab)", false, false, 1},
    {false, true, false, false, "HD TEXTURES ON  (Tab)", false, true, 1},
    {false, true, false, true, "HD TEXTURES OFF  (Tab)", false, false, 1},
    {true, true, true, true, "HD TEXTURES OFF  (Tab)", false, false, 2},
    {true, true, false, true, "HD TEXTURES OFF  (Tab)", false, false, 1},
    {true, true, false, false, "HD TEXTURES ON  (Tab)", true, true, 2},
    {true, true, true, false, "HD TEXTURES OFF  (Tab)", false, false, 1},
};

class TabTest : public WindowStepTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabTest, TogglesTheSwitchesAndShowsTheNotice) {
  const TabCase& c = GetParam();
  TextureSwitches& switches = TheTextureSwitches();
  switches.packLoaded = c.pack;
  switches.hdAvailable = c.hd;
  switches.packOn = c.packOn;
  switches.hdOn = c.hdOn;
  RecordingDisplay& display = Install();
  // A pump without the key comes first; it must leave the switches and the generation alone, or
  // the counts below would not fit.
  PumpWindow();
  display.tabKey = true;
  PumpWindow();
  EXPECT_EQ(switches.packOn.load(), c.packAfter);
  EXPECT_EQ(switches.hdOn.load(), c.hdAfter);
  EXPECT_EQ(switches.generation.load(), c.generations);
  if (c.notice == nullptr) {
    EXPECT_TRUE(SentOverlayLines().empty());
    // With nothing to switch, neither texture setting may appear in the file.
    EXPECT_EQ(SettingsFile().find("texture"), std::string::npos);
    return;
  }
  EXPECT_EQ(SentOverlayLines(), std::vector<std::string>{c.notice});
  const std::string file = SettingsFile();
  // Only an available source has its setting saved, so each line is looked for under its own
  // condition.
  if (c.pack) {
    EXPECT_NE(file.find(std::string("texture_pack=") + (c.packAfter ? "on" : "off")),
              std::string::npos);
  }
  if (c.hd) {
    EXPECT_NE(file.find(std::string("hd_textures=") + (c.hdAfter ? "on" : "off")),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, TabTest, ::testing::ValuesIn(kTabCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The notice goes after 2 s, unless the settings panel is open then: it stays in the lines.
TEST_F(WindowStepTest, NoticeEndsAfterTwoSecondsUnlessThePanelIsOpen) {
  TheTextureSwitches().hdAvailable = true;
  RecordingDisplay& display = Install();
  display.tabKey = true;
  PumpWindow();
  ASSERT_EQ(SentOverlayLines().size(), 1u);
  // 1.5 s is inside the notice's two seconds; the 600 ms below take it to at least 2.1 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  PumpWindow();
  EXPECT_EQ(SentOverlayLines().size(), 1u) << "not yet";
  // Static, so that the hook's lambda can read it without a capture.
  static bool panelOpen = true;
  PanelIsOpenHook = [] { return panelOpen; };
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  PumpWindow();
  EXPECT_EQ(OverlayLines(), std::vector<std::string>{"HD TEXTURES ON  (Tab)"}) << "kept";
  // The end of the notice came while the panel was open and is not made up for afterwards, so
  // closing the panel does not clear the line.
  panelOpen = false;
  PumpWindow();
  EXPECT_EQ(OverlayLines(), std::vector<std::string>{"HD TEXTURES ON  (Tab)"})
      << "stays until something replaces it";
  // A second press replaces the kept notice and starts a new two seconds, which this time run out
  // with the panel closed.
  display.tabKey = true;
  PumpWindow();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  PumpWindow();
  EXPECT_TRUE(OverlayLines().empty());
  EXPECT_TRUE(SentOverlayLines().empty());
}

TEST_F(WindowStepTest, FirstStartLineFollowsTheWarmupAndEndsOnce) {
  Install();
  FirstStartPending.store(true);
  static bool running = true;
  // The source fills in both counts and returns whether the warm-up is still running; false makes
  // the next look the last one.
  WarmupProgressSource() = [](size_t& made, size_t& total) {
    made = 3;
    total = 9;
    return running;
  };
  PumpWindow();
  EXPECT_EQ(SentOverlayLines(), std::vector<std::string>{"PREPARING GRAPHICS  3 of 9"});
  running = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  ::testing::internal::CaptureStderr();
  PumpWindow();
  // The second pump would print the closing line again if the pending flag had stayed set; the
  // exact comparison of the output below would catch it.
  PumpWindow();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(FirstStartPending.load());
  EXPECT_TRUE(SentOverlayLines().empty());
  EXPECT_EQ(err, "[window] first start: all 9 GPU pipelines made\n");
  running = true;
}

// Without a replacement the line follows the renderer's own warm-up counters.
TEST_F(WindowStepTest, FirstStartLineReadsTheRenderersWarmup) {
  Install();
  FirstStartPending.store(true);
  // Pipelines made by the workers count as progress: 3 of 9, as in the test above.
  ps2gpu::Counters.warmupTotal = 9;
  ps2gpu::Counters.warmupByWorkers = 3;
  PumpWindow();
  EXPECT_EQ(SentOverlayLines(), std::vector<std::string>{"PREPARING GRAPHICS  3 of 9"});
  // The counters belong to the whole process, so they go back to zero for later tests.
  ps2gpu::Counters.warmupTotal = 0;
  ps2gpu::Counters.warmupByWorkers = 0;
}

TEST_F(WindowStepTest, FullscreenRecordedFromTheSecondLookOn) {
  RecordingDisplay& display = Install();
  display.fullscreen = true;
  // The first look takes the current state as its starting point. Only a later difference from the
  // last state seen is written, so a window that merely starts fullscreen changes nothing in the
  // file.
  SaveFullscreenState();
  EXPECT_EQ(SettingsFile().find("fullscreen"), std::string::npos) << "the first call only looks";
  display.fullscreen = false;
  SaveFullscreenState();
  EXPECT_NE(SettingsFile().find("fullscreen=off"), std::string::npos);
  display.fullscreen = true;
  // The window step makes the same comparison by itself, without a direct call to
  // SaveFullscreenState.
  PumpWindow();
  EXPECT_NE(SettingsFile().find("fullscreen=on"), std::string::npos);
}

TEST_F(WindowStepTest, KeepWindowAliveOnlyOnTheWindowThread) {
  Install();
  // A value no real clock reading would give, so that any store shows.
  WindowHeartbeat.store(1);
  std::thread worker([] { KeepWindowAlive(); });
  // Joined before the check, so the worker's call is certainly over when the heartbeat is read.
  worker.join();
  EXPECT_EQ(WindowHeartbeat.load(), 1) << "a worker's call does nothing";
  KeepWindowAlive();
  const int64_t first = WindowHeartbeat.load();
  EXPECT_GT(first, 1);
  KeepWindowAlive();
  EXPECT_EQ(WindowHeartbeat.load(), first) << "at most every quarter second";
}

// A 64 x 32 PSMCT32 buffer at block 0 shown through circuit 1.
void ShowGsPattern() {
  gs::Gs& gs = gs::GetGs();
  for (uint32_t y = 0; y < 32; ++y) {
    // Red holds the row and blue the column, so a swapped channel or a swapped axis shows up in
    // the pixel that the test reads.
    for (uint32_t x = 0; x < 64; ++x) gs.WritePixel(0, 1, x, y, 0, 0x80000000u | (x << 16) | y);
  }
  gs.pmode = 1;
  gs.dispfb1 = uint64_t{1} << 9;
  // The size fields hold one less than the size: 63 and 31 stand for 64 by 32.
  gs.display1 = (uint64_t{63} << 32) | (uint64_t{31} << 44);
}

TEST_F(WindowStepTest, ShowFrameTakesTheRendererPictureBeforeTheGsModel) {
  Install();
  ShowGsPattern();
  ShowFrame();
  ASSERT_EQ(log_->picturesShown, 1);
  EXPECT_EQ(log_->pictureWidth, 64u);
  EXPECT_EQ(log_->pictureHeight, 32u);
  uint32_t pixel = 0;
  // Row 5, column 7, at four bytes a pixel: byte 1308. The GS holds 0x070005 there, and with red
  // and blue exchanged for the display it reads 0x050007.
  std::memcpy(&pixel, &log_->picture[(5 * 64 + 7) * 4], 4);
  EXPECT_EQ(pixel & 0xFFFFFF, (5u << 16) | 7u) << "B, G, R bytes: the GS's red is the low byte";
  // The GS pattern is still in place, so a width of 4 proves that the hook is asked first and its
  // picture is taken.
  RendererPictureHook() = [](std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    pixels->assign(4 * 2, 0xFF00FF00u);
    *width = 4;
    *height = 2;
    return true;
  };
  ShowFrame();
  EXPECT_EQ(log_->pictureWidth, 4u);
}

TEST_F(WindowStepTest, FailedPictureClosesTheWindowUnlessTheDeviceIsLost) {
  RecordingDisplay& display = Install();
  ShowGsPattern();
  display.showResult = false;
  // With the device marked lost a failed picture is expected, and the window has to stay open for
  // a recovery.
  ps2gpu::MarkDeviceLost();
  ShowFrame();
  EXPECT_FALSE(WindowClosed.load());
  // The same failure without the mark now closes the window and prints the reason.
  ps2gpu::ClearDeviceLost();
  ::testing::internal::CaptureStderr();
  ShowFrame();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[window] a picture could not be shown: the window closed\n");
  EXPECT_TRUE(WindowClosed.load());
  // A display whose pump then says it closed (a window destroyed from outside) has given its own
  // reason: the run ends without a second one.
  WindowClosed.store(false);
  display.pumpsBeforeClose = 1;
  ::testing::internal::CaptureStderr();
  ShowFrame();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(WindowClosed.load());
}

// A present dearer than a quarter frame leaves the next frames unshown until twice its time has
// passed since it began, so that the game's thread keeps up with its blanks; cheap presents show
// every frame however quickly they follow each other.
TEST_F(WindowStepTest, SlowPresentsLeaveFramesUnshownSoTheGameKeepsUp) {
  RecordingDisplay& display = Install();
  ShowGsPattern();
  // 30 ms is well above a quarter of a frame, which is about 4 ms at 60 frames a second.
  display.presentNs = 30'000'000;
  const uint64_t start = platform::MonotonicNs();
  ShowFrame();
  ShowFrame();
  ShowFrame();
  EXPECT_EQ(log_->picturesShown, 1) << "the two frames right after the slow present";
  const auto showUntil = [&](int shown) {
    // The limit of ten seconds makes a picture that never comes fail the assertion instead of
    // hanging the test.
    const uint64_t limit = platform::MonotonicNs() + 10'000'000'000u;
    while (log_->picturesShown < shown && platform::MonotonicNs() < limit) ShowFrame();
  };
  showUntil(2);
  ASSERT_EQ(log_->picturesShown, 2);
  EXPECT_GE(platform::MonotonicNs() - start, 60'000'000u) << "shown again after twice its cost";
  display.presentNs = 0;
  // The second picture was a slow one too, so its own 60 ms must pass before a cheap present can
  // be shown; a single ShowFrame would not be enough.
  showUntil(3);
  ASSERT_EQ(log_->picturesShown, 3);
  for (int i = 0; i < 5; ++i) ShowFrame();
  EXPECT_EQ(log_->picturesShown, 8) << "cheap presents: every frame";
}

TEST_F(WindowStepTest, ShowFrameWithoutAPictureShowsNothing) {
  Install();
  // Having no picture is not a failed picture: nothing is shown and the window stays open.
  ShowFrame();
  EXPECT_EQ(log_->picturesShown, 0);
  EXPECT_FALSE(WindowClosed.load());
}

TEST_F(WindowStepTest, MovieFrameWinsAndNeitherOtherSourceIsRead) {
  Install();
  ShowGsPattern();
  int hookCalls = 0;
  // The hook counts its calls and declines, so the count tells whether it was asked and the GS
  // model still gets its turn.
  RendererPictureHook() = [&](std::vector<uint32_t>*, uint32_t*, uint32_t*) {
    ++hookCalls;
    return false;
  };
  NativeVideoPicture movie;
  // 32 by 16 differs from the pattern's 64 by 32, so the width alone tells which source was shown.
  movie.width = 32;
  movie.height = 16;
  movie.lumaStride = 32;
  movie.chromaStride = 16;
  // Each chroma plane has half the width and half the height, 16 by 8; 128 is its neutral value,
  // so the movie is plain grey.
  movie.y.assign(32 * 16, 100);
  movie.u.assign(16 * 8, 128);
  movie.v.assign(16 * 8, 128);
  PublishNativeVideoPicture(movie);
  ShowFrame();
  // Once the movie is withdrawn the next frame goes on to the hook and then to the GS model.
  ClearNativeVideoPicture();
  EXPECT_EQ(log_->pictureWidth, 32u) << "the movie, converted for a display without planes";
  EXPECT_EQ(hookCalls, 0);
  ShowFrame();
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(log_->pictureWidth, 64u) << "the hook declined: the GS model's picture";
}

// In virtual time the PC's controllers stay closed unless PS2HOST_REAL_PADS is set.
TEST_F(WindowStepTest, VirtualTimeKeepsThePadsClosedUnlessAsked) {
  // OpenWindow gets a recording display from this factory instead of a real one; the fixture puts
  // the saved factories back.
  TheWindowFactories().vulkan = [&](const std::string&, int, int, std::string*) {
    return std::make_unique<RecordingDisplay>(log_);
  };
  const bool wasVirtual = GuestClockIsVirtual();
  SetGuestClockVirtual(true);
  OpenWindow(L"PS2 port", 640, 448);
  EXPECT_FALSE(ps2gpu::ReadControllers());
  {
    // The variable lasts until the closing brace, so the later OpenWindow runs without it. Its
    // presence is what counts, not its value.
    ScopedEnvironment pads("PS2HOST_REAL_PADS", "");
    OpenWindow(L"PS2 port", 640, 448);
    EXPECT_TRUE(ps2gpu::ReadControllers()) << "set, even empty";
  }
  SetGuestClockVirtual(false);
  // Each OpenWindow decides about the controllers afresh; in real time they are read without the
  // variable.
  OpenWindow(L"PS2 port", 640, 448);
  EXPECT_TRUE(ps2gpu::ReadControllers());
  SetGuestClockVirtual(wasVirtual);
  // Put back by hand, as this switch and the clock's mode outlast the test.
  ps2gpu::SetReadControllers(true);
}

// A window closed while a worker still makes the renderer ends the process with exit code 0.
TEST_F(WindowStepTest, ClosedWindowWhileTheRendererIsMadeEndsTheProcess) {
  // The block runs in a child process, so ending it leaves the test program running. busy stays
  // true and the display reports itself closed, so the wait can only end through the exit with
  // code 0; were WaitForPipelines to return, code 5 would fail the test.
  EXPECT_EXIT(
      {
        RecordingDisplay& display = Install();
        display.pumpResult = false;
        std::atomic<bool> busy{true};
        WaitForPipelines(&busy);
        std::_Exit(5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ps2host::testing
