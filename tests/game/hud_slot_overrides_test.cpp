// The 47 HUD-slot overrides as one family: every row names its element in the placement while its
// routine runs (owner and half width in and out of the split-screen HUD), blinks when the open
// editor selects it, nests and puts the placement back after an exception. The slot routines are
// probes at the slots' addresses that record the placement they run under.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_slot_labels.h"
#include "game/widescreen/hud_slot_overrides.h"
#include "game/widescreen/widescreen_overrides.h"
#include "guest/call_dispatch.h"
#include "guest/function_table.h"
#include "guest/override_map.h"
#include "tests/game/widescreen_fixture.h"

namespace ks2 {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kF10 = 0x79, kPageDown = 0x22;

struct SlotRun {
  int row;
  HudPlacement placement;
};

std::vector<SlotRun>& Runs() {
  static std::vector<SlotRun> runs;
  return runs;
}
std::map<int, std::function<void()>>& Bodies() {
  static std::map<int, std::function<void()>> bodies;
  return bodies;
}

template <int kRow>
void SlotProbe(lifted::Context&) {
  Runs().push_back({kRow, CurrentPlacement()});
  const auto body = Bodies().find(kRow);
  if (body != Bodies().end()) body->second();
}

template <int... kRows>
std::vector<ps2host::FunctionEntry> ProbeTable(std::integer_sequence<int, kRows...>) {
  std::vector<ps2host::FunctionEntry> table = {
      {HudSlotRow(kRows).address, 0, &SlotProbe<kRows>, HudSlotRow(kRows).label, 8}...};
  std::sort(table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.address < b.address; });
  return table;
}

int RowOf(uint32_t address) {
  for (int row = 0; row < kHudSlotCount; ++row) {
    if (HudSlotRow(row).address == address) return row;
  }
  return -1;
}

class HudSlotOverridesTest : public testing::WidescreenTest {
 protected:
  void SetUp() override {
    WidescreenTest::SetUp();
    // Published tables are kept for the process: this one lives as long.
    static const std::vector<ps2host::FunctionEntry> table =
        ProbeTable(std::make_integer_sequence<int, kHudSlotCount>{});
    ps2host::PublishFunctionTable(table.data(), table.size());
    RegisterWidescreenOverrides();
    SetHudEditorClock([this] { return now; });
    ps2host::Settings::Set("aspect", "16:9");
    Runs().clear();
    Bodies().clear();
    VsNestingDepth() = 0;
  }
  void TearDown() override {
    int count = 0;
    const WidescreenOverrideRow* rows = WidescreenOverrideRows(&count);
    for (int i = 0; i < count; ++i) ps2host::RemoveOverride(rows[i].address);
    ps2host::ClearDispatchCache();
    VsNestingDepth() = 0;
    Bodies().clear();
    WidescreenTest::TearDown();
  }
  static void Draw(uint32_t address) {
    lifted::Context c = lifted::MakeContext();
    lifted::SetWord(c, lifted::kRa, 0x115100);
    ps2host::CallGuest(c, address);
  }
  void Press(uint32_t key) {
    display.keys = {key};
    HudEditorFrame();
    display.keys.clear();
    HudEditorFrame();
  }

  int64_t now = 1000 * kMs;
};

