/*
 * Drives a real D3D11Display window and checks what it reports, what lands in its back buffer and
 * how its window reacts to messages. Most tests make a display through MAKE_DISPLAY, pump its
 * events, show a solid BGRA picture and read the frame back with Read. Window tests fetch the HWND
 * behind the display and act on it with Win32 calls, then look at the display or the window
 * rectangle. A machine that cannot make a device or display skips the tests instead of failing
 * them.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/d3d11/d3d11_device.h"
#include "display/d3d11/d3d11_display.h"
#include "platform/vblank_wait.h"

// These need a window system (wine on an X display): scripts/test-windows runs them under Xvfb.
namespace ps2gpu {
namespace {

// Frame keeping is switched on before the display is handed out, so it is in force from the first
// picture that Read may ask for. On failure the result is null and why holds the reason.
std::unique_ptr<D3D11Display> MakeOrSkip(std::string* why) {
  auto display = D3D11Display::Make("ks2 Direct3D 11 test", 640, 480, why);
  if (display) display->KeepFramesForTests();
  return display;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave the test running with a null display. It also declares why, so it fits once per
// scope.
#define MAKE_DISPLAY(name)                               \
  std::string why;                                       \
  std::unique_ptr<D3D11Display> name = MakeOrSkip(&why); \
  if (!name) GTEST_SKIP() << "no Direct3D 11 display: " << why;

HWND WindowOf(D3D11Display& display) {
  ps2host::platform::NativeWindow native;
  if (!ps2host::platform::NativeWindowOf(display.Window(), &native)) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(native.window));
}

// Colours are given in memory order, blue first, so Solid(8, 8, 0, 0, 255) is opaque red.
std::vector<uint8_t> Solid(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r,
                           uint8_t a = 255) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
    pixels[i + 3] = a;
  }
  return pixels;
}

// Rows are packed without padding, four bytes a pixel. At a width of 640, At(3, 2) points to byte
// (2 * 640 + 3) * 4 = 5132. Nothing checks the coordinates against the size.
struct Frame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* At(uint32_t x, uint32_t y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
};

// EXPECT is used because ASSERT cannot return from a function with a result; after a failed read
// the test goes on, so the caller must not count on pixels being there.
Frame Read(D3D11Display& display) {
  Frame frame;
  EXPECT_TRUE(display.ReadLastFrame(&frame.pixels, &frame.width, &frame.height));
  return frame;
}

// A null value deletes the variable. The call changes the Win32 environment of the process, not
// the C runtime's copy that getenv reads.
void SetVariable(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

TEST(D3D11DisplayTest, DeviceLevelAndAdapterChoice) {
  D3D11Device device;
  std::string error;
  if (!D3D11Device::Create(&device, &error)) GTEST_SKIP() << error;
  EXPECT_NE(device.description.find(" (Direct3D 11, feature level 11_1)"), std::string::npos)
      << device.description;
  const std::string adapter = device.description.substr(0, device.description.find(" (Direct3D"));

  SetVariable("PS2HOST_D3D11_LEVEL", "11_0");
  SetVariable("PS2HOST_GPU", "an adapter nobody makes");
  D3D11Device older;
  // The result is kept and both variables are deleted before the ASSERT, so a failure here cannot
  // pass the settings on to later tests.
  const bool made = D3D11Device::Create(&older, &error);
  SetVariable("PS2HOST_D3D11_LEVEL", nullptr);
  SetVariable("PS2HOST_GPU", nullptr);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(older.featureLevel, D3D_FEATURE_LEVEL_11_0);
  EXPECT_EQ(older.description, adapter + " (Direct3D 11, feature level 11_0)")
      << "a name that matches nothing falls back to the first hardware adapter";
}

// The picture is letterboxed with black bars, the overlay sits 16 pixels from the top-left
// corner and the pointer sprite is blended at the centre; each is uploaded once per generation.
TEST(D3D11DisplayTest, PictureOverlayAndSpriteInTheBackBuffer) {
  MAKE_DISPLAY(display);
  ASSERT_TRUE(display->PumpEvents());
  // The aspect given here, not the picture's 64 by 48, decides the box: a square as high as the
  // window. In a 640 by 480 frame, side is 480 and left is 80.
  display->SetAspect(1.0f);
  const std::vector<uint8_t> picture = Solid(64, 48, 40, 80, 160);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  Frame frame = Read(*display);
  ASSERT_GT(frame.width, frame.height);
  const uint32_t side = frame.height;
  const uint32_t left = (frame.width - side) / 2;
  // Mismatches are counted over every third pixel and row, so a wrong frame gives one failure
  // rather than thousands.
  int wrong = 0;
  for (uint32_t y = 0; y < frame.height; y += 3) {
    for (uint32_t x = 0; x < frame.width; x += 3) {
      const uint8_t* p = frame.At(x, y);
      const bool inside = x >= left && x < left + side;
      const uint8_t expected[3] = {static_cast<uint8_t>(inside ? 40 : 0),
                                   static_cast<uint8_t>(inside ? 80 : 0),
                                   static_cast<uint8_t>(inside ? 160 : 0)};
      if (p[0] != expected[0] || p[1] != expected[1] || p[2] != expected[2]) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(display->DrawnPicture().x, static_cast<int>(left));
  EXPECT_EQ(display->DrawnPicture().width, static_cast<int>(side));

  display->SetOverlay(Solid(8, 8, 0, 0, 255), 8, 8);
  display->SetPointerSprite(Solid(4, 4, 255, 255, 255, 128), 4, 4);
  // Two shows with unchanged images must leave both upload counts at 1, which proves that the
  // second show reuses the textures.
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  EXPECT_EQ(display->OverlayUploads(), 1u);
  EXPECT_EQ(display->SpriteUploads(), 1u);
  frame = Read(*display);
  const uint8_t* overlay = frame.At(16 + 3, 16 + 3);
  EXPECT_EQ(overlay[2], 255);
  EXPECT_EQ(overlay[0], 0);
  EXPECT_EQ(frame.At(15, 15)[2], 0) << "the overlay starts at 16, 16";
  // The 4 by 4 sprite is centred, so at 640 by 480 it starts at 318, 238 and the pixel read is
  // 319, 239, inside its edge.
  const uint8_t* sprite = frame.At((frame.width - 4) / 2 + 1, (frame.height - 4) / 2 + 1);
  // 128/255 of white over the picture.
  const double a = 128.0 / 255.0;
  // Blue should be 128 + 40 * 127/255, about 147.9, and red about 207.7; the margin of 1.5 leaves
  // room for 8-bit rounding.
  EXPECT_NEAR(sprite[0], 255 * a + 40 * (1 - a), 1.5);
  EXPECT_NEAR(sprite[2], 255 * a + 160 * (1 - a), 1.5);
  // Replacing the overlay must raise its own count and leave the sprite's alone.
  display->SetOverlay(Solid(8, 8, 0, 255, 0), 8, 8);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  EXPECT_EQ(display->OverlayUploads(), 2u);
  EXPECT_EQ(display->SpriteUploads(), 1u);

  // An overlay wider than any texture may be is skipped quietly: the picture is still shown and
  // the display records no error of its own.
  display->SetOverlay(Solid(D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1, 1, 0, 255, 0),
                      D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1, 1);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 64, 48));
  // The count stays at 2 because the oversized overlay never becomes a texture. The green check
  // below would find 255 if the previous overlay were still drawn.
  EXPECT_EQ(display->OverlayUploads(), 2u);
  EXPECT_EQ(display->LastError(), "");
  frame = Read(*display);
  EXPECT_EQ(frame.At(16 + 3, 16 + 3)[1], 0) << "no overlay: the bar stays black";
}

// What the window system shows is the back buffer: tests/windows/screenshot_check takes an xwd
// of the window while this test holds the picture up, and compares it with "backbuffer.ppm".
// Handshake in the working directory: this test writes "ready", the checker "shot-taken".
TEST(D3D11DisplayTest, TheScreenShowsTheBackBuffer) {
  if (std::getenv("KS2_SCREENSHOT_CHECK") == nullptr) {
    GTEST_SKIP() << "run by tests/windows/screenshot_check, which takes the screenshot";
  }
  MAKE_DISPLAY(display);
  ASSERT_TRUE(display->PumpEvents());
  display->SetAspect(4.0f / 3.0f);
  // A picture whose every row and column differ, shown filtered into a 4:3 box with bars.
  constexpr uint32_t kWidth = 96;
  constexpr uint32_t kHeight = 80;
  std::vector<uint8_t> picture(kWidth * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = picture.data() + (y * kWidth + x) * 4;
      // The casts keep the low byte: blue and green stay below 256, while red wraps, for example
      // 33 ^ 0 gives 264 and is stored as 8.
      p[0] = static_cast<uint8_t>(x * 2);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>((x ^ y) * 8);
      p[3] = 255;
    }
  }
  ASSERT_TRUE(display->ShowPicture(picture.data(), kWidth, kHeight));
  const Frame frame = Read(*display);
  ASSERT_FALSE(frame.pixels.empty());
  {
    // Binary mode matters: in text mode Windows would write a carriage return before each pixel
    // byte equal to 10. The block closes the file before "ready" appears, so the checker does not
    // find it half written.
    std::ofstream out("backbuffer.ppm", std::ios::binary);
    out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
    for (size_t i = 0; i < frame.pixels.size(); i += 4) {
      // PPM wants red first and has no alpha, so the BGRA bytes are swapped and the fourth is
      // dropped.
      const char rgb[3] = {static_cast<char>(frame.pixels[i + 2]),
                           static_cast<char>(frame.pixels[i + 1]),
                           static_cast<char>(frame.pixels[i])};
      out.write(rgb, 3);
    }
    ASSERT_TRUE(out.good());
  }
  std::ofstream("ready") << "ready\n";
  bool taken = false;
  // The window is pumped and redrawn while waiting, so it stays responsive and keeps showing the
  // same picture. The 1000 sleeps of 20 ms make up the 20 seconds, with drawing time on top.
  for (int i = 0; i < 1000 && !taken; ++i) {
    ASSERT_TRUE(display->PumpEvents());
    ASSERT_TRUE(display->ShowPicture(picture.data(), kWidth, kHeight));
    taken = std::filesystem::exists("shot-taken");
    Sleep(20);
  }
  EXPECT_TRUE(taken) << "no screenshot within 20 s";
}

TEST(D3D11DisplayTest, TearingStatsHdrFallbackAndVideoFailure) {
  MAKE_DISPLAY(display);
  ASSERT_TRUE(display->PumpEvents());
  const std::vector<uint8_t> picture = Solid(32, 32, 1, 2, 3);
  display->SetVsync(false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(display->ShowPicture(picture.data(), 32, 32));
  EXPECT_TRUE(display->LastPresentTore()) << "vsync off in a window tears where allowed";
  // Three shows are expected to count as 2, which fits counting from one present to the next, the
  // first having none before it. The resize test likewise expects 1 after a single further show.
  EXPECT_EQ(display->TakePresentStats().presents, 2u);
  EXPECT_EQ(display->Gpu()->Backend(), 1);
  EXPECT_EQ(display->Gpu()->Describe(), display->Name());

  // The request must be stored and read back even though this system then stays in SDR.
  display->SetHdr({true, 600, 150});
  EXPECT_EQ(display->Hdr().peakNits, 600);
  EXPECT_EQ(display->Hdr().paperWhiteNits, 150);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 32, 32));
  EXPECT_FALSE(display->HdrActive()) << "this system cannot present HDR: SDR stays";
  EXPECT_FALSE(display->HdrAvailable());

  // Chroma has half the luma size in both directions, 32 by 24 for 64 by 48, and 128 is its
  // neutral value, so no colour is added.
  const std::vector<uint8_t> luma(64 * 48, 16);
  const std::vector<uint8_t> chroma(32 * 24, 128);
  const bool shown =
      display->ShowVideoFrame(luma.data(), 64, chroma.data(), chroma.data(), 32, 64, 48, false);
  if (shown) {
    EXPECT_EQ(Read(*display).At(320, 240)[1], 0) << "Y 16 is black";
  } else {
    // The converter could not be made (wine compiles no cs_5_0): the host converts from now on.
    EXPECT_TRUE(display->VideoFailed());
    // The failure must last: a second video frame is refused as well, while ordinary pictures
    // still work.
    EXPECT_FALSE(
        display->ShowVideoFrame(luma.data(), 64, chroma.data(), chroma.data(), 32, 64, 48, false));
    EXPECT_TRUE(display->ShowPicture(picture.data(), 32, 32));
  }
}

TEST(D3D11DisplayTest, MinimisedResizedAndClosedWindows) {
  MAKE_DISPLAY(display);
  HWND window = WindowOf(*display);
  ASSERT_NE(window, nullptr);
  const std::vector<uint8_t> picture = Solid(16, 16, 9, 9, 9);
  ASSERT_TRUE(display->ShowPicture(picture.data(), 16, 16));
  // Taking the statistics here drops the count so far, so the check after minimising sees just the
  // later presents.
  display->TakePresentStats();

  // SWP_NOMOVE makes the two zeros meaningless. 500 by 300 is the outer size, frame included, so
  // the picture is compared with the display's pixel size instead.
  SetWindowPos(window, nullptr, 0, 0, 500, 300, SWP_NOZORDER | SWP_NOMOVE);
  for (int i = 0; i < 5; ++i) display->PumpEvents();
  ASSERT_TRUE(display->ShowPicture(picture.data(), 16, 16));
  const Frame resized = Read(*display);
  EXPECT_EQ(static_cast<int>(resized.width), display->PixelWidth());
  EXPECT_EQ(static_cast<int>(resized.height), display->PixelHeight());

  ShowWindow(window, SW_MINIMIZE);
  for (int i = 0; i < 5; ++i) display->PumpEvents();
  // A window manager may not carry out the minimise, so these checks depend on the state reached.
  // A minimised show must succeed without adding a present.
  if (display->IsMinimized()) {
    EXPECT_TRUE(display->ShowPicture(picture.data(), 16, 16));
    EXPECT_EQ(display->TakePresentStats().presents, 1u) << "only the resized present counted";
  }
  ShowWindow(window, SW_RESTORE);
  // The close is posted, not sent, so it reaches the window through the queue that PumpEvents
  // empties. The loop allows up to 20 tries, 10 ms apart.
  PostMessageW(window, WM_CLOSE, 0, 0);
  for (int i = 0; i < 20 && display->PumpEvents(); ++i) Sleep(10);
  // Once closed, the display has to keep answering false, to pumping and to pictures alike.
  EXPECT_FALSE(display->PumpEvents());
  EXPECT_FALSE(display->ShowPicture(picture.data(), 16, 16));
}

// Frame presses go through the window's hook: the window follows the cursor, an edge sizes it,
// Escape puts it back.
TEST(D3D11DisplayTest, TheDragHookMovesAndSizesTheWindow) {
  MAKE_DISPLAY(display);
  HWND window = WindowOf(*display);
  ASSERT_NE(window, nullptr);
  SetWindowPos(window, nullptr, 100, 100, 640, 480, SWP_NOZORDER);
  for (int i = 0; i < 5; ++i) display->PumpEvents();
  RECT start{};
  GetWindowRect(window, &start);
  // SendMessage returns after the window procedure has run, so no pumping is needed between steps
  // of a drag.
  auto press = [&](int hit, int x, int y) {
    SetCursorPos(x, y);
    SendMessageW(window, WM_NCLBUTTONDOWN, hit, MAKELPARAM(x, y));
  };
  // The move message carries no position, so the real cursor must be set first for the drag to
  // have somewhere to go.
  auto move = [&](int x, int y) {
    SetCursorPos(x, y);
    SendMessageW(window, WM_MOUSEMOVE, 0, 0);
  };
  // Grabbed at 200, 5 and released at 230, 25, the window should shift by 30 and 20 and keep its
  // width.
  press(HTCAPTION, start.left + 200, start.top + 5);
  move(start.left + 230, start.top + 25);
  SendMessageW(window, WM_LBUTTONUP, 0, 0);
  RECT moved{};
  GetWindowRect(window, &moved);
  EXPECT_EQ(moved.left, start.left + 30);
  EXPECT_EQ(moved.top, start.top + 20);
  EXPECT_EQ(moved.right - moved.left, start.right - start.left);

  // A RECT's right side is exclusive, so right - 1 is the last column of the window. Pulling it in
  // by 500 would leave a 640 wide window at 140, so the minimum width takes effect.
  press(HTRIGHT, moved.right - 1, moved.top + 100);
  move(moved.right - 1 - 500, moved.top + 100);
  SendMessageW(window, WM_LBUTTONUP, 0, 0);
  RECT sized{};
  GetWindowRect(window, &sized);
  EXPECT_EQ(sized.right - sized.left, 320) << "no narrower than 320";

  press(HTBOTTOM, sized.left + 100, sized.bottom - 1);
  // The edge is dragged 61 pixels down, then Escape arrives in place of a button release. Both the
  // old bottom edge and the released mouse capture are checked, since a kept capture would leave
  // the drag going.
  move(sized.left + 100, sized.bottom + 60);
  SendMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  RECT back{};
  GetWindowRect(window, &back);
  EXPECT_EQ(back.bottom, sized.bottom) << "Escape puts the window back";
  EXPECT_NE(GetCapture(), window);
}

}  // namespace
}  // namespace ps2gpu
