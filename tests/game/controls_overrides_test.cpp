#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "game/controls/controls_overrides.h"
#include "game/controls/controls_rows.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "game/override_registration.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/function_table.h"
#include "guest/override_map.h"
#include "game/pc_menu_registry.h"
#include "tests/game/controls_fixture.h"
#include "tests/support/title_image.h"

namespace ks2::testing {
namespace {

using ps2host::PadFrameCounter;
using ps2host::Settings;

// The address is a plain offset from the start of guest RAM, with no bounds check or address
// translation.
uint8_t* Ram(uint32_t address) { return ps2host::EeBus::Instance().Ram() + address; }
// Copying bytes lets one helper write floats, words and halfwords at an address without casting
// the RAM pointer to another type.
template <typename T>
void Put(uint32_t address, T value) {
  std::memcpy(Ram(address), &value, sizeof value);
}
template <typename T>
T Get(uint32_t address) {
  T value;
  std::memcpy(&value, Ram(address), sizeof value);
  return value;
}

// What the game's functions saw when the handlers ran them.
struct Seen {
  // Counts every call that reaches the game, including those the handler passes on unchanged.
  int inputCalls = 0;
  uint64_t a1 = 0;
  bool mouseLook = false;
  float dx = 0;
  int cameraCalls = 0;
  bool overlayFlag = false;
  bool capturedInOverlay = true;
};
// Global because the function table holds plain function pointers, which cannot carry a fixture
// with them. SetUp resets it for each test.
Seen seen;

// Copies the mouse state during the call, because the handler clears it again once the game's
// function returns. Afterwards a test could no longer tell what the game had seen.
void GameInput(lifted::Context& context) {
  ++seen.inputCalls;
  seen.a1 = context.gprLow[lifted::kA1];
  seen.mouseLook = TheControlsState().mouseLookActive;
  seen.dx = TheControlsState().mouseDx;
}
void GameCamera(lifted::Context&) { ++seen.cameraCalls; }
// The flag and the capture are sampled from inside the menu, the only time the flag is expected to
// be set.
void GamePause(lifted::Context&) {
  seen.overlayFlag = TheControlsState().pauseMenuActive;
  seen.capturedInOverlay = TheControlsState().mouseCaptured;
}
void GameMap(lifted::Context&) {
  seen.overlayFlag = TheControlsState().mapOverlayActive;
  seen.capturedInOverlay = TheControlsState().mouseCaptured;
}

const ps2host::FunctionEntry kGameFunctions[] = {
    {kMapOverlayFunction, 0, &GameMap, "map", 8},
    {kPauseMenuFunction, 0, &GamePause, "pause", 8},
    {kPadInputFunction, 0, &GameInput, "input", 8},
    {kMouseCameraFunction, 0, &GameCamera, "camera", 8},
};

// The two player records lie 0x38E0 bytes apart. The tests use these offsets in a record: 4
// status, 0x30 pitch, 0x64 yaw, and 0x730 the action table of 14 halfwords.
constexpr uint32_t kPlayer0 = 0x002BB8F0;
constexpr uint32_t kPlayer1 = 0x002BF1D0;

// The game's functions as host stand-ins, and guest memory in free play: link mode 0, controls
// not blocked, camera mode 0 with an active camera, both players alive with one bit per action.
class ControlsOverridesTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    ps2host::PublishFunctionTable(kGameFunctions, std::size(kGameFunctions));
    seen = {};
    // Clears 0x002B6000 to 0x002C5FFF, which holds the link, fade and blocked bytes, the camera
    // vectors and both player records. It has to come before the writes below, which would
    // otherwise be wiped.
    std::memset(Ram(0x002B6000), 0, 0x10000);
    std::memset(Ram(0x004299D8), 0, 8);
    Put<uint32_t>(0x002B6088, 1);
    for (const uint32_t player : {kPlayer0, kPlayer1}) {
      Put<int32_t>(player + 4, 1);
      for (int slot = 0; slot < 14; ++slot) Put<uint16_t>(player + 0x730 + 2 * slot, Act(slot));
    }
    // Lower and upper pitch limit, in radians. The orbit test replaces them case by case.
    Put<float>(0x004299D8, -1.0f);
    Put<float>(0x004299DC, 1.0f);
  }
  void TearDown() override {
    // The published table is global, so the real one goes back before the next test.
    ps2host::PublishFunctionTable(lifted::kFunctionTable, lifted::kFunctionTableCount);
    ControlsTest::TearDown();
  }

