// The drawing, fullscreen and cursor rules that every display follows, checked without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "display/fullscreen_mode.h"
#include "display/game_cursor.h"
#include "display/picture_layout.h"
#include "display/sdl_window_display.h"

namespace {

using ps2gpu::OverlayPlacement;
using ps2gpu::PixelPoint;
using ps2gpu::PixelRect;

// The aspect is width divided by height, and the expected rectangle is in window pixels.
struct LetterboxCase {
  int windowWidth, windowHeight;
  float aspect;
  PixelRect expected;
};

TEST(PictureLayout, LetterboxCentresThePictureAsLargeAsFits) {
  // In the first case the height is the limit: 896 * 4 / 3 = 1194.67 rounds to 1195, and half of
  // the remaining 85 pixels truncates to x = 42. In the 801 x 1000 case the width is the limit:
  // the height rounds to 601 and half of 399 truncates to y = 199.
  const LetterboxCase cases[] = {
      {1280, 896, 4.0f / 3.0f, {42, 0, 1195, 896}},    // bars left and right
      {640, 448, 0, {0, 0, 640, 448}},                 // aspect 0 fills
      {640, 448, -1, {0, 0, 640, 448}},                // so does a negative one
      {1920, 1080, 16.0f / 9.0f, {0, 0, 1920, 1080}},  // exact fit: width bound
      {800, 1000, 4.0f / 3.0f, {0, 200, 800, 600}},    // bars top and bottom
      {801, 1000, 4.0f / 3.0f, {0, 199, 801, 601}},    // 600.75 rounds up, odd halves truncate
      {1, 1, 100.0f, {0, 0, 1, 1}},                    // at least one pixel high
      {0, 0, 4.0f / 3.0f, {0, 0, 1, 1}},               // no window yet
  };
  for (const LetterboxCase& c : cases) {
    const PixelRect r = ps2gpu::LetterboxPicture(c.windowWidth, c.windowHeight, c.aspect);
    EXPECT_EQ(r.x, c.expected.x) << c.windowWidth << "x" << c.windowHeight << " at " << c.aspect;
    EXPECT_EQ(r.y, c.expected.y) << c.windowWidth << "x" << c.windowHeight << " at " << c.aspect;
    EXPECT_EQ(r.width, c.expected.width) << c.windowWidth << "x" << c.windowHeight;
    EXPECT_EQ(r.height, c.expected.height) << c.windowWidth << "x" << c.windowHeight;
  }
}

TEST(PictureLayout, AWindowLargerThanTheScreenKeepsItsShapeAndFits) {
  // Sizes shrink in whole steps of the reduced ratio. 1280 x 896 is 10:7, and 720 / 7 allows 102
  // steps, giving 1020 x 714. 1279 x 895 has no common divisor, so it is scaled by 600 / 895
  // instead and 857.4 is rounded down to 857. For 16:9 in 1024 x 600 the width allows 64 steps and
  // the height 66, so the smaller wins: 1024 x 576.
  const struct {
    ps2gpu::WindowSize asked, usable, expected;
  } cases[] = {
      {{1280, 896}, {1280, 720}, {1020, 714}},   // 10:7 in whole steps: cut by height
      {{1280, 896}, {1920, 1080}, {1280, 896}},  // fits: as asked
      {{1280, 896}, {1280, 896}, {1280, 896}},   // exactly
      {{1280, 896}, {1000, 1000}, {1000, 700}},  // cut by width
      {{1280, 896}, {0, 0}, {1280, 896}},        // the screen is unknown
      {{1279, 895}, {1000, 600}, {857, 600}},    // no whole step fits: rounded down
      {{1280, 720}, {1024, 600}, {1024, 576}},   // 16:9 into a netbook's screen
  };
  for (const auto& c : cases) {
    const ps2gpu::WindowSize got = ps2gpu::FitWindowToScreen(c.asked, c.usable);
    EXPECT_EQ(got.width, c.expected.width) << c.asked.width << "x" << c.asked.height << " on "
                                           << c.usable.width << "x" << c.usable.height;
    EXPECT_EQ(got.height, c.expected.height) << c.asked.width << "x" << c.asked.height << " on "
                                             << c.usable.width << "x" << c.usable.height;
  }
}

// The three placement flags are, in order, the right corner instead of the left, centring because
// the menu is open, and moving an overlay that comes too near the far edges back to 16.
struct OverlayCase {
  const char* what;
  int windowWidth, windowHeight;
  uint32_t width, height;
  OverlayPlacement placement;
  PixelPoint expected;
};

TEST(PictureLayout, OverlayPlacement) {
  // The margin is 16, so top-right is 1280 - 200 - 16 = 1064. An overlay 1250 wide would land at
  // 14 and is held at 16. Centring gives (1280 - 200) / 2 = 540 and (720 - 100) / 2 = 310. The
  // far-edge correction works on each axis by itself: in a 200 x 20 window x stays at 95 while y
  // goes from 5 to 16.
  const OverlayCase cases[] = {
      {"top-left", 1280, 720, 200, 100, {false, false, true}, {16, 16}},
      {"top-right", 1280, 720, 200, 100, {true, false, true}, {1064, 16}},
      {"top-right, too wide for the margins", 1280, 720, 1250, 100, {true, false, true}, {16, 16}},
      {"menu open: centred", 1280, 720, 200, 100, {false, true, true}, {540, 310}},
      {"menu open wins over the corner", 1280, 720, 200, 100, {true, true, true}, {540, 310}},
      {"menu open, overlay as wide as the window: corner",
       200,
       720,
       200,
       100,
       {false, true, true},
       {16, 16}},
      {"far edges: a tiny window puts it back at 16",
       20,
       20,
       10,
       10,
       {false, true, true},
       {16, 16}},
      {"far edges: the SDL display does not correct", 20, 20, 10, 10, {false, true, false}, {5, 5}},
      {"far edges: only the bottom is near", 200, 20, 10, 10, {false, true, true}, {95, 16}},
      {"far edges uncorrected stay centred", 200, 20, 10, 10, {false, true, false}, {95, 5}},
      {"top-right in a narrow window keeps its margin",
       60,
       40,
       20,
       10,
       {true, false, true},
       {24, 16}},
  };
  for (const OverlayCase& c : cases) {
    const PixelPoint at =
        ps2gpu::PlaceOverlay(c.windowWidth, c.windowHeight, c.width, c.height, c.placement);
    EXPECT_EQ(at.x, c.expected.x) << c.what;
    EXPECT_EQ(at.y, c.expected.y) << c.what;
  }
}

// The expected value is an index into modes, and nullopt means the desktop mode is kept. Index 0
// is a real choice and does not compare equal to nullopt.
struct ModeCase {
  const char* what;
  ps2gpu::ScreenMode desktop;
  std::vector<ps2gpu::ScreenMode> modes;
  std::optional<size_t> expected;
};

TEST(FullscreenMode, ChoosesAMultipleOf60NotAboveTheDesktop) {
  // A desktop already at a multiple of 60 is kept, and 59.94 counts as 60. Otherwise the highest
  // fitting rate of the desktop's own size wins, if it is not above the desktop's: at 75, 120 is
  // too fast and 60 beats 59.94; at 144, the 144 mode is no multiple, so 120 is taken. Between
  // equal modes the first one wins.
  const ModeCase cases[] = {
      {"59.94 keeps the desktop", {1920, 1080, 59.94f}, {{1920, 1080, 60}}, std::nullopt},
      {"120 keeps the desktop", {1920, 1080, 120}, {{1920, 1080, 60}}, std::nullopt},
      {"75 gets 60 (120 is too fast)",
       {1920, 1080, 75},
       {{1920, 1080, 120}, {1920, 1080, 60}, {1920, 1080, 59.94f}},
       1},
      {"144 gets 120", {2560, 1440, 144}, {{2560, 1440, 144}, {2560, 1440, 120}}, 1},
      {"other sizes do not count", {1920, 1080, 75}, {{1280, 720, 60}}, std::nullopt},
      {"first of equals", {1920, 1080, 75}, {{1920, 1080, 60}, {1920, 1080, 60}}, 0},
      {"59.94 beside 60: the higher",
       {1920, 1080, 75},
       {{1920, 1080, 59.94f}, {1920, 1080, 60}},
       1},
      {"no refresh reported (Xvfb): nothing fits",
       {1920, 1080, 0},
       {{1920, 1080, 0}},
       std::nullopt},
      {"no modes", {1920, 1080, 75}, {}, std::nullopt},
  };
  for (const ModeCase& c : cases) {
    EXPECT_EQ(ps2gpu::ChooseFullscreenMode(c.desktop, c.modes), c.expected) << c.what;
  }
}

// The reference: each target pixel averages s x s bilinear samples of the alpha-weighted colour,
// written from the equations directly (texel by texel, in float).
std::vector<uint8_t> ReferenceCursor(const std::vector<uint8_t>& rgba, int width, int height, int c,
                                     int* outWidth) {
  // The width keeps the image's shape, rounded to nearest and never below 1: a 32 x 40 image at
  // height 49 becomes 39.2, so 39.
  const int w = std::max(1, static_cast<int>(static_cast<double>(width) * c / height + 0.5));
  // The samples per side are the shrink factor rounded up, between 1 and 8. A height of 40 brought
  // down to 20 takes 2 x 2 samples per pixel, while enlarging to 49 or 128 takes just one.
  const int s = std::min(8, std::max(1, (height + c - 1) / c));
  *outWidth = w;
  // Positions outside the image repeat the nearest edge texel, so samples near the border need no
  // special case.
  auto at = [&](int x, int y, int k) {
    x = std::min(std::max(x, 0), width - 1);
    y = std::min(std::max(y, 0), height - 1);
    return static_cast<float>(rgba[(y * width + x) * 4 + k]);
  };
  std::vector<uint8_t> out(static_cast<size_t>(w) * c * 4);
  for (int y = 0; y < c; ++y) {
    for (int x = 0; x < w; ++x) {
      float sum[3] = {0, 0, 0};
      float alpha = 0;
      for (int j = 0; j < s; ++j) {
        for (int i = 0; i < s; ++i) {
          // Subtracting 0.5 puts the texel centres on whole numbers. The first pixel of 32 texels
          // scaled to 39 lies at about -0.09, which is why floor is used below: a cast alone would
          // give texel 0 instead of -1 and a negative weight for its neighbour.
          const float u = (x + (i + 0.5f) / s) * width / w - 0.5f;
          const float v = (y + (j + 0.5f) / s) * height / c - 0.5f;
          const int x0 = static_cast<int>(std::floor(u));
          const int y0 = static_cast<int>(std::floor(v));
          for (int ty = 0; ty < 2; ++ty) {
            for (int tx = 0; tx < 2; ++tx) {
              const float wx = tx ? u - x0 : 1 - (u - x0);
              const float wy = ty ? v - y0 : 1 - (v - y0);
              // The bilinear weights of a sample add up to 1, and dividing by s * s averages the
              // samples, so the sum of a over a pixel is its final alpha from 0 to 1.
              const float a = at(x0 + tx, y0 + ty, 3) / 255.0f * wx * wy / (s * s);
              for (int k = 0; k < 3; ++k) sum[k] += at(x0 + tx, y0 + ty, k) * a;
              alpha += a;
            }
          }
        }
      }
      uint8_t* o = &out[(y * w + x) * 4];
      // Dividing by the summed alpha undoes the weighting and gives back the plain colour. A pixel
      // with no alpha has no colour to recover and is written as 0, which also avoids a division
      // by zero.
      for (int k = 0; k < 3; ++k) o[k] = alpha > 0 ? std::min(255.0f, sum[k] / alpha + 0.5f) : 0;
      o[3] = static_cast<uint8_t>(std::min(255.0f, alpha * 255 + 0.5f));
    }
  }
  return out;
}

TEST(GameCursor, HeightFollowsThePictureWithinItsBounds) {
  // The result is held between 20 and 128: picture heights of 200 and 1 both end at the lower
  // bound, and 4000 at the upper.
  EXPECT_EQ(ps2gpu::GameCursorHeight(1080), 49u);
  EXPECT_EQ(ps2gpu::GameCursorHeight(200), 20u);
  EXPECT_EQ(ps2gpu::GameCursorHeight(4000), 128u);
  EXPECT_EQ(ps2gpu::GameCursorHeight(1), 20u);
}

TEST(GameCursor, ScaledImageMatchesTheReference) {
  // A 32 x 40 pointer: an opaque arrow-like wedge with a soft edge, transparent elsewhere, and
  // colours in the transparent part that must not bleed in.
  const int width = 32;
  const int height = 40;
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(y * width + x) * 4];
      // The wedge widens by three columns every four rows and reaches column 29 in the last row.
      // The highest values, 200 + 29 and 39 * 4, fit in a byte. The column right on the slope gets
      // alpha 128 and forms the soft edge.
      const bool inside = x <= y * 3 / 4;
      p[0] = inside ? static_cast<uint8_t>(200 + x) : 255;
      p[1] = inside ? static_cast<uint8_t>(y * 4) : 0;
      p[2] = inside ? 30 : 255;
      p[3] = inside ? (x == y * 3 / 4 ? 128 : 255) : 0;
    }
  }
  // These heights give cursors of 49, 20 and 128 rows from a 40-row image, so both enlarging and
  // shrinking are compared.
  for (const int pictureHeight : {1080, 200, 4000}) {
    const uint32_t c = ps2gpu::GameCursorHeight(pictureHeight);
    const ps2gpu::CursorPixels scaled = ps2gpu::ScaleCursorImage(rgba.data(), width, height, c);
    int referenceWidth = 0;
    const std::vector<uint8_t> reference =
        ReferenceCursor(rgba, width, height, static_cast<int>(c), &referenceWidth);
    // The sizes must match before the loop, which reads both images up to the reference's length.
    ASSERT_EQ(scaled.height, c);
    ASSERT_EQ(static_cast<int>(scaled.width), referenceWidth);
    ASSERT_EQ(scaled.rgba.size(), reference.size());
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      // Both bytes are promoted to int before the subtraction, so the difference may go negative
      // without wrapping.
      worst = std::max(worst, std::abs(scaled.rgba[i] - reference[i]));
    }
    EXPECT_LE(worst, 1) << "picture height " << pictureHeight;
  }
}

