// The panel's input handler driven tick by tick from a start state, through the real store,
// schema and key tables: the state, the file and the log afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/host_window.h"
#include "game/entry_point_calls.h"
#include "game/key_bindings.h"
#include "iop_services/pad_areas.h"
#include "iop_services/pad_state.h"
#include "settings/settings.h"
#include "settings_ui/panel_input.h"
#include "settings_ui/panel_keys.h"
#include "settings_ui/panel_layout.h"
#include "settings_ui/setting_change.h"
#include "settings_ui/setting_schema.h"
#include "settings_ui/settings_panel_drawing.h"
#include "tests/settings_ui/settings_ui_fixture.h"
#include "tests/support/fake_display.h"

namespace ks2::settings::testing {
namespace {

// A window with the focus (or not) whose keys are held by virtual key.
class KeyDisplay final : public ps2host::testing::FakeDisplay {
 public:
  bool HasInputFocus() override { return focus; }
  uint8_t KeyState(int scancode) override { return scancodes.count(scancode) != 0 ? 1 : 0; }
  // Replaces the whole set of held keys instead of adding to it, so Hold({}) lets go of
  // everything. The keys are turned into scancodes because KeyState is asked by scancode.
  void Hold(std::initializer_list<uint32_t> keys) {
    scancodes.clear();
    for (uint32_t key : keys) scancodes.insert(ps2host::ScancodeOfVirtualKey(key));
  }
  bool focus = true;
  std::set<int> scancodes;
};

constexpr int kW = 1280, kH = 720;
constexpr uint32_t kEnter = 0x0D, kEscape = 0x1B, kSpace = 0x20;
// The trailing underscore keeps the W key apart from kW, the canvas width.
constexpr uint32_t kA = 'A', kS = 'S', kW_ = 'W';

// Tests set fields of state_ directly and then run ticks through Tick or Press. A key reaches the
// handler in two ways: as a PanelKeys edge passed to the tick, and as a key held on keys_, which
// the key capture reads.
class PanelInputTest : public SettingsUiTest {
 protected:
  void SetUp() override {
    SettingsUiTest::SetUp();
    // The base set-up runs first, then keys_ becomes the display, so the focus and key states come
    // from this test and not from a real window.
    ps2host::SetDisplayForTests(&keys_);
    keys_.focus = true;
    keys_.scancodes.clear();
  }

  // Selects the row with the key in the launcher's tabs.
  void Select(const char* key) {
    // Must ask for the same list as the handler, which Tick also calls with true; otherwise the
    // tab and row numbers would point at other rows.
    const std::vector<VisibleTab> tabs = VisibleRows(true);
    for (size_t t = 0; t < tabs.size(); ++t) {
      for (size_t r = 0; r < tabs[t].rows.size(); ++r) {
        // The std::string makes this compare the text; two const char pointers would be compared
        // by address.
        if (std::string(tabs[t].rows[r]->key) != key) continue;
        // The scroll is left as it was, so the selected row may lie outside the visible part. A
        // test that points at the row has to see to the scroll itself.
        state_.tab = static_cast<int>(t);
        state_.row = static_cast<int>(r);
        return;
      }
    }
    // Records a failure but does not stop the test, which goes on with the old selection.
    ADD_FAILURE() << "no visible row " << key;
  }
  // Counts the setting rows without RESET TAB, which comes right after them. The result is
  // therefore also the row index that selects RESET TAB.
  int RowCount() const { return static_cast<int>(VisibleRows(true)[state_.tab].rows.size()); }