  // One pass of the game's input function for the port, from a call site, with the pad word.
  uint16_t Input(uint32_t port, uint16_t word, uint32_t ra = 0x00108740) {
    lifted::Context context{};
    lifted::SetWord(context, lifted::kA0, port);
    context.gprLow[lifted::kA1] = word;
    // The return address is how the handler tells one call site from another, so it is as much an
    // input here as the port and the word.
    lifted::SetWord(context, lifted::kRa, ra);
    NativeControlsOverride(context);
    return static_cast<uint16_t>(seen.a1);
  }

  // Plants a gamepad sample as if it had been collected at the given pad frame. The handler
  // compares the stamp with PadFrameCounter to decide whether the sample is still fresh.
  void Gamepad(uint32_t port, uint16_t buttons, uint64_t stamp) {
    PortPadSample& sample = TheControlsState().ports[port];
    sample.valid = true;
    sample.stamp = stamp;
    sample.sample.buttons = buttons;
    sample.sample.port = static_cast<uint8_t>(port);
  }
};

TEST_F(ControlsOverridesTest, OnlyTheFourCallSitesAndTwoPortsAreTouched) {
  display.keys = {0x57};
  for (const uint32_t ra : {0x00108740u, 0x001089DCu, 0x00109418u, 0x00109B78u}) {
    EXPECT_EQ(Input(0, 0, ra), Act(kMoveForward)) << std::hex << ra;
  }
  // One instruction past a known call site is already a stranger: the word arrives untouched
  // although W is still held.
  EXPECT_EQ(Input(0, 0x1234, 0x00108744), 0x1234);
  EXPECT_EQ(Input(2, 0x1234), 0x1234);
  EXPECT_EQ(seen.a1, 0x1234u);
  EXPECT_EQ(Input(1, 0x1234), 0x1234) << "port 1 gets no keyboard";
  // Four call sites plus three untouched calls: the game's function runs in every case, only its
  // word differs.
  EXPECT_EQ(seen.inputCalls, 7);
}

TEST_F(ControlsOverridesTest, LinkModeStatusAndFadeDecideWhoPlays) {
  Settings::Set("controller_layout", "modern");
  display.keys = {0x57};
  struct Case {
    const char* what;
    uint8_t link;
    uint8_t fade;
    uint8_t blocked;
    int32_t status;
    uint16_t port0;
    uint16_t port1;
    bool captured;
  };
  // Each port's gamepad holds R1 (change weapon in the Modern layout) and its word says so.
  const Case cases[] = {
      {"free play", 0, 0, 0, 1, static_cast<uint16_t>(Act(kMoveForward) | Act(kChangeWeapon)),
       0x0800, true},
      {"link mode 1: nobody", 1, 0, 0, 1, 0x0800, 0x0800, false},
      {"link mode 3: both, port 1 without keys", 3, 0, 0, 1,
       static_cast<uint16_t>(Act(kMoveForward) | Act(kChangeWeapon)), Act(kChangeWeapon), true},
      {"a fade", 0, 4, 0, 1, 0x0800, 0x0800, false},
      {"blocked", 0, 0, 1, 1, 0x0800, 0x0800, false},
      {"status 0: keys but no mouse", 0, 0, 0, 0,
       static_cast<uint16_t>(Act(kMoveForward) | Act(kChangeWeapon)), 0x0800, false},
  };
  // An expected 0x0800 means the raw word went through; an Act value means the handler translated
  // it. In free play port 0 gives W's move forward plus the weapon change from R1, while port 1
  // keeps 0x0800.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put<uint8_t>(0x002B6902, c.link);
    Put<uint8_t>(0x002B68ED, c.fade);
    Put<uint8_t>(0x002B68EC, c.blocked);
    Put<int32_t>(kPlayer0 + 4, c.status);
    // A new pad frame for each case, with both samples stamped to match, so that age never decides
    // the outcome here.
    ++PadFrameCounter;
    Gamepad(0, 0x0800, PadFrameCounter);
    Gamepad(1, 0x0800, PadFrameCounter);
    EXPECT_EQ(Input(0, 0x0800), c.port0);
    EXPECT_EQ(TheControlsState().mouseCaptured, c.captured);
    EXPECT_EQ(Input(1, 0x0800, 0x001089DC), c.port1);
  }
}

