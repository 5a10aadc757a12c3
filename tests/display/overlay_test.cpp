// The overlay box, the panels and the first-start screen, on the pixels they build. Each test
// also writes its picture as a PNG under the build folder's "test_pictures" for the eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/host_window.h"
#include "display/overlay.h"
#include "platform/clock.h"
#include "settings/settings.h"
#include "tests/display/window_fixture.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/test_dirs.h"
#include "tests/support/tool_run.h"
#include "tests/support/x_server.h"

namespace ps2host::testing {
namespace {

// Writes B, G, R, A bytes as a PNG through ImageMagick (best effort: only for looking at).
void WritePng(const std::string& name, const uint8_t* bgra, uint32_t width, uint32_t height) {
  const std::filesystem::path folder =
      std::filesystem::path(ks2test::BinaryDir()) / "test_pictures";
  std::filesystem::create_directories(folder);
  const std::string raw = (folder / (name + ".bgra")).string();
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(bgra), static_cast<std::streamsize>(width) * height * 4);
  RunTool({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "-depth", "8",
           "bgra:" + raw, (folder / (name + ".png")).string()});
  std::filesystem::remove(raw);
}

uint32_t Rgb(const OverlayBox& box, uint32_t x, uint32_t y) {
  const uint8_t* p = &box.pixels[(size_t{y} * box.width + x) * 4];
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The pixel farthest from the box colour among the rows [top, bottom): the line's own colour
// where a glyph covers a pixel wholly.
uint32_t StrongestInk(const OverlayBox& box, uint32_t top, uint32_t bottom) {
  uint32_t best = 0x101420;
  int bestDistance = -1;
  for (uint32_t y = top; y < bottom && y < box.height; ++y) {
    for (uint32_t x = 0; x < box.width; ++x) {
      const uint32_t c = Rgb(box, x, y);
      const int distance = std::abs(static_cast<int>(c >> 16) - 16) +
                           std::abs(static_cast<int>((c >> 8) & 0xFF) - 20) +
                           std::abs(static_cast<int>(c & 0xFF) - 32);
      if (distance > bestDistance) {
        bestDistance = distance;
        best = c;
      }
    }
  }
  return best;
}

TEST(OverlayBoxTest, LineHeightFollowsThePixelHeight) {
  const struct {
    int pixelHeight;
    int f;
  } cases[] = {{0, 14}, {480, 14}, {671, 14}, {720, 15}, {1080, 22}, {2160, 45}};
  for (const auto& c : cases) {
    const OverlayBox box = BuildOverlayBox({"FPS 60.0"}, c.pixelHeight);
    EXPECT_EQ(box.lineHeight, c.f) << c.pixelHeight;
    EXPECT_EQ(box.height, static_cast<uint32_t>(c.f + c.f / 2)) << c.pixelHeight;
  }
}

TEST(OverlayBoxTest, WidthFromTheGlyphAdvancesAndTheCaps) {
  const OverlayBox shortBox = BuildOverlayBox({"ABCDE"}, 720);
  const OverlayBox longBox = BuildOverlayBox({"x", "ABCDEABCDE"}, 720);
  ASSERT_GT(shortBox.width, 0u);
  // A monospaced face: five more characters widen the box by five advances of about 0.6 em.
  const double advance = (static_cast<double>(longBox.width) - shortBox.width) / 5.0;
  EXPECT_NEAR(advance, 0.602 * (15 - 4), 0.25);
  EXPECT_EQ(longBox.height, 15u * 2 + 7);
  const OverlayBox wide = BuildOverlayBox({std::string(400, 'W')}, 720);
  EXPECT_EQ(wide.width, 1280u);
  const OverlayBox tall = BuildOverlayBox(std::vector<std::string>(100, "line"), 720);
  EXPECT_EQ(tall.height, 720u);
}

TEST(OverlayBoxTest, ColoursOfTheBoxAndItsLines) {
  const OverlayBox box =
      BuildOverlayBox({"HD TEXTURES ON  (Tab)", "FPS 59.9", "> MINIMAP", "GPU 42%"}, 720);
  WritePng("overlay_box", box.pixels.data(), box.width, box.height);
  ASSERT_EQ(box.pixels.size(), size_t{box.width} * box.height * 4);
  for (size_t i = 3; i < box.pixels.size(); i += 4) ASSERT_EQ(box.pixels[i], 255) << i / 4;
  EXPECT_EQ(Rgb(box, 0, 0), 0x101420u);
  EXPECT_EQ(Rgb(box, box.width - 1, box.height - 1), 0x101420u);
  const uint32_t f = 15;
  // Line i sits at y = F/4 + i*F; nothing is drawn above the first.
  EXPECT_EQ(StrongestInk(box, 0, f / 4), 0x101420u);
  EXPECT_EQ(StrongestInk(box, f / 4, f / 4 + f), 0x78BEFFu);
  EXPECT_EQ(StrongestInk(box, f / 4 + f, f / 4 + 2 * f), 0xEBEBEBu);
  EXPECT_EQ(StrongestInk(box, f / 4 + 2 * f, f / 4 + 3 * f), 0xFFD23Cu) << "a '>' line";
  EXPECT_EQ(StrongestInk(box, f / 4 + 3 * f, box.height), 0xEBEBEBu);
  // The text starts F/2 from the left edge.
  for (uint32_t y = 0; y < box.height; ++y) {
    for (uint32_t x = 0; x < f / 2 - 1; ++x) ASSERT_EQ(Rgb(box, x, y), 0x101420u) << x << "," << y;
  }
}

using OverlayTest = WindowFixture;

TEST_F(OverlayTest, FpsCounterLinesAndTheirOrder) {
  RecordingDisplay& display = Install();
  DrawFpsOverlay(false);
  EXPECT_TRUE(SentOverlayLines().empty());
  Settings::SetForRun("fps_counter", "on");
  DrawFpsOverlay(false);
  EXPECT_EQ(SentOverlayLines(), std::vector<std::string>{"FPS --"});
  display.presentsPerSecond = 59.94;
  SetOverlayLines({"TEXTURE PACK ON  (Tab)"});
  EXPECT_EQ(SentOverlayLines(), (std::vector<std::string>{"TEXTURE PACK ON  (Tab)", "FPS 59.9"}));
  EXPECT_EQ(log_->overlayHeight, 15u * 2 + 7);
  EXPECT_EQ(log_->calls.back(), "SetOverlay");
  // The first reading with the detail on has nothing to compare with.
  Settings::SetForRun("fps_detail", "on");
  DrawFpsOverlay(false);
  EXPECT_EQ(SentOverlayLines().size(), 2u);
}

// Scaled lines (the HUD editor's list) in a real window: the box grows with the window, a line
// height of 22 pixels at 720 and 33 at 1080, and its widest line stays inside the window.
TEST_F(OverlayTest, ScaledLinesGrowWithTheWindowAndFitInIt) {
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  const std::vector<std::string> lines = {
      "HUD EDITOR  (F10 closes)",
      "PgUp/PgDn choose   Home left   Insert centre   End right   Delete stretch", "",
      "> top right     RADAR      115CA8/115078   right"};
  const struct { int width, height, line; } cases[] = {{1280, 720, 22}, {1920, 1080, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string error;
    std::unique_ptr<ps2gpu::Display> made =
        ps2gpu::MakeSdlDisplay("overlay scale", c.width, c.height, &error);
    ASSERT_NE(made, nullptr) << error;
    ps2gpu::Display& display = *made;
    SetDisplayForTesting(std::move(made));
    const ks2test::ToolRun found = ks2test::RunTool(
        {"xdotool", "search", "--sync", "--name", "overlay scale"}, false, 30'000'000'000);
    const std::string window = found.output.substr(0, found.output.find('\n'));
    ASSERT_FALSE(window.empty());
    const std::vector<uint8_t> black(640 * 448 * 4, 0);
    for (int i = 0; i < 1000 && display.PixelHeight() != c.height; ++i) display.PumpEvents();
    ASSERT_EQ(display.PixelHeight(), c.height);
    SetOverlayLines(lines, true);
    for (int i = 0; i < 3; ++i) {
      display.PumpEvents();
      ASSERT_TRUE(display.ShowPicture(black.data(), 640, 448));
    }
    int width = 0, height = 0;
    const std::vector<uint8_t> shot =
        CaptureWindowRgb(server.Name(), std::stoul(window), &width, &height);
    ASSERT_EQ(width, c.width);
    const auto boxColour = [&](int x, int y) {
      const uint8_t* p = &shot[(static_cast<size_t>(y) * width + x) * 3];
      return p[0] == 0x10 && p[1] == 0x14 && p[2] == 0x20;
    };
    // The box's corner at (16, 16): its left column holds no text, its second row neither.
    int boxHeight = 0;
    while (16 + boxHeight < height && boxColour(17, 16 + boxHeight)) ++boxHeight;
    int boxWidth = 0;
    while (16 + boxWidth < width && boxColour(16 + boxWidth, 17)) ++boxWidth;
    EXPECT_EQ(boxHeight, 4 * c.line + c.line / 2);
    EXPECT_GT(boxWidth, c.width / 2) << "the help line in text of the window's scale";
    EXPECT_LT(16 + boxWidth, c.width) << "the help line within the window";
    SetOverlayLines({});
    SetDisplayForTesting(nullptr);
  }
}

TEST_F(OverlayTest, UnchangedLinesAreNotSentAgainUnlessForced) {
  Install();
  SetOverlayLines({"a"});
  const int sent = log_->overlaysSent;
  DrawFpsOverlay(false);
  EXPECT_EQ(log_->overlaysSent, sent);
  DrawFpsOverlay(true);
  EXPECT_EQ(log_->overlaysSent, sent + 1);
  SetOverlayLines({});
  EXPECT_EQ(log_->calls.back(), "SetOverlay none");
}

TEST_F(OverlayTest, PanelHidesTheTextAndEmptyPanelsRedrawOnce) {
  Install();
  SetOverlayLines({"notice"});
  log_->calls.clear();
  ShowPanel(std::vector<uint8_t>(8 * 4 * 4, 0x7F), 8, 4);
  EXPECT_EQ(log_->calls,
            (std::vector<std::string>{"ShowCursor 1", "SetOverlayPlacement 0", "SetOverlay"}));
  EXPECT_EQ(log_->overlayWidth, 8u);
  SetOverlayLines({"hidden while the panel shows"});
  EXPECT_EQ(log_->calls.size(), 3u);
  ShowPanel({}, 0, 0);
  ShowPanel({}, 0, 0);
  EXPECT_EQ(log_->calls, (std::vector<std::string>{"ShowCursor 1", "SetOverlayPlacement 0",
                                                   "SetOverlay", "ShowCursor 0", "SetOverlay none",
                                                   "SetOverlayPlacement 0", "SetOverlay"}));
  EXPECT_EQ(SentOverlayLines(), std::vector<std::string>{"hidden while the panel shows"});
}

uint32_t At(const std::vector<uint32_t>& picture, int x, int y) {
  return picture[static_cast<size_t>(y) * 640 + x];
}

TEST(FirstStartPictureTest, BarTextsAndColours) {
  const std::vector<uint32_t> half = BuildFirstStartPicture(1, 2);
  WritePng("first_start", reinterpret_cast<const uint8_t*>(half.data()), 640, 448);
  ASSERT_EQ(half.size(), 640u * 448u);
  EXPECT_EQ(At(half, 0, 0), 0xFF201410u);
  EXPECT_EQ(At(half, 639, 447), 0xFF201410u);
  for (const auto& corner : {std::pair{120, 250}, {519, 250}, {120, 263}, {519, 263}}) {
    EXPECT_EQ(At(half, corner.first, corner.second), 0xFFC0C0C0u);
  }
  EXPECT_EQ(At(half, 119, 256), 0xFF201410u);
  EXPECT_EQ(At(half, 520, 256), 0xFF201410u);
  EXPECT_EQ(At(half, 121, 251), 0xFF3C8CFFu);
  EXPECT_EQ(At(half, 319, 262), 0xFF3C8CFFu);
  EXPECT_EQ(At(half, 320, 256), 0xFF302018u);
  EXPECT_EQ(At(half, 518, 256), 0xFF302018u);
  const std::vector<uint32_t> none = BuildFirstStartPicture(0, 0);
  EXPECT_EQ(At(none, 121, 256), 0xFF302018u) << "a total of 0 draws an empty bar";
  EXPECT_EQ(std::count(none.begin() + 280 * 640, none.end(), 0xFFC0C0C0u), 0) << "and no count";
  const std::vector<uint32_t> all = BuildFirstStartPicture(7, 7);
  EXPECT_EQ(At(all, 518, 256), 0xFF3C8CFFu);
  // Title rows 150.. at scale 4, subtitle 200.. and the count 280.. at scale 2, each centred.
  auto inkColumns = [&](uint32_t colour, int top, int bottom) {
    int first = 640;
    int last = -1;
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < 640; ++x) {
        if (At(half, x, y) == colour) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    return std::pair{first, last};
  };
  const auto title = inkColumns(0xFFFFFFFF, 0, 448);
  ASSERT_GE(title.second, title.first);
  EXPECT_NEAR((title.first + title.second + 1) / 2.0, 320, 4);
  EXPECT_EQ(inkColumns(0xFFFFFFFF, 0, 150).second, -1) << "nothing white above row 150";
  EXPECT_GE(inkColumns(0xFFC0C0C0, 200, 249).second, 0) << "the subtitle";
  const auto count = inkColumns(0xFFC0C0C0, 280, 448);
  EXPECT_NEAR((count.first + count.second + 1) / 2.0, 320, 3) << "\"1 of 2\" centred";
}

TEST(FirstStartPictureTest, TextPastTheEdgesIsClipped) {
  std::vector<uint32_t> picture(640 * 448, 0);
  DrawLoadingText(picture, std::string(200, 'W') + "\nsecond line", 440, 4, 0xFFFFFFFF);
  EXPECT_EQ(picture.size(), 640u * 448u);
  EXPECT_NE(std::count(picture.begin(), picture.end(), 0xFFFFFFFFu), 0);
}

class WaitForPipelinesTest : public WindowFixture {
 protected:
  // A warm-up that runs for the given time with 10 pipelines, one more made each 10 ms; with
  // `until`, past that time as well until it holds (at most 30 s), so that a loaded machine
  // cannot end the warm-up before the wait has had its turn.
  void FakeWarmup(int64_t runsForNs, std::function<bool()> until = {}) {
    const uint64_t start = platform::MonotonicNs();
    WarmupProgressSource() = [start, runsForNs, until](size_t& made, size_t& total) {
      const int64_t elapsed = static_cast<int64_t>(platform::MonotonicNs() - start);
      const bool waiting = until && !until() && elapsed < 30'000'000'000;
      total = 10;
      made = std::min<size_t>(10, static_cast<size_t>(elapsed / 10'000'000));
      if (elapsed >= runsForNs && !waiting) made = 10;
      return elapsed < runsForNs || waiting;
    };
  }

  // The wait's length in seconds, from `start` (by default the wait's own start; a test whose
  // worker starts first passes the worker's start, so that its sleep bounds the time from below).
  double TimedWait(const std::atomic<bool>* busy = nullptr, uint64_t start = 0) {
    if (start == 0) start = platform::MonotonicNs();
    WaitForPipelines(busy);
    return static_cast<double>(platform::MonotonicNs() - start) / 1e9;
  }
};

TEST_F(WaitForPipelinesTest, NothingWarmingUpReturnsAtOnceWithoutDrawing) {
  Install();
  EXPECT_LT(TimedWait(), 0.2);
  EXPECT_EQ(log_->picturesShown, 0);
}

TEST_F(WaitForPipelinesTest, ScreenShowsWhileTheWarmupRuns) {
  Install();
  const uint64_t start = platform::MonotonicNs();
  FakeWarmup(700'000'000, [this] { return log_->picturesShown > 0; });
  ::testing::internal::CaptureStderr();
  const double seconds = TimedWait(nullptr, start);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(seconds, 0.7);
  EXPECT_LT(seconds, 30.0);
  EXPECT_GT(log_->picturesShown, 0);
  EXPECT_EQ(log_->pictureWidth, 640u);
  EXPECT_EQ(log_->pictureHeight, 448u);
  EXPECT_NE(err.find("[window] first start: 10 GPU pipelines made in"), std::string::npos) << err;
  EXPECT_FALSE(FirstStartPending.load());
}

// A renderer made on a worker with no pipelines to warm up (a first start without a cache, or a
// warm cache): the wait lasts as long as the worker, and the window shows "PREPARING GRAPHICS"
// alone meanwhile, never black and never the first-start screen's "0 of 0".
TEST_F(WaitForPipelinesTest, OnlyTheRendererBeingMadeShowsTheTitleAlone) {
  Install();
  WarmupProgressSource() = [](size_t& made, size_t& total) {
    made = total = 0;
    return false;
  };
  std::atomic<bool> busy{true};
  const uint64_t start = platform::MonotonicNs();
  std::thread worker([&] {
    // At least 0.7 s, and until the wait has drawn (30 s at most on a loaded machine).
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log_->picturesShown == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    busy.store(false);
  });
  const double seconds = TimedWait(&busy, start);
  worker.join();
  EXPECT_GE(seconds, 0.7);
  ASSERT_GT(log_->picturesShown, 0);
  EXPECT_EQ(log_->pictureWidth, 640u);
  EXPECT_EQ(log_->pictureHeight, 448u);
  std::vector<uint32_t> picture(log_->picture.size() / 4);
  std::memcpy(picture.data(), log_->picture.data(), log_->picture.size());
  EXPECT_EQ(picture, BuildRendererStartPicture());
  EXPECT_GT(std::count(picture.begin(), picture.end(), 0xFFFFFFFFu), 100) << "the title";
  EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xFFC0C0C0u), 0)
      << "no first-start subtitle, bar or count";
}

TEST_F(WaitForPipelinesTest, HoldKeepsTheScreenEvenWithoutWarmup) {
  Install();
  ScopedEnvironment hold("PS2HOST_LOADING_HOLD", "400");
  const double seconds = TimedWait();
  EXPECT_GE(seconds, 0.4);
  EXPECT_LT(seconds, 5.0);
  EXPECT_GT(log_->picturesShown, 0) << "drawn from the first turn while a hold is set";
}

TEST_F(WaitForPipelinesTest, TimeLimitLetsTheGameGoOnAndZeroNeverTimesOut) {
  Install();
  {
    ScopedEnvironment wait("PS2HOST_PIPELINE_WAIT_S", "1");
    FakeWarmup(60'000'000'000);
    ::testing::internal::CaptureStderr();
    const double seconds = TimedWait();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_GE(seconds, 1.0);
    EXPECT_LT(seconds, 6.0);
    EXPECT_TRUE(FirstStartPending.load());
    EXPECT_NE(err.find("the game goes on after 1 s, 10 of 10 GPU pipelines made"),
              std::string::npos)
        << err;
  }
  FirstStartPending.store(false);
  ScopedEnvironment wait("PS2HOST_PIPELINE_WAIT_S", "0");
  const uint64_t start = platform::MonotonicNs();
  FakeWarmup(1'300'000'000);
  const double seconds = TimedWait(nullptr, start);
  EXPECT_GE(seconds, 1.3);
  EXPECT_FALSE(FirstStartPending.load());
}

TEST_F(WaitForPipelinesTest, ClosedWindowEndsTheWait) {
  RecordingDisplay& display = Install();
  display.pumpResult = false;
  FakeWarmup(60'000'000'000);
  EXPECT_LT(TimedWait(), 2.0);
  EXPECT_TRUE(WindowClosed.load());
}

TEST_F(WaitForPipelinesTest, WithoutADisplayWaitsForTheBusyFlag) {
  std::atomic<bool> busy{true};
  const uint64_t start = platform::MonotonicNs();
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    busy.store(false);
  });
  const double seconds = TimedWait(&busy, start);
  worker.join();
  EXPECT_GE(seconds, 0.2);
  EXPECT_LT(seconds, 20.0);  // far below the wait's own limit, even on a loaded machine
}

}  // namespace
}  // namespace ps2host::testing