TEST(GameCursor, TransparentTexelsDoNotTintTheEdge) {
  // Half opaque white, half transparent red: every output colour stays white.
  std::vector<uint8_t> rgba(8 * 8 * 4);
  for (int i = 0; i < 64; ++i) {
    // The four left columns are opaque white, the four right ones transparent red. Red is 255 in
    // both, so a tint would show as green below 255, which is what the loop checks.
    const bool opaque = (i % 8) < 4;
    rgba[i * 4 + 0] = 255;
    rgba[i * 4 + 1] = opaque ? 255 : 0;
    rgba[i * 4 + 2] = opaque ? 255 : 0;
    rgba[i * 4 + 3] = opaque ? 255 : 0;
  }
  const ps2gpu::CursorPixels scaled = ps2gpu::ScaleCursorImage(rgba.data(), 8, 8, 20);
  for (size_t i = 0; i < scaled.rgba.size(); i += 4) {
    // A fully transparent pixel shows no colour, so its bytes are not held to white.
    if (scaled.rgba[i + 3] == 0) continue;
    EXPECT_EQ(scaled.rgba[i + 1], 255) << "pixel " << i / 4;
  }
}

// The base class without a window: the stored-image rules need none.
class WindowlessDisplay final : public ps2gpu::SdlWindowDisplay {
 public:
  bool ShowPicture(const uint8_t*, uint32_t, uint32_t) override { return !Closed(); }
  ps2gpu::Gpu* Gpu() override { return nullptr; }