TEST_F(ControlsOverridesTest, OldGamepadSamplesKeepTheirRawButtons) {
  Settings::Set("controller_layout", "modern");
  // The counter starts at 100, so stamp 98 is still used and stamp 97 is too old. With the old
  // sample the word stays raw instead of losing its buttons.
  Gamepad(0, 0x0800, PadFrameCounter - 2);
  EXPECT_EQ(Input(0, 0x0800), Act(kChangeWeapon));
  Gamepad(0, 0x0800, PadFrameCounter - 3);
  EXPECT_EQ(Input(0, 0x0800), 0x0800);
  Settings::Set("controller_layout", "classic");
  // The sample is fresh again, so here it is the classic layout alone that leaves the buttons as
  // they are.
  Gamepad(0, 0x0800, PadFrameCounter);
  EXPECT_EQ(Input(0, 0x0800), 0x0800);
}

TEST_F(ControlsOverridesTest, TheMenuWordGivesWayToThePlayActions) {
  // Q is L1 in the menu set and change weapon in the play set.
  display.keys = {0x51};
  ++PadFrameCounter;
  const uint16_t menu = KeyboardPadWord(0);
  EXPECT_EQ(menu, 0x0400);
  // The handler takes out the 0x0400 that the keyboard put into the word for menus and adds the
  // play action for the same key. Bit 0x8000 did not come from the keyboard, so it must survive.
  EXPECT_EQ(Input(0, menu | 0x8000), 0x8000 | Act(kChangeWeapon));
  PadFrameCounter += 3;
  // With no key held, nothing is added either, and the result shows only whether 0x0400 was
  // removed.
  display.keys = {};
  EXPECT_EQ(Input(0, 0x0400), 0x0400) << "a word 3 frames old is not removed";
}

TEST_F(ControlsOverridesTest, MouseIgnoresTwoReadsAndTheHeldClickAfterACapture) {
  display.mouse.push_back({.valid = true, .held = 1});  // read when the capture arms
  auto read = [&](ps2gpu::MouseState state) {
    display.mouse.push_back(state);
    ++PadFrameCounter;
    return Input(0, 0);
  };
  // This first call takes two readings, the one queued above when the capture arms and then its
  // own. From here on each call takes exactly the one it queued.
  EXPECT_EQ(read({.valid = true, .held = 1, .pressed = 1, .dx = 9}), 0);
  EXPECT_TRUE(TheControlsState().mouseCaptured);
  EXPECT_EQ(display.relative, (std::vector<bool>{true}));
  EXPECT_EQ(read({.valid = true, .held = 1, .dx = 9}), 0);
  EXPECT_FALSE(seen.mouseLook && seen.dx != 0);
  EXPECT_EQ(read({.valid = true, .held = 1, .dx = 9}), 0) << "still the click that captured";
  EXPECT_TRUE(seen.mouseLook);
  EXPECT_EQ(seen.dx, 9.0f);
  // Letting the button go ends the block on the capturing click; only a press after this may fire.
  EXPECT_EQ(read({.valid = true, .held = 0}), 0);
  // Held is a bit mask: 5 is bits 1 and 4, two buttons at once, and each yields its own action.
  EXPECT_EQ(read({.valid = true, .held = 5}), Act(kFireWeapon) | Act(kBlade));
  EXPECT_EQ(read({.valid = true, .wheel = 1}), Act(kChangeWeapon));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  read({.valid = true, .dx = nan, .dy = std::numeric_limits<float>::infinity()});
  EXPECT_EQ(seen.dx, 0.0f) << "non-finite motion is no motion";
  EXPECT_EQ(TheControlsState().mouseDx, 0.0f) << "cleared after the game's call";
  EXPECT_FALSE(TheControlsState().mouseLookActive);
}

TEST_F(ControlsOverridesTest, NoFocusNoMouse) {
  display.focus = false;
  display.mouse.push_back({.valid = true, .pressed = 1});
  EXPECT_EQ(Input(0, 0), 0);
  EXPECT_FALSE(TheControlsState().mouseCaptured);
  // Relative mode was not requested even once, which is stricter than finding it off at the end.
  EXPECT_TRUE(display.relative.empty());
}