TEST_F(HudSlotOverridesTest, EveryRowNamesItsElementInAndOutOfTheSplitScreen) {
  int count = 0;
  const WidescreenOverrideRow* registration = WidescreenOverrideRows(&count);
  HudPlacement outer;
  outer.mode = 2;
  outer.halfWidth = 77;
  outer.pivotValid = 1;
  for (const int32_t vs : {0, 1}) {
    for (int row = 0; row < kHudSlotCount; ++row) {
      const HudSlot& slot = HudSlotRow(row);
      SCOPED_TRACE(std::string(slot.label) + " row " + std::to_string(row + 1) + " vs " +
                   std::to_string(vs));
      // The registration rows 4 to 50 are the slots in this order, main HUD then VS.
      ASSERT_EQ(registration[3 + row].address, slot.address);
      EXPECT_STREQ(registration[3 + row].name, row < kMainHudSlotCount
                                                   ? "KS2 widescreen HUD slot"
                                                   : "KS2 widescreen VS HUD slot");
      EXPECT_STREQ(HudSlotLabelOf(slot.address), slot.label);

      VsNestingDepth() = vs;
      CurrentPlacement() = outer;
      Runs().clear();
      Draw(slot.address);
      ASSERT_EQ(Runs().size(), 1u);
      const HudPlacement& seen = Runs()[0].placement;
      EXPECT_EQ(Runs()[0].row, row);
      EXPECT_EQ(seen.mode, 1u);
      const uint32_t owner = row >= kMainHudSlotCount || vs > 0 ? kOwnerVsHud : kOwnerMainHud;
      EXPECT_EQ(seen.key.owner, owner);
      EXPECT_EQ(seen.key.slot, slot.address);
      EXPECT_EQ(std::string(seen.key.tag), std::string(slot.tag));
      EXPECT_EQ(seen.halfWidth, vs > 0 ? 2560 : 5120);
      EXPECT_EQ(seen.pivotValid, 0);
      EXPECT_EQ(seen.pivotX, 0x8000);
      EXPECT_EQ(seen.pivotY, 0x8000);
      EXPECT_EQ(seen.menuRules, 0);
      EXPECT_EQ(seen.panel, nullptr);
      // Back to what was there before the call.
      EXPECT_EQ(CurrentPlacement().mode, 2u);
      EXPECT_EQ(CurrentPlacement().halfWidth, 77);
      // Out of the split screen, the row's corner default is the editor's built-in default.
      if (vs == 0) {
        ClearHudAnchorCache();
        EXPECT_EQ(seen.key.ResolveAnchor(), slot.cornersDefault);
      }
    }
  }
  // The split screen's AP has no built-in default: it resolves to the centre.
  ClearHudAnchorCache();
  EXPECT_EQ((HudElementKey{kOwnerVsHud, 0x1160E0, {'T', 'L', 0}}).ResolveAnchor(),
            static_cast<uint32_t>(kAnchorCentre));
}

TEST_F(HudSlotOverridesTest, TheSelectedElementBlinksOnTheEditorsClockAndOnlyOnAWidePicture) {
  Press(kF10);
  ASSERT_TRUE(HudEditorIsOn());
  const uint32_t radar = 0x115CA8, ap = 0x1160E0;
  Draw(radar);
  Draw(ap);
  Press(kPageDown);  // AP, then RADAR: the element order is by row, then column
  Press(kPageDown);
  ASSERT_EQ(HudEditorSelection().slot, radar);
  const struct {
    int64_t at;
    bool radarDrawn;
  } cases[] = {{1000 * kMs, true}, {1250 * kMs, false}, {1499 * kMs, false},
               {1500 * kMs, true}, {1749 * kMs, true},  {1750 * kMs, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at / kMs);
    now = c.at;
    Runs().clear();
    Draw(radar);
    Draw(ap);
    std::vector<int> drawn;
    for (const SlotRun& run : Runs()) drawn.push_back(run.row);
    EXPECT_EQ(drawn, c.radarDrawn ? std::vector<int>({0, 1}) : std::vector<int>({1}));
  }
  // At 4:3 the open editor neither blinks nor learns of elements.
  ps2host::Settings::Set("aspect", "4:3");
  now = 1250 * kMs;
  Runs().clear();
  Draw(radar);
  Draw(0x118050);
  EXPECT_EQ(Runs().size(), 2u);
  ps2host::Settings::Set("aspect", "16:9");
  now = 1000 * kMs;
  HudEditorFrame();
  EXPECT_TRUE(display.title.ends_with("HUD EDIT 2/2")) << display.title;
}

TEST_F(HudSlotOverridesTest, SlotsNestAndThePlacementComesBackAfterAnException) {
  const uint32_t radar = 0x115CA8, ap = 0x1160E0, timer = 0x117D80;
  HudPlacement afterInner;
  Bodies()[RowOf(radar)] = [&] {
    Draw(ap);
    afterInner = CurrentPlacement();
  };
  Draw(radar);
  ASSERT_EQ(Runs().size(), 2u);
  EXPECT_EQ(Runs()[0].placement.key.slot, radar);
  EXPECT_EQ(Runs()[1].placement.key.slot, ap);
  EXPECT_EQ(std::string(Runs()[1].placement.key.tag), "TL");
  EXPECT_EQ(afterInner.key.slot, radar);
  EXPECT_EQ(std::string(afterInner.key.tag), "TR");
  EXPECT_EQ(CurrentPlacement().mode, 0u);

  Bodies()[RowOf(timer)] = [] { throw std::runtime_error("the guest stopped"); };
  CurrentPlacement().halfWidth = 1234;
  EXPECT_THROW(Draw(timer), std::runtime_error);
  EXPECT_EQ(CurrentPlacement().mode, 0u);
  EXPECT_EQ(CurrentPlacement().halfWidth, 1234);
  EXPECT_EQ(CurrentPlacement().key.slot, 0u);
}

}  // namespace
}  // namespace ks2