  size_t OverlayBytes() {
    // The overlay's pixels are read under the base class's own lock for them.
    std::lock_guard<std::mutex> hold(overlayLock_);
    return overlayPixels_.size();
  }
  uint32_t OverlayWidth() { return overlayWidth_; }
  uint64_t OverlayGeneration() { return overlayGeneration_; }
  size_t SpriteBytes() { return spritePixels_.size(); }
  uint32_t SpriteWidth() { return spriteWidth_; }
  uint32_t SpriteHeight() { return spriteHeight_; }
};

// The pixel count is given apart from the sides, so a case can pass an image that is shorter or
// longer than its size claims.
struct ImageCase {
  const char* what;
  size_t pixels;
  uint32_t width, height;
  bool overlayKept;
  bool spriteKept;
};

TEST(StoredImages, ShortImagesAndZeroSidesStoreNothing) {
  // An overlay needs width * height pixels and no zero side. A sprite must also be at most 64 on
  // each side: 65 x 10 is refused although it has only 650 pixels, while 64 x 64 with 4096 is
  // kept.
  const ImageCase cases[] = {
      {"whole 32x32", 32 * 32, 32, 32, true, true},
      {"one pixel short", 32 * 32 - 1, 32, 32, false, false},
      {"zero height", 16, 16, 0, false, false},
      {"zero width", 16, 0, 16, false, false},
      {"65 x 10: too large a sprite", 65 * 10, 65, 10, true, false},
      {"64 x 64: the largest sprite", 64 * 64, 64, 64, true, true},
      {"empty", 0, 0, 0, false, false},
  };
  for (const ImageCase& c : cases) {
    // Each case gets a new display, so an image kept by one case cannot hide a refusal in the
    // next.
    WindowlessDisplay display;
    const uint64_t generation = display.OverlayGeneration();
    // Four bytes per pixel: the whole 32 x 32 image is 4096 bytes and the short one 4092.
    display.SetOverlay(std::vector<uint8_t>(c.pixels * 4, 0x7f), c.width, c.height);
    EXPECT_EQ(display.OverlayBytes() != 0, c.overlayKept) << c.what;
    if (!c.overlayKept) {
      EXPECT_EQ(display.OverlayWidth(), 0u) << c.what;
    }
    // The generation goes up by one even when the image is refused, since a refusal also leaves
    // the display without an overlay.
    EXPECT_EQ(display.OverlayGeneration(), generation + 1) << c.what;
    display.SetPointerSprite(std::vector<uint8_t>(c.pixels * 4, 0x7f), c.width, c.height);
    EXPECT_EQ(display.SpriteBytes() != 0, c.spriteKept) << c.what;
    if (!c.spriteKept) {
      EXPECT_EQ(display.SpriteWidth(), 0u) << c.what;
      EXPECT_EQ(display.SpriteHeight(), 0u) << c.what;
    }
  }
}