TEST_F(ControlsOverridesTest, PauseAndMapReleaseTheMouseWhileTheyRun) {
  for (const bool pause : {true, false}) {
    SCOPED_TRACE(pause ? "pause" : "map");
    ++PadFrameCounter;
    // An ordinary pad read captures the mouse. The second round needs it again because the first
    // overlay released the capture.
    Input(0, 0);
    ASSERT_TRUE(TheControlsState().mouseCaptured);
    // Drops the entry made by the capture, so the list below holds nothing but the overlay's
    // release.
    display.relative.clear();
    lifted::Context context{};
    (pause ? PauseMenuOverride : MapOverlayOverride)(context);
    EXPECT_TRUE(seen.overlayFlag);
    EXPECT_FALSE(seen.capturedInOverlay);
    EXPECT_EQ(display.relative, (std::vector<bool>{false}));
    EXPECT_FALSE(TheControlsState().pauseMenuActive || TheControlsState().mapOverlayActive);
  }
}

// The start of one camera turn: yaw and pitch in radians, dx and dy in mouse units, lo and hi the
// pitch limits. The orbit centre is the pivot lowered by height.
struct Turn {
  float yaw, pitch, dx, dy, lo, hi;
  float position[3];
  float pivot[3];
  float height;
};
struct Turned {
  float yaw, pitch;
  float position[3];
};

// The model: tests/game/camera_orbit_model.py (numpy, float32), printed for these cases.
TEST_F(ControlsOverridesTest, MouseTurnOrbitsTheCameraAsTheModelDoes) {
  // One mouse unit is 0.0025 radians. Case one turns 3.1 by 0.1 to 3.2, which wraps to -3.083186,
  // and dy -20 raises the pitch by 0.05. Case two has both limits 0, and the pitch stops at 1.1781
  // instead of reaching 1.22.
  const Turn turns[] = {
      {3.1f, 0.2f, 40, -20, -1.0f, 1.0f, {10, 5, 0}, {0, 2, 0}, 1},
      {0.5f, 1.17f, -12, -20, 0.0f, 0.0f, {3, 7, -4}, {1, 2, 1}, 0.5f},
      {-0.3f, -0.1f, 8, 30, -1.0f, 1.0f, {2, 2, 2}, {2.0004f, 1, 2.0003f}, 0},
      {0.0f, 0.0f, 0, -400, -1.0f, 1.0f, {0, 10, 6}, {0, 0, 0}, 0},
  };
  // In case three the camera is only 0.0005 from the pivot horizontally, so there is no usable
  // direction to orbit and it stays put. In case four a pitch change of 1 would carry an elevation
  // of about 1.03 past the vertical, so the position is kept while the pitch still changes.
  const Turned model[] = {
      {-3.083186f, 0.25f, {9.738689f, 5.494793f, -0.9771282f}},
      {0.47f, 1.1781f, {3.131229f, 7.043439f, -3.896749f}},
      {-0.28f, -0.175f, {2, 2, 2}},
      {0, 1, {0, 10, 6}},
  };
  for (size_t i = 0; i < std::size(turns); ++i) {
    SCOPED_TRACE(i);
    const Turn& t = turns[i];
    Put<float>(kPlayer0 + 0x64, t.yaw);
    Put<float>(kPlayer0 + 0x30, t.pitch);
    // The 7 is a marker: a word the handler clears reads 0 afterwards, one it leaves alone still
    // reads 7.
    for (const uint32_t offset : {0xA8u, 0x40u, 0x24u}) Put<uint32_t>(kPlayer0 + offset, 7);
    Put<uint32_t>(0x002BC5D4, 7);
    Put<float>(0x004299D8, t.lo);
    Put<float>(0x004299DC, t.hi);
    for (uint32_t k = 0; k < 3; ++k) {
      Put<float>(0x002B6090 + 4 * k, t.position[k]);
      Put<float>(0x002B60B0 + 4 * k, t.pivot[k]);
    }
    Put<float>(0x002B60D4, t.height);
    ControlsState& state = TheControlsState();
    // The look is set directly rather than through a pad read, so exact motion reaches the camera
    // handler without the reads skipped after a capture.
    state.mouseLookActive = true;
    state.mouseDx = t.dx;
    state.mouseDy = t.dy;
    lifted::Context context{};
    lifted::SetWord(context, lifted::kA0, kPlayer0);
    RawMouseCameraOverride(context);
    EXPECT_NEAR(Get<float>(kPlayer0 + 0x64), model[i].yaw, 1e-5);
    EXPECT_NEAR(Get<float>(kPlayer0 + 0x30), model[i].pitch, 1e-5);
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(Get<float>(0x002B6090 + 4 * k), model[i].position[k], 1e-4) << k;
    }
    // This word is cleared only when the yaw really turned; the fourth case has dx 0 and must keep
    // the marker. The two words checked below are cleared in all four cases.
    EXPECT_EQ(Get<uint32_t>(kPlayer0 + 0xA8), t.dx != 0 ? 0u : 7u);
    EXPECT_EQ(Get<uint32_t>(kPlayer0 + 0x40), 0u);
    EXPECT_EQ(Get<uint32_t>(0x002BC5D4), 0u);
  }
  EXPECT_EQ(seen.cameraCalls, 4);
}

