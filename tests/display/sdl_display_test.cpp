// The SDL renderer display on a real X server (an Xvfb of each test's own), checked with xwd,
// ImageMagick, xwininfo, xprop, xdotool and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/sdl_display.h"
#include "platform/clock.h"
#include "platform/vblank_wait.h"
#include "tests/platform/scoped_environment.h"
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

}  // namespace
