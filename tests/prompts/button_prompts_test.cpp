// Which prompts show: the controller family, the activity test, and the per-frame decision with a
// fake display and the atlas builds counted.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display/host_window.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "guest/ee_kernel.h"
#include "iop_services/pad_state.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "tests/support/fake_display.h"

namespace {

using ks2::ControllerFamily;
using ks2::InputSource;
using Keys = std::array<int32_t, 16>;

constexpr ControllerFamily kPs = ControllerFamily::PlayStation;
constexpr ControllerFamily kXbox = ControllerFamily::Xbox;
constexpr ControllerFamily kNintendo = ControllerFamily::Nintendo;

// Kind 1 gives PlayStation and kind 2 gives Xbox, whatever the name. With other kinds the name is
// searched without regard to case: "JOYCON grip" and "dualsense edge" both match. A name with no
// known word, the empty one included, ends as Xbox. "P S 4" shows that the letters and the digit
// must stand together to count.
TEST(ControllerFamilyTest, FromLayoutKindAndName) {
  const struct {
    uint8_t kind;
    const char* name;
    ControllerFamily family;
  } kCases[] = {
      {1, "Nintendo Switch Pro Controller", kPs},  // the kind decides first
      {1, "", kPs},
      {2, "DualSense Wireless Controller", kXbox},
      {2, "Joy-Con (L)", kXbox},
      {0, "Nintendo Switch Pro Controller", kNintendo},
      {0, "8BitDo SWITCH pad", kNintendo},
      {0, "Wireless Pro Controller", kNintendo},
      {0, "Joy-Con (R)", kNintendo},
      {0, "JOYCON grip", kNintendo},
      {0, "NS Pro", kNintendo},
      {0, "Pokken Tournament DX Pro Pad", kNintendo},
      {0, "GameCube Adapter", kNintendo},
      {0, "Wii U Pro", kNintendo},
      {0, "Sony Interactive Entertainment Wireless Controller", kPs},
      {0, "PLAYSTATION(R)3 Controller", kPs},
      {0, "DualShock 4", kPs},
      {0, "dualsense edge", kPs},
      {0, "PS1 adapter", kPs},
      {0, "ps2 to usb", kPs},
      {0, "PS3", kPs},
      {0, "ps4 clone", kPs},
      {0, "PS5 Controller", kPs},
      {0, "Sony pad for the Switch", kNintendo},  // both lists: Nintendo's words win
      {0, "Logitech F310", kXbox},
      {0, "", kXbox},
      {3, "Playstation", kPs},  // kinds other than 1 and 2 fall to the name
      {0, "P S 4", kXbox},
  };
  // The kind is widened to int for the message because a uint8_t would be streamed as a character.
  for (const auto& c : kCases) {
    EXPECT_EQ(ks2::DetectControllerFamily(c.kind, c.name), c.family)
        << int{c.kind} << " \"" << c.name << '"';
  }
}

// A display with controllers of our choosing; states missing from the map cannot be read.
class PadsDisplay final : public ps2host::testing::FakeDisplay {
 public:
  std::vector<ps2gpu::ControllerInfo> ListControllers() override { return controllers; }
  // Returning false leaves the output as it was, which is how a controller that is listed but
  // cannot be read is staged.
  bool PadState(uint32_t id, ps2gpu::PadState* out) override {
    const auto found = states.find(id);
    if (found == states.end()) return false;
    *out = found->second;
    return true;
  }
  std::vector<ps2gpu::ControllerInfo> controllers;
  std::map<uint32_t, ps2gpu::PadState> states;
};

// Moves one axis and leaves the others at the PadState defaults. A default state counts as idle in
// these tests, so the given value alone decides whether the controller shows activity.
ps2gpu::PadState StickAt(int slot, uint8_t value) {
  ps2gpu::PadState state;
  state.sticks[slot] = value;
  return state;
}

// What one call of the counting builder was given: the family number and a copy of the sixteen
// menu keys.
struct Build {
  uint8_t family;
  Keys keys;
};
// The builder hook takes a plain function with no object behind it, so the log has to be reachable
// from a free function. It outlives each test, which is why SetUp clears it.
std::vector<Build>& Builds() {
  static std::vector<Build> builds;
  return builds;
}

// Counts builds and records them as the real atlas build does, without painting.
void CountBuild(uint8_t family, const int32_t menuKeys[16]) {
  // The keys are copied because the caller's array may be a temporary, while the log is read after
  // the call.
  Build build{family, {}};
  std::copy(menuKeys, menuKeys + 16, build.keys.begin());
  Builds().push_back(build);
  // The decision compares the wanted family and keys with what is recorded here. Without these
  // writes the state would still say that no atlas exists, and the next evaluation would build
  // again, so the checks for -1 on an unchanged frame could not hold.
  ks2::ButtonPromptState& state = ks2::ButtonPrompts();
  state.atlasBuilt = true;
  state.atlasFamily = family;
  state.keysRecorded = true;
  state.recordedKeys = build.keys;
}

// The prompt state, last pad input, frame counter, window flag and settings are all global to the
// process, so SetUp puts each one back to a known start.
class ButtonPromptsTest : public testing::Test {
 protected:
  // DecisionTable also calls this by hand before each row, so it has to work any number of times
  // within one test. It leaves the display alone; a test that needs one sets it itself.
  void SetUp() override {
    ks2::ResetButtonPromptsForTests();
    ks2::ButtonPromptAtlasBuilder = CountBuild;
    Builds().clear();
    ps2host::LastPadInput = {};
    ps2host::GetKernel().frameCounter.store(0);
    ps2host::WindowClosed.store(false);
    ps2host::Settings::SetForRun("button_prompts", "auto");
  }
  // The host keeps a bare pointer to display_, so the pointer is taken back here, before the
  // fixture and its member are destroyed.
  void TearDown() override {
    ps2host::SetDisplayForTests(nullptr);
    ps2host::WindowClosed.store(false);
    ks2::ResetButtonPromptsForTests();
  }