TEST_F(ControlsOverridesTest, MouseTurnNeedsTheMouseLookAndPortZerosRecord) {
  Put<float>(kPlayer0 + 0x64, 1.0f);
  ControlsState& state = TheControlsState();
  // Motion alone is waiting here while the look is still off, so the first call must not turn the
  // player.
  state.mouseDx = 100;
  lifted::Context context{};
  lifted::SetWord(context, lifted::kA0, kPlayer0);
  RawMouseCameraOverride(context);
  EXPECT_EQ(Get<float>(kPlayer0 + 0x64), 1.0f);
  state.mouseLookActive = true;
  lifted::SetWord(context, lifted::kA0, kPlayer1);
  RawMouseCameraOverride(context);
  // Player 1's yaw was zeroed in SetUp, and 100 units would have made it 0.25.
  EXPECT_EQ(Get<float>(kPlayer1 + 0x64), 0.0f);
  EXPECT_EQ(seen.cameraCalls, 2) << "the game's camera runs either way";
}

TEST_F(ControlsOverridesTest, FarOffAndNonFiniteYawsReturn) {
  struct Case {
    float yaw;
    float expected;
  };
  // At 1e30 a float cannot resolve a single turn, so subtracting 6.28 again and again would never
  // bring the yaw down; the remainder does it in one step. Infinity and NaN have no remainder and
  // become 0, without the 0.25 added.
  const Case cases[] = {
      {1e30f, std::remainder(1e30f + 0.25f, 6.2831855f)},
      {-3e9f, std::remainder(-3e9f + 0.25f, 6.2831855f)},
      {std::numeric_limits<float>::infinity(), 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
  };
  for (const Case& c : cases) {
    Put<float>(kPlayer0 + 0x64, c.yaw);
    TheControlsState().mouseLookActive = true;
    TheControlsState().mouseDx = 100;  // 0.25 radians
    lifted::Context context{};
    lifted::SetWord(context, lifted::kA0, kPlayer0);
    RawMouseCameraOverride(context);
    const float yaw = Get<float>(kPlayer0 + 0x64);
    EXPECT_FLOAT_EQ(yaw, c.expected) << c.yaw;
    // The range is open at minus pi and closed at plus pi, so every direction has exactly one yaw.
    // The comparison also fails for NaN.
    EXPECT_TRUE(yaw > -3.1415927f && yaw <= 3.1415927f);
  }
}

TEST_F(ControlsOverridesTest, RegistrationHooksOverridesRowsAndPages) {
  RegisterControlsOverrides();
  EXPECT_EQ(ps2host::PadReadingHook, &CollectGamepadState);
  ASSERT_NE(ps2host::PadKeyboardHook, nullptr);
  display.keys = {0x1B};
  EXPECT_EQ(ps2host::PadKeyboardHook(), 0x2000u);
  const std::pair<uint32_t, const char*> overrides[] = {
      {kPauseMenuFunction, "KS2 pause menu: release mouse capture and Esc resume"},
      {kMapOverlayFunction, "KS2 map overlay: release mouse capture and Esc close"},
      {kPadInputFunction, "KS2 native keyboard, mouse buttons, and Modern controller layout"},
      {kMouseCameraFunction, "KS2 native raw mouse camera yaw/pitch control"},
  };
  for (const auto& [address, name] : overrides) {
    const ps2host::GuestOverride* found = ps2host::OverrideMap::Instance().Find(address);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, name);
  }
  // The rows and key pages are shared lists that may already hold other entries, so the checks
  // count back from the end, where this registration put its own.
  const std::vector<ps2host::PcMenuRow>& rows = ps2host::PcMenuRows();
  ASSERT_GE(rows.size(), 5u);
  const std::vector<std::string> labels = {"CONTROLLER LAYOUT", "INVERT LOOK Y", "MOUSE CAMERA",
                                           "MOUSE SENSITIVITY", "INVERT MOUSE Y"};
  for (size_t i = 0; i < 5; ++i) {
    const ps2host::PcMenuRow& row = rows[rows.size() - 5 + i];
    EXPECT_EQ(row.section, "CONTROLS");
    EXPECT_EQ(row.label, labels[i]);
  }
  const ps2host::PcMenuRow& sensitivity = rows[rows.size() - 2];
  ASSERT_EQ(sensitivity.options.size(), 20u);
  EXPECT_EQ(sensitivity.options.front(), "10%");
  EXPECT_EQ(sensitivity.options.back(), "200%");
  const std::vector<ps2host::PcMenuKeyPage>& pages = ps2host::PcMenuKeyPages();
  ASSERT_GE(pages.size(), 2u);
  const ps2host::PcMenuKeyPage& play = pages[pages.size() - 2];
  const ps2host::PcMenuKeyPage& menus = pages.back();
  EXPECT_EQ(play.title, "KEYBOARD (PLAY)");
  EXPECT_EQ(play.bindingSet, "play");
  EXPECT_EQ(play.defaults, kPlayKeyDefaults);
  EXPECT_EQ(play.actions.size(), 13u);
  EXPECT_EQ(play.reload, &ReloadPlayBindings);
  EXPECT_EQ(menus.title, "KEYBOARD (MENUS)");
  EXPECT_EQ(menus.bindingSet, "game");
  EXPECT_EQ(menus.actions.size(), 16u);
  EXPECT_EQ(menus.reload, &ReloadMenuBindings);
  // The fixture's TearDown does not reset these two hooks, so they are cleared here to keep them
  // out of later tests.
  ps2host::PadKeyboardHook = nullptr;
  ps2host::PadReadingHook = nullptr;
}

