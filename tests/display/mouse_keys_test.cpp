// The SDL window's mouse, pointer and key latches on a real X server, driven by xdotool. With
// no window manager the focus follows the pointer, so the pointer goes over the window first.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/sdl_display.h"
#include "platform/clock.h"
#include "platform/fallback_window.h"
#include "platform/vblank_wait.h"
#include "tests/support/x_server.h"

namespace {

class MouseKeysTest : public testing::Test {
 protected:
  void SetUp() override {
    ps2gpu::SetReadControllers(false);
    ASSERT_TRUE(server_.Running());
    std::string error;
    display_ = ps2gpu::SdlDisplay::Make("mouse and keys", 800, 480, &error);
    ASSERT_NE(display_, nullptr) << error;
    ps2host::platform::NativeWindow native;
    ASSERT_TRUE(ps2host::platform::NativeWindowOf(display_->Window(), &native));
    // Kept as text because it is passed to xdotool, which then takes coordinates relative to this
    // window instead of the screen.
    window_ = std::to_string(native.window);
    // A 4:3 picture in an 800 x 480 window leaves bars at the sides.
    display_->SetAspect(4.0f / 3.0f);
    const std::vector<uint8_t> picture(64 * 48 * 4, 0x40);
    // The picture is shown again on every try, because the bars appear only once the aspect and
    // the window size have taken effect. At 480 high a 4:3 picture is 640 wide, with 80 pixels on
    // each side.
    ASSERT_TRUE(Until([&] {
      display_->ShowPicture(picture.data(), 64, 48);
      return display_->DrawnPicture().width < 800 && display_->PixelWidth() == 800;
    }));
    Move(400, 240);
    ASSERT_TRUE(Until([&] { return display_->HasInputFocus(); })) << "focus follows the pointer";
    // The move above has itself left motion in the latches, which a test would otherwise take for
    // its own.
    Drain();
  }
  void TearDown() override {
    other_.reset();
    display_.reset();
  }

