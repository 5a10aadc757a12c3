// The game side's input: scripted keys and mouse in front of the display's, the virtual-key
// table against SDL's own scancode names, the controller list, and the fallback window's keys
// on a real X server with xdotool.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "iop_services/input_script.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "platform/clock.h"
#include "tests/support/fake_display.h"
#include "tests/support/x_server.h"

namespace ps2host::testing {
namespace {

// A display with a held-key set by scancode, a mouse, a pointer and a size.
class InputDisplay final : public FakeDisplay {
 public:
  // The range check runs before the lookup, so the -1 that stands for an unmapped virtual key
  // reads as up instead of indexing in front of the array.
  uint8_t KeyState(int scancode) override {
    return scancode >= 0 && scancode < 512 && held[scancode] ? 1 : 0;
  }
  int PixelWidth() override { return width; }
  int PixelHeight() override { return height; }
  bool TakeMouseState(MouseState* out) override {
    *out = mouse;
    // Only the presses are used up by a take. Position and held buttons stay, so a second read
    // returns the same place with no new press.
    mouse.pressed = 0;
    return true;
  }
  bool TakePointerState(PointerState* out) override {
    *out = pointer;
    return true;
  }
  std::vector<ControllerInfo> ListControllers() override { return controllers; }

  // Indexed by SDL scancode, not by virtual key; 512 is SDL's scancode count. Tests go through
  // ScancodeOfVirtualKey or an SDL constant to set an entry.
  bool held[512] = {};
  int width = 1280;
  int height = 720;
  MouseState mouse;
  PointerState pointer;
  std::vector<ControllerInfo> controllers;
};

class GameInputTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  // The scripts, the frame counter and the display are process-wide, so they are reset on both
  // sides of a test. The registered display is a local of the test body, and its pointer must be
  // gone before another test starts.
  static void Clear() {
    ThePadInputScripts() = PadInputScripts{};
    TheMouseScript().clear();
    PadFrameCounter = 0;
    SetDisplayForTests(nullptr);
    ResetWindowStateForTesting();
  }
};

TEST_F(GameInputTest, ScriptedKeyHidesEveryLiveKey) {
  InputDisplay display;
  SetDisplayForTests(&display);
  display.held[ScancodeOfVirtualKey('B')] = true;
  display.held[ScancodeOfVirtualKey('A')] = true;
  EXPECT_TRUE(KeyDown('B')) << "no script: the display's keys";
  // Key 65 is 'A', down from frame 10 to frame 12 with both ends included.
  ThePadInputScripts().keys.push_back({65, 10, 12});
  for (uint64_t frame = 0; frame < 20; ++frame) {
    PadFrameCounter = frame;
    // The live 'A' is held throughout, so frames 9 and 13 reading up shows that the script
    // replaces the live state rather than adding to it.
    EXPECT_EQ(KeyDown(65), frame >= 10 && frame <= 12) << frame;
    // 'B' has no script entry, yet one scripted key is enough to hide it, also in frames where the
    // script holds nothing.
    EXPECT_FALSE(KeyDown('B')) << frame;
  }
}

TEST_F(GameInputTest, GenericShiftIsNeverDownItsSidesAre) {
  InputDisplay display;
  SetDisplayForTests(&display);
  display.held[SDL_SCANCODE_LSHIFT] = true;
  // In the Windows numbering 16 is shift without a side, 160 the left one and 161 the right one.
  // SDL has scancodes only for the sides, so 16 stays up whichever is held.
  EXPECT_FALSE(KeyDown(16));
  EXPECT_TRUE(KeyDown(160));
  EXPECT_FALSE(KeyDown(161));
  display.held[SDL_SCANCODE_LSHIFT] = false;
  display.held[SDL_SCANCODE_RSHIFT] = true;
  EXPECT_FALSE(KeyDown(16));
  EXPECT_FALSE(KeyDown(160));
  EXPECT_TRUE(KeyDown(161));
  for (const uint32_t generic : {16u, 17u, 18u, 0u, 255u, 91u}) {
    EXPECT_EQ(ScancodeOfVirtualKey(generic), -1) << generic;
  }
}

// Every mapped virtual key against the scancode SDL gives the key's own name.
TEST_F(GameInputTest, VirtualKeysMatchSdlsScancodeNames) {
  struct Named {
    uint32_t code;
    std::string name;
  };
  // Codes are decimal Windows virtual keys, names are SDL's own spelling. Looking the scancode up
  // by name keeps the expected values independent of the table under test.
  std::vector<Named> keys = {
      {8, "Backspace"},   {9, "Tab"},          {13, "Return"},      {20, "CapsLock"},
      {27, "Escape"},     {32, "Space"},       {33, "PageUp"},      {34, "PageDown"},
      {35, "End"},        {36, "Home"},        {37, "Left"},        {38, "Up"},
      {39, "Right"},      {40, "Down"},        {45, "Insert"},      {46, "Delete"},
      {96, "Keypad 0"},   {106, "Keypad *"},   {107, "Keypad +"},   {109, "Keypad -"},
      {110, "Keypad ."},  {111, "Keypad /"},   {160, "Left Shift"}, {161, "Right Shift"},
      {162, "Left Ctrl"}, {163, "Right Ctrl"}, {164, "Left Alt"},   {165, "Right Alt"},
      {186, ";"},         {187, "="},          {188, ","},          {189, "-"},
      {190, "."},         {191, "/"},          {192, "`"},          {219, "["},
      {220, "\\"},        {221, "]"},          {222, "'"},
  };
  for (char c = '0'; c <= '9'; ++c) keys.push_back({static_cast<uint32_t>(c), std::string(1, c)});
  for (char c = 'A'; c <= 'Z'; ++c) keys.push_back({static_cast<uint32_t>(c), std::string(1, c)});
  // Keypad 1 is 97 and keypad 9 is 105; keypad 0, at 96, is already in the list above.
  for (int i = 1; i <= 9; ++i) keys.push_back({96u + i, "Keypad " + std::to_string(i)});
  // F1 is 112 and F12 is 123.
  for (int i = 1; i <= 12; ++i) keys.push_back({111u + i, "F" + std::to_string(i)});
  std::vector<bool> mapped(256, false);
  for (const Named& key : keys) {
    const SDL_Scancode expected = SDL_GetScancodeFromName(key.name.c_str());
    // A misspelt name would come back as unknown, so the test stops here rather than blame the
    // table.
    ASSERT_NE(expected, SDL_SCANCODE_UNKNOWN) << key.name;
    EXPECT_EQ(ScancodeOfVirtualKey(key.code), static_cast<int>(expected)) << key.name;
    mapped[key.code] = true;
  }
  // The other direction: a code not listed above must give -1, so a new entry in the table also
  // needs a row in this test.
  for (uint32_t code = 0; code < 256; ++code) {
    if (!mapped[code]) {
      EXPECT_EQ(ScancodeOfVirtualKey(code), -1) << code;
    }
  }
}

TEST_F(GameInputTest, ScriptedMouseComesFirstAndScalesThePointer) {
  InputDisplay display;
  display.mouse.valid = true;
  display.mouse.x = 0.9f;
  display.mouse.pressed = 1;
  display.pointer.valid = true;
  // A value the script below cannot produce at this window size, so reading 77 identifies the
  // display's own pointer.
  display.pointer.x = 77;
  SetDisplayForTests(&display);

  MouseState mouse;
  ASSERT_TRUE(ReadMouse(&mouse));
  EXPECT_FLOAT_EQ(mouse.x, 0.9f) << "no script: the display's mouse";
  EXPECT_EQ(mouse.pressed, 1u);
  ASSERT_TRUE(ReadMouse(&mouse));
  EXPECT_EQ(mouse.pressed, 0u) << "taken";
  PointerState pointer;
  ASSERT_TRUE(ReadPointer(&pointer));
  EXPECT_FLOAT_EQ(pointer.x, 77);

  // At frame 3 the mouse is at half the width and a quarter of the height with the left button.
  ASSERT_TRUE(ParseMouseOption("3:0.5,0.25,L"));
  PadFrameCounter = 3;
  ASSERT_TRUE(ReadPointer(&pointer));
  EXPECT_TRUE(pointer.valid);
  // The script holds fractions while the pointer is in pixels: 0.5 * 1280 = 640 and 0.25 * 720 =
  // 180.
  EXPECT_FLOAT_EQ(pointer.x, 640);
  EXPECT_FLOAT_EQ(pointer.y, 180);
  EXPECT_EQ(pointer.held, 0u);
  EXPECT_EQ(pointer.pressed, 1u);
  EXPECT_TRUE(pointer.moved);
  ASSERT_TRUE(ReadMouse(&mouse));
  EXPECT_FLOAT_EQ(mouse.x, 0.5f);
  EXPECT_EQ(mouse.held, 1u);

  // A window without a size passes the pointer through to the display.
  display.width = 0;
  // The script still applies at this frame, but a width of 0 gives nothing to scale its fraction
  // by.
  ASSERT_TRUE(ReadPointer(&pointer));
  EXPECT_FLOAT_EQ(pointer.x, 77);

  // Without a display the script still drives the mouse, never the pointer.
  SetDisplayForTests(nullptr);
  ASSERT_TRUE(ReadMouse(&mouse));
  EXPECT_FALSE(ReadPointer(&pointer));
  TheMouseScript().clear();
  // A marker value, to show that a failed read does not write to its argument.
  mouse.x = 0.123f;
  EXPECT_FALSE(ReadMouse(&mouse));
  EXPECT_FLOAT_EQ(mouse.x, 0.123f) << "left as it was";
}

TEST_F(GameInputTest, ControllerListClampsTheLayout) {
  EXPECT_TRUE(ListControllers().empty()) << "no display";
  InputDisplay display;
  display.controllers = {
      {7, "a", 0, "/dev/a"}, {9, "b", 1, ""}, {3, "c", 2, ""}, {4, "d", 3, ""}, {5, "e", 255, "p"}};
  SetDisplayForTests(&display);
  const std::vector<ControllerInfo> list = ListControllers();
  ASSERT_EQ(list.size(), 5u);
  // Layouts 0 to 2 are kept; 3 and 255 become 0, not the nearest valid value 2.
  const uint8_t layouts[] = {0, 1, 2, 0, 0};
  // The ids are out of numeric order on purpose of the check: the list keeps the display's order
  // and does not sort.
  const uint32_t ids[] = {7, 9, 3, 4, 5};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].layout, layouts[i]) << i;
    EXPECT_EQ(list[i].id, ids[i]) << i;
  }
  EXPECT_EQ(list[0].path, "/dev/a");
  EXPECT_EQ(list[4].name, "e");
}

