/*
 * Drives the HUD editor one frame at a time with a fake display, held keys and a clock the test
 * moves by hand. Elements report themselves through MarkSeen, the next HudEditorFrame lists them,
 * and key presses then move the selection or store an anchor. Results are read back from the
 * overlay lines, the window title, the settings and the log on stderr. Anchors are cached, so a
 * setting changed directly shows only after ResetHudLayoutState.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "display/overlay.h"
#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_layout_state.h"
#include "game/widescreen/widescreen_overrides.h"
#include "tests/game/widescreen_fixture.h"

namespace ks2 {
namespace {

constexpr uint32_t kF10 = 0x79, kPageUp = 0x21, kPageDown = 0x22, kEnd = 0x23, kHome = 0x24,
                   kDelete = 0x2E, kPad5 = 0x65;
// The clock counts nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1'000'000;

// Copies the first two characters of the tag, row letter then column letter, and ends it with a
// zero.
HudElementKey Key(uint32_t owner, uint32_t slot, const char* tag) {
  return {owner, slot, {tag[0], tag[1], 0}};
}

// By their tags these three list as kAp (TL), kRadar (TR), kHeat (BR), the order the list and
// selection checks rely on.
const HudElementKey kRadar = Key(kOwnerMainHud, 0x115CA8, "TR");
const HudElementKey kAp = Key(kOwnerMainHud, 0x1160E0, "TL");
const HudElementKey kHeat = Key(kOwnerMainHud, 0x118050, "BR");

class HudEditorTest : public testing::WidescreenTest {
 protected:
  // The clock reads the fixture's own now, so a test ages elements by adding to it. The picture is
  // made wide because the editor refuses to open on a 4:3 one.
  void SetUp() override {
    WidescreenTest::SetUp();
    SetHudEditorClock([this] { return now; });
    ps2host::Settings::Set("aspect", "16:9");
  }
  // One frame with exactly these keys held.
  void Frame(std::initializer_list<uint32_t> keys) {
    display.keys = keys;
    HudEditorFrame();
    display.keys.clear();
  }
  // The empty second frame is the release; without it, the same key in the next call would count
  // as still held.
  void Press(std::initializer_list<uint32_t> keys) {
    Frame(keys);
    Frame({});
  }
  // The elements are marked out of list order, so the sort has work to do, and the last frame
  // turns the marks into the list. A failed ASSERT here leaves only this helper, not the calling
  // test.
  void OpenWithElements() {
    Press({kF10});
    ASSERT_TRUE(HudEditorIsOn());
    for (const HudElementKey& key : {kHeat, kRadar, kAp}) key.MarkSeen();
    Frame({});
  }
  // The first three overlay lines are headings. With no elements the placeholder line takes the
  // fourth place and is returned as if it were an entry.
  std::vector<std::string> ElementLines() const {
    const std::vector<std::string>& lines = ps2host::OverlayLines();
    return lines.size() > 3 ? std::vector<std::string>(lines.begin() + 3, lines.end())
                            : std::vector<std::string>{};
  }

  int64_t now = 1000 * kMs;
};

TEST_F(HudEditorTest, ElementOrderIsRowThenColumnThenSlotThenOwner) {
  // Each earlier rule beats the later ones: TL in slot 6 stands before TC in slot 1, and owner 2
  // in slot 5 before owner 1 in slot 6. Letters outside the known ones go last in their row or
  // column.
  const std::vector<HudElementKey> ordered = {Key(1, 5, "TL"), Key(2, 5, "TL"), Key(1, 6, "TL"),
                                              Key(1, 1, "TC"), Key(1, 1, "TR"), Key(1, 1, "T?"),
                                              Key(1, 1, "ML"), Key(1, 1, "BR"), Key(1, 1, "?L"),
                                              Key(1, 2, "xL"), Key(1, 1, "?R")};
  // Reversed and then rotated by four, so the input is neither sorted nor a plain reversal.
  std::vector<HudElementKey> shuffled(ordered.rbegin(), ordered.rend());
  std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
  std::stable_sort(shuffled.begin(), shuffled.end(), HudElementLess{});
  EXPECT_EQ(shuffled, ordered);
  // Two letters outside the strings rank alike: the slot decides.
  EXPECT_TRUE(HudElementLess{}(Key(1, 1, "?L"), Key(1, 2, "xL")));
}

TEST_F(HudEditorTest, AnchorComesFromTheCacheThenTheDefaultsThenTheSettingWhichWins) {
  EXPECT_EQ(kRadar.ResolveAnchor(), kAnchorRight);                              // corners default
  EXPECT_EQ(Key(kOwnerMainHud, 0x115CA8, "MC").ResolveAnchor(), kAnchorRight);  // any tag
  // The corner default belongs to the owner and slot together: the same slot under another owner,
  // or slot 0 under the same one, falls back to centre.
  EXPECT_EQ(Key(kOwnerVsHud, 0x115CA8, "TR").ResolveAnchor(), kAnchorCentre);
  EXPECT_EQ(Key(kOwnerMainHud, 0, "TR").ResolveAnchor(), kAnchorCentre);
  ps2host::Settings::Set(kRadar.SettingKey(), "stretch");
  EXPECT_EQ(kRadar.SettingKey(), "hud.115078.115CA8.TR");
  EXPECT_EQ(kRadar.ResolveAnchor(), kAnchorRight);  // cached until the layout is reset
  ResetHudLayoutState();
  EXPECT_EQ(kRadar.ResolveAnchor(), kAnchorStretch);
  // Values are matched by case, so the capitals make this an unknown one.
  ps2host::Settings::Set(kRadar.SettingKey(), "LEFT");
  ResetHudLayoutState();
  EXPECT_EQ(kRadar.ResolveAnchor(), kAnchorRight);  // an unknown value keeps the default
  ps2host::Settings::Set("hud_layout", "centered");
  ResetHudLayoutState();
  EXPECT_EQ(kRadar.ResolveAnchor(), kAnchorCentre);
  EXPECT_EQ(kAp.ResolveAnchor(), kAnchorCentre);
  // A stored choice also wins over the centered layout, not just over a corner default.
  ps2host::Settings::Set(kAp.SettingKey(), "left");
  ResetHudLayoutState();
  EXPECT_EQ(kAp.ResolveAnchor(), kAnchorLeft);
}

TEST_F(HudEditorTest, F10OpensOnlyOnAWidePictureAndSaysSo) {
  ps2host::Settings::Set("aspect", "4:3");
  ::testing::internal::CaptureStderr();
  Press({kF10});
  EXPECT_FALSE(HudEditorIsOn());
  EXPECT_EQ(ps2host::OverlayLines(), std::vector<std::string>{"HUD EDITOR OFF  (a 4:3 picture)"})
      << "the refusal shows on the screen";
  ps2host::Settings::Set("aspect", "1:1");
  Press({kF10});
  EXPECT_FALSE(HudEditorIsOn());
  ps2host::Settings::Set("aspect", "16:9");
  // If every frame with the key down counted, the second would close the editor again.
  Frame({kF10});
  Frame({kF10});  // held: one press
  EXPECT_TRUE(HudEditorIsOn());
  EXPECT_TRUE(display.title.ends_with("HUD EDIT 0/0")) << display.title;
  ASSERT_EQ(ps2host::OverlayLines().size(), 4u);
  EXPECT_EQ(ps2host::OverlayLines()[0], "HUD EDITOR  (F10 closes)");
  EXPECT_EQ(ps2host::OverlayLines()[3], "  (no HUD drawn)");
  Frame({});
  Press({kF10});
  EXPECT_FALSE(HudEditorIsOn());
  EXPECT_TRUE(ps2host::OverlayLines().empty());
  // The capture spans the whole test: two refusals, one opening and one closing, with nothing
  // extra for the held frame.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[hud] editor off (a 4:3 picture)\n[hud] editor off (a 4:3 picture)\n"
            "[hud] editor on\n[hud] editor off\n");
}

TEST_F(HudEditorTest, KeysCountOnlyWithTheFocusOrScriptedKeys) {
  display.focus = false;
  Press({kF10});
  EXPECT_FALSE(HudEditorIsOn());
  ps2host::SetDisplayForTests(nullptr);  // the fallback window has no focus here either
  Press({kF10});
  EXPECT_FALSE(HudEditorIsOn());
  // Scripted keys get through although no display has the focus.
  ps2host::ThePadInputScripts().keys.push_back({kF10, 0, 0});
  ps2host::PadFrameCounter = 0;
  HudEditorFrame();
  EXPECT_TRUE(HudEditorIsOn());
  ps2host::PadFrameCounter = 5;
  HudEditorFrame();
  EXPECT_TRUE(HudEditorIsOn());
  ps2host::PadFrameCounter = 0;
}

TEST_F(HudEditorTest, ListShowsEachElementAndTheTitleItsPosition) {
  OpenWithElements();
  // With nothing selected, the first press takes the first entry and the second moves on to
  // kRadar, hence 2/3.
  Press({kPageDown});
  Press({kPageDown});
  const std::vector<std::string> lines = ElementLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  top left      AP         1160E0/115078   left");
  EXPECT_EQ(lines[1], "> top right     RADAR      115CA8/115078   right");
  EXPECT_EQ(lines[2], "  bottom right  HEAT       118050/115078   right");
  EXPECT_TRUE(display.title.ends_with("HUD EDIT 2/3")) << display.title;
  // Unknown letters and names.
  Key(kOwnerMenuKick, 0x232700, "Q?").MarkSeen();
  // An owner and slot without a known name leave the name column blank. The middle row sorts
  // between top and bottom, so this entry lands at index 2 and pushes kHeat to 3.
  Key(0x123456, 0x654321, "MC").MarkSeen();
  Frame({});
  const std::vector<std::string> more = ElementLines();
  ASSERT_EQ(more.size(), 5u);
  EXPECT_EQ(more[2], "  middle centre            654321/123456   centre");
  EXPECT_EQ(more[4], "  ? ?           MENU       232700/232688   centre");
  EXPECT_TRUE(display.title.ends_with("HUD EDIT 2/5")) << display.title;
}

TEST_F(HudEditorTest, PageKeysWrapAndPageDownWinsOverPageUp) {
  OpenWithElements();
  Press({kPageDown});
  EXPECT_EQ(HudEditorSelection(), kAp);
  Press({kPageDown});
  Press({kPageDown});
  EXPECT_EQ(HudEditorSelection(), kHeat);
  Press({kPageDown});
  EXPECT_EQ(HudEditorSelection(), kAp);
  Press({kPageUp});
  EXPECT_EQ(HudEditorSelection(), kHeat);
  // From kHeat, Page Down wraps to kAp while Page Up would give kRadar, so the result shows which
  // key won.
  Press({kPageUp, kPageDown});
  EXPECT_EQ(HudEditorSelection(), kAp);
}

TEST_F(HudEditorTest, AnchorKeysStoreTheChoiceAndTheLaterKeyWins) {
  OpenWithElements();
  Press({kHome});  // nothing selected: nothing stored
  EXPECT_EQ(ps2host::Settings::Get(kAp.SettingKey(), ""), "");
  Press({kPageDown});
  ::testing::internal::CaptureStderr();
  // Two anchor keys in one frame store and log a single choice, here End's "right"; the next line
  // does the same with Delete's "stretch".
  Press({kHome, kEnd});
  Press({kPad5, kDelete});
  Press({kPad5});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[hud] hud.115078.1160E0.TL anchored right\n"
            "[hud] hud.115078.1160E0.TL anchored stretch\n"
            "[hud] hud.115078.1160E0.TL anchored centre\n");
  EXPECT_EQ(ps2host::Settings::Get(kAp.SettingKey(), ""), "centre");
  EXPECT_EQ(kAp.ResolveAnchor(), kAnchorCentre);  // at once, through the cache
  EXPECT_EQ(ElementLines()[0], "> top left      AP         1160E0/115078   centre");
}

TEST_F(HudEditorTest, ElementsAgeOutAfterHalfASecondAndTheSelectionStays) {
  OpenWithElements();
  Press({kPageDown});
  ASSERT_EQ(HudEditorSelection(), kAp);
  now += 300 * kMs;
  kRadar.MarkSeen();
  now += 200 * kMs;  // kAp and kHeat exactly 0.5 s old: still listed
  Frame({});
  EXPECT_EQ(ElementLines().size(), 3u);
  // One more millisecond makes kAp and kHeat 501 ms old and drops them, while kRadar is only 201
  // ms old.
  now += 1 * kMs;
  Frame({});
  ASSERT_EQ(ElementLines().size(), 1u);
  // The position is 0 because the selected kAp is no longer listed, though it is still remembered.
  EXPECT_TRUE(display.title.ends_with("HUD EDIT 0/1")) << display.title;
  ResetHudLayoutState();
  EXPECT_EQ(HudEditorSelection(), kAp);
  // Seen again, kAp takes its place before kRadar and is still the selection: 1/2.
  kAp.MarkSeen();
  Frame({});
  EXPECT_TRUE(display.title.ends_with("HUD EDIT 1/2")) << display.title;
  now += 600 * kMs;
  Frame({});
  EXPECT_EQ(ElementLines(), std::vector<std::string>{"  (no HUD drawn)"});
}

TEST_F(HudEditorTest, TheFrameStepRunsTheEditor) {
  Frame({});
  // Keys are set directly because Frame would call HudEditorFrame itself and hide whether
  // UpdateWidescreenFrame does.
  display.keys = {kF10};
  UpdateWidescreenFrame();
  EXPECT_TRUE(HudEditorIsOn());
  display.keys.clear();
}

}  // namespace
}  // namespace ks2
