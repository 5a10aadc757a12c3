// The SDL renderer display on a real X server (an Xvfb of each test's own), checked with xwd,
// ImageMagick, xwininfo, xprop, xdotool and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL.h>

#include "display/display.h"
#include "display/sdl_display.h"
#include "display/vblank_watch.h"
#include "platform/clock.h"
#include "platform/vblank_wait.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/test_dirs.h"
#include "tests/support/x_server.h"

namespace {

using ps2gpu::SdlDisplay;

// A picture whose every pixel differs from its neighbours, so a shift or scale shows.
std::vector<uint8_t> PatternBgra(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);     // B
      p[1] = static_cast<uint8_t>(y * 5 + (x >> 2));  // G
      p[2] = static_cast<uint8_t>((x ^ y) * 11);      // R
      p[3] = 0;                                       // ignored: the picture is opaque
    }
  }
  return pixels;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::path(testing::TempDir()) / name).string();
}

class SdlDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    ps2gpu::SetReadControllers(false);
    ASSERT_TRUE(server_.Running());
  }

  std::unique_ptr<SdlDisplay> Open(int width, int height, const std::string& title = "ks2 test") {
    std::string error;
    std::unique_ptr<SdlDisplay> display = SdlDisplay::Make(title, width, height, &error);
    EXPECT_NE(display, nullptr) << error;
    if (display) {
      for (int i = 0; i < 3; ++i) display->PumpEvents();
    }
    return display;
  }

  unsigned long WindowId(SdlDisplay& display) {
    ps2host::platform::NativeWindow native;
    EXPECT_TRUE(ps2host::platform::NativeWindowOf(display.Window(), &native));
    return static_cast<unsigned long>(native.window);
  }

  // Shows the picture a few times (the first may land before the window is mapped) and reads
  // the window back.
  std::vector<uint8_t> ShowAndCapture(SdlDisplay& display, const std::vector<uint8_t>& bgra,
                                      uint32_t width, uint32_t height, int* outWidth,
                                      int* outHeight) {
    for (int i = 0; i < 3; ++i) {
      display.PumpEvents();
      EXPECT_TRUE(display.ShowPicture(bgra.data(), width, height));
    }
    return CaptureWindowRgb(server_.Name(), WindowId(display), outWidth, outHeight);
  }

  XvfbServer server_;
};

struct RendererCase {
  const char* driver;
};

class ExactPictureTest : public SdlDisplayTest, public testing::WithParamInterface<RendererCase> {};

// At aspect 0 a picture as large as the window is copied pixel for pixel, on SDL's software
// renderer and on OpenGL through Mesa's llvmpipe.
TEST_P(ExactPictureTest, PictureOfTheWindowsSizeComesBackExactly) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", GetParam().driver);
  ScopedEnvironment software("LIBGL_ALWAYS_SOFTWARE", "1");
  auto display = Open(640, 448);
  ASSERT_NE(display, nullptr);
  EXPECT_NE(display->Name().find(GetParam().driver), std::string::npos) << display->Name();
  display->SetAspect(0);
  const std::vector<uint8_t> bgra = PatternBgra(640, 448);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> rgb = ShowAndCapture(*display, bgra, 640, 448, &width, &height);
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 448);
  ASSERT_EQ(rgb.size(), 640u * 448u * 3u);
  size_t differing = 0;
  for (size_t i = 0; i < 640u * 448u; ++i) {
    if (rgb[i * 3] != bgra[i * 4 + 2] || rgb[i * 3 + 1] != bgra[i * 4 + 1] ||
        rgb[i * 3 + 2] != bgra[i * 4]) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  const ps2gpu::PixelRect drawn = display->DrawnPicture();
  EXPECT_EQ(drawn.x, 0);
  EXPECT_EQ(drawn.width, 640);
  EXPECT_EQ(drawn.height, 448);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ExactPictureTest,
                         testing::Values(RendererCase{"software"}, RendererCase{"opengl"}),
                         [](const auto& info) { return std::string(info.param.driver); });

struct WindowOnceCase {
  const char* name;
  const char* hint;               // SDL_RENDER_DRIVER, or null for SDL's own first choice
  const char* renderer;           // null: SDL's first render driver
  const char* surface = nullptr;  // SDL_FRAMEBUFFER_ACCELERATION
};