// Without a display the keys come from the fallback window, and only while it has the focus:
// with no window manager the focus follows the pointer.
TEST_F(GameInputTest, FallbackWindowKeysOnlyWhileItHasTheFocus) {
  XvfbServer server;
  ASSERT_TRUE(server.Running());
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "100", "100"}), 0);
  // The key goes down before the window exists and is not pressed again, so the window has to
  // report a key that was already held when it got the focus.
  ASSERT_EQ(RunTool({"xdotool", "keydown", "a"}), 0);
  EXPECT_FALSE(KeyDown('A')) << "no window: every key is up";

  ASSERT_TRUE(TheWindowFactories().fallback("keys", 320, 240));
  ASSERT_TRUE(FallbackWindowOpen());
  // X delivers focus and key changes asynchronously, so the state is polled for up to 3 s, 10 ms
  // apart, with a present on each pass.
  const auto waitFor = [](bool wanted) {
    const uint64_t end = platform::MonotonicNs() + 3000000000ULL;
    while (platform::MonotonicNs() < end) {
      GdiPresent();
      if (KeyDown('A') == wanted) return true;
      platform::SleepForNs(10000000);
    }
    return false;
  };
  EXPECT_TRUE(waitFor(true)) << "held over the window";
  EXPECT_TRUE(FallbackWindowHasFocus());
  EXPECT_FALSE(KeyDown('B'));
  EXPECT_FALSE(KeyDown(16));
  // The key stays down while the pointer leaves, so losing the focus is the only reason for it to
  // read as up.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "1000", "800"}), 0);
  EXPECT_TRUE(waitFor(false)) << "held, but the window lost the focus";
  EXPECT_FALSE(FallbackWindowHasFocus());
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "50", "50"}), 0);
  EXPECT_TRUE(waitFor(true));
  ASSERT_EQ(RunTool({"xdotool", "keyup", "a"}), 0);
  EXPECT_TRUE(waitFor(false)) << "released";
  // The window goes before its server does.
  ResetWindowStateForTesting();
}

}  // namespace
}  // namespace ps2host::testing