  // Pumps until the condition holds; false after 3 s.
  bool Until(const std::function<bool()>& condition) {
    const uint64_t end = ps2host::platform::MonotonicNs() + 3000000000ULL;
    while (ps2host::platform::MonotonicNs() < end) {
      // Pumping comes before the check so the condition sees fresh events. Conditions often take
      // latches, so a failed try may already have used some up.
      display_->PumpEvents();
      if (condition()) return true;
      ps2host::platform::SleepForNs(5000000);
    }
    return false;
  }
  // For cases with no single condition to wait on, such as checking that nothing more arrives.
  void PumpFor(uint64_t ns) {
    const uint64_t end = ps2host::platform::MonotonicNs() + ns;
    while (ps2host::platform::MonotonicNs() < end) {
      display_->PumpEvents();
      ps2host::platform::SleepForNs(5000000);
    }
  }
  // The fatal check leaves only this helper; the calling test carries on with the failure
  // recorded.
  void Tool(const std::vector<std::string>& argv) { ASSERT_EQ(RunTool(argv), 0) << argv[1]; }
  void Move(int x, int y) {
    Tool({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  }
  void Drain() {
    PumpFor(50000000);
    ps2gpu::MouseState mouse;
    ps2gpu::PointerState pointer;
    display_->TakeMouseState(&mouse);
    display_->TakePointerState(&pointer);
    // The || stops at the first latch that was set, so one pass may leave others set. The loop
    // ends only after all three read clear in the same pass.
    while (display_->TakeCaptureKey() || display_->TakeTabKey() || display_->TakeF1Key()) {
    }
  }
  ps2gpu::MouseState TakeMouse() {
    ps2gpu::MouseState mouse;
    EXPECT_TRUE(display_->TakeMouseState(&mouse));
    return mouse;
  }
  ps2gpu::PointerState TakePointer() {
    ps2gpu::PointerState pointer;
    EXPECT_TRUE(display_->TakePointerState(&pointer));
    return pointer;
  }
  // A second top-level window that takes the focus away.
  void FocusElsewhere() {
    std::string error;
    other_ = ps2host::platform::FallbackWindow::Open("other", 100, 100, &error);
    ASSERT_NE(other_, nullptr) << error;
    const std::string id = std::to_string(other_->Handle());
    // Retried because X refuses the focus to a window that is not viewable yet.
    ASSERT_TRUE(Until([&] { return RunTool({"xdotool", "windowfocus", id}) == 0; }));
    ASSERT_TRUE(Until([&] { return !display_->HasInputFocus(); }));
  }

  // Declared first so that it is destroyed last: both windows need their server until they are
  // closed.
  XvfbServer server_;
  std::unique_ptr<ps2gpu::SdlDisplay> display_;
  std::unique_ptr<ps2host::platform::FallbackWindow> other_;
  std::string window_;
};

TEST_F(MouseKeysTest, MotionGivesFractionsOfTheDrawnPicture) {
  const ps2gpu::PixelRect picture = display_->DrawnPicture();
  ASSERT_EQ(picture.height, 480);
  ASSERT_EQ(picture.x, (800 - picture.width) / 2);
  struct Case {
    int x;
    int y;
  };
  // A point in the picture, its left edge, and one on each bar. With 80-pixel bars x = 500 gives
  // 420 / 640 = 0.656, x = 30 gives -0.078 and x = 790 gives 1.109, so values on the bars are not
  // clamped.
  for (const Case c : {Case{500, 120}, Case{picture.x, 0}, Case{30, 300}, Case{790, 479}}) {
    Move(c.x, c.y);
    ASSERT_TRUE(Until([&] {
      ps2gpu::PointerState p;
      display_->TakePointerState(&p);
      // The pointer is in window pixels, while the mouse read below is in fractions of the
      // picture.
      return p.moved && p.x == static_cast<float>(c.x) && p.y == static_cast<float>(c.y);
    })) << c.x;
    const ps2gpu::MouseState mouse = TakeMouse();
    EXPECT_TRUE(mouse.valid);
    // Still set although the loop above took the pointer's motion: the two have separate latches.
    EXPECT_TRUE(mouse.moved);
    EXPECT_FLOAT_EQ(mouse.x, static_cast<float>(c.x - picture.x) / picture.width) << c.x;
    EXPECT_FLOAT_EQ(mouse.y, static_cast<float>(c.y) / 480) << c.y;
    EXPECT_FALSE(TakeMouse().moved) << "taken";
  }
  // A click on a bar reads outside 0..1.
  Move(10, 240);
  Tool({"xdotool", "click", "1"});
  ps2gpu::MouseState mouse;
  ASSERT_TRUE(Until([&] {
    display_->TakeMouseState(&mouse);
    return mouse.pressed != 0;
  }));
  // (10 - 80) / 640 is about -0.11.
  EXPECT_LT(mouse.x, 0.0f);
  EXPECT_EQ(mouse.pressed, 1u);
  EXPECT_EQ(mouse.held, 0u) << "pressed and released between two takes";
}

TEST_F(MouseKeysTest, ButtonsHeldAcrossTakesWheelAndLeavingTheWindow) {
  Tool({"xdotool", "mousedown", "3"});
  ASSERT_TRUE(Until([&] {
    ps2gpu::PointerState p;
    display_->TakePointerState(&p);
    // xdotool uses X button numbers, where 3 is right and 2 is middle; the masks have left as 1,
    // middle as 2 and right as 4.
    return p.held == 4u;
  }));
  ps2gpu::MouseState mouse = TakeMouse();
  EXPECT_EQ(mouse.held, 4u);
  // The wait took only the pointer, so the mouse still has its press to report.
  EXPECT_EQ(mouse.pressed, 4u);
  Tool({"xdotool", "mousedown", "2"});
  PumpFor(100000000);
  mouse = TakeMouse();
  EXPECT_EQ(mouse.held, 6u) << "right still held, middle added";
  EXPECT_EQ(mouse.pressed, 2u);
  Tool({"xdotool", "mouseup", "2"});
  Tool({"xdotool", "mouseup", "3"});
  PumpFor(100000000);
  mouse = TakeMouse();
  EXPECT_EQ(mouse.held, 0u);
  EXPECT_EQ(mouse.pressed, 0u);
  // Empties the pointer's latches too, so that the wheel wait below starts from nothing.
  TakePointer();

  // X has no wheel events of this kind: button 4 is a step up and button 5 a step down.
  Tool({"xdotool", "click", "4", "click", "4"});
  ASSERT_TRUE(Until([&] {
    ps2gpu::PointerState p;
    display_->TakePointerState(&p);
    return p.wheel != 0;
  }));
  // The wait may end after the first of the two steps. The second must be collected before the
  // take, or it would cancel the downward step tested next.
  PumpFor(50000000);
  EXPECT_GT(TakeMouse().wheel, 0.0f) << "up";
  Tool({"xdotool", "click", "5"});
  PumpFor(100000000);
  EXPECT_LT(TakeMouse().wheel, 0.0f) << "down";
  EXPECT_EQ(TakeMouse().wheel, 0.0f) << "taken";

  // A held button grabs the pointer, so the window is left with the buttons up.
  Tool({"xdotool", "mousemove", "1500", "900"});
  // These are screen coordinates outside the window, so the pointer must turn invalid rather than
  // keep its last place.
  ASSERT_TRUE(Until([&] {
    ps2gpu::PointerState p;
    display_->TakePointerState(&p);
    return !p.valid;
  }));
  mouse = TakeMouse();
  EXPECT_FALSE(mouse.valid);
  Move(400, 240);
  EXPECT_TRUE(Until([&] { return TakeMouse().valid; })) << "back over the window";
}

TEST_F(MouseKeysTest, LosingTheFocusReleasesTheMouseAndRelativeMode) {
  // Switched on and off while focused first, so that the mode being off later can be put down to
  // the lost focus.
  display_->SetRelativeMouse(true);
  ASSERT_TRUE(Until([] { return SDL_GetRelativeMouseMode() == SDL_TRUE; }));
  display_->SetRelativeMouse(false);
  ASSERT_TRUE(Until([] { return SDL_GetRelativeMouseMode() == SDL_FALSE; }));

  Tool({"xdotool", "mousedown", "1"});
  ASSERT_TRUE(Until([&] {
    ps2gpu::PointerState p;
    display_->TakePointerState(&p);
    return p.held == 1u;
  }));
  // Left requested while the focus goes, with the button still physically down; both have to be
  // dropped by the focus loss alone.
  display_->SetRelativeMouse(true);
  FocusElsewhere();
  PumpFor(50000000);
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE) << "only while focused";
  EXPECT_EQ(TakeMouse().held, 0u);
  // Released only after the checks, so the cleared button above cannot come from a release event.
  Tool({"xdotool", "mouseup", "1"});
}

TEST_F(MouseKeysTest, HostKeysLatchOncePerPressAndKeyStateFollowsTheKeyboard) {
  struct Case {
    const char* key;
    std::function<bool(ps2gpu::Display&)> take;
  };
  const Case cases[] = {
      {"F12", [](ps2gpu::Display& d) { return d.TakeCaptureKey(); }},
      {"Tab", [](ps2gpu::Display& d) { return d.TakeTabKey(); }},
      {"F1", [](ps2gpu::Display& d) { return d.TakeF1Key(); }},
  };
  for (const Case& c : cases) {
    Tool({"xdotool", "key", c.key});
    ASSERT_TRUE(Until([&] { return c.take(*display_); })) << c.key;
    // Gives the key's release time to arrive, so the second take also covers events after the
    // press.
    PumpFor(50000000);
    EXPECT_FALSE(c.take(*display_)) << c.key << ": once per press";
    EXPECT_FALSE(display_->TakeCaptureKey() || display_->TakeTabKey() || display_->TakeF1Key())
        << c.key << " latched another key";
  }
  // Held past the server's auto-repeat delay: the repeats do not latch again.
  Tool({"xdotool", "keydown", "F1"});
  ASSERT_TRUE(Until([&] { return display_->KeyState(SDL_SCANCODE_F1) != 0; }));
  PumpFor(1200000000);
  Tool({"xdotool", "keyup", "F1"});
  ASSERT_TRUE(Until([&] { return display_->KeyState(SDL_SCANCODE_F1) == 0; }));
  // Nothing took the latch during the hold, so the single press is still waiting after the
  // release.
  EXPECT_TRUE(display_->TakeF1Key());
  EXPECT_FALSE(display_->TakeF1Key());

  Tool({"xdotool", "keydown", "a"});
  ASSERT_TRUE(Until([&] { return display_->KeyState(SDL_SCANCODE_A) != 0; }));
  EXPECT_EQ(display_->KeyState(SDL_SCANCODE_B), 0);
  // Scancodes outside the key table read as up, below it as well as above.
  EXPECT_EQ(display_->KeyState(-1), 0);
  EXPECT_EQ(display_->KeyState(100000), 0);
  Tool({"xdotool", "keyup", "a"});
  EXPECT_TRUE(Until([&] { return display_->KeyState(SDL_SCANCODE_A) == 0; }));

  // A tap pressed and released between two pumps reads as held until the next pump, once.
  Tool({"xdotool", "keydown", "b"});
  Tool({"xdotool", "keyup", "b"});
  ps2host::platform::SleepForNs(300000000);  // both reach the connection unread
  // Exactly one pump, so the press and the release are handled together; Until would pump more
  // often and could end the tap too early.
  display_->PumpEvents();
  int seen = 0;
  // Reading the key state does not use it up, unlike the Take calls; only the next pump ends the
  // tap.
  for (int i = 0; i < 3; ++i) seen += display_->KeyState(SDL_SCANCODE_B) != 0 ? 1 : 0;
  EXPECT_EQ(seen, 3) << "seen by every reader after the pump that took it";
  display_->PumpEvents();
  EXPECT_EQ(display_->KeyState(SDL_SCANCODE_B), 0);
}

}  // namespace
