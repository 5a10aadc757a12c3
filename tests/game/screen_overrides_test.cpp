/*
 * Calls title routines at their guest addresses with the widescreen overrides installed, and
 * checks which HUD placement and VS depth are in force while they draw. Probes append to one
 * shared log: in the first fixture a probe sits on the packet kick, in the second a table of small
 * probe functions replaces the title's own. A test clears the log, makes a guest call, compares
 * the entries in order and checks that the earlier state is back. Overrides, function table,
 * placement and log outlive a test, so set-up and tear-down must reset them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/overlay.h"
#include "game/override_registration.h"
#include "game/widescreen/hud_editor.h"
#include "game/widescreen/hud_placement.h"
#include "game/widescreen/screen_overrides.h"
#include "game/widescreen/widescreen_overrides.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/function_table.h"
#include "guest/override_map.h"
#include "settings/settings.h"
#include "tests/game/instant_gif_channel.h"
#include "tests/game/widescreen_fixture.h"
#include "tests/game/grey_video_picture.h"
#include "tests/support/title_image.h"
#include "video/native_mpeg.h"
#include "video/native_video_picture.h"

namespace ks2 {
namespace {

constexpr uint32_t kKick = 0x10A980;
constexpr uint32_t kScreensScene = 0x159800;
constexpr uint32_t kBlank = 0x101980;
constexpr uint32_t kMessageShown = 0x2A4000;
constexpr uint32_t kReticlePoint = 0x2A4010;
constexpr uint32_t kReticleOut = 0x2A4020;
constexpr uint32_t kScratchPacket = 0x70003E00;
// The editor clock counts in nanoseconds, so this is one millisecond of it.
constexpr int64_t kMs = 1'000'000;
// Windows virtual-key codes; the fixture's display maps them to scancodes when the editor asks for
// a key's state.
constexpr uint32_t kF10 = 0x79, kPageDown = 0x22;

// What a probe saw of the placement and the VS nesting.
struct Seen {
  uint32_t at;  // the routine (probe table) or the packet's first corner (kick)
  HudPlacement placement;
  int32_t vsDepth;
};
// One list for the whole process, because the probes capture nothing and have no other place to
// leave what they saw. Clear it before a call whose entries are to be counted.
std::vector<Seen>& Log() {
  static std::vector<Seen> log;
  return log;
}
// Copies the placement at the moment of the call; the override puts the old one back on return, so
// a later look at CurrentPlacement() would miss it.
void Note(uint32_t at) { Log().push_back({at, CurrentPlacement(), VsNestingDepth()}); }

// Reads two characters of the tag, so it must hold at least two; the third is zero so that the tag
// prints as a string.
HudElementKey Key(uint32_t owner, uint32_t slot, const char* tag) {
  return {owner, slot, {tag[0], tag[1], 0}};
}

// The default pivot of 0x8000 is 2048 * 16, which is also what a point at 0 converts to. The
// numbers alone can't tell an uncaptured pivot from a centred one, hence the separate flag.
struct Expect {
  uint32_t mode;
  HudElementKey key;
  int32_t halfWidth;
  bool pivot = false;
  int32_t pivotX = 0x8000, pivotY = 0x8000;
};

// Compares the pivot coordinates even when no pivot is expected, so an uncaptured one must still
// hold 0x8000. None of the placements checked here may carry menu rules or a panel.
void ExpectPlacement(const HudPlacement& got, const Expect& want) {
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.key, want.key) << std::hex << got.key.owner << " " << got.key.slot << " "
                               << got.key.tag;
  EXPECT_EQ(got.halfWidth, want.halfWidth);
  EXPECT_EQ(got.pivotValid != 0, want.pivot);
  EXPECT_EQ(got.pivotX, want.pivotX);
  EXPECT_EQ(got.pivotY, want.pivotY);
  EXPECT_EQ(got.menuRules, 0);
  EXPECT_EQ(got.panel, nullptr);
}

const Expect kNone{0, HudElementKey{}, 0};
// Mode 2 is the projected placement, which belongs to no single element, hence the empty owner and
// slot. The half width 5120 is 320 pixels in 1/16 pixel steps.
const Expect kReticles{2, Key(0, 0, "??"), 5120};
// Text and frame of the message box share this key, built from the frame's address, so the editor
// treats them as one element.
const Expect kMessage{1, Key(kOwnerMessage, kMessageFrame, "BC"), 5120};
const Expect kPause{1, Key(kOwnerPause, kPauseDraw, "MC"), 5120};
const Expect kTitle{1, Key(kOwnerTitle, kTitleScreen, "MC"), 5120};
const Expect kTitleMenuPlace{1, Key(kOwnerTitle, kTitleMenu, "BC"), 5120};
const Expect kSplash{1, Key(kOwnerSplash, kSplashScreen, "MC"), 5120};
// The key carries the radar's address, not that of the blip routine, so the blips move and blink
// with the radar.
const Expect kBlips{1, Key(kOwnerMainHud, 0x115CA8, "TR"), 5120};
// Inside the VS split screen the blips take the VS radar's key and half the usual width: 2560 is
// 160 pixels.
const Expect kVsBlips{1, Key(kOwnerVsHud, 0x11F8E8, "TR"), 2560};

uint32_t Word(uint32_t address) {
  return static_cast<uint32_t>(ps2host::EeBus::Instance().Read(address, 4));
}
void PutWord(uint32_t address, uint32_t value) {
  ps2host::EeBus::Instance().Write(address, value, 4);
}
// Stores the float's bit pattern, as the guest reads it; passing the float to PutWord would
// convert it to an integer instead.
void PutFloat(uint32_t address, float value) { PutWord(address, std::bit_cast<uint32_t>(value)); }

// A box corner (field pixels) as the packet's XYZ2 word: 1/16 pixel about the offset.
constexpr uint32_t Corner(uint32_t x, uint32_t y) {
  // X fills the low half and Y the high half. Corner(256, 224) gives 1984 * 16 = 0x7C00 and 2160 *
  // 16 = 0x8700, together 0x87007C00.
  return ((1728 + x) * 16) | (((1936 + y) * 16) << 16);
}

// Starts from a new context, so no register carries over from one call to the next. The call goes
// through the dispatcher and therefore meets an installed override first.
void Call(uint32_t address) {
  lifted::Context c = ps2host::testing::TitleContext();
  ps2host::CallGuest(c, address);
}

// The title with the widescreen overrides over it.
class ScreenOverridesTest : public testing::WidescreenTest {
 protected:
  // The base class resets settings and placement first. Depth and log are not part of that reset,
  // so they are cleared here.
  void SetUp() override {
    WidescreenTest::SetUp();
    ps2host::testing::LoadTitle();
    RegisterWidescreenOverrides();
    VsNestingDepth() = 0;
    Log().clear();
  }
  // Takes the overrides out of the process-wide map, the two test ones included, and closes what a
  // movie test may have left open, before the base class resets the state they work on.
  void TearDown() override {
    int count = 0;
    const WidescreenOverrideRow* rows = WidescreenOverrideRows(&count);
    for (int i = 0; i < count; ++i) ps2host::RemoveOverride(rows[i].address);
    ps2host::RemoveOverride(kKick);
    ps2host::RemoveOverride(kBlank);
    VsNestingDepth() = 0;
    ps2host::NativeMpegOpen = false;
    ps2host::ClearNativeVideoPicture();
    WidescreenTest::TearDown();
  }
  // The kick notes the placement and the packet's first corner, and then sends the packet.
  static void ProbeTheKick() {
    ps2host::InstallOverride(
        kKick,
        [](lifted::Context& c) {
          // A0 holds the packet's address, and the word 0x40 bytes into the packet is the first
          // corner, in the form Corner() builds.
          Note(static_cast<uint32_t>(
              ps2host::EeBus::Instance().Read(lifted::Word(c, lifted::kA0) + 0x40, 4)));
          // Runs the title's own kick past the override map; CallGuest would land in this probe
          // again.
          RunTranslated(c, kKick);
        },
        "test kick probe");
  }

 private:
  testing::InstantGifChannel gif_;  // the kick's wait ends at once
};

// Each title routine under its override: the placement the kick sees, in drawing order, and the
// placement back as it was afterwards.
TEST_F(ScreenOverridesTest, TitleRoutinesDrawInTheirPlacements) {
  ProbeTheKick();
  // While this word is zero the message text kicks nothing, and its row below would find an empty
  // log.
  PutWord(kMessageShown, 1);
  PutFloat(kReticlePoint, 16.0f);
  PutFloat(kReticlePoint + 4, -8.0f);
  // The point (16, -8) stored above, as a pivot: (2048 + 16) * 16 and (2048 - 8) * 16.
  const Expect kPivoted{2, Key(0, 0, "??"), 5120, true, 2064 * 16, 2040 * 16};
  // The two lists run in parallel: entry i of both describes the i-th kick. The title screen has
  // two, since it calls its menu, whose own override sets another placement for that part.
  const struct {
    const char* name;
    uint32_t address;
    std::vector<Expect> kicks;
    std::vector<uint32_t> corners;
  } cases[] = {
      {"pause", kPauseDraw, {kPause}, {Corner(256, 224)}},
      {"title screen, then its menu inside it",
       kTitleScreen,
       {kTitle, kTitleMenuPlace},
       {Corner(160, 96), Corner(256, 176)}},
      {"title menu", kTitleMenu, {kTitleMenuPlace}, {Corner(256, 176)}},
      {"splash", kSplashScreen, {kSplash}, {Corner(64, 288)}},
      {"message text", kMessageText, {kMessage}, {Corner(224, 368)}},
      {"message frame", kMessageFrame, {kMessage}, {Corner(208, 352)}},
      {"reticles: the sprites shrink towards the captured point",
       kTargetReticles,
       {kPivoted},
       {Corner(304, 288)}},
      {"reticle sprites alone", kReticleSprites, {kReticles}, {Corner(304, 288)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log().clear();
    Call(c.address);
    // Has to be an ASSERT: the loop below indexes the log by the expected count.
    ASSERT_EQ(Log().size(), c.kicks.size());
    for (size_t i = 0; i < c.kicks.size(); ++i) {
      ExpectPlacement(Log()[i].placement, c.kicks[i]);
      EXPECT_EQ(Log()[i].at, c.corners[i]);
    }
    ExpectPlacement(CurrentPlacement(), kNone);
  }
}

// The reticle sprites' override leaves a mode 2 placement that is already in force alone, and sets
// its own over another. That is how the sprites keep a pivot captured by the reticle routine
// around them.
TEST_F(ScreenOverridesTest, ReticleSpritesInsideProjectedPlacementKeepIt) {
  ProbeTheKick();
  // These values differ from what the sprites' own override would set, so an overwritten field
  // shows up.
  HudPlacement outer;
  outer.mode = 2;
  outer.key = Key(0x123456, 0x654321, "TL");
  outer.halfWidth = 2560;
  outer.pivotValid = 1;
  outer.pivotX = 0x7000;
  outer.pivotY = 0x7100;
  CurrentPlacement() = outer;
  Call(kReticleSprites);
  ASSERT_EQ(Log().size(), 1u);
  ExpectPlacement(Log()[0].placement, {2, outer.key, 2560, true, 0x7000, 0x7100});
  // A mode-1 placement around them is replaced for the call.
  outer.mode = 1;
  CurrentPlacement() = outer;
  Log().clear();
  Call(kReticleSprites);
  ASSERT_EQ(Log().size(), 1u);
  // The replacement starts fresh: the outer pivot of 0x7000, 0x7100 does not leak into it.
  ExpectPlacement(Log()[0].placement, kReticles);
  EXPECT_EQ(CurrentPlacement().mode, 1u);
}

// The nesting depth comes from the override and not from the routine: with the override each of
// the three kicks sees 1, and after its removal the same three see 0.
TEST_F(ScreenOverridesTest, VsSplitScreenRaisesTheDepthAroundItsSlotsOnly) {
  ProbeTheKick();
  Call(kVsSplitHud);
  ASSERT_EQ(Log().size(), 3u);  // AP, VS radar, VS AP
  for (const Seen& seen : Log()) EXPECT_EQ(seen.vsDepth, 1);
  EXPECT_EQ(VsNestingDepth(), 0);
  // Without its override the same routine draws at depth 0.
  ps2host::RemoveOverride(kVsSplitHud);
  Log().clear();
  Call(kVsSplitHud);
  ASSERT_EQ(Log().size(), 3u);
  for (const Seen& seen : Log()) EXPECT_EQ(seen.vsDepth, 0);
}

// Calls the capture routine directly with a point and an output address. A coordinate becomes
// (2048 + v) * 16 with its low four bits cleared: 16.5 gives 33032, stored as 33024. It must fit
// in 16 bits: 2047.9375 gives 0xFFFF and passes, 2048 gives 0x10000 and is refused, and -3000
// gives a negative number.
TEST_F(ScreenOverridesTest, PivotIsCapturedOnlyForOnFieldPositionsInProjectedPlacement) {
  // The last two rows use x = 16, which would be stored as 33024, so a pivot taken in spite of the
  // missing output address or the wrong mode can't pass for the default.
  const struct {
    const char* name;
    uint32_t mode;
    float x, y;
    uint32_t out;
    bool valid;
    int32_t pivotX, pivotY;
  } cases[] = {
      {"on the field, low bits cleared", 2, 16.5f, 0.0f, kReticleOut, true, 33024, 32768},
      {"largest: 0xFFFF clears to 0xFFF0", 2, 2047.9375f, 2047.9375f, kReticleOut, true, 0xFFF0,
       0xFFF0},
      {"x negative (bit 31)", 2, -3000.0f, 0.0f, kReticleOut, false, 0x8000, 0x8000},
      {"y negative (bit 31)", 2, 0.0f, -2100.0f, kReticleOut, false, 0x8000, 0x8000},
      {"x 0x10000 after clearing", 2, 2048.0f, 0.0f, kReticleOut, false, 0x8000, 0x8000},
      {"y far off", 2, 0.0f, 3000.0f, kReticleOut, false, 0x8000, 0x8000},
      {"no output address", 2, 16.0f, 0.0f, 0, false, 0x8000, 0x8000},
      {"element placement", 1, 16.0f, 0.0f, kReticleOut, false, 0x8000, 0x8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new placement for each row; otherwise a pivot captured by the row before would still be
    // there when the next expects none.
    HudPlacement placement;
    placement.mode = c.mode;
    CurrentPlacement() = placement;
    PutFloat(kReticlePoint, c.x);
    PutFloat(kReticlePoint + 4, c.y);
    lifted::Context context = ps2host::testing::TitleContext();
    // The routine takes its point in A0 and the output address in A1, which Call() has no way to
    // pass.
    lifted::SetWord(context, lifted::kA0, kReticlePoint);
    lifted::SetWord(context, lifted::kA1, c.out);
    ps2host::CallGuest(context, kReticlePivot);
    EXPECT_EQ(CurrentPlacement().pivotValid != 0, c.valid);
    EXPECT_EQ(CurrentPlacement().pivotX, c.pivotX);
    EXPECT_EQ(CurrentPlacement().pivotY, c.pivotY);
  }
}

TEST_F(ScreenOverridesTest, TheScreensSceneRunsEveryRoutineRegistered) {
  int count = 0;
  const WidescreenOverrideRow* rows = WidescreenOverrideRows(&count);
  for (const uint32_t address :
       {kRadarBlips, kTargetReticles, kSecondaryReticles, kReticleSprites, kMessageText,
        kMessageFrame, kPauseDraw, kTitleScreen, kTitleMenu, kSplashScreen, kVsSplitHud,
        kVsSharedHud, kReplayHud, kReticlePivot, kMovieRoutine}) {
    const WidescreenOverrideRow* row = std::find_if(
        rows, rows + count, [&](const WidescreenOverrideRow& r) { return r.address == address; });
    ASSERT_NE(row, rows + count);
    const ps2host::GuestOverride* installed = ps2host::OverrideMap::Instance().Find(address);
    ASSERT_NE(installed, nullptr) << std::hex << address;
    // Compares the handlers too, since finding some override at the address would not show that it
    // is the table's.
    EXPECT_EQ(installed->handler, row->handler);
  }
  // The scene, minus its closing blank: every drawing routine kicks once, in order, in its
  // placement, and the message box is drawn only while the scene shows it.
  ps2host::InstallOverride(
      kBlank, [](lifted::Context&) {}, "test blank");
  ProbeTheKick();
  Call(kScreensScene);
  // The VS slots (the first three) are placed by the HUD slots' own overrides: here only their
  // depth counts.
  const Expect kPivoted{2, Key(0, 0, "??"), 5120, true, 2064 * 16, 2040 * 16};
  // The first three entries only hold places for the VS slots and are not compared.
  const std::vector<Expect> order = {kNone,    kNone,  kNone,  kPivoted,        kReticles, kMessage,
                                     kMessage, kPause, kTitle, kTitleMenuPlace, kSplash};
  ASSERT_EQ(Log().size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    if (i >= 3) ExpectPlacement(Log()[i].placement, order[i]);
    EXPECT_EQ(Log()[i].vsDepth, i < 3 ? 1 : 0);
  }
  EXPECT_EQ(Log()[1].at, Corner(240, 32));   // the VS radar
  EXPECT_EQ(Log()[10].at, Corner(64, 288));  // the splash
  // The scene leaves the word at zero, so the direct call to the text routine below must kick
  // nothing.
  EXPECT_EQ(Word(kMessageShown), 0u);
  Log().clear();
  Call(kMessageText);
  EXPECT_TRUE(Log().empty());
  // The offset word in the guest's packet is still 1728 pixels * 16, the same base that Corner()
  // uses, so the widescreen change did not write into the title's own data.
  EXPECT_EQ(Word(kScratchPacket + 0x10), 1728u * 16);  // the packet went out as built
}

// Probe translations in place of the title's: each notes the placement it runs in; the VS
// split-screen HUD draws the radar blips inside it, and the reticles their sprites.
bool& ProbesThrow() {
  static bool on = false;
  return on;
}
template <uint32_t Address>
void ProbeRoutine(lifted::Context& c) {
  // Noted before a possible throw, so the log shows how far a run got that ended by an exception.
  Note(Address);
  if (ProbesThrow() && Address == kRadarBlips) throw std::runtime_error("guest stop");
  // Nested routines go through the dispatcher as well, so the inner override acts inside the outer
  // one, as it does with the title's own code.
  if (Address == kVsSplitHud) ps2host::CallGuest(c, kRadarBlips);
  if (Address == kTargetReticles) ps2host::CallGuest(c, kReticleSprites);
}

// The probe table takes plain functions, which can't capture; a test leaves its closure here for
// MovieProbe to run.
std::function<void()>& MovieBody() {
  static std::function<void()> body;
  return body;
}
void MovieProbe(lifted::Context&) {
  Note(kMovieRoutine);
  if (MovieBody()) MovieBody()();
}

// A table of probes in place of the title's, for the rows whose routines the title does not have.
class ScreenProbeTest : public ScreenOverridesTest {
 protected:
  // Replaces the function table that the base set-up loaded, while the overrides registered there
  // stay. A call thus runs the real override around a probe.
  void SetUp() override {
    ScreenOverridesTest::SetUp();
    static const ps2host::FunctionEntry kProbes[] = {
        {kPauseDraw, 0, &ProbeRoutine<kPauseDraw>, "pause", 8},
        {kTitleMenu, 0, &ProbeRoutine<kTitleMenu>, "title menu", 8},
        {kTitleScreen, 0, &ProbeRoutine<kTitleScreen>, "title", 8},
        {kVsSplitHud, 0, &ProbeRoutine<kVsSplitHud>, "vs", 8},
        {kVsSharedHud, 0, &ProbeRoutine<kVsSharedHud>, "vs shared", 8},
        {kReplayHud, 0, &ProbeRoutine<kReplayHud>, "replay", 8},
        {kRadarBlips, 0, &ProbeRoutine<kRadarBlips>, "blips", 8},
        {kTargetReticles, 0, &ProbeRoutine<kTargetReticles>, "reticles", 8},
        {kSecondaryReticles, 0, &ProbeRoutine<kSecondaryReticles>, "secondary", 8},
        {kReticleSprites, 0, &ProbeRoutine<kReticleSprites>, "sprites", 8},
        {kMessageText, 0, &ProbeRoutine<kMessageText>, "text", 8},
        {kMessageFrame, 0, &ProbeRoutine<kMessageFrame>, "frame", 8},
        {kSplashScreen, 0, &ProbeRoutine<kSplashScreen>, "splash", 8},
        {kMovieRoutine, 0, &MovieProbe, "movie", 8},
    };
    // Sorted by address before it is published, as the list above is in no such order. It is
    // static because the table is handed over as a bare pointer and must outlive this function.
    static const std::vector<ps2host::FunctionEntry> sorted = [] {
      std::vector<ps2host::FunctionEntry> v(std::begin(kProbes), std::end(kProbes));
      std::sort(v.begin(), v.end(),
                [](const auto& a, const auto& b) { return a.address < b.address; });
      return v;
    }();
    ps2host::PublishFunctionTable(sorted.data(), sorted.size());
    // Addresses already resolved would otherwise still lead to the title's routines.
    ps2host::ClearDispatchCache();
  }
  void TearDown() override {
    // The closure refers to locals of a test body that has ended, so it must go before anything
    // could run it.
    MovieBody() = nullptr;
    ProbesThrow() = false;
    ScreenOverridesTest::TearDown();
    // Puts the title's function table back in place of the probes.
    ps2host::testing::LoadTitle();
  }
};

TEST_F(ScreenProbeTest, EachRowSetsItsPlacementInsideTheRoutine) {
  const struct {
    const char* name;
    uint32_t address;
    // The placement in these entries is a mere filler; the expected one is worked out below from
    // the routine and the depth.
    std::vector<Seen> seen;
  } cases[] = {
      {"radar blips", kRadarBlips, {{kRadarBlips, {}, 0}}},
      {"VS split screen: the blips take the VS radar's key and half the width",
       kVsSplitHud,
       {{kVsSplitHud, {}, 1}, {kRadarBlips, {}, 1}}},
      {"VS shared", kVsSharedHud, {{kVsSharedHud, {}, 0}}},
      {"replay", kReplayHud, {{kReplayHud, {}, 0}}},
      {"target reticles and their sprites",
       kTargetReticles,
       {{kTargetReticles, {}, 0}, {kReticleSprites, {}, 0}}},
      {"secondary reticles", kSecondaryReticles, {{kSecondaryReticles, {}, 0}}},
      {"reticle sprites", kReticleSprites, {{kReticleSprites, {}, 0}}},
      {"message text", kMessageText, {{kMessageText, {}, 0}}},
      {"message frame", kMessageFrame, {{kMessageFrame, {}, 0}}},
      {"pause", kPauseDraw, {{kPauseDraw, {}, 0}}},
      {"title screen", kTitleScreen, {{kTitleScreen, {}, 0}}},
      {"title menu", kTitleMenu, {{kTitleMenu, {}, 0}}},
      {"splash", kSplashScreen, {{kSplashScreen, {}, 0}}},
  };
  // Depends on the depth for the blips alone, the one routine here that runs both by itself and
  // inside the VS split screen. The reticles carry no pivot here, because the probes don't call
  // the capture routine.
  auto expected = [](uint32_t routine, int32_t depth) -> Expect {
    switch (routine) {
      case kRadarBlips:
        return depth > 0 ? kVsBlips : kBlips;
      case kTargetReticles:
      case kSecondaryReticles:
      case kReticleSprites:
        return kReticles;
      case kMessageText:
      case kMessageFrame:
        return kMessage;
      case kPauseDraw:
        return kPause;
      case kTitleScreen:
        return kTitle;
      case kTitleMenu:
        return kTitleMenuPlace;
      case kSplashScreen:
        return kSplash;
      default:
        return kNone;  // the VS and replay HUDs leave the placement alone
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log().clear();
    Call(c.address);
    ASSERT_EQ(Log().size(), c.seen.size());
    for (size_t i = 0; i < c.seen.size(); ++i) {
      EXPECT_EQ(Log()[i].at, c.seen[i].at);
      EXPECT_EQ(Log()[i].vsDepth, c.seen[i].vsDepth);
      ExpectPlacement(Log()[i].placement, expected(c.seen[i].at, c.seen[i].vsDepth));
    }
    ExpectPlacement(CurrentPlacement(), kNone);
    EXPECT_EQ(VsNestingDepth(), 0);
  }
}

// Two overrides are open when the throw comes: the outer has raised the depth and the inner has
// set a placement. Both must undo their change while the exception passes through.
TEST_F(ScreenProbeTest, DepthAndPlacementComeBackAfterAnException) {
  // The blips, drawn inside the VS split screen, end by an exception.
  ProbesThrow() = true;
  EXPECT_THROW(Call(kVsSplitHud), std::runtime_error);
  EXPECT_EQ(VsNestingDepth(), 0);
  ExpectPlacement(CurrentPlacement(), kNone);
  // Two entries show that the throw came from the nested blips and not before them.
  ASSERT_EQ(Log().size(), 2u);
  ExpectPlacement(Log()[1].placement, kVsBlips);
}

// The editor on a 16:9 picture with a 250 ms clock: the selected element is skipped in the odd
// periods; the message box and pause menu list themselves, the blips only follow the radar.
TEST_F(ScreenProbeTest, EditorSelectionBlinksAndOnlyItsOwnRowsMark) {
  int64_t now = 1000 * kMs;  // an even period
  // The clock reads the variable by reference, so setting it moves the editor's time. The base
  // tear-down replaces the clock.
  SetHudEditorClock([&now] { return now; });
  ps2host::Settings::Set("aspect", "16:9");
  // One frame with the keys down and one with them up, so that the next press of the same key
  // counts as new.
  auto frame = [this](std::initializer_list<uint32_t> keys) {
    display.keys = keys;
    HudEditorFrame();
    display.keys.clear();
    HudEditorFrame();
  };
  frame({kF10});
  ASSERT_TRUE(HudEditorIsOn());
  Call(kRadarBlips);
  HudEditorFrame();
  EXPECT_EQ(ps2host::OverlayLines().back(), "  (no HUD drawn)");  // the blips never list
  // A routine's call marks its element as seen, and the next editor frame lists what was marked.
  Call(kMessageText);
  Call(kPauseDraw);
  Call(kTitleScreen);  // no editor row
  HudEditorFrame();
  frame({kPageDown});
  EXPECT_EQ(HudEditorSelection(), Key(kOwnerPause, kPauseDraw, "MC"));
  frame({kPageDown});
  EXPECT_EQ(HudEditorSelection(), Key(kOwnerMessage, kMessageFrame, "BC"));

  // The message box is selected at this point. The period is the time divided by 250 ms: 1250 and
  // 1499 both fall in period 5 and are skipped, 1500 opens period 6 and is drawn.
  const struct {
    const char* name;
    uint32_t address;
    int64_t at;
    bool drawn;
  } cases[] = {
      {"message text, even period", kMessageText, 1000 * kMs, true},
      {"message text, odd period", kMessageText, 1250 * kMs, false},
      {"message frame shares the key", kMessageFrame, 1499 * kMs, false},
      {"pause is not selected", kPauseDraw, 1250 * kMs, true},
      {"message frame, next even period", kMessageFrame, 1500 * kMs, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    now = c.at;
    Log().clear();
    Call(c.address);
    // A skipped element's routine is not run at all, so its probe leaves no entry.
    EXPECT_EQ(Log().size(), c.drawn ? 1u : 0u);
  }

  // The blips blink with the radar's key once the radar is selected.
  const HudElementKey radar = Key(kOwnerMainHud, 0x115CA8, "TR");
  now = 2000 * kMs;
  // Marked by hand, since the radar's own routine is not called in this test and its blips don't
  // list it.
  radar.MarkSeen();
  HudEditorFrame();
  // Presses until the radar is reached, so the test doesn't depend on its place in the list.
  for (int i = 0; i < 3 && !(HudEditorSelection() == radar); ++i) frame({kPageDown});
  ASSERT_EQ(HudEditorSelection(), radar);
  // 2000 ms is period 8, drawn; 2250 ms is period 9, skipped.
  for (const int64_t at : {2000 * kMs, 2250 * kMs}) {
    now = at;
    Log().clear();
    Call(kRadarBlips);
    EXPECT_EQ(Log().size(), at == 2000 * kMs ? 1u : 0u) << at;
  }
  // At 4:3 nothing blinks.
  ps2host::Settings::Set("aspect", "4:3");
  Log().clear();
  Call(kRadarBlips);
  EXPECT_EQ(Log().size(), 1u);
}

// The movie override switches the setting to 4:3 around the routine and restores the earlier one
// on return or exception, unless the user has chosen another meanwhile. It also closes the decoder
// and withdraws the picture.
TEST_F(ScreenProbeTest, MovieShowsAt43AndGivesTheChosenAspectBack) {
  enum Change { kNoChange, kUserPicks219, kThrows };
  const struct {
    const char* name;
    const char* before;
    Change change;
    const char* during;
    const char* after;
    // The calls the display must get, in order. With 21:9 picked during the movie there are two,
    // so 16:9 is not set again in between; at 4:3 from the start there are none.
    std::vector<float> displayAspects;
  } cases[] = {
      {"16:9 is 4:3 during the movie", "16:9", kNoChange, "4:3", "16:9", {4.0f / 3, 16.0f / 9}},
      {"21:9 chosen during the movie stays",
       "16:9",
       kUserPicks219,
       "4:3",
       "21:9",
       {4.0f / 3, 21.0f / 9}},
      {"at 4:3 nothing changes", "4:3", kNoChange, "4:3", "4:3", {}},
      {"a movie that ends by an exception", "16:9", kThrows, "4:3", "16:9", {4.0f / 3, 16.0f / 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ps2host::Settings::Set("aspect", c.before);
    // Cleared after the setting is made, so that what counts is the calls from the movie alone.
    display.aspects.clear();
    std::string during;
    MovieBody() = [&] {
      during = ps2host::Settings::Get("aspect", "");
      // Leaves a movie open and a picture showing, which the checks after the call expect to be
      // gone.
      ps2host::NativeMpegOpen = true;
      ks2::testing::PublishGreyVideoPicture();
      // Choice 3 of the aspect row is 21:9.
      if (c.change == kUserPicks219) ChooseAspect(3);
      // Thrown last, so the open movie and its picture exist when the exception leaves the
      // routine.
      if (c.change == kThrows) throw std::runtime_error("guest stop");
    };
    if (c.change == kThrows) {
      EXPECT_THROW(Call(kMovieRoutine), std::runtime_error);
    } else {
      Call(kMovieRoutine);
    }
    EXPECT_EQ(during, c.during);
    EXPECT_EQ(ps2host::Settings::Get("aspect", ""), c.after);
    EXPECT_FALSE(ps2host::NativeMpegOpen);
    EXPECT_FALSE(ps2host::NativeVideoShowing());
    ASSERT_EQ(display.aspects.size(), c.displayAspects.size());
    for (size_t i = 0; i < c.displayAspects.size(); ++i) {
      EXPECT_NEAR(display.aspects[i], c.displayAspects[i], 1e-5f);
    }
  }
}

}  // namespace
}  // namespace ks2
