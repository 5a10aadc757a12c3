/*
 * Checks the path from a decoded 4:2:0 picture to the screen. The conversion tests feed YuvToRgba
 * and WriteRgbaMacroblocks flat planes or fixture planes and compare pixels with hand-worked
 * values or ffmpeg's output. The drawing tests publish a picture into one process-wide slot, then
 * let DrawNativeVideo offer its planes to a recording display and fall back to converted pixels
 * when the display refuses them. Because the slot is shared, the fixture clears it before and
 * after each test. The last test publishes on one thread while another reads.
 */
#include "video/native_video_picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "display/display.h"
#include "display/native_video_draw.h"
#include "platform/process.h"
#include "tests/support/fake_display.h"
#include "tests/video/mpeg2_test_support.h"

namespace ps2host {
namespace {

// Both strides and the coded height follow whole 16-pixel macroblocks, so the planes are larger
// than the visible picture. For 40 x 20 the luma stride is 48 and the coded height 32; the chroma
// stride is 24, and each chroma plane holds 24 * 32 / 2 = 384 bytes.
NativeVideoPicture Flat(uint32_t width, uint32_t height, uint8_t y, uint8_t cb, uint8_t cr) {
  NativeVideoPicture p;
  p.width = width;
  p.height = height;
  p.lumaStride = (width + 15) & ~15u;
  p.chromaStride = p.lumaStride / 2;
  const uint32_t codedHeight = (height + 15) & ~15u;
  p.y.assign(static_cast<size_t>(p.lumaStride) * codedHeight, y);
  p.u.assign(static_cast<size_t>(p.chromaStride) * codedHeight / 2, cb);
  p.v.assign(static_cast<size_t>(p.chromaStride) * codedHeight / 2, cr);
  return p;
}

// Converts with alpha 255 and bilinear chroma. An empty result gives 0, which cannot pass for
// black, since black carries its alpha as 0xFF000000.
uint32_t FirstPixel(const NativeVideoPicture& p, bool blueLow) {
  std::vector<uint32_t> out;
  YuvToRgba(p, out, blueLow, 255, false);
  return out.empty() ? 0 : out[0];
}

TEST(YuvToRgba, LimitedRangeEndsAndByteOrder) {
  // With neutral chroma, luma 16 is black and 235 is white; 255 lies above the nominal range and
  // must clamp to white instead of overflowing into the next byte.
  EXPECT_EQ(FirstPixel(Flat(4, 4, 16, 128, 128), true), 0xFF000000u);
  EXPECT_EQ(FirstPixel(Flat(4, 4, 235, 128, 128), true), 0xFFFFFFFFu);
  EXPECT_EQ(FirstPixel(Flat(4, 4, 255, 128, 128), true), 0xFFFFFFFFu);
  // Strong red: R high, B low; blueLow puts blue in the low byte, else red.
  const NativeVideoPicture red = Flat(4, 4, 81, 90, 240);
  const uint32_t bgra = FirstPixel(red, true);
  const uint32_t rgba = FirstPixel(red, false);
  EXPECT_GT((bgra >> 16) & 0xFF, 240u);
  EXPECT_LT(bgra & 0xFF, 16u);
  EXPECT_EQ(rgba & 0xFF, (bgra >> 16) & 0xFF);
  EXPECT_EQ((rgba >> 16) & 0xFF, bgra & 0xFF);
  EXPECT_EQ((rgba >> 8) & 0xFF, (bgra >> 8) & 0xFF);
  // The vector starts with three entries, so an empty result shows that an empty picture also
  // discards what the caller's vector held before.
  std::vector<uint32_t> out = {1, 2, 3};
  YuvToRgba(NativeVideoPicture{}, out, true, 255, false);
  EXPECT_TRUE(out.empty());
}

TEST(YuvToRgba, NearestTakesTheChromaSampleAndBilinearWeighsFourInQuarters) {
  NativeVideoPicture p = Flat(4, 4, 128, 128, 128);
  // Cb samples (0,0) 100, (1,0) 200, (0,1) 50, (1,1) 150.
  p.u[0] = 100;
  p.u[1] = 200;
  // The second chroma row starts one stride on, not one visible width on: for a width of 4 the
  // stride is 8, so these are entries 8 and 9.
  p.u[p.chromaStride] = 50;
  p.u[p.chromaStride + 1] = 150;
  std::vector<uint32_t> nearest;
  std::vector<uint32_t> bilinear;
  YuvToRgba(p, nearest, true, 255, true);
  YuvToRgba(p, bilinear, true, 255, false);
  // Pixel (1, 1): nearest Cb 100 gives blue 74; bilinear Cb (9*100 + 3*200 + 3*50 + 150 + 8) / 16
  // = 113 gives blue 100 (Y' 260 in both).
  EXPECT_EQ(nearest[4 + 1] & 0xFF, 74u);
  EXPECT_EQ(bilinear[4 + 1] & 0xFF, 100u);
  // The first and last lines and columns take one sample only: the corners agree.
  EXPECT_EQ(nearest[0], bilinear[0]);
  // Entry 15 is pixel (3, 3), as the output is packed at the picture's width of 4 and not at the
  // luma stride of 16.
  EXPECT_EQ(nearest[15], bilinear[15]);
}

TEST(YuvToRgba, AgreesWithFfmpegsBt601ConversionWithinThreeLevels) {
  constexpr uint32_t kWidth = 176;
  constexpr uint32_t kHeight = 144;
  const std::vector<uint8_t> yuv = testing::ReadWholeFile(testing::Mpeg2Fixture("smooth.yuv"));
  const std::vector<uint8_t> theirs = testing::ReadWholeFile(testing::Mpeg2Fixture("smooth.rgba"));
  ASSERT_EQ(yuv.size(), kWidth * kHeight * 3 / 2);
  ASSERT_EQ(theirs.size(), kWidth * kHeight * 4);
  NativeVideoPicture p;
  p.width = kWidth;
  p.height = kHeight;
  // 176 and 144 are both multiples of 16, so the file's tightly packed planes already have a valid
  // stride and need no padding.
  p.lumaStride = kWidth;
  p.chromaStride = kWidth / 2;
  const size_t luma = kWidth * kHeight;
  p.y.assign(yuv.begin(), yuv.begin() + luma);
  // The file holds Y, U and V in turn: 25344 bytes of luma, then 6336 bytes for each chroma plane,
  // so V starts at 31680.
  p.u.assign(yuv.begin() + luma, yuv.begin() + luma + luma / 4);
  p.v.assign(yuv.begin() + luma + luma / 4, yuv.end());
  for (bool nearest : {false, true}) {
    std::vector<uint32_t> ours;
    // With blueLow false, red is in the low byte, so shifting by 8 * c gives the same channel as
    // byte c of the fixture's pixel. The loop stops at c = 2 and leaves alpha out.
    YuvToRgba(p, ours, false, 255, nearest);
    int worst = 0;
    for (size_t n = 0; n < ours.size(); ++n) {
      for (int c = 0; c < 3; ++c) {
        const int delta = static_cast<int>((ours[n] >> (8 * c)) & 0xFF) - theirs[4 * n + c];
        worst = std::max(worst, std::abs(delta));
      }
    }
    EXPECT_LE(worst, 3) << (nearest ? "nearest" : "bilinear");
  }
}

TEST(WriteRgbaMacroblocks, WritesWholeMacroblocksWithTheEdgesRepeated) {
  NativeVideoPicture p = Flat(100, 40, 128, 128, 128);
  // The luma stride is 112 for a width of 100, so column 99 of row r is at r * 112 + 99. The 12
  // padding columns stay grey, which tells repeating the edge apart from reading the padding.
  for (uint32_t r = 0; r < 40; ++r) p.y[r * p.lumaStride + 99] = 235;  // last column white
  // Room for 30 macroblocks of 256 pixels, 9 more than the picture has, filled with a marker that
  // shows a write past the end.
  std::vector<uint32_t> dst(30 * 256, 0x12345678);
  WriteRgbaMacroblocks(p, dst.data(), 30, false);
  // 7 x 3 macroblocks; nothing beyond them.
  EXPECT_EQ(dst[21 * 256 - 1] >> 24, 0x80u);
  EXPECT_EQ(dst[21 * 256], 0x12345678u);
  // Macroblock 6 is the last of the first row: columns 96..111, so its columns 3..15 repeat
  // picture column 99; macroblock 20 (row 2) repeats line 39 below line 39.
  for (uint32_t j = 3; j < 16; ++j) EXPECT_EQ(dst[6 * 256 + j] & 0xFFFFFF, 0xFFFFFFu) << j;
  // Column 2 of this macroblock is picture column 98, still grey: the repetition must not start
  // one column early.
  EXPECT_NE(dst[6 * 256 + 2] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(dst[20 * 256 + 15 * 16 + 15], dst[20 * 256 + 7 * 16 + 15]);
  // A count of 2 is less than the picture's 21 macroblocks and must win; the one extra pixel
  // guards the end of the buffer.
  std::vector<uint32_t> few(2 * 256 + 1, 7);
  WriteRgbaMacroblocks(p, few.data(), 2, false);
  EXPECT_EQ(few[2 * 256], 7u);
}

// Records what DrawNativeVideo hands over. With takesPlanes false, ShowVideoFrame still counts the
// call but refuses the frame, which sends the draw on to ShowPicture.
class FakeDisplay final : public testing::FakeDisplay {
 public:
  bool ShowVideoFrame(const uint8_t* y, int lumaStride, const uint8_t* u, const uint8_t* v,
                      int chromaStride, uint32_t width, uint32_t height, bool nearest) override {
    ++planeCalls;
    lastNearest = nearest;
    lastWidth = width;
    lastHeight = height;
    firstLuma = y[0];
    lastStrides = {static_cast<uint32_t>(lumaStride), static_cast<uint32_t>(chromaStride)};
    firstCb = u[0];
    firstCr = v[0];
    return takesPlanes;
  }
  bool ShowPicture(const uint8_t* bytes, uint32_t width, uint32_t height) override {
    ++pictureCalls;
    const auto* pixels = reinterpret_cast<const uint32_t*>(bytes);
    // Copies the pixels, so a test can compare them after the draw has returned.
    picture.assign(pixels, pixels + static_cast<size_t>(width) * height);
    return true;
  }
  bool takesPlanes = true;
  int planeCalls = 0;
  int pictureCalls = 0;
  bool lastNearest = false;
  uint32_t lastWidth = 0;
  uint32_t lastHeight = 0;
  uint8_t firstLuma = 0;
  uint8_t firstCb = 0;
  uint8_t firstCr = 0;
  std::pair<uint32_t, uint32_t> lastStrides;
  std::vector<uint32_t> picture;
};

class DrawNativeVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearNativeVideoPicture();
    // An empty value selects bilinear chroma, so a value inherited from the environment cannot
    // change the expected pixels.
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO_NEAREST", "");
  }
  void TearDown() override { ClearNativeVideoPicture(); }
};

TEST_F(DrawNativeVideoTest, PlanesFirstThenPixelsAndNothingOnceCleared) {
  FakeDisplay display;
  EXPECT_FALSE(DrawNativeVideo(display));
  EXPECT_EQ(display.planeCalls, 0);

  const NativeVideoPicture picture = Flat(40, 20, 120, 90, 200);
  // The counter runs for the whole process, so the test looks at its increase and not at its
  // value.
  const uint64_t before = NativeVideoPicturesPublished();
  PublishNativeVideoPicture(picture);
  EXPECT_EQ(NativeVideoPicturesPublished(), before + 1);
  ASSERT_TRUE(DrawNativeVideo(display));
  EXPECT_EQ(display.planeCalls, 1);
  EXPECT_EQ(display.pictureCalls, 0);
  EXPECT_EQ(display.lastWidth, 40u);
  EXPECT_EQ(display.lastHeight, 20u);
  EXPECT_EQ(display.lastStrides, std::make_pair(48u, 24u));
  EXPECT_EQ(display.firstLuma, 120);
  EXPECT_EQ(display.firstCb, 90);
  EXPECT_EQ(display.firstCr, 200);

  // The same publication is drawn again: drawing does not use it up, and the planes are offered
  // first each time.
  display.takesPlanes = false;
  ASSERT_TRUE(DrawNativeVideo(display));
  EXPECT_EQ(display.pictureCalls, 1);
  std::vector<uint32_t> expected;
  YuvToRgba(picture, expected, true, 255, false);
  EXPECT_EQ(display.picture, expected);
  EXPECT_EQ(display.picture[0] >> 24, 255u);

  std::vector<uint32_t> capture;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(NativeVideoPictureRgba(&capture, &width, &height));
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 20);
  EXPECT_EQ(capture, expected);
  // A picture is still showing here, so the refusal comes from the null pixel vector alone.
  EXPECT_FALSE(NativeVideoPictureRgba(nullptr, &width, &height));