  // The family built by one evaluation, or -1 when it built nothing.
  int Apply(const Keys& keys = ks2::kMenuKeyDefaults) {
    // The result comes from how far the log grew. One evaluation may add at most one entry, so a
    // double build fails here even when the last family is the expected one.
    const size_t before = Builds().size();
    ks2::ApplyButtonPromptStyle(keys.data());
    EXPECT_LE(Builds().size(), before + 1);
    return Builds().size() == before ? -1 : Builds().back().family;
  }

  PadsDisplay display_;
};

ps2gpu::ControllerInfo Pad(uint32_t id, const char* name, uint8_t layout) {
  ps2gpu::ControllerInfo info;
  info.id = id;
  info.name = name;
  info.layout = layout;
  return info;
}

// Pins the edges of the activity test. A stick counts once it is more than 48 away from its centre
// of 128: 176 and 80 are exactly 48 away and idle, 177 and 79 are 49 away and active. A trigger
// counts above 64, and a single button bit is enough.
TEST_F(ButtonPromptsTest, ActivityEdges) {
  struct Case {
    const char* what;
    ps2host::PadReading reading;
    bool active;
  };
  // Each helper changes one field of a fresh reading, so a case can become active for one reason
  // only.
  const auto stick = [](int slot, uint8_t value) {
    ps2host::PadReading r;
    r.sticks[slot] = value;
    return r;
  };
  const auto pressure = [](bool left, uint8_t value) {
    ps2host::PadReading r;
    (left ? r.l2Trigger : r.r2Trigger) = value;
    return r;
  };
  ps2host::PadReading button;
  button.buttons = 0x0001;
  const Case kCases[] = {
      {"centred", {}, false},
      {"stick 176", stick(0, 176), false},
      {"stick 177", stick(3, 177), true},
      {"stick 80", stick(1, 80), false},
      {"stick 79", stick(2, 79), true},
      {"L2 64", pressure(true, 64), false},
      {"L2 65", pressure(true, 65), true},
      {"R2 64", pressure(false, 64), false},
      {"R2 65", pressure(false, 65), true},
      {"Select", button, true},
  };
  // The state is reset for each case; otherwise the source and the seen flag left by an active
  // case would make the next idle one fail.
  for (const Case& c : kCases) {
    ks2::ResetButtonPromptsForTests();
    // A frame number other than zero shows that the stamp is really taken from the kernel's
    // counter.
    ps2host::GetKernel().frameCounter.store(42);
    ps2host::PadReading reading = c.reading;
    reading.layoutKind = 1;
    ks2::NoteControllerInput(reading);
    const ks2::ButtonPromptState& state = ks2::ButtonPrompts();
    EXPECT_EQ(state.lastSource, c.active ? InputSource::Controller : InputSource::None) << c.what;
    EXPECT_EQ(state.controllerSeen, c.active) << c.what;
    if (c.active) {
      EXPECT_EQ(state.lastStamp, 42u) << c.what;
      EXPECT_EQ(state.lastFamily, kPs) << c.what << ": the record's layout, with no display";
    }
  }

  // Through the display: the first controller that shows activity is the one in use.
  ps2host::SetDisplayForTests(&display_);
  // The first controller gets its family from its kind, the second from its name. As the two
  // families differ, the result tells which controller was picked.
  display_.controllers = {Pad(7, "Xbox Wireless Controller", 2),
                          Pad(9, "Nintendo Switch Pro Controller", 0)};
  ControllerFamily family = kPs;
  // The same stick edges as above, now read from the display's states. Controller 9 moves while 7
  // rests, so Nintendo means that 9 counted as active, and Xbox means that neither did and the
  // first listed was taken.
  for (const auto& [value, expected] : {std::pair<uint8_t, ControllerFamily>{176, kXbox},
                                        {177, kNintendo},
                                        {80, kXbox},
                                        {79, kNintendo}}) {
    display_.states = {{7, {}}, {9, StickAt(2, value)}};
    ASSERT_TRUE(ks2::FindActiveControllerFamily(&family));
    EXPECT_EQ(family, expected) << int{value};
  }
  // Controller 7 is still listed but has no state now. The search has to go on to 9 and not stop
  // at the failed read.
  display_.states = {{9, StickAt(0, 255)}};
  ASSERT_TRUE(ks2::FindActiveControllerFamily(&family));
  EXPECT_EQ(family, kNintendo) << "a controller whose state cannot be read is idle";
  display_.states = {};
  ASSERT_TRUE(ks2::FindActiveControllerFamily(&family));
  EXPECT_EQ(family, kXbox) << "none active: the first listed";
  display_.controllers = {};
  // Given a value that differs from the last answer, so that a write on the failing path would
  // show.
  family = kNintendo;
  EXPECT_FALSE(ks2::FindActiveControllerFamily(&family));
  EXPECT_EQ(family, kNintendo) << "untouched";
}

// Each row is one complete situation evaluated from a clean start. Families appear as the numbers
// handed to the builder: 0 PlayStation, 1 Xbox, 2 Nintendo, 3 keyboard.
TEST_F(ButtonPromptsTest, DecisionTable) {
  enum Window { kNoDisplay, kOpen, kClosed };
  struct Case {
    const char* what;
    const char* style;
    // What the prompts noted themselves through their own input calls. Under AUTO it competes with
    // the pad service's record below: the higher stamp wins, and equal stamps keep this one, as in
    // the row with 7 against 7.
    InputSource ours;
    uint64_t ourStamp;
    // 0 means that the pad service has seen nothing, 1 a controller and 2 a keyboard.
    uint32_t padKind;
    uint64_t padStamp;
    Window window;
    std::vector<ps2gpu::ControllerInfo> controllers;
    uint32_t activeId;  // 0: none shows activity
    // The seen flag and the remembered family matter when the last source is a controller but none
    // is listed. With no input at all they are not used: the row with a seen Nintendo controller
    // and an open window still gives the keyboard.
    bool seen;
    ControllerFamily remembered;
    int atlas;  // the family built before, -1 none
    // Makes the recorded keys differ from those passed to the evaluation. A rebuild follows only
    // where the keyboard family is shown, since the other families draw no key names.
    bool keysChanged;
    bool force;
    int expected;  // the family built, -1 none
  };
  const InputSource none = InputSource::None, pad = InputSource::Controller,
                    keyboard = InputSource::Keyboard;
  const auto dualSense = Pad(3, "DualSense Wireless Controller", 1);
  const auto xboxPad = Pad(4, "Xbox Series X Controller", 2);
  const auto switchPad = Pad(5, "Nintendo Switch Pro Controller", 0);
  // clang-format off
  const Case kCases[] = {
      // what; style; our source, stamp; the pad service's kind, stamp; window; controllers,
      // the active one; seen, remembered family; atlas before, keys changed, forced; built
      {"PS in capitals", "PS", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, -1, false, false, 0},
      {"ps4 is not a style: AUTO, window open", "ps4", none, 0, 0, 0, kOpen, {}, 0, false, kXbox,
       -1, false, false, 3},
      {"nintendo", "nintendo", none, 0, 0, 0, kOpen, {dualSense}, 0, false, kXbox, -1, false,
       false, 2},
      {"empty text: AUTO, no window", "", none, 0, 0, 0, kNoDisplay, {}, 0, false, kXbox, -1,
       false, false, 0},
      {"AUTO, window closed", "auto", none, 0, 0, 0, kClosed, {}, 0, false, kXbox, -1, false,
       false, 0},
      {"kbm", "kbm", none, 0, 0, 0, kNoDisplay, {}, 0, false, kXbox, -1, false, false, 3},
      {"unchanged fixed style", "xbox", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, 1, false, false,
       -1},
      {"forced", "xbox", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, 1, false, true, 1},
      {"keys do not matter to a pad family", "xbox", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, 1,
       true, false, -1},
      {"keyboard, same keys", "keyboard", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, 3, false,
       false, -1},
      {"keyboard, a key rebound", "KEYBOARD", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, 3, true,
       false, 3},
      {"another family shown", "switch", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, 1, false,
       false, 2},
      {"our keyboard is newer", "auto", keyboard, 10, 1, 5, kOpen, {dualSense}, 0, false, kXbox,
       -1, false, false, 3},
      {"equal stamps keep ours", "auto", keyboard, 7, 1, 7, kOpen, {dualSense}, 0, false, kXbox,
       -1, false, false, 3},
      {"the pad service's controller is newer", "auto", keyboard, 10, 1, 11, kOpen, {dualSense}, 0,
       false, kXbox, -1, false, false, 0},
      {"the pad service's keyboard", "auto", none, 50, 2, 3, kOpen, {xboxPad}, 0, false, kXbox, -1,
       false, false, 3},
      {"controller source, none listed, seen before", "auto", pad, 5, 0, 0, kNoDisplay, {}, 0,
       true, kNintendo, -1, false, false, 2},
      {"controller source, none ever seen", "auto", pad, 5, 0, 0, kOpen, {}, 0, false, kXbox, -1,
       false, false, 1},
      {"controller source, one listed", "auto", pad, 5, 0, 0, kOpen, {xboxPad, dualSense}, 0,
       false, kNintendo, -1, false, false, 1},
      {"no input yet, the active one of two", "auto", none, 0, 0, 0, kOpen, {xboxPad, switchPad},
       5, false, kXbox, -1, false, false, 2},
      {"no input yet, a controller seen but none listed", "auto", none, 0, 0, 0, kOpen, {}, 0,
       true, kNintendo, -1, false, false, 3},
      {"already showing the active controller", "auto", pad, 5, 0, 0, kOpen, {dualSense}, 0, false,
       kXbox, 0, true, false, -1},
      {"already showing the keyboard", "auto", none, 0, 0, 0, kOpen, {}, 0, false, kXbox, 3, false,
       false, -1},
  };
  // clang-format on
  for (const Case& c : kCases) {
    // Clears what the row before left behind. It has to come ahead of the style and state below,
    // because it sets the style back to "auto" and resets the prompt state.
    SetUp();
    ps2host::Settings::SetForRun("button_prompts", c.style);
    ks2::ButtonPromptState& state = ks2::ButtonPrompts();
    state.lastSource = c.ours;
    state.lastStamp = c.ourStamp;
    state.controllerSeen = c.seen;
    state.lastFamily = c.remembered;
    state.forceRedraw = c.force;
    ps2host::LastPadInput = {c.padKind, c.padStamp};
    display_.controllers = c.controllers;
    display_.states.clear();
    // Each listed controller gets a readable state, and the active one has a stick pushed to 0,
    // which is 128 from the centre. An activeId of 0 matches no controller, as the ids in use are
    // 3, 4 and 5.
    for (const auto& controller : c.controllers) {
      display_.states[controller.id] =
          controller.id == c.activeId ? StickAt(3, 0) : ps2gpu::PadState{};
    }
    ps2host::SetDisplayForTests(c.window == kNoDisplay ? nullptr : &display_);
    ps2host::WindowClosed.store(c.window == kClosed);
    // The earlier atlas is staged through the builder itself, so the state looks as it does after
    // a real evaluation. With -1 the step is skipped and no atlas exists yet.
    if (c.atlas >= 0) {
      Keys before = ks2::kMenuKeyDefaults;
      // Changes the recorded key and not the evaluated one: Apply passes the defaults, which then
      // no longer match entry 14.
      if (c.keysChanged) before[14] = 'B';
      CountBuild(static_cast<uint8_t>(c.atlas), before.data());
    }
    // What the launcher's and the panel's own prompts take: the same family, and no build.
    const size_t builds = Builds().size();
    const bool forced = state.forceRedraw;
    // Asked before Apply, while the state is still the row's own, so its answer can be held
    // against what Apply then builds. It has to leave both the log and the force flag as they
    // were.
    const int shown = ks2::ShownPromptFamily();
    EXPECT_EQ(Builds().size(), builds) << c.what;
    EXPECT_EQ(state.forceRedraw, forced) << c.what;
    EXPECT_EQ(Apply(), c.expected) << c.what;
    // When nothing is built, the family on show is the one the atlas already has.
    EXPECT_EQ(shown, c.expected >= 0 ? c.expected : state.atlasFamily) << c.what;
    // The flag is used up by one evaluation. Were it left set, the second Apply would build again.
    EXPECT_FALSE(state.forceRedraw) << c.what;
    EXPECT_EQ(Apply(), -1) << c.what << ": the next frame changes nothing";
  }
}

// Walks one session through real input calls, with no reset between steps, so each result depends
// on the atlas and the keys that the step before recorded.
TEST_F(ButtonPromptsTest, AutoFollowsTheLastDeviceFrameByFrame) {
  ps2host::SetDisplayForTests(&display_);
  display_.controllers = {Pad(3, "DualSense Wireless Controller", 1)};
  display_.states = {{3, {}}};
  auto& frame = ps2host::GetKernel().frameCounter;

  EXPECT_EQ(Apply(), 0) << "a connected controller, no input yet";
  // Each input gets a later frame than the last, because the stamps decide which device is the
  // newest.
  frame.store(1);
  ks2::NoteKeyboardInput();
  EXPECT_EQ(Apply(), 3) << "a key after the controller";
  EXPECT_EQ(Apply(), -1);

  Keys rebound = ks2::kMenuKeyDefaults;
  rebound[13] = 'K';
  EXPECT_EQ(Apply(rebound), 3) << "a menu key rebound while keyboard prompts show";
  EXPECT_EQ(Builds().back().keys, rebound);

  frame.store(2);
  ps2host::PadReading moved;
  // 0x80 + 49 is 177, the first value above the centre that counts as activity.
  moved.sticks[3] = 0x80 + 49;
  ks2::NoteControllerInput(moved);
  EXPECT_EQ(Apply(rebound), 0) << "the stick past the threshold";
  // The changed key causes no build while controller prompts show, but it must not be lost: the
  // next switch to the keyboard builds with the keys of that moment, which the last check
  // confirms.
  Keys again = rebound;
  again[12] = 'J';
  EXPECT_EQ(Apply(again), -1) << "rebinding with controller prompts showing waits";
  frame.store(3);
  ks2::NoteKeyboardInput();
  EXPECT_EQ(Apply(again), 3);
  EXPECT_EQ(Builds().back().keys, again);
}

}  // namespace