TEST_F(ControlsOverridesTest, RowsStoreTheirSettings) {
  struct Case {
    int choice;
    const char* stored;
  };
  // A choice stores (choice + 1) * 10 percent after being held to 0 to 19: 25 becomes 19 and
  // stores 200, -1 becomes 0 and stores 10. Choice 4 comes last because the getter below reads it
  // back.
  for (const Case c :
       {Case{19, "200"}, Case{25, "200"}, Case{-1, "10"}, Case{0, "10"}, Case{4, "50"}}) {
    SetMouseSensitivityRow(c.choice);
    EXPECT_EQ(Settings::Get("mouse_sensitivity", ""), c.stored) << c.choice;
  }
  EXPECT_EQ(MouseSensitivityRow(), 4);
  SetControllerLayoutRow(1);
  EXPECT_EQ(Settings::Get("controller_layout", ""), "modern");
  EXPECT_EQ(ControllerLayoutRow(), 1);
  SetControllerLayoutRow(0);
  EXPECT_EQ(Settings::Get("controller_layout", ""), "classic");
  SetInvertMouseYRow(1);
  EXPECT_EQ(InvertMouseYRow(), 1);
  SetInvertLookYRow(1);
  EXPECT_TRUE(InvertLookY());
  EXPECT_EQ(MouseCameraRow(), 1);
  // Off frees the cursor at once, not at the next gameplay pad read.
  ++PadFrameCounter;
  Input(0, 0);
  ASSERT_TRUE(TheControlsState().mouseCaptured);
  // Forget the capture's own entry, so that the only one left is the release made by the row
  // setter, before any further pad read.
  display.relative.clear();
  SetMouseCameraRow(0);
  EXPECT_EQ(display.relative, (std::vector<bool>{false}));
  EXPECT_EQ(MouseCameraRow(), 0);
  ++PadFrameCounter;
  // A further read in a new pad frame must not capture the mouse again while the camera setting is
  // off.
  Input(0, 0);
  EXPECT_FALSE(TheControlsState().mouseCaptured);
}

}  // namespace
}  // namespace ks2::testing