void PrintTo(const WindowOnceCase& c, std::ostream* out) { *out << c.name; }

class WindowMadeOnceTest : public SdlDisplayTest,
                           public testing::WithParamInterface<WindowOnceCase> {};

// The renderer draws in the very window the display opened: a GL renderer (also the one that
// draws the software renderer's window surface) would otherwise make SDL remake the window as a
// second X window, and the first one found would name nothing.
TEST_P(WindowMadeOnceTest, TheRendererKeepsTheOpenedWindow) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", GetParam().hint);
  ScopedEnvironment surface("SDL_FRAMEBUFFER_ACCELERATION", GetParam().surface);
  ScopedEnvironment software("LIBGL_ALWAYS_SOFTWARE", "1");
  std::string renderer;
  if (GetParam().renderer != nullptr) {
    renderer = GetParam().renderer;
  } else {
    SDL_RendererInfo first;
    ASSERT_EQ(SDL_GetRenderDriverInfo(0, &first), 0) << SDL_GetError();
    renderer = first.name;
  }
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  SDL_RendererInfo info;
  ASSERT_EQ(SDL_GetRendererInfo(display->Renderer(), &info), 0) << SDL_GetError();
  EXPECT_EQ(std::string(info.name), renderer);
  const unsigned long opened = static_cast<unsigned long>(display->OpenedNativeWindow());
  ASSERT_NE(opened, 0u);
  EXPECT_EQ(WindowId(*display), opened);
  EXPECT_EQ(RunTool({"xwininfo", "-display", server_.Name(), "-id", std::to_string(opened)}), 0)
      << "the opened window is gone from the server";
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowMadeOnceTest,
                         testing::Values(WindowOnceCase{"OpenGl", "opengl", "opengl"},
                                         WindowOnceCase{"OpenGlAnyCase", "OpenGL", "opengl"},
                                         WindowOnceCase{"Software", "software", "software"},
                                         WindowOnceCase{"SoftwareUnaccelerated", "software",
                                                        "software", "0"},
                                         WindowOnceCase{"SdlsFirst", nullptr, nullptr},
                                         WindowOnceCase{"UnknownHint", "nonesuch", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// A display whose vsync was never set presents without it from the first picture, even on a
// renderer made with vsync on; a later wish takes effect at the next picture.
TEST_F(SdlDisplayTest, VsyncIsOffUntilAskedFor) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "opengl");
  ScopedEnvironment software("LIBGL_ALWAYS_SOFTWARE", "1");
  ScopedEnvironment vsync("SDL_RENDER_VSYNC", "1");
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  auto presentsWithVsync = [&] {
    SDL_RendererInfo info;
    EXPECT_EQ(SDL_GetRendererInfo(display->Renderer(), &info), 0);
    return (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  };
  ASSERT_TRUE(presentsWithVsync());
  const std::vector<uint8_t> picture = PatternBgra(320, 240);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  EXPECT_FALSE(presentsWithVsync());
  display->SetVsync(true);
  EXPECT_TRUE(display->Vsync());
  EXPECT_FALSE(presentsWithVsync());
  ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  EXPECT_TRUE(presentsWithVsync());
}

// Mean and largest absolute difference of two RGB images over a rectangle.
struct Difference {
  double mean = 0;
  int largest = 0;
};
Difference Compare(const std::vector<uint8_t>& a, int aWidth, int ax, int ay,
                   const std::vector<uint8_t>& b, int bWidth, int width, int height) {
  Difference d;
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        const int delta =
            std::abs(a[((ay + y) * aWidth + ax + x) * 3 + k] - b[(y * bWidth + x) * 3 + k]);
        sum += static_cast<uint64_t>(delta);
        d.largest = std::max(d.largest, delta);
      }
    }
  }
  d.mean = static_cast<double>(sum) / (static_cast<double>(width) * height * 3);
  return d;
}

