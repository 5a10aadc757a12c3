/*
 * Checks how a frame's pad report is put together from gamepads, keyboard, scripted entries, hooks
 * and a loaded recording, and how reports are recorded and keys rebound. A test fills a fake
 * display and the global script lists, installs the display, then calls NextReport, which advances
 * the frame counter and asks PadState for port 0. Reports are compared as hex text, so a failure
 * shows the bytes. Scripts, hooks and the frame counter are shared by the whole process; the base
 * fixture resets them around each test, so the first report after a reset is frame 1.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/key_bindings.h"
#include "host/host_hooks.h"
#include "tests/iop_services/pad_test_support.h"
#include "tests/platform/scoped_environment.h"
#include "tests/support/disc_test_support.h"

namespace ps2host::testing {
namespace {

// Masks as a gamepad reports them, with a set bit for a held button. The report's word is the
// inverse: cross alone is ~0x4000, so the cases expect 0xBFFF.
constexpr uint16_t kCross = 1 << 14;
constexpr uint16_t kCircle = 1 << 13;
constexpr uint16_t kL2 = 1 << 8;
constexpr uint16_t kStart = 1 << 3;
constexpr uint32_t kKeyX = 88;
constexpr uint32_t kKeyEnter = 13;

// The stick indices match the order of report bytes 2 to 5, so leftX in sticks[2] comes out as
// byte 4. Both defaults are the centre, 0x80.
ps2gpu::PadState Gamepad(uint16_t buttons, uint8_t leftX = 0x80, uint8_t rightY = 0x80) {
  ps2gpu::PadState state;
  state.buttons = buttons;
  state.sticks[2] = leftX;
  state.sticks[1] = rightY;
  return state;
}

struct MergeCase {
  const char* name;
  std::function<void(PadDisplay&)> setUp;
  PadReport expected;
};

class PadStateTest : public PadTest {
 protected:
  PadDisplay display;
};

TEST_F(PadStateTest, MergesKeyboardScriptsAndGamepads) {
  // These index the report's bytes, not its buttons: cross is bit 14 of the word, but its pressure
  // is byte 12.
  const uint8_t kCrossP = 12, kCircleP = 11, kL2P = 16;
  const std::array<uint8_t, 4> centre{0x80, 0x80, 0x80, 0x80};
  const MergeCase cases[] = {
      {"nothing at all", [](PadDisplay&) {}, PadReport::Neutral()},
      {"two gamepads: the centred first lends the second its sticks",
       [](PadDisplay& d) {
         // Buttons of both pads are joined: 0xFFFF without 0x4000 and 0x2000 is 0x9FFF.
         d.pads = {{1, Gamepad(kCross)}, {2, Gamepad(kCircle, 0xFF)}};
       },
       Report(0x9FFF, {0x80, 0x80, 0xFF, 0x80}, {{kCrossP, 0xFF}, {kCircleP, 0xFF}})},
      {"two pushed sticks: the first pad's",
       [](PadDisplay& d) {
         d.pads = {{1, Gamepad(0, 0x00)}, {2, Gamepad(0, 0xFF)}};
       },
       Report(0xFFFF, {0x80, 0x80, 0x00, 0x80})},
      {"a first stick within 16 of centre counts as centred",
       [](PadDisplay& d) {
         // 0x90 and 0x70 lie exactly 16 either side of 0x80, so the limit itself still counts as
         // centred. The second pad then supplies all the sticks, which is why the 0x70 is expected
         // as 0x80.
         d.pads = {{1, Gamepad(0, 0x90, 0x70)}, {2, Gamepad(0, 0xFF)}};
       },
       Report(0xFFFF, {0x80, 0x80, 0xFF, 0x80})},
      {"a first stick 17 from centre stays",
       [](PadDisplay& d) {
         d.pads = {{1, Gamepad(0, 0x91)}, {2, Gamepad(0, 0xFF)}};
       },
       Report(0xFFFF, {0x80, 0x80, 0x91, 0x80})},
      {"L2 trigger at 200",
       [](PadDisplay& d) {
         ps2gpu::PadState state = Gamepad(kL2);
         state.l2Pressure = 200;
         d.pads = {{1, state}};
       },
       Report(0xFEFF, centre, {{kL2P, 200}})},
      {"L2 held with the trigger at 0 has pressure 1",
       [](PadDisplay& d) {
         d.pads = {{1, Gamepad(kL2)}};
       },
       Report(0xFEFF, centre, {{kL2P, 1}})},
      {"a controller the display no longer answers is skipped",
       [](PadDisplay& d) {
         // Id 7 appears in ListControllers, but PadState returns false for it. The merge has to go
         // on with the pads that do answer.
         d.vanished = {7};
         d.pads = {{1, Gamepad(kCross)}};
       },
       Report(0xBFFF, centre, {{kCrossP, 0xFF}})},
      {"keys without focus are not asked",
       [](PadDisplay& d) {
         d.keys = {kKeyEnter, kKeyX};
       },
       PadReport::Neutral()},
      {"keys with focus follow the game key table",
       [](PadDisplay& d) {
         d.focus = true;
         // Enter clears bit 3 and X clears bit 14, giving 0xBFF7. Only cross gets a pressure byte;
         // Start adds none.
         d.keys = {kKeyEnter, kKeyX};
       },
       Report(0xBFF7, centre, {{kCrossP, 0xFF}})},
      {"with key entries the real keyboard is not read",
       [](PadDisplay& d) {
         d.keys = {kKeyX};
         // The entry covers frames 1 to 1. It reaches the report although the display has no
         // focus.
         ThePadInputScripts().keys.push_back({kKeyEnter, 1, 1});
       },
       Report(0xFFF7)},
      {"the keyboard hook replaces the key table",
       [](PadDisplay& d) {
         d.focus = true;
         d.keys = {kKeyX};
         // Bit 16 lies above the button word and must not show in the report. The held X must not
         // either, since the hook stands in for the table.
         PadKeyboardHook = [] { return uint32_t{kCircle} | 0x10000; };
       },
       Report(0xDFFF, centre, {{kCircleP, 0xFF}})},
      {"a press entry's value is its pressure",
       [](PadDisplay&) {
         // An entry holds a button number or stick code, its first and last frame (both included),
         // a value, and a controller number. With controller 0 the value becomes the button's
         // pressure, here 100.
         ThePadInputScripts().presses.push_back({14, 1, 1, 100, 0});
       },
       Report(0xBFFF, centre, {{kCrossP, 100}})},
      {"the keyboard's cross beats a weaker press entry",
       [](PadDisplay& d) {
         d.focus = true;
         d.keys = {kKeyX};
         ThePadInputScripts().presses.push_back({14, 1, 1, 100, 0});
       },
       Report(0xBFFF, centre, {{kCrossP, 0xFF}})},
      {"an entry outside its frames does nothing",
       [](PadDisplay&) {
         ThePadInputScripts().presses.push_back({14, 2, 9, 100, 0});
       },
       PadReport::Neutral()},
      {"a scripted controller holds its buttons beside an idle gamepad",
       [](PadDisplay& d) {
         d.pads = {{1, Gamepad(0)}};
         // With a controller number other than 0 the entry acts as a pad of its own, so circle has
         // the full 0xFF and not the entry's 30.
         ThePadInputScripts().presses.push_back({13, 1, 5, 30, 2});
       },
       Report(0xDFFF, centre, {{kCircleP, 0xFF}})},
      {"the menu holds everything but scripted sticks",
       [](PadDisplay& d) {
         d.pads = {{1, Gamepad(kCross, 0xFF, 0x00)}};
         // Code 21 pushes byte 4 to 0x00. That survives the hold, while the real pad's 0xFF there,
         // its right stick and both sources of cross are dropped.
         ThePadInputScripts().presses.push_back({21, 1, 1, 255, 0});
         ThePadInputScripts().presses.push_back({14, 1, 1, 255, 0});
         PcMenuReleaseHold = true;
       },
       Report(0xFFFF, {0x80, 0x80, 0x00, 0x80})},
      {"an installed panel query decides instead of the menu",
       [](PadDisplay& d) {
         d.pads = {{1, Gamepad(kCross)}};
         PcMenuOpen = true;
         PanelIsOpenHook = [] { return false; };
       },
       Report(0xBFFF, centre, {{kCrossP, 0xFF}})},
      {"every stick direction",
       [](PadDisplay&) {
         // Codes from 16 up used here move sticks instead of pressing buttons, so the word stays
         // 0xFFFF.
         for (uint32_t code : {16u, 19u, 21u, 22u}) {
           ThePadInputScripts().presses.push_back({code, 1, 1, 255, 0});
         }
       },
       Report(0xFFFF, {0xFF, 0x00, 0x00, 0xFF})},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the frame counter back to 0, so each case's report is frame 1 and entries starting at 1
    // apply. It also drops the previous case's scripts and display.
    Reset();
    PadDisplay fresh;
    // Reset does not clear this hook, so it is cleared here for each case and once more after the
    // loop.
    PanelIsOpenHook = nullptr;
    c.setUp(fresh);
    SetDisplayForTests(&fresh);
    EXPECT_EQ(Hex(NextReport()), Hex(c.expected));
    PadReport other;
    PadState(1, &other);
    EXPECT_EQ(Hex(other), Hex(PadReport::Neutral())) << "only port 0 takes input";
  }
  PanelIsOpenHook = nullptr;
}

TEST_F(PadStateTest, ReadingHookSeesEveryReadingAndMayChangeIt) {
  // Static because the hook's lambda captures nothing; cleared because its contents would outlast
  // a repeated run of the test.
  static std::vector<PadReading> seen;
  seen.clear();
  PadReadingHook = [](PadReading* reading) {
    // The copy is taken before Start is added, so seen holds the reading as the merge produced it,
    // while the report shows the change.
    seen.push_back(*reading);
    reading->buttons |= kStart;
  };
  display.pads = {{5, Gamepad(kCross)}};
  display.pads[0].state.layout = 2;
  // Controller 3 becomes a second reading after the gamepad's, so the hook runs twice in one
  // frame.
  ThePadInputScripts().presses.push_back({13, 1, 1, 255, 3});
  SetDisplayForTests(&display);
  const PadReport report = NextReport();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].buttons, kCross);
  EXPECT_EQ(seen[0].layoutKind, 2);
  // A reading's pressures are indexed by button number, unlike the report's bytes, where cross is
  // 12.
  EXPECT_EQ(seen[0].pressures[14], 0xFF);
  EXPECT_EQ(seen[1].buttons, kCircle);
  EXPECT_EQ(report.Buttons(), static_cast<uint16_t>(~(kCross | kCircle | kStart)));
}

TEST_F(PadStateTest, ScriptControllerSwitchMakesPressesAPad) {
  // Read once, at the first call: this case must be its process's first.
  const ScopedEnvironment on("PS2HOST_SCRIPT_CONTROLLER", "1");
  // As a pad, cross is simply down and reports 0xFF in place of 100, whereas the L2 entry below
  // keeps its 77 as trigger pressure.
  ThePadInputScripts().presses.push_back({14, 1, 9, 100, 0});
  ThePadInputScripts().presses.push_back({8, 1, 9, 77, 0});
  EXPECT_EQ(Hex(NextReport()),
            Hex(Report(0xBEFF, {0x80, 0x80, 0x80, 0x80}, {{12, 0xFF}, {16, 77}})));
  // Both entries still cover frame 2, so a neutral report shows that even an idle gamepad
  // displaces them.
  display.pads = {{1, Gamepad(0)}};
  SetDisplayForTests(&display);
  EXPECT_EQ(Hex(NextReport()), Hex(PadReport::Neutral())) << "a gamepad replaces the script pad";
}

TEST_F(PadStateTest, LastInputFollowsNewPresses) {
  SetDisplayForTests(&display);
  display.focus = true;
  display.pads = {{1, Gamepad(kCross)}};
  NextReport();
  // Kind 1 stands for a gamepad and 2 for the keyboard.
  EXPECT_EQ(LastPadInput.kind, 1u);
  EXPECT_EQ(LastPadInput.frame, 1u);
  display.keys = {kKeyEnter};
  NextReport();
  EXPECT_EQ(LastPadInput.kind, 2u);
  EXPECT_EQ(LastPadInput.frame, 2u);
  NextReport();
  EXPECT_EQ(LastPadInput.frame, 2u) << "a held key does not set it again";
  // 0x20 is 96 away from the centre of 0x80, past the limit of 80. The stick alone makes the pad
  // the latest input, as cross was already held.
  display.pads = {{1, Gamepad(kCross, 0x20)}};
  NextReport();
  EXPECT_EQ(LastPadInput.kind, 1u) << "a stick pushed beyond 80";
  EXPECT_EQ(LastPadInput.frame, 4u);
  // One frame without the key is needed, or the next Enter would count as held and not as a new
  // press.
  display.keys = {};
  NextReport();
  display.keys = {kKeyEnter};
  display.pads = {{1, Gamepad(kCross | kCircle, 0x20)}};
  NextReport();
  EXPECT_EQ(LastPadInput.kind, 1u) << "key and pad in one frame leave the pad";
}

class PadRecordingTest : public PadTest {
 protected:
  // TEST_TMPDIR has to be set, since a std::string cannot be built from a null pointer.
  std::string path = std::string(std::getenv("TEST_TMPDIR")) + "pad_recording.txt";
};

TEST_F(PadRecordingTest, OutputWritesOneLinePerChange) {
  // The fixture's TearDown closes this stream.
  ThePadInputScripts().recordingOutput = std::fopen(path.c_str(), "w");
  ASSERT_NE(ThePadInputScripts().recordingOutput, nullptr);
  ThePadInputScripts().presses.push_back({14, 120, 121, 255, 0});
  for (int frame = 1; frame <= 125; ++frame) {
    ++PadFrameCounter;
    PadReport report;
    // PadState is called directly because NextReport would advance the frame on each call.
    PadState(0, &report);
    PadState(0, &report);  // asked again in the frame: still one line
  }
  // The stream is still open here, so lines must already have reached the file. Each holds the
  // frame number and the 18 report bytes. The first report is written even when neutral, and 122
  // is the first frame after the entry's last, 121.
  EXPECT_EQ(ks2test::ReadText(path),
            "1 FF FF 80 80 80 80 00 00 00 00 00 00 00 00 00 00 00 00\n"
            "120 FF BF 80 80 80 80 00 00 00 00 00 00 FF 00 00 00 00 00\n"
            "122 FF FF 80 80 80 80 00 00 00 00 00 00 00 00 00 00 00 00\n");
}

TEST_F(PadRecordingTest, PlaybackReplacesEveryOtherSource) {
  PadInputScripts& scripts = ThePadInputScripts();
  scripts.recordingLoaded = true;
  // An entry holds from its frame until the next one's, and the last keeps holding. Frames 1 to 99
  // come before the first entry and are neutral. The stored bytes are played as they are, so cross
  // has no pressure here.
  scripts.recorded = {{100, Report(0xBFFF)}, {103, Report(0xFFF7)}};
  scripts.presses.push_back({13, 1, 200, 255, 0});
  PcMenuOpen = true;
  for (uint64_t frame = 1; frame <= 105; ++frame) {
    const PadReport report = NextReport();
    const PadReport expected = frame < 100   ? PadReport::Neutral()
                               : frame < 103 ? Report(0xBFFF)
                                             : Report(0xFFF7);
    ASSERT_EQ(Hex(report), Hex(expected)) << "frame " << frame;
  }
  // A loaded file without entries gives the neutral pad.
  Reset();
  // This flag alone selects playback; an empty list does not let the circle entry through.
  ThePadInputScripts().recordingLoaded = true;
  ThePadInputScripts().presses.push_back({13, 1, 200, 255, 0});
  EXPECT_EQ(Hex(NextReport()), Hex(PadReport::Neutral()));
}

class GameKeyTableTest : public PadTest {
 protected:
  void SetUp() override {
    PadTest::SetUp();
    settingsPath = std::string(std::getenv("TEST_TMPDIR")) + "pc_settings.ini";
    // Rebinding writes to this file, so one left by an earlier test would change the defaults.
    std::filesystem::remove(settingsPath);
    Settings::Load(settingsPath);
  }
  std::string settingsPath;
};

TEST_F(GameKeyTableTest, DefaultsSettingsAndRebinding) {
  Settings::Set("bind.keyboard.game.square", "X");
  Settings::Set("bind.keyboard.game.l3", "SPACE");
  Settings::Set("bind.keyboard.game.select", "space");  // not a known name: default kept
  // Indexed by button number: 8 is the default for select, 32 the SPACE set for l3, and 0 an
  // unbound r3. X (88) stands for both cross and square, as loading does not resolve duplicates.
  const std::array<int32_t, 16> expected = {8,  32, 0,  13, 38, 39, 40, 37,
                                            49, 51, 81, 69, 86, 67, 88, 88};
  EXPECT_EQ(MenuKeyTable(), expected);

  // One rebinding saves all sixteen keys, including those never set, such as r3 as NONE.
  BindMenuKey(14, 'B');
  const std::string text = ks2test::ReadText(settingsPath);
  for (int button = 0; button < 16; ++button) {
    EXPECT_NE(text.find(BindingSettingKey(kKeyboardBindings, "game", button)), std::string::npos)
        << button;
  }
  EXPECT_EQ(MenuKeyTable()[14], 'B');
  EXPECT_EQ(Settings::Get("bind.keyboard.game.cross", ""), "B");
  EXPECT_EQ(Settings::Get("bind.keyboard.game.l3", ""), "SPACE");
  EXPECT_EQ(Settings::Get("bind.keyboard.game.r3", ""), "NONE");
  BindMenuKey(14, 'X');  // square had X: it takes cross's old key
  EXPECT_EQ(MenuKeyTable()[15], 'B');
  EXPECT_EQ(Settings::Get("bind.keyboard.game.square", ""), "B");
}

TEST_F(GameKeyTableTest, KeyboardHookKeepsTheTableUnloaded) {
  PadKeyboardHook = [] { return uint32_t{kCross}; };
  Settings::Set("bind.keyboard.game.cross", "Z");
  // If this frame loaded the table, Z would be kept and the later change to A would not show.
  NextReport();
  Settings::Set("bind.keyboard.game.cross", "A");
  EXPECT_EQ(MenuKeyTable()[14], 'A') << "first loaded now, after the hook's frames";
}

}  // namespace
}  // namespace ps2host::testing