namespace ks2::testing {
namespace {

// The title's own input function (0x138AB8) and camera update (0x13E9D0) behind the overrides:
// the title counts a step for move forward and a camera update per call.
class ControlsOnTitleTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    ps2host::testing::LoadTitle();
    // The overrides go in before the first guest call and come out again in TearDown, because the
    // override map outlives the test.
    RegisterOverride(kPadInputFunction, &NativeControlsOverride, "KS2 controls: test");
    RegisterOverride(kMouseCameraFunction, &RawMouseCameraOverride, "KS2 camera: test");
    Guest(0x00101C80, 0, 0, 0);  // the title's free-play set-up
  }
  void TearDown() override {
    ps2host::RemoveOverride(kPadInputFunction);
    ps2host::RemoveOverride(kMouseCameraFunction);
    ControlsTest::TearDown();
  }
  // Calls by guest address instead of calling the handler, so the registered override is found and
  // then passes control to the title's own function. The ra argument poses as the call site.
  static void Guest(uint32_t function, uint32_t a0, uint32_t a1, uint32_t ra) {
    lifted::Context context = ps2host::testing::TitleContext();
    lifted::SetWord(context, lifted::kA0, a0);
    lifted::SetWord(context, lifted::kA1, a1);
    lifted::SetWord(context, lifted::kRa, ra);
    ps2host::CallGuest(context, function);
  }
};

TEST_F(ControlsOnTitleTest, CallSitesAndPortsOfTheTitlesInputFunction) {
  display.keys = {0x57};
  struct Case {
    uint32_t port;
    uint32_t ra;
    int32_t steps0, steps1;
  };
  const Case cases[] = {
      {0, 0x00108740, 1, 0},  // the mission loop's port 0 call
      {0, 0x001089DC, 1, 0},  // the other call sites take the controls too
      {0, 0x00109418, 1, 0}, {0, 0x00109B78, 1, 0},
      {0, 0x00108744, 0, 0},  // any other caller: the word as it came
      {1, 0x001089DC, 0, 0},  // port 1 gets no keyboard
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ra);
    // The step counts at offset 0x10 are zeroed for each case, so every row stands alone.
    Put<int32_t>(0x002BB8F0 + 0x10, 0);
    Put<int32_t>(0x002BF1D0 + 0x10, 0);
    ++PadFrameCounter;
    Guest(kPadInputFunction, c.port, 0, c.ra);
    EXPECT_EQ(Get<int32_t>(0x002BB8F0 + 0x10), c.steps0);
    EXPECT_EQ(Get<int32_t>(0x002BF1D0 + 0x10), c.steps1);
  }
  // This count is not reset between cases. Five of the six calls are for port 0, including the one
  // from an unknown caller.
  EXPECT_EQ(Get<int32_t>(0x002BB8F0 + 0x20), 5) << "the game's camera update ran every time";
}

TEST_F(ControlsOnTitleTest, MouseTurnsThePlayerAndOrbitsTheTitlesCamera) {
  display.mouse.push_back({.valid = true});  // taken when the capture arms
  // The first two readings are dropped and only the third turns the player: 200 * 0.0025 = 0.5.
  for (int read = 0; read < 3; ++read) {
    display.mouse.push_back({.valid = true, .dx = 200});
    ++PadFrameCounter;
    Guest(kPadInputFunction, 0, 0, 0x00108740);
  }
  // Two reads skipped after the capture, then 200 units at 100%: half a radian.
  EXPECT_FLOAT_EQ(Get<float>(0x002BB8F0 + 0x64), 0.5f);
  const float c = std::cos(0.5f), s = std::sin(0.5f);
  // The camera stays 10 units behind the player on a circle, so a yaw of 0.5 puts it at -10 sin
  // and -10 cos. Its height stays at 4 because the readings carry no dy.
  EXPECT_NEAR(Get<float>(0x002B6090), -10.0f * s, 1e-5);
  EXPECT_NEAR(Get<float>(0x002B6098), -10.0f * c, 1e-5);
  EXPECT_FLOAT_EQ(Get<float>(0x002B6094), 4.0f);
}

}  // namespace
}  // namespace ks2::testing