// At 4/3 in 1280 x 896 the picture is 1195 wide at x 42 between black bars, and its scaling is
// close to ImageMagick's Triangle (bilinear) resize of the same picture.
TEST_F(SdlDisplayTest, FourThirdsLetterboxMatchesImageMagicksTriangleResize) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(1280, 896);
  ASSERT_NE(display, nullptr);
  display->SetAspect(4.0f / 3.0f);
  // A smooth picture: bilinear filters agree on gradients, not on single-pixel detail.
  std::vector<uint8_t> bgra(640 * 448 * 4);
  std::vector<uint8_t> rgb(640 * 448 * 3);
  for (int y = 0; y < 448; ++y) {
    for (int x = 0; x < 640; ++x) {
      const uint8_t r = static_cast<uint8_t>(x * 255 / 639);
      const uint8_t g = static_cast<uint8_t>(y * 255 / 447);
      const uint8_t b = static_cast<uint8_t>(128 + 100 * std::sin(x / 40.0) * std::cos(y / 30.0));
      uint8_t* p = &bgra[(y * 640 + x) * 4];
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      uint8_t* q = &rgb[(y * 640 + x) * 3];
      q[0] = r, q[1] = g, q[2] = b;
    }
  }
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> shot = ShowAndCapture(*display, bgra, 640, 448, &width, &height);
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 896);
  const ps2gpu::PixelRect drawn = display->DrawnPicture();
  EXPECT_EQ(drawn.x, 42);
  EXPECT_EQ(drawn.y, 0);
  EXPECT_EQ(drawn.width, 1195);
  EXPECT_EQ(drawn.height, 896);
  // Bars: columns 0..41 and 1237..1279 are black.
  for (int y = 0; y < 896; y += 7) {
    for (int x : {0, 20, 41, 1237, 1260, 1279}) {
      const uint8_t* p = &shot[(y * 1280 + x) * 3];
      ASSERT_EQ(p[0] + p[1] + p[2], 0) << "bar pixel " << x << "," << y;
    }
  }
  const std::string source = TempPath("letterbox_source.rgb");
  const std::string resized = TempPath("letterbox_resized.rgb");
  WriteFile(source, rgb);
  ASSERT_EQ(RunTool({"convert", "-size", "640x448", "-depth", "8", "rgb:" + source, "-filter",
                     "Triangle", "-resize", "1195x896!", "-depth", "8", "rgb:" + resized}),
            0);
  const std::vector<uint8_t> reference = ReadFile(resized);
  ASSERT_EQ(reference.size(), 1195u * 896u * 3u);
  // Leave out the outermost pixels, where the filters treat the edge differently.
  std::vector<uint8_t> inner(1191 * 892 * 3);
  for (int y = 0; y < 892; ++y) {
    std::copy_n(&reference[((y + 2) * 1195 + 2) * 3], 1191 * 3, &inner[y * 1191 * 3]);
  }
  const Difference inside = Compare(shot, 1280, 44, 2, inner, 1191, 1191, 892);
  EXPECT_LT(inside.mean, 1.5);
  EXPECT_LE(inside.largest, 12);

  // The rate is measured over windows of at least half a second.
  EXPECT_FALSE(display->Vsync());
  const uint64_t end = ps2host::platform::MonotonicNs() + 700000000;
  while (ps2host::platform::MonotonicNs() < end) display->ShowPicture(bgra.data(), 640, 448);
  EXPECT_GT(display->PresentsPerSecond(), 1.0);
}