TEST(WindowlessBase, AnswersWithoutAWindow) {
  WindowlessDisplay display;
  int x = 7, y = 7, width = 7, height = 7;
  EXPECT_FALSE(display.UsableBounds(&x, &y, &width, &height));
  // All four were set to 7 first, so a sum of 28 shows that the failed call left them as they
  // were.
  EXPECT_EQ(x + y + width + height, 28);
  EXPECT_EQ(display.PixelWidth(), 0);
  EXPECT_EQ(display.PixelHeight(), 0);
  EXPECT_EQ(display.WindowAspect(), 0.0f);
  EXPECT_FALSE(display.IsFullscreen());
  EXPECT_FALSE(display.IsMinimized());
  EXPECT_FALSE(display.HasInputFocus());
  double period = 1;
  uint64_t blank = 1;
  EXPECT_FALSE(display.VblankClock(&period, &blank));
  // The period also keeps the value it had before the failed call.
  EXPECT_EQ(period, 1.0);
  EXPECT_EQ(display.QueuePacedPictureUntimed(0, 0, 640, 448), -1);
  EXPECT_FALSE(display.QueuePacedPicture(0, 0, 640, 448, 0));
  EXPECT_FALSE(display.ShowVideoFrame(nullptr, 0, nullptr, nullptr, 0, 640, 448, false));
  const ps2gpu::HdrSettings hdr = display.Hdr();
  EXPECT_FALSE(hdr.on);
  EXPECT_EQ(hdr.peakNits, 1000.0f);
  EXPECT_EQ(hdr.paperWhiteNits, 200.0f);
  ps2gpu::MouseState mouse;
  // Set beforehand to show that the call overwrites the state: it returns true even with no
  // window, but what it hands back is marked as not valid and not moved.
  mouse.moved = true;
  EXPECT_TRUE(display.TakeMouseState(&mouse));
  EXPECT_FALSE(mouse.valid);
  EXPECT_FALSE(mouse.moved);
  ps2gpu::PointerState pointer;
  EXPECT_FALSE(display.TakePointerState(&pointer));
  ps2gpu::PadState pad;
  EXPECT_FALSE(display.FirstPadState(&pad));
  EXPECT_TRUE(display.ListControllers().empty());
  EXPECT_FALSE(display.TakeCaptureKey());
  const ps2gpu::PresentStats stats = display.TakePresentStats();
  EXPECT_EQ(stats.presents, 0u);
}

}  // namespace