  // One tick: the host's step of now, then the handler.
  bool Tick(PanelKeys edges = {}, PanelKeys repeats = {}, ps2gpu::PointerState pointer = {}) {
    // The step comes before the handler, so after a Tick state_.now is still the value the handler
    // saw. The expiry and deadline checks count on that.
    ++state_.now;
    // The result is true when the panel wants to close. Nothing is torn down here, so a test can
    // go on ticking after a true.
    return HandlePanelInput(state_, true, edges, repeats, pointer, kW, kH);
  }
  static PanelKeys Only(bool PanelKeys::*key) {
    PanelKeys keys;
    keys.*key = true;
    return keys;
  }
  // A fresh press shows up both as an edge and as a repeat, just as PanelKeyRepeat reports it.
  // Each tick gets its own keys, so two calls in a row are two presses without a release between
  // them.
  bool Press(bool PanelKeys::*key) { return Tick(Only(key), Only(key)); }
  static ps2gpu::PointerState At(float x, float y, uint32_t pressed = 0, uint32_t held = 0,
                                 bool moved = false, float wheel = 0) {
    ps2gpu::PointerState p;
    p.valid = true;
    p.x = x;
    p.y = y;
    p.pressed = pressed;
    // A button that went down this tick is also held, so pressed is folded in. Bit 1 is the button
    // that clicks and drags in these tests, bit 4 the right button.
    p.held = held | pressed;
    p.moved = moved;
    p.wheel = wheel;
    return p;
  }
  PanelLayout Layout() const { return PanelLayout(kW, kH, VisibleRows(true)); }
  // The centre of row index (as drawn with the current scroll) at column x.
  ps2gpu::PointerState OnRow(int index, float x, uint32_t pressed = 0, bool moved = false) {
    const PanelLayout l = Layout();
    // The half puts the point in the middle of the row. With scroll 2, index 4 lies (4 - 2 + 0.5)
    // = 2.5 row heights below the top of the rows area.
    return At(x, l.rowsArea.y + (index - state_.scroll + 0.5f) * l.rowHeight, pressed, 0, moved);
  }
  // The fallback text shows that a key has no stored value, which is how a setting at its default
  // looks here.
  std::string Stored(const std::string& key) { return ps2host::Settings::Get(key, "<none>"); }