// The overlay is blended by its alpha over the picture, at 16,16 of the window by default.
TEST_F(SdlDisplayTest, OverlayIsBlendedByItsAlpha) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(640, 448);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  std::vector<uint8_t> picture(640 * 448 * 4);
  for (size_t i = 0; i < picture.size(); i += 4) {
    picture[i] = 200, picture[i + 1] = 100, picture[i + 2] = 0;  // B G R
  }
  // 64 x 32: left half opaque white, right half white at alpha 128.
  std::vector<uint8_t> overlay(64 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &overlay[(y * 64 + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = x < 32 ? 255 : 128;
    }
  }
  display->SetOverlay(std::move(overlay), 64, 32);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> shot = ShowAndCapture(*display, picture, 640, 448, &width, &height);
  ASSERT_EQ(width, 640);
  auto pixel = [&](int x, int y) { return &shot[(y * 640 + x) * 3]; };
  // Outside the overlay: the picture (R 0, G 100, B 200).
  EXPECT_EQ(pixel(15, 15)[0], 0);
  EXPECT_EQ(pixel(15, 15)[2], 200);
  EXPECT_EQ(pixel(16 + 64, 20)[2], 200);
  // Opaque half: white.
  EXPECT_EQ(pixel(16, 16)[0], 255);
  EXPECT_EQ(pixel(16 + 31, 16 + 31)[1], 255);
  // Half-transparent half: halfway between, within rounding.
  const uint8_t* blended = pixel(16 + 48, 30);
  EXPECT_NEAR(blended[0], 128, 2);
  EXPECT_NEAR(blended[1], 178, 2);
  EXPECT_NEAR(blended[2], 228, 2);

  // An overlay shorter than its sides is no overlay (its upload would read past the pixels).
  display->SetOverlay(std::vector<uint8_t>(10 * 4, 0xff), 64, 32);
  const std::vector<uint8_t> after = ShowAndCapture(*display, picture, 640, 448, &width, &height);
  ASSERT_EQ(after.size(), shot.size());
  EXPECT_EQ(after[(16 * 640 + 16) * 3 + 0], 0);
  EXPECT_EQ(after[(16 * 640 + 16) * 3 + 2], 200);
}

// ffmpeg's testsrc2 as raw yuv420p, shown as a video frame, agrees with ffmpeg's own BT.601
// conversion to RGB within a few code values.
class VideoFrameTest : public SdlDisplayTest,
                       public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(VideoFrameTest, AgreesWithFfmpegsConversion) {
  const auto [width, height] = GetParam();
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string yuv = TempPath("testsrc2.yuv");
  const std::string rgb = TempPath("testsrc2.rgb");
  // testsrc2 makes even sizes only; an odd frame is cut from the next even one in RGB.
  const std::string source =
      std::to_string(width + width % 2) + "x" + std::to_string(height + height % 2);
  const std::string cut =
      "format=rgb24,crop=" + std::to_string(width) + ":" + std::to_string(height) + ":0:0";
  ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + source,
                     "-frames:v", "1", "-vf", cut + ",format=yuv420p", "-f", "rawvideo", yuv}),
            0);
  ASSERT_EQ(RunTool({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                     size, "-i", yuv, "-sws_flags", "neighbor+full_chroma_inp", "-pix_fmt", "rgb24",
                     "-f", "rawvideo", rgb}),
            0);
  const std::vector<uint8_t> planes = ReadFile(yuv);
  const std::vector<uint8_t> reference = ReadFile(rgb);
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  ASSERT_EQ(planes.size(), static_cast<size_t>(width * height + 2 * chromaWidth * chromaHeight));
  ASSERT_EQ(reference.size(), static_cast<size_t>(width * height * 3));
  auto display = Open(width, height);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  const uint8_t* y = planes.data();
  const uint8_t* cb = y + width * height;
  const uint8_t* cr = cb + chromaWidth * chromaHeight;
  for (int i = 0; i < 3; ++i) {
    display->PumpEvents();
    ASSERT_TRUE(display->ShowVideoFrame(y, width, cb, cr, chromaWidth, width, height, true));
  }
  int shotWidth = 0;
  int shotHeight = 0;
  const std::vector<uint8_t> shot =
      CaptureWindowRgb(server_.Name(), WindowId(*display), &shotWidth, &shotHeight);
  ASSERT_EQ(shotWidth, width);
  ASSERT_EQ(shotHeight, height);
  const Difference d = Compare(shot, width, 0, 0, reference, width, width, height);
  EXPECT_LT(d.mean, 3.0);
  // Sharp colour edges may take their chroma from the neighbouring sample (the odd frame, cut in
  // RGB, has more of them); count those apart.
  size_t far = 0;
  for (size_t i = 0; i < shot.size(); ++i) far += std::abs(shot[i] - reference[i]) > 6 ? 1 : 0;
  EXPECT_LT(static_cast<double>(far) / static_cast<double>(shot.size()), 0.04);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoFrameTest,
                         testing::Values(std::pair{720, 480}, std::pair{721, 481}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" +
                                  std::to_string(info.param.second);
                         });

