/*
 * Drives the keyboard, mouse and gamepad input code through the fixture's display and checks the
 * pad words and action bits that come out. Keys go through KeyboardPadWord or KeyboardToActions,
 * the wheel and mouse buttons through MouseToActions, and gamepad readings through
 * ModernLayoutRemap or CollectGamepadState. Modes, wheel queue, capture flags and port records
 * live in the one TheControlsState(), and PadFrameCounter decides whether a stamp in it is still
 * fresh. Loops over rows therefore reset or restore that state where an earlier row could leak
 * into the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game/controls/keyboard_mouse_pad.h"
#include "tests/game/controls_fixture.h"

namespace ks2::testing {
namespace {

using ps2host::PadFrameCounter;
using ps2host::Settings;

constexpr uint32_t kEsc = 0x1B;
constexpr uint32_t kEnter = 0x0D;
constexpr uint32_t kW = 0x57;
constexpr uint32_t kM = 0x4D;
constexpr uint32_t kSpace = 0x20;

enum class Mode { kMenu, kGameplay, kPause, kMap };

// The keyboard word in each mode: the pad service asks once per frame, the native controls
// override stamps gameplay and the overlay overrides set their flags.
TEST_F(ControlsTest, KeyboardWordFollowsTheMode) {
  struct Case {
    const char* what;
    Mode mode;
    std::set<uint32_t> keys;
    const char* bindW;  // a "game" binding of W, or null
    uint16_t word;
  };
  // A word has one bit per button, numbered as in the binding arrays: Up is bit 4, Cross bit 14,
  // Select bit 0, so the Up arrow, X and Backspace together give 0x0010 + 0x4000 + 0x0001 =
  // 0x4011. W acts as Up only while no menu button has it; bound to Cross it gives 0x4000, not
  // 0x4010.
  const Case cases[] = {
      {"Esc in a menu is Circle", Mode::kMenu, {kEsc}, nullptr, 0x2000},
      {"Esc in pause is Circle and Start", Mode::kPause, {kEsc}, nullptr, 0x2008},
      {"Esc on the map is Circle and Select", Mode::kMap, {kEsc}, nullptr, 0x2001},
      {"Esc in gameplay is Start only", Mode::kGameplay, {kEsc}, nullptr, 0x0008},
      {"the play set's Select in gameplay", Mode::kGameplay, {kM}, nullptr, 0x0001},
      {"gameplay presses nothing else", Mode::kGameplay, {kW, kSpace, 0x26}, nullptr, 0},
      {"the play Start key in pause", Mode::kPause, {kEnter}, nullptr, 0x0008},
      {"the play Select key on the map", Mode::kMap, {kM}, nullptr, 0x0001},
      {"M in a menu is no button", Mode::kMenu, {kM}, nullptr, 0},
      {"W S A D SPACE while unbound", Mode::kMenu, {kW, 0x53, 0x41, 0x44, kSpace}, nullptr, 0x40F0},
      {"the menu set's own keys", Mode::kMenu, {0x26, 0x58, 0x08}, nullptr, 0x4011},
      {"W bound in the menu set is only that button", Mode::kMenu, {kW}, "W", 0x4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The state holds the loaded menu keys and the mode flags, so it is cleared for each row; the
    // setting is reset too, as it would outlast the row that stored it.
    ResetControlsStateForTests();
    Settings::Reset("bind.keyboard.game.cross");
    if (c.bindW != nullptr) Settings::Set("bind.keyboard.game.cross", c.bindW);
    display.keys = c.keys;
    ++PadFrameCounter;
    ControlsState& state = TheControlsState();
    // Pause gets a fresh gameplay stamp as well, which shows that the pause flag outranks it: Esc
    // gives 0x2008 there and not gameplay's 0x0008.
    if (c.mode == Mode::kGameplay || c.mode == Mode::kPause) {
      state.gameplayPadRead = true;
      state.gameplayPadReadFrame = PadFrameCounter - 4;
    }
    state.pauseMenuActive = c.mode == Mode::kPause;
    state.mapOverlayActive = c.mode == Mode::kMap;
    EXPECT_EQ(KeyboardPadWord(0), c.word);
    EXPECT_EQ(state.keyboardWord, c.word);
    EXPECT_EQ(state.keyboardWordFrame, PadFrameCounter);
  }
}

// Esc tells the modes apart: Start, 0x0008, during gameplay and Circle, 0x2000, in a menu. A stamp
// four frames old still counts as gameplay in the table above; here five frames is too old.
TEST_F(ControlsTest, GameplayEndsFiveFramesAfterTheLastPadRead) {
  display.keys = {kEsc};
  ControlsState& state = TheControlsState();
  state.gameplayPadRead = true;
  state.gameplayPadReadFrame = PadFrameCounter;
  PadFrameCounter += 5;
  EXPECT_EQ(KeyboardPadWord(0), 0x2000);
  state.gameplayPadReadFrame = PadFrameCounter + 1;  // a stamp ahead of now is no gameplay
  EXPECT_EQ(KeyboardPadWord(0), 0x2000);
}

TEST_F(ControlsTest, NoKeysWithoutFocusUnlessAScriptPlays) {
  display.keys = {kEsc, 0x26};
  display.focus = false;
  EXPECT_FALSE(GameKeyDown(0x26));
  EXPECT_EQ(KeyboardPadWord(0), 0);
  ps2host::ThePadInputScripts().keys.push_back({0x26, 0, 1000});
  EXPECT_TRUE(GameKeyDown(0x26));
  EXPECT_FALSE(GameKeyDown(0));
  // Esc is still in display.keys, yet only the scripted Up comes through: a script lifts the focus
  // rule for its own keys, not for the real keyboard.
  EXPECT_EQ(KeyboardPadWord(0), 0x0010);
  display.focus = true;
  ps2host::PcMenuOpen = true;
  EXPECT_EQ(KeyboardPadWord(0), 0) << "a menu holding input";
}

TEST_F(ControlsTest, PlayKeysGiveTheirActionsAndArrowsTurnWhileUnbound) {
  EnsureBindingsLoaded();
  struct Case {
    std::set<uint32_t> keys;
    uint16_t actions;
  };
  const Case cases[] = {
      {{kW}, Act(kMoveForward)},
      {{0x53, 0x41, 0x44},
       static_cast<uint16_t>(Act(kMoveBack) | Act(kStrafeLeft) | Act(kStrafeRight))},
      {{kSpace, 0xA0, 0x46, 0x45},
       static_cast<uint16_t>(Act(kBoost) | Act(kOverBoost) | Act(kFireWeapon) | Act(kBlade))},
      {{0x51, 0x52}, static_cast<uint16_t>(Act(kChangeWeapon) | Act(kExtension))},
      {{0x43}, static_cast<uint16_t>(Act(kLookUp) | Act(kLookDown))},
      {{kM}, 0x0001},
      {{kEnter}, 0x0008},
      {{kEsc}, 0x0008},
      {{0x25, 0x27}, static_cast<uint16_t>(Act(kTurnLeft) | Act(kTurnRight))},
      {{0x26, 0x28}, static_cast<uint16_t>(Act(kLookUp) | Act(kLookDown))},
  };
  for (const Case& c : cases) {
    display.keys = c.keys;
    EXPECT_EQ(KeyboardToActions(kActionBits), c.actions) << *c.keys.begin();
  }
  // LEFT ARROW given to the play set's Up slot: only the slot's action, no turn.
  Settings::Set("bind.keyboard.play.up", "LEFT ARROW");
  ReloadPlayBindings();
  display.keys = {0x25};
  EXPECT_EQ(KeyboardToActions(kActionBits), Act(kMoveForward));
  // The play set's L2, R2 and R1 slots press nothing.
  Settings::Set("bind.keyboard.play.l2", "J");
  Settings::Set("bind.keyboard.play.r1", "K");
  ReloadPlayBindings();
  display.keys = {0x4A, 0x4B};
  EXPECT_EQ(KeyboardToActions(kActionBits), 0);
}

TEST_F(ControlsTest, RebindingAPlayKeyFirstStillLoadsTheMenuSet) {
  Settings::Set("bind.keyboard.game.up", "I");
  ReloadPlayBindings();
  // Slot 4 is Up and 0x49 is I. If the reload set bindingsLoaded after reading the play set alone,
  // the menu set would stay unread.
  EXPECT_EQ(TheControlsState().menuKeys[4], 0x49);
  EXPECT_TRUE(TheControlsState().bindingsLoaded);
}

// Change weapon for each queued notch: pressed for one read, released for at least one.
std::vector<bool> Presses(const std::vector<float>& wheels) {
  // Each entry is one read of the mouse, and MouseToActions keeps the wheel queue between reads,
  // so the order and number of entries, zeros included, decide the result.
  std::vector<bool> pressed;
  for (const float wheel : wheels) {
    pressed.push_back((MouseToActions(0, wheel, kActionBits) & Act(kChangeWeapon)) != 0);
  }
  return pressed;
}

TEST_F(ControlsTest, WheelNotchesQueueAtMostTwoPresses) {
  // Three notches arrive in one read, but the queue holds two: presses come out at the first and
  // third reads, with a release between them so that they count as separate presses, and the third
  // notch is dropped.
  EXPECT_EQ(Presses({3, 0, 0, 0, 0, 0}),
            (std::vector<bool>{true, false, true, false, false, false}));
  EXPECT_EQ(Presses({-1, 0.3f, 0.3f, 0, 0}), (std::vector<bool>{true, false, true, false, false}))
      << "both directions, and parts of a notch add up";
  EXPECT_EQ(MouseToActions(7, 0, kActionBits),
            Act(kFireWeapon) | Act(kBlade) | Act(kLookUp) | Act(kLookDown));
}

TEST_F(ControlsTest, HostileWheelValuesLeaveTheWheelWorking) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float hostile : {nan, inf, -inf, 3e38f, -1e9f}) {
    SCOPED_TRACE(hostile);
    ResetControlsStateForTests();
    // The zeros drain whatever the bad value queued: two presses with their releases take four
    // reads, so the next sequence starts with an empty queue.
    Presses({hostile, 0, 0, 0, 0});
    // A NaN or infinity kept here would swallow later notches, since adding to it does not give a
    // usable number again.
    EXPECT_TRUE(std::isfinite(TheControlsState().wheelAccumulator));
    EXPECT_LE(TheControlsState().wheelPending, 2);
    EXPECT_EQ(Presses({0, 0, 0, 0, 1, 0}),
              (std::vector<bool>{false, false, false, false, true, false}));
  }
}

// 0x80 is a stick's centre; the right stick's pair comes first, as in the reading's array.
ps2host::PadReading Sticks(uint8_t rightX, uint8_t rightY, uint8_t leftX, uint8_t leftY) {
  ps2host::PadReading reading;
  reading.sticks = {rightX, rightY, leftX, leftY};
  return reading;
}

TEST_F(ControlsTest, ModernLayoutSticksHaveADeadZoneFrom100To156) {
  struct Case {
    ps2host::PadReading sample;
    bool invert;
    uint16_t actions;
  };
  // Both ends belong to the dead zone: 100 and 156 do nothing, 99 and 157 act. Low Y means up, so
  // left Y 99 moves forward, and inverting swaps what the right stick's Y does.
  const Case cases[] = {
      {Sticks(0x80, 0x80, 100, 156), false, 0},
      {Sticks(100, 156, 0x80, 0x80), false, 0},
      {Sticks(0x80, 0x80, 99, 157), false,
       static_cast<uint16_t>(Act(kStrafeLeft) | Act(kMoveBack))},
      {Sticks(0x80, 0x80, 157, 99), false,
       static_cast<uint16_t>(Act(kStrafeRight) | Act(kMoveForward))},
      {Sticks(99, 0x80, 0x80, 0x80), false, Act(kTurnLeft)},
      {Sticks(157, 0x80, 0x80, 0x80), false, Act(kTurnRight)},
      {Sticks(0x80, 99, 0x80, 0x80), false, Act(kLookUp)},
      {Sticks(0x80, 99, 0x80, 0x80), true, Act(kLookDown)},
      {Sticks(0x80, 157, 0x80, 0x80), true, Act(kLookUp)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModernLayoutRemap(c.sample, kActionBits, c.invert), c.actions)
        << int(c.sample.sticks[0]) << " " << int(c.sample.sticks[1]) << " "
        << int(c.sample.sticks[2]) << " " << int(c.sample.sticks[3]);
  }
}

TEST_F(ControlsTest, ModernLayoutButtonsBecomeActions) {
  struct Case {
    uint16_t buttons;
    uint8_t l2;
    uint8_t r2;
    uint16_t actions;
  };
  // R2 counts at an analog value of 65 even without its button bit, while 64 does not.
  const Case cases[] = {
      {0x0200, 0, 0, Act(kFireWeapon)},    // R2
      {0, 0, 65, Act(kFireWeapon)},        // R2 pressed far enough
      {0, 64, 64, 0},                      // not far enough
      {0x0100, 0, 0, Act(kBlade)},         // L2
      {0x1000, 0, 0, Act(kBlade)},         // Triangle
      {0x0800, 0, 0, Act(kChangeWeapon)},  // R1
      {0x0400, 0, 0, Act(kExtension)},     // L1
      {0x4000, 0, 0, Act(kBoost)},         // Cross
      {0x2000, 0, 0, Act(kBoost)},         // Circle
      {0x0002, 0, 0, Act(kOverBoost)},     // L3
      {0x0004, 0, 0, static_cast<uint16_t>(Act(kLookUp) | Act(kLookDown))},  // R3
      {0x0009, 0, 0, 0x0009},  // Select and Start pass through
      {0x80F0, 0, 0, 0},       // the D-pad and Square give nothing
  };
  for (const Case& c : cases) {
    ps2host::PadReading reading;
    reading.buttons = c.buttons;
    reading.l2Trigger = c.l2;
    reading.r2Trigger = c.r2;
    EXPECT_EQ(ModernLayoutRemap(reading, kActionBits, false), c.actions) << std::hex << c.buttons;
  }
}

// The merge ORs the buttons (0x0001 | 0x4000 = 0x4001) and keeps the larger value of each trigger,
// but takes the four stick bytes whole from a single pad. The first pad is only 16 off centre
// (0x90 and 0x70 around 0x80), so the second wins, and the third comes too late although it is
// pushed fully.
TEST_F(ControlsTest, TwoGamepadsOnAPortMergeAndTheFirstPushedSticksWin) {
  ps2host::PadReading first = Sticks(0x90, 0x70, 0x80, 0x80);  // within 16 of the centre
  first.buttons = 0x0001;
  first.l2Trigger = 200;
  ps2host::PadReading second = Sticks(0x10, 0x80, 0x80, 0xF0);
  second.buttons = 0x4000;
  second.l2Trigger = 20;
  second.r2Trigger = 90;
  ps2host::PadReading third = Sticks(0xFF, 0xFF, 0xFF, 0xFF);
  CollectGamepadState(&first);
  CollectGamepadState(&second);
  CollectGamepadState(&third);
  const PortPadSample& kept = TheControlsState().ports[0];
  ASSERT_TRUE(kept.valid);
  EXPECT_EQ(kept.stamp, PadFrameCounter);
  EXPECT_EQ(kept.sample.buttons, 0x4001);
  EXPECT_EQ(kept.sample.l2Trigger, 200);
  EXPECT_EQ(kept.sample.r2Trigger, 90);
  EXPECT_EQ(kept.sample.sticks, second.sticks);
  // The next frame starts over; a port above 1 and a null sample are ignored.
  ++PadFrameCounter;
  CollectGamepadState(&third);
  EXPECT_EQ(TheControlsState().ports[0].sample.buttons, 0);
  third.port = 2;
  CollectGamepadState(&third);
  CollectGamepadState(nullptr);
  EXPECT_FALSE(TheControlsState().ports[1].valid);
  // A menu holding input empties the port's record.
  ps2host::PcMenuOpen = true;
  third.port = 0;
  CollectGamepadState(&third);
  EXPECT_FALSE(TheControlsState().ports[0].valid);
  EXPECT_EQ(TheControlsState().ports[0].sample.sticks,
            (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x80}));
}

TEST_F(ControlsTest, CaptureFollowsFocusMenusAndTheSetting) {
  ControlsState& state = TheControlsState();
  display.mouse.push_back({.valid = true, .held = 1});
  UpdateMouseCapture();
  EXPECT_TRUE(state.mouseCaptured);
  EXPECT_EQ(state.mouseSkipFrames, 2);
  EXPECT_EQ(state.mouseHeldMask, 1u) << "the click that captured does not fire";
  EXPECT_EQ(display.relative, (std::vector<bool>{true}));

  struct Case {
    const char* what;
    void (*set)(ControlsState&);
  };
  // Lost focus has an empty setter because focus belongs to the display, not the state; the loop
  // changes it by the row's name.
  const Case releases[] = {
      {"focus lost", [](ControlsState&) {}},
      {"pause menu", [](ControlsState& s) { s.pauseMenuActive = true; }},
      {"map overlay", [](ControlsState& s) { s.mapOverlayActive = true; }},
      {"menu hold", [](ControlsState&) { ps2host::PcMenuReleaseHold = true; }},
      {"mouse camera off", [](ControlsState&) { Settings::SetBool("mouse_look", false); }},
  };
  for (const Case& c : releases) {
    SCOPED_TRACE(c.what);
    display.focus = std::string(c.what) != "focus lost";
    c.set(state);
    // Two weapon changes wait in the queue; releasing the mouse has to drop them, or they could
    // fire once it is captured again.
    state.wheelPending = 2;
    display.mouse.push_back({.valid = true, .dx = 5});
    display.relative.clear();
    UpdateMouseCapture();
    EXPECT_FALSE(state.mouseCaptured);
    EXPECT_EQ(display.relative, (std::vector<bool>{false}));
    EXPECT_EQ(state.wheelPending, 0);
    EXPECT_TRUE(display.mouse.empty()) << "motion while free is drained";
    state.pauseMenuActive = state.mapOverlayActive = false;
    ps2host::PcMenuReleaseHold = false;
    Settings::SetBool("mouse_look", true);
    display.focus = true;
    UpdateMouseCapture();
    EXPECT_TRUE(state.mouseCaptured);
    EXPECT_EQ(state.mouseSkipFrames, 2);
  }
  // Focus that comes back while captured arms again.
  state.mouseSkipFrames = 0;
  // Only the remembered focus is cleared while the display still has it, so the update sees focus
  // returning.
  state.windowFocused = false;
  UpdateMouseCapture();
  EXPECT_EQ(state.mouseSkipFrames, 2);
  // A pad frame with no recent capture request releases at once.
  display.relative.clear();
  // The frame moves on without UpdateMouseCapture, so KeyboardPadWord itself has to let the mouse
  // go.
  PadFrameCounter += 1;
  KeyboardPadWord(0);
  EXPECT_FALSE(state.mouseCaptured);
  EXPECT_EQ(display.relative, (std::vector<bool>{false}));
}

TEST_F(ControlsTest, MouseSensitivityReadsWholeNumbersSaturating) {
  struct Case {
    const char* stored;
    int32_t percent;
  };
  // The number is rounded to the nearest ten, halves up, and held within 10 to 200: 15 gives 20,
  // 125 gives 130, 194 gives 190 and 250 gives 200. Letters, or a space before the digits, fall
  // back to 100, and numbers too long for an integer stop at the nearer end of the range.
  const Case cases[] = {
      {nullptr, 100},
      {"15", 20},
      {"194", 190},
      {"250", 200},
      {"", 10},
      {"100%", 100},
      {"-40", 10},
      {"99999999999999999999", 200},
      {"-99999999999999999999", 10},
      {"abc", 100},
      {"5", 10},
      {"125", 130},
      {" 50", 100},
  };
  for (const Case& c : cases) {
    Settings::Reset("mouse_sensitivity");
    if (c.stored != nullptr) Settings::Set("mouse_sensitivity", c.stored);
    EXPECT_EQ(MouseSensitivity(), c.percent) << (c.stored ? c.stored : "(unset)");
  }
}

TEST_F(ControlsTest, LayoutAndInvertSettings) {
  EXPECT_FALSE(ModernLayoutSelected());
  Settings::Set("controller_layout", "Modern");
  EXPECT_FALSE(ModernLayoutSelected()) << "exactly \"modern\"";
  Settings::Set("controller_layout", "modern");
  EXPECT_TRUE(ModernLayoutSelected());
  EXPECT_FALSE(InvertLookY());
  Settings::SetBool("invert_look_y", true);
  EXPECT_TRUE(InvertLookY());
}

}  // namespace
}  // namespace ks2::testing