  ClearNativeVideoPicture();
  EXPECT_FALSE(NativeVideoShowing());
  EXPECT_FALSE(DrawNativeVideo(display));
  EXPECT_FALSE(NativeVideoPictureRgba(&capture, &width, &height));
  // One accepted offer and one refused offer; the draw after the clear must not reach the display
  // at all.
  EXPECT_EQ(display.planeCalls, 2);
}

// Each dimension is tried alone, 1 x 20 and 20 x 1. The slot was empty before, so a refused
// picture leaves nothing to draw.
TEST_F(DrawNativeVideoTest, APictureOnePixelWideIsNeverPublished) {
  FakeDisplay display;
  PublishNativeVideoPicture(Flat(1, 20, 120, 128, 128));
  EXPECT_FALSE(NativeVideoShowing());
  EXPECT_FALSE(DrawNativeVideo(display));
  PublishNativeVideoPicture(Flat(20, 1, 120, 128, 128));
  EXPECT_FALSE(DrawNativeVideo(display));
  EXPECT_EQ(display.planeCalls, 0);
}

TEST_F(DrawNativeVideoTest, NearestChromaOnlyForOneOrOn) {
  FakeDisplay display;
  PublishNativeVideoPicture(Flat(32, 32, 120, 128, 128));
  struct Case {
    const char* value;
    bool nearest;
  };
  for (const Case& c : {Case{"on", true}, Case{"1", true}, Case{"1x", false}, Case{"off", false},
                        Case{"", false}}) {
    // The variable changes between draws with no new publication, so the choice has to be read at
    // each draw. The value "1x" shows that a matching first character is not enough.
    platform::SetEnvironment("PS2HOST_NATIVE_VIDEO_NEAREST", c.value);
    ASSERT_TRUE(DrawNativeVideo(display));
    EXPECT_EQ(display.lastNearest, c.nearest) << c.value;
  }
  // The fallback converts with the same choice.
  NativeVideoPicture p = Flat(4, 4, 128, 128, 128);
  p.u[0] = 100;
  p.u[1] = 200;
  p.u[p.chromaStride] = 50;
  p.u[p.chromaStride + 1] = 150;
  PublishNativeVideoPicture(p);
  display.takesPlanes = false;
  platform::SetEnvironment("PS2HOST_NATIVE_VIDEO_NEAREST", "on");
  ASSERT_TRUE(DrawNativeVideo(display));
  // Entry 5 is pixel (1, 1) of the 4 x 4 picture: blue is 74 from the nearest sample and 100 from
  // the weighted four.
  EXPECT_EQ(display.picture[5] & 0xFF, 74u);
  platform::SetEnvironment("PS2HOST_NATIVE_VIDEO_NEAREST", "1x");
  ASSERT_TRUE(DrawNativeVideo(display));
  EXPECT_EQ(display.picture[5] & 0xFF, 100u);
}

}  // namespace
}  // namespace ps2host