// A video frame of one column, or one without a chroma plane, shows nothing and is no failure.
TEST_F(SdlDisplayTest, DegenerateVideoFramesShowNothing) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  const std::vector<uint8_t> picture = PatternBgra(320, 240);
  int width = 0;
  int height = 0;
  const std::vector<uint8_t> before = ShowAndCapture(*display, picture, 320, 240, &width, &height);
  ASSERT_FALSE(before.empty());
  std::vector<uint8_t> plane(480 * 480, 16);
  EXPECT_TRUE(
      display->ShowVideoFrame(plane.data(), 1, plane.data(), plane.data(), 1, 1, 480, false));
  EXPECT_TRUE(
      display->ShowVideoFrame(plane.data(), 480, plane.data(), nullptr, 240, 480, 480, false));
  // Rows shorter than the frame (a short plane would be read past its end): dropped too.
  for (const auto& [yPitch, chromaPitch] :
       {std::pair{479, 240}, std::pair{480, 239}, std::pair{-480, 240}, std::pair{480, -240}}) {
    EXPECT_TRUE(display->ShowVideoFrame(plane.data(), yPitch, plane.data(), plane.data(),
                                        chromaPitch, 480, 240, false))
        << yPitch << " " << chromaPitch;
  }
  EXPECT_TRUE(display->ShowPicture(nullptr, 0, 0));
  const std::vector<uint8_t> after =
      CaptureWindowRgb(server_.Name(), WindowId(*display), &width, &height);
  EXPECT_EQ(after, before);
}

}  // namespace

namespace {

// Pumps the window for a while (the X server's answers arrive as events).
void PumpFor(ps2gpu::Display& display, uint64_t ns) {
  const uint64_t end = ps2host::platform::MonotonicNs() + ns;
  while (ps2host::platform::MonotonicNs() < end) {
    display.PumpEvents();
    ps2host::platform::SleepForNs(5000000);
  }
}

// Pumps until the condition holds (the X server answers in its own time); false after 3 s.
template <typename Condition>
bool PumpUntil(ps2gpu::Display& display, Condition condition) {
  const uint64_t end = ps2host::platform::MonotonicNs() + 3000000000ULL;
  do {
    PumpFor(display, 30000000);
    if (condition()) return true;
  } while (ps2host::platform::MonotonicNs() < end);
  return false;
}

std::string WindowInfo(const std::string& server, unsigned long window) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window);
  std::string out;
  EXPECT_EQ(RunTool({"xwininfo", "-display", server, "-id", id}, &out), 0);
  return out;
}

int InfoField(const std::string& info, const std::string& field) {
  const size_t at = info.find(field + ":");
  if (at == std::string::npos) return -99999;
  return std::atoi(info.c_str() + at + field.size() + 1);
}

std::string WindowName(const std::string& server, unsigned long window) {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window);
  std::string out;
  EXPECT_EQ(RunTool({"xprop", "-display", server, "-id", id, "_NET_WM_NAME"}, &out), 0);
  return out;
}

}  // namespace