  KeyDisplay keys_;
  PanelState state_;
};

TEST_F(PanelInputTest, RowsWrapThroughResetTabAndTabsWrapWithAFreshTabState) {
  Select("frame_rate");
  // With n rows the selection has n + 1 stops, 0 to n, and n is RESET TAB. Up from 0 therefore
  // lands on n, and down from n on 0.
  const int n = RowCount();
  state_.row = 0;
  Press(&PanelKeys::up);
  EXPECT_EQ(state_.row, n) << "up from the first row selects RESET TAB";
  Press(&PanelKeys::down);
  EXPECT_EQ(state_.row, 0);

  // Starts on the last tab with a row, a scroll and a drag left over, so the checks below show
  // that a tab change clears each of them and that the step wraps to tab 0.
  state_.tab = static_cast<int>(VisibleRows(true).size()) - 1;
  state_.row = 3;
  state_.scroll = 2;
  state_.dragging = true;
  state_.dragRow = 1;
  EXPECT_FALSE(Press(&PanelKeys::nextTab));
  EXPECT_EQ(state_.tab, 0);
  EXPECT_EQ(state_.row, 0);
  EXPECT_EQ(state_.scroll, 0);
  EXPECT_FALSE(state_.dragging);
  EXPECT_EQ(state_.dragRow, -1);
  Press(&PanelKeys::previousTab);
  EXPECT_EQ(state_.tab, static_cast<int>(VisibleRows(true).size()) - 1);
  EXPECT_TRUE(Press(&PanelKeys::back)) << "Esc outside a capture closes";
}

TEST_F(PanelInputTest, ChoiceAndRangeSteps) {
  ::testing::internal::CaptureStderr();
  Select("frame_rate");
  ps2host::Settings::Set("frame_rate", "unlocked");
  Press(&PanelKeys::right);
  EXPECT_EQ(Stored("frame_rate"), "60") << "right past the last value wraps to the first";
  Press(&PanelKeys::left);
  EXPECT_EQ(Stored("frame_rate"), "unlocked");
  // A text that is not among the values counts as the first one, so a step right gives values[1].
  ps2host::Settings::Set("frame_rate", "typed by hand");
  Press(&PanelKeys::right);
  const SettingRow& frameRate = Row("frame_rate");
  EXPECT_EQ(Stored("frame_rate"), frameRate.values[1]);

  Select("master_volume");
  struct Step {
    const char* start;
    bool PanelKeys::*key;
    const char* after;
  };
  // The value is first rounded to the grid of 5, then stepped, then clamped to 0..100: 52 becomes
  // 50, so right gives 55 and left 45. The clamp has to come last: the twenty-digit number stepped
  // left still ends at 100, where clamping first would give 95. The two int limits must not
  // overflow on the way, and "loud" counts as 0, so right gives 5.
  const Step steps[] = {{"50", &PanelKeys::right, "55"},
                        {"52", &PanelKeys::right, "55"},
                        {"52", &PanelKeys::left, "45"},
                        {"0", &PanelKeys::left, "0"},
                        {"2147483647", &PanelKeys::right, "100"},
                        {"-2147483648", &PanelKeys::left, "0"},
                        {"99999999999999999999", &PanelKeys::left, "100"},
                        {"loud", &PanelKeys::right, "5"}};
  for (const Step& step : steps) {
    ps2host::Settings::Set("master_volume", step.start);
    Press(step.key);
    EXPECT_EQ(Stored("master_volume"), step.after) << step.start;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[settings] master_volume = 45\n"), std::string::npos) << log;

  // At the top nothing moves: no store, no log.
  ps2host::Settings::Reset("master_volume");
  ps2host::Settings::Set("master_volume", "100");
  // Read after the Set, so the file already holds 100 and a difference could come from the key
  // press alone.
  const std::string before = FileText();
  ::testing::internal::CaptureStderr();
  Press(&PanelKeys::right);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(FileText(), before);
}

TEST_F(PanelInputTest, SliderDragFollowsThePointerPastBothEndsAndStoresOnlyChanges) {
  Select("hdr_paper_white");
  state_.scroll = state_.row;  // in view: the handler hits what the last picture showed
  const PanelLayout l = Layout();
  // The slider runs from 100 to 400, so its middle stands for 100 + 300 / 2 = 250.
  const float mid = (l.sliderLeft + l.sliderRight) / 2;
  // The press both starts the drag and stores the value under the pointer, in the same tick.
  Tick({}, {}, OnRow(state_.row, mid, 1));
  ASSERT_TRUE(state_.dragging);
  EXPECT_EQ(Stored("hdr_paper_white"), "250");
  const float rowY = OnRow(state_.row, 0).y;
  // The button is held but not newly pressed, so this continues the drag. The pointer is 300 left
  // of the slider and 200 below the row, and the value stops at the minimum.
  Tick({}, {}, At(l.sliderLeft - 300, rowY + 200, 0, 1));
  EXPECT_EQ(Stored("hdr_paper_white"), "100") << "the pointer may leave the row while dragging";
  Tick({}, {}, At(l.sliderRight + 500, rowY, 0, 1));
  EXPECT_EQ(Stored("hdr_paper_white"), "400");
  ::testing::internal::CaptureStderr();
  // Two units past the right end still clamps to 400, the value already stored, so there is
  // nothing to write or log.
  Tick({}, {}, At(l.sliderRight + 2, rowY, 0, 1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the same grid value logs nothing";
  // The pointer is back at the middle, where a drag would store 250. That 400 stays shows that the
  // tick of the release no longer takes a value.
  Tick({}, {}, At(mid, rowY, 0, 0));
  EXPECT_FALSE(state_.dragging);
  EXPECT_EQ(state_.dragRow, -1);
  EXPECT_EQ(Stored("hdr_paper_white"), "400") << "released: the value stays";
}

TEST_F(PanelInputTest, PointerHoverWheelClicksAndRightClick) {
  Select("bind.keyboard.play.up");  // the KEYBOARD tab: 29 rows, 9 shown
  const PanelLayout l = Layout();
  ASSERT_EQ(l.visibleRows, 9);
  state_.row = 0;
  Tick({}, {}, OnRow(2, l.rowsArea.x + 20, 0, false));
  EXPECT_EQ(state_.row, 0) << "a still pointer does not take the selection";
  Tick({}, {}, OnRow(2, l.rowsArea.x + 20, 0, true));
  EXPECT_EQ(state_.row, 2);

  // Each tick scrolls one row down, but of the 30 only 29 - 9 = 20 can take effect. The selection
  // was on row 2 and is pulled along to the first visible row.
  for (int i = 0; i < 30; ++i) Tick({}, {}, At(-5, -5, 0, 0, false, -1));
  EXPECT_EQ(state_.scroll, 20) << "the wheel acts outside the canvas too, up to rows - visible";
  EXPECT_EQ(state_.row, 20) << "the selection is kept in view";
  // A positive wheel scrolls up: 20 - 3 = 17.
  Tick({}, {}, At(10, 10, 0, 0, false, 2.5f));
  EXPECT_EQ(state_.scroll, 17) << "2.5 steps round to 3";

  // A tab with 13 rows scrolls at most to 4.
  state_ = {};
  Select("resolution");
  ASSERT_EQ(RowCount(), 13);
  // The limit follows the tab's own row count: 13 - 9 = 4, although ten steps are asked for.
  for (int i = 0; i < 10; ++i) Tick({}, {}, At(600, 300, 0, 0, false, -1));
  EXPECT_EQ(state_.scroll, 4);

  // The layout is built from the canvas and the whole tab list, not from the selected tab, so l
  // still fits after the change of tab. Hovering the button selects the index after the last row.
  Tick({}, {}, At(l.resetTabButton.x + 5, l.resetTabButton.y + 5, 0, 0, true));
  EXPECT_EQ(state_.row, RowCount());
  Tick({}, {}, At(l.tabs[2].x + 3, l.tabs[2].y + 3, 1));
  EXPECT_EQ(state_.tab, 2);
  EXPECT_EQ(state_.row, 0);
  Tick({}, {}, At(l.previousTabBadge.x + 1, l.previousTabBadge.y + 1, 1));
  EXPECT_EQ(state_.tab, 1);
  EXPECT_TRUE(Tick({}, {}, At(l.backButton.x + 2, l.backButton.y + 2, 1)));
  // The call before already asked to close, but that leaves the state usable, so the right click
  // can be tried on it as well.
  EXPECT_TRUE(Tick({}, {}, At(400, 400, 4))) << "a right click outside a capture closes";
}

TEST_F(PanelInputTest, ClickOnTheLeftArrowStepsBackAndElsewhereForward) {
  Select("frame_rate");
  const PanelLayout l = Layout();
  ps2host::Settings::Set("frame_rate", "60");
  // 60 is the first value, so a step back from it wraps to the last. The second click, near the
  // column's right end, steps forward and wraps to 60 again.
  Tick({}, {}, OnRow(state_.row, l.valueColumnX + 2, 1));
  const SettingRow& row = Row("frame_rate");
  EXPECT_EQ(Stored("frame_rate"), row.values[row.count - 1]);
  Tick({}, {}, OnRow(state_.row, l.valueColumnX + l.valueColumnWidth - 4, 1));
  EXPECT_EQ(Stored("frame_rate"), "60");
}

// The capture's script: state, file and log after each phase.
TEST_F(PanelInputTest, KeyCaptureWaitsForReleaseThenBindsSwapsAndStores) {
  Select("bind.keyboard.play.down");
  // Enter is held on the display as well as passed as an edge, as when a user starts the capture
  // with it. Without the wait for a release the capture would bind Enter itself.
  keys_.Hold({kEnter});
  Press(&PanelKeys::confirm);
  ASSERT_EQ(state_.captureRow, state_.row);
  EXPECT_FALSE(state_.captureArmed);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Tick());
  EXPECT_FALSE(state_.captureArmed) << "Enter still held: not armed, Enter not taken";
  keys_.Hold({});
  Tick();
  EXPECT_TRUE(state_.captureArmed);
  // This passes only the edge, while no key is held on the display. The Esc that cancels a capture
  // is read from the held keys, as KeyCaptureEndings shows.
  EXPECT_FALSE(Tick(Only(&PanelKeys::back))) << "other panel input is ignored during a capture";
  ASSERT_EQ(state_.captureRow, state_.row);

  ::testing::internal::CaptureStderr();
  // W belongs to the up binding at this point. Taking it for down hands S, down's old key, to up,
  // so that no key serves both.
  keys_.Hold({kW_});
  Tick();
  EXPECT_EQ(state_.captureRow, -1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[settings] bind.keyboard.play.down = W\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("bind.keyboard.play.up ="), std::string::npos) << "one line, for the row";
  EXPECT_EQ(Stored("bind.keyboard.play.down"), "W");
  EXPECT_EQ(Stored("bind.keyboard.play.up"), "S") << "up takes down's old key";
  EXPECT_EQ(state_.noticeText, "Move back bound to W.");
  EXPECT_EQ(state_.noticeExpiry, state_.now + 240);
  // The swap changes two bindings but reloads them once.
  EXPECT_EQ(ks2::TheEntryPointCalls().reloadPlayBindings, 1);

  keys_.Hold({});
  // The press starts the capture and the next tick, with nothing held, arms it; only then is S
  // offered.
  Press(&PanelKeys::confirm);
  Tick();
  keys_.Hold({kS});
  Tick();
  // Binding S swaps the pair back. A binding equal to its default is removed from the store
  // instead of written, so the file has no trace of either.
  EXPECT_EQ(Stored("bind.keyboard.play.down"), "<none>") << "both back at their defaults";
  EXPECT_EQ(Stored("bind.keyboard.play.up"), "<none>");
  EXPECT_EQ(FileText().find("bind.keyboard"), std::string::npos) << FileText();
}

TEST_F(PanelInputTest, KeyCaptureEndings) {
  Select("bind.keyboard.play.down");
  // Leaves the capture armed with no key held. The ASSERT inside ends only this lambda, not the
  // test that calls it.
  const auto start = [&] {
    keys_.Hold({});
    Press(&PanelKeys::confirm);
    Tick();
    ASSERT_TRUE(state_.captureArmed);
  };
  struct Ending {
    const char* name;
    std::initializer_list<uint32_t> held;
    uint32_t pointerPressed;
    const char* stored;
  };
  // The right click comes in the same tick as a held A and wins over it, so nothing is bound. In
  // the last case A is taken although SPACE has the lower virtual key, 0x20 against 0x41.
  const Ending endings[] = {{"Esc cancels", {kEscape}, 0, "<none>"},
                            {"a right click cancels", {kA}, 4, "<none>"},
                            {"A wins over SPACE", {kSpace, kA}, 0, "A"}};
  for (const Ending& e : endings) {
    ps2host::Settings::Reset("bind.keyboard.play.down");
    start();
    keys_.Hold(e.held);
    EXPECT_FALSE(
        Tick({}, {}, e.pointerPressed ? At(100, 100, e.pointerPressed) : ps2gpu::PointerState{}))
        << e.name << ": the panel stays open";
    EXPECT_EQ(state_.captureRow, -1) << e.name;
    EXPECT_EQ(Stored("bind.keyboard.play.down"), e.stored) << e.name;
  }

  // A focus loss pauses the capture; the deadline runs on and ends it after 360 ticks.
  ps2host::Settings::Reset("bind.keyboard.play.down");
  start();
  keys_.focus = false;
  keys_.Hold({kA});
  for (int i = 0; i < 100; ++i) Tick();
  EXPECT_EQ(state_.captureRow, state_.row) << "paused, not ended";
  EXPECT_EQ(Stored("bind.keyboard.play.down"), "<none>");
  keys_.focus = true;
  // A is let go before the next tick; still held, it would be bound as soon as the focus is back.
  keys_.Hold({});
  while (state_.now < state_.captureDeadline) Tick();
  // Tick steps now before it calls the handler, so the loop's last call ran with now equal to the
  // deadline. The capture ends at deadline + 1.
  EXPECT_EQ(state_.captureRow, state_.row) << "still waiting on the deadline's own tick";
  Tick();
  EXPECT_EQ(state_.captureRow, -1) << "gives up once now is past the deadline";
  bool alert = false;
  const std::string hint =
      PanelHintText(state_, VisibleRows(true)[static_cast<size_t>(state_.tab)], &alert);
  EXPECT_NE(hint.find("Move back: the key capture timed out"), std::string::npos) << hint;
  EXPECT_TRUE(alert) << "the status line says it as a warning";
}

// A scripted Down held for frames 10-12 gives one press and no repeat however slowly those frames
// come (here 200 ms of host time each, as on a loaded machine); a hold of 21 frames (340 ms of
// refreshes) repeats. Without a script the host's clock runs the repeat.
TEST(PanelKeyRepeatTest, ScriptedKeysRepeatByTheScriptsFrames) {
  // The script list and the frame counter are global, so the counter is saved here and both are
  // put back at the end for the tests that follow.
  std::vector<ps2host::KeyScriptEntry>& keys = ps2host::ThePadInputScripts().keys;
  const uint64_t before = ps2host::PadFrameCounter;
  keys.push_back({0x28, 10, 12});
  PanelKeyRepeat repeat;
  int presses = 0, repeats = 0;
  // Starts one frame before the hold and ends one after it, so the press and the release are both
  // seen.
  for (uint64_t frame = 9; frame <= 13; ++frame) {
    ps2host::PadFrameCounter = frame;
    PanelKeys edges, fired;
    // While a script is loaded the clock follows PadFrameCounter. By the host's clock frame 12
    // would come at least 400 ms after the press, past the 340 ms delay, and a repeat would fire.
    repeat.Update(PollPanelInput(), PanelKeyClockNs(), &edges, &fired);
    presses += edges.down ? 1 : 0;
    repeats += fired.down ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(repeats, 1) << "the press only";
  ps2host::PadFrameCounter = 30;
  const uint64_t at30 = PanelKeyClockNs();
  ps2host::PadFrameCounter = 51;
  // 21 frames must reach 340 ms and 20 must not, so a frame has to count for at least 16.2 ms and
  // less than 17 ms.
  EXPECT_GE(PanelKeyClockNs() - at30, 340'000'000u);
  ps2host::PadFrameCounter = 50;
  EXPECT_LT(PanelKeyClockNs() - at30, 340'000'000u);
  keys.clear();
  ps2host::PadFrameCounter = before;
  // The script is gone and the frame counter stands still, so the 5 ms can only come from the
  // host's clock.
  const uint64_t host = PanelKeyClockNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(PanelKeyClockNs() - host, 5'000'000u);
}

TEST(PanelKeyRepeatTest, EdgesAndRepeatsAtPressThen340ThenEvery95Ms) {
  PanelKeyRepeat repeat;
  // The same edges and repeats go into each Update, which must overwrite what it reported the time
  // before.
  PanelKeys held, edges, repeats;
  held.down = true;
  const uint64_t ms = 1'000'000;
  struct Tick {
    uint64_t at;
    bool edge;
    bool repeat;
  };
  // The press at 1000 fires at once, the first repeat is due at 1000 + 340 = 1340, the next at
  // 1435 and 1530. The times 1339 and 1434 are one millisecond early, and 1341 shows that a repeat
  // fires once.
  const Tick ticks[] = {{1000, true, true},  {1100, false, false}, {1339, false, false},
                        {1340, false, true}, {1341, false, false}, {1434, false, false},
                        {1435, false, true}, {1530, false, true},  {1600, false, false}};
  for (const Tick& t : ticks) {
    repeat.Update(held, t.at * ms, &edges, &repeats);
    EXPECT_EQ(edges.down, t.edge) << t.at;
    EXPECT_EQ(repeats.down, t.repeat) << t.at;
    EXPECT_FALSE(edges.up || repeats.up);
  }
  held.down = false;
  // A repeat was due at 1625, but the key is up by 1700, so it is dropped.
  repeat.Update(held, 1700 * ms, &edges, &repeats);
  EXPECT_FALSE(repeats.down);
  held.down = true;
  repeat.Update(held, 1701 * ms, &edges, &repeats);
  EXPECT_TRUE(edges.down && repeats.down) << "a new press";
}

// With press counts every press is an edge of its own, even two that came between one update
// and the next; a press the counts did not see (a pad button) still gives its edge, once.
TEST(PanelKeyRepeatTest, CountedPressesAreEachAnEdge) {
  struct Update {
    bool held;
    uint32_t count;  // the running count of Down presses
    bool edge;
    const char* what;
  };
  // Edges owed are the growth of the count: 8 to 10 owes two, and each update pays out one, even
  // when the key is already up. The 7 at the start owes nothing. When the key goes down with the
  // count still at 10, the change of held gives the edge instead.
  const Update updates[] = {
      {false, 7, false, "the first counts only set where counting starts"},
      {true, 8, true, "a tap latched as held: one edge, not two"},
      {false, 8, false, "released"},
      {true, 10, true, "two taps between two updates: the first"},
      {false, 10, true, "the second, one update later"},
      {false, 10, false, "nothing owed"},
      {true, 10, true, "a pad's press, no count"},
      {true, 10, false, "still held, before the repeat"},
      {false, 13, true, "three taps while up"},
      {false, 13, true, "second"},
      {false, 13, true, "third"},
      {false, 13, false, "done"},
  };
  PanelKeyRepeat repeat;
  uint64_t now = 1'000'000'000;
  for (const Update& u : updates) {
    PanelKeys held, edges, repeats;
    held.down = u.held;
    PanelPresses presses{};
    // Index 2 is the counter of Down; the others stay 0 and must give no edge.
    presses[2] = u.count;
    repeat.Update(held, now, &edges, &repeats, &presses);
    EXPECT_EQ(edges.down, u.edge) << u.what;
    EXPECT_EQ(repeats.down, u.edge) << u.what;
    EXPECT_FALSE(edges.up || edges.confirm) << u.what;
    // The twelve updates span 11 * 16 = 176 ms, less than the 340 ms delay, so a repeat here can
    // only come from an edge.
    now += 16'000'000;
  }
}

}  // namespace
}  // namespace ks2::settings::testing