namespace ps2host {
namespace {

// A reader on another thread always sees one whole publication: the three planes of the same
// picture, never a mix of two.
TEST_F(DrawNativeVideoTest, ReadersSeeWholePicturesWhileTheyArePublished) {
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<int> seen{0};
  std::thread reader([&] {
    FakeDisplay display;
    // Refusing the planes makes each draw convert too, so the reader thread runs both the capture
    // and the fallback path.
    display.takesPlanes = false;
    while (!done.load()) {
      std::vector<uint32_t> pixels;
      int width = 0;
      int height = 0;
      if (NativeVideoPictureRgba(&pixels, &width, &height)) {
        ++seen;
        // Grey pictures: every pixel equal and blue = green = red.
        const uint32_t first = pixels[0];
        for (uint32_t p : pixels) {
          if (p != first) ++mixed;
        }
      }
      DrawNativeVideo(display);
    }
  });
  for (int n = 0; n < 2000; ++n) {
    // Luma runs from 16 to 215, and neighbouring publications differ by at least one level, so
    // luma taken from two pictures can show up as unequal pixels. The clear after each hundredth
    // picture lets the reader meet an empty slot as well.
    PublishNativeVideoPicture(Flat(32, 16, static_cast<uint8_t>(16 + n % 200), 128, 128));
    if (n % 100 == 99) ClearNativeVideoPicture();
  }
  done.store(true);
  // The reader uses this function's locals by reference, so it must have ended before they are
  // checked or go out of scope.
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace ps2host