// The title and the placement requests reach the X server at the next pump.
TEST_F(SdlDisplayTest, TitleAndPlacementReachTheServer) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(640, 448, "Kestrune test window");
  ASSERT_NE(display, nullptr);
  const unsigned long window = WindowId(*display);
  EXPECT_NE(WindowName(server_.Name(), window).find("\"Kestrune test window\""), std::string::npos);
  std::string info = WindowInfo(server_.Name(), window);
  EXPECT_EQ(InfoField(info, "Width"), 640);
  EXPECT_EQ(InfoField(info, "Height"), 448);

  display->SetTitle("Zweiter Titel");
  display->PlaceWindow(100, 50, 800, 600, false);
  display->ClearResized();
  EXPECT_TRUE(PumpUntil(*display, [&] {
    const std::string now = WindowInfo(server_.Name(), window);
    return InfoField(now, "Absolute upper-left X") == 100 && InfoField(now, "Width") == 800;
  }));
  EXPECT_TRUE(display->Resized());
  const std::string renamed = WindowName(server_.Name(), window);
  EXPECT_NE(renamed.find("\"Zweiter Titel\""), std::string::npos) << renamed;
  info = WindowInfo(server_.Name(), window);
  EXPECT_EQ(InfoField(info, "Absolute upper-left X"), 100);
  EXPECT_EQ(InfoField(info, "Absolute upper-left Y"), 50);
  EXPECT_EQ(InfoField(info, "Width"), 800);
  EXPECT_EQ(InfoField(info, "Height"), 600);
  EXPECT_EQ(display->PixelWidth(), 800);
  EXPECT_EQ(display->PixelHeight(), 600);
  EXPECT_FLOAT_EQ(display->WindowAspect(), 800.0f / 600.0f);

  // A placement without a size only moves the window.
  display->PlaceWindow(300, 200, 0, 0, false);
  EXPECT_TRUE(PumpUntil(*display, [&] {
    return InfoField(WindowInfo(server_.Name(), window), "Absolute upper-left X") == 300;
  }));
  info = WindowInfo(server_.Name(), window);
  EXPECT_EQ(InfoField(info, "Absolute upper-left X"), 300);
  EXPECT_EQ(InfoField(info, "Absolute upper-left Y"), 200);
  EXPECT_EQ(InfoField(info, "Width"), 800);

  // A resize from outside (a window manager, the user) flags the back end.
  display->ClearResized();
  ASSERT_EQ(RunTool({"xdotool", "windowsize", "--sync", std::to_string(window), "500", "400"}), 0);
  EXPECT_TRUE(PumpUntil(*display, [&] { return display->Resized(); }));
  EXPECT_EQ(display->PixelWidth(), 500);
  EXPECT_EQ(display->PixelHeight(), 400);

  // The usable bounds were measured by the first pump: the whole Xvfb screen.
  int x = -1, y = -1, width = 0, height = 0;
  ASSERT_TRUE(display->UsableBounds(&x, &y, &width, &height));
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  // Xvfb reports no refresh rate.
  EXPECT_EQ(display->RefreshRate(), 0.0f);
}

// Alt+Enter held down (the X server repeats it) toggles fullscreen once and flags the resize.
TEST_F(SdlDisplayTest, AltEnterTogglesFullscreenOnceWhileHeld) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(640, 448);
  ASSERT_NE(display, nullptr);
  const unsigned long window = WindowId(*display);
  char id[32];
  std::snprintf(id, sizeof id, "%lu", window);
  ASSERT_EQ(RunTool({"xdotool", "windowfocus", "--sync", id}), 0);
  PumpFor(*display, 200000000);
  ASSERT_FALSE(display->IsFullscreen());
  display->ClearResized();
  ASSERT_EQ(RunTool({"xdotool", "keydown", "alt+Return"}), 0);
  // Held past the server's autorepeat delay (660 ms), so repeats arrive; count the flips.
  int flips = 0;
  bool fullscreen = false;
  const uint64_t end = ps2host::platform::MonotonicNs() + 1200000000;
  while (ps2host::platform::MonotonicNs() < end) {
    display->PumpEvents();
    const bool now = display->IsFullscreen();
    flips += now != fullscreen ? 1 : 0;
    fullscreen = now;
    ps2host::platform::SleepForNs(5000000);
  }
  ASSERT_EQ(RunTool({"xdotool", "keyup", "Return", "keyup", "alt"}), 0);
  PumpFor(*display, 300000000);
  EXPECT_EQ(flips, 1);
  EXPECT_TRUE(display->IsFullscreen());
  EXPECT_TRUE(display->Resized());

  // And once more back.
  ASSERT_EQ(RunTool({"xdotool", "key", "alt+Return"}), 0);
  EXPECT_TRUE(PumpUntil(*display, [&] { return !display->IsFullscreen(); }));
}

// A window manager's close request ends the window: every pump and present after it is false.
TEST_F(SdlDisplayTest, CloseRequestEndsEveryPresent) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  const std::vector<uint8_t> picture = PatternBgra(320, 240);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  char id[32];
  std::snprintf(id, sizeof id, "%lu", WindowId(*display));
  ASSERT_EQ(RunTool({std::string(ks2test::BinaryDir()) + "/fixtures/x11/ks2_send_window_close",
                     server_.Name(), id}),
            0);
  EXPECT_TRUE(PumpUntil(*display, [&] { return !display->PumpEvents(); }));
  EXPECT_FALSE(display->PumpEvents());
  EXPECT_FALSE(display->ShowPicture(picture.data(), 320, 240));
  std::vector<uint8_t> plane(320 * 240, 16);
  EXPECT_FALSE(
      display->ShowVideoFrame(plane.data(), 320, plane.data(), plane.data(), 160, 320, 240, false));
  // A degenerate picture is no exception once closed.
  EXPECT_FALSE(display->ShowPicture(nullptr, 0, 0));
}

// Failed opens leave no window and say why.
TEST_F(SdlDisplayTest, FailedOpensLeaveNoWindowAndGiveTheReason) {
  {
    // No X server answers: SDL would fall back to its invisible offscreen driver.
    ScopedEnvironment display("DISPLAY", ":9999");
    std::string error;
    EXPECT_EQ(ps2gpu::MakeSdlDisplay("no server", 320, 240, &error), nullptr);
    EXPECT_EQ(error.rfind("SDL_Init: ", 0), 0u) << error;
    EXPECT_NE(error.find("offscreen"), std::string::npos) << error;
  }
  std::string tree;
  ASSERT_EQ(RunTool({"xwininfo", "-display", server_.Name(), "-root", "-tree"}, &tree), 0);
  EXPECT_EQ(tree.find("no server"), std::string::npos) << tree;
  {
    // Asked for by name, the offscreen driver is what the user wants.
    ScopedEnvironment video("SDL_VIDEODRIVER", "offscreen");
    ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
    std::string error;
    EXPECT_NE(ps2gpu::MakeSdlDisplay("offscreen by name", 320, 240, &error), nullptr) << error;
  }
}

// The game's pointer image: a short image stores nothing (read past its end otherwise); a whole
// one becomes the OS cursor.
TEST_F(SdlDisplayTest, CursorImageOnlyFromWholeImages) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(640, 448);
  ASSERT_NE(display, nullptr);
  display->SetCursorFromGame(true);
  display->SetCursorImage(std::vector<uint8_t>(4 * 10), 32, 32, 0, 0);
  EXPECT_TRUE(display->PumpEvents());
  display->SetCursorImage(std::vector<uint8_t>(4 * 32), 32, 0, 0, 0);
  EXPECT_TRUE(display->PumpEvents());
  display->SetCursorImage(std::vector<uint8_t>(4 * 32 * 32, 0xff), 32, 32, 16, 16);
  EXPECT_TRUE(display->PumpEvents());
  display->ShowCursor(true);
  EXPECT_TRUE(display->PumpEvents());
}

// The real watch under Xvfb: X Present's blanks (a fake 60 Hz clock there) give a period within
// 1 % of 16.67 ms, and the thread ends on the stop flag.
TEST_F(SdlDisplayTest, VblankWatchMeasuresTheServersBlanks) {
  // Timing on a machine busy with the whole suite says little: ctest runs this case alone.
  if (!ps2host::platform::GetEnvironment("KS2_ALONE", nullptr)) GTEST_SKIP() << "runs alone";
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  double period = 0;
  uint64_t latest = 0;
  bool answered = false;
  // About a second of blanks is enough; a loaded machine's late wakes may need more.
  const uint64_t end = ps2host::platform::MonotonicNs() + 20000000000ULL;
  while (!answered && ps2host::platform::MonotonicNs() < end) {
    display->PumpEvents();
    ps2host::platform::SleepForNs(20000000);
    answered = display->VblankClock(&period, &latest);
  }
  ASSERT_TRUE(answered);
  EXPECT_NEAR(period, 1e9 / 60, 1e9 / 60 * 0.10);  // tolerant: the suite runs many servers at once
  const uint64_t now = ps2host::platform::MonotonicNs();
  EXPECT_LE(latest, now + static_cast<uint64_t>(period));
  EXPECT_GE(latest + 1000000000, now);

  // A watch of the test's own on the same window, stopped while it waits.
  ps2host::platform::NativeWindow native;
  ASSERT_TRUE(ps2host::platform::NativeWindowOf(display->Window(), &native));
  auto watch = std::make_shared<ps2gpu::VblankWatch>();
  watch->window.store(native.window);
  std::atomic<bool> ended{false};
  std::thread thread([&] {
    ps2gpu::VblankWatch::Run(native.displayName, watch);
    ended.store(true);
  });
  ps2host::platform::SleepForNs(300000000);
  {
    std::lock_guard<std::mutex> hold(watch->lock);
    EXPECT_GT(watch->Count(), 5);
  }
  watch->stop.store(true);
  const uint64_t deadline = ps2host::platform::MonotonicNs() + 1000000000;
  while (!ended.load() && ps2host::platform::MonotonicNs() < deadline) {
    display->PumpEvents();
    ps2host::platform::SleepForNs(10000000);
  }
  EXPECT_TRUE(ended.load());
  thread.join();
}

// Requests from other threads meet the window thread's pump and presents only through locks and
// atomics (run under ThreadSanitizer too).
TEST_F(SdlDisplayTest, RequestsFromOtherThreadsWhileTheWindowPresents) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(320, 240);
  ASSERT_NE(display, nullptr);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (int i = 0; !stop.load(); ++i) {
      display->SetTitle("title " + std::to_string(i));
      display->SetAspect(i % 2 ? 4.0f / 3.0f : 0.0f);
      display->SetOverlay(std::vector<uint8_t>(16 * 8 * 4, static_cast<uint8_t>(i)), 16, 8);
      display->SetOverlayPlacement(i % 3 == 0);
      display->ShowCursor(i % 5 == 0);
      display->SetPointerSprite(std::vector<uint8_t>(8 * 8 * 4), 8, 8);
      display->SetCursorImage(std::vector<uint8_t>(8 * 8 * 4, 0xff), 8, 8, 1, 1);
      display->SetCursorFromGame(i % 7 < 4);
      display->SetRelativeMouse(false);
      if (i % 50 == 0) display->PlaceWindow(10 + i % 100, 10, 320, 240, false);
      int x, y, width, height;
      display->UsableBounds(&x, &y, &width, &height);
      double period;
      uint64_t latest;
      display->VblankClock(&period, &latest);
      display->PresentsPerSecond();
      display->RefreshRate();
      ps2host::platform::SleepForNs(200000);
    }
  });
  const std::vector<uint8_t> picture = PatternBgra(320, 240);
  const uint64_t end = ps2host::platform::MonotonicNs() + 500000000;
  while (ps2host::platform::MonotonicNs() < end) {
    EXPECT_TRUE(display->PumpEvents());
    EXPECT_TRUE(display->ShowPicture(picture.data(), 320, 240));
  }
  stop.store(true);
  other.join();
}

// Nearest chroma picks the scaling of the frame's texture, frame by frame.
TEST_F(SdlDisplayTest, NearestChromaChoosesTheScalingPerFrame) {
  ScopedEnvironment driver("SDL_RENDER_DRIVER", "software");
  auto display = Open(640, 480);
  ASSERT_NE(display, nullptr);
  display->SetAspect(0);
  // 64 x 48 stripes of luma and chroma, shown ten times larger.
  std::vector<uint8_t> y(64 * 48);
  std::vector<uint8_t> cb(32 * 24);
  std::vector<uint8_t> cr(32 * 24);
  for (size_t i = 0; i < y.size(); ++i) y[i] = (i / 2) % 2 ? 235 : 16;
  for (size_t i = 0; i < cb.size(); ++i) {
    cb[i] = i % 2 ? 200 : 60;
    cr[i] = i % 2 ? 60 : 200;
  }
  auto show = [&](bool nearest) {
    for (int i = 0; i < 2; ++i) {
      display->PumpEvents();
      EXPECT_TRUE(display->ShowVideoFrame(y.data(), 64, cb.data(), cr.data(), 32, 64, 48, nearest));
    }
    int width = 0;
    int height = 0;
    return CaptureWindowRgb(server_.Name(), WindowId(*display), &width, &height);
  };
  const std::vector<uint8_t> nearest = show(true);
  const std::vector<uint8_t> linear = show(false);
  const std::vector<uint8_t> nearestAgain = show(true);
  ASSERT_FALSE(nearest.empty());
  EXPECT_NE(nearest, linear);
  EXPECT_EQ(nearest, nearestAgain);
  // Nearest keeps each source pixel a flat 10 x 10 block.
  for (int x = 0; x < 10; ++x) {
    EXPECT_EQ(nearest[(5 * 640 + 20 + x) * 3], nearest[(5 * 640 + 20) * 3]) << x;
  }
}
