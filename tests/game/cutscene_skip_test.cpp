#include <gtest/gtest.h>

#include "guest/override_map.h"
#include "tests/game/game_fakes.h"

namespace ks2::testing {
namespace {

constexpr uint32_t kStartCheck = 0x108C88;
constexpr uint32_t kStartCall = 0x10883C;
constexpr uint32_t kFrameBoundary = 0x10A8B8;
constexpr uint32_t kPadA = 0x3A0000;
constexpr uint32_t kPadB = 0x3A0010;

class CutsceneSkipTest : public GameFakesTest {
 protected:
  // The Start check from the mission loop with the two pad words; the a0 word as the game saw it.
  static uint32_t StartCheck(uint32_t a, uint32_t b) {
    PutWord32(kPadA, a);
    PutWord32(kPadB, b);
    uint32_t seen = 0xFFFFFFFF;
    Fakes().bodies[kStartCheck] = [&seen](lifted::Context&) { seen = Word32(kPadA); };
    lifted::Context c = Caller(kStartCall);
    lifted::SetWord(c, lifted::kA0, kPadA);
    lifted::SetWord(c, lifted::kA1, kPadB);
    ps2host::CallGuest(c, kStartCheck);
    Fakes().bodies.erase(kStartCheck);
    return seen;
  }
  static void Request() {
    StartCheck(0x8, 0x8);
    ASSERT_TRUE(TheCutsceneSkip().skipRequested);
  }
};

// Which Start presses ask for a skip; a press that does not reaches the game unchanged. A request
// makes the game's two calls on copies (a0 = count - 1, a1 = 0) and shows the game Start released
// in the a0 word only, which is put back afterwards.
TEST_F(CutsceneSkipTest, StartAsksForASkipOnlyInBothWordsWithNoMenuOnASkippableScene) {
  struct Case {
    const char* name;
    uint32_t a, b;
    bool menu, skippable, requested;
  };
  const Case cases[] = {
      {"both words", 0x8, 0x8, false, true, true},
      {"a0 word only", 0x8, 0x0, false, true, false},
      {"a1 word only", 0x0, 0x8, false, true, false},
      {"a menu holds input", 0x8, 0x8, true, true, false},
      {"the scene ended", 0x8, 0x8, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheCutsceneSkip() = {};
    Fakes() = {};
    PutWord32(0x3E8D8C, 3);
    ps2host::PcMenuOpen = c.menu;
    Ram()[0x3C3160] = c.skippable ? 0 : 1;
    const uint32_t seen = StartCheck(c.a | 0x100, c.b);
    EXPECT_EQ(TheCutsceneSkip().skipRequested, c.requested);
    EXPECT_EQ(TheCutsceneSkip().startLatched, c.requested);
    EXPECT_EQ(seen, c.requested ? 0x100u : (c.a | 0x100));
    EXPECT_EQ(Word32(kPadA), c.a | 0x100);
    EXPECT_EQ(Word32(kPadB), c.b);
    EXPECT_EQ(Fakes().Count(0x199AA8), c.requested ? 1 : 0);
    ASSERT_EQ(Fakes().Count(0x198708), c.requested ? 1 : 0);
    if (c.requested) {
      EXPECT_EQ(Fakes().Last(0x198708)->a0, 2u);
      EXPECT_EQ(Fakes().Last(0x198708)->a1, 0u);
      EXPECT_EQ(Fakes().calls.back().address, kStartCheck);
    }
  }
}

// The latch: Start stays hidden from the game while it is held, through the skip and after it
// ends, and a release ends the latch. No scene call is made for a count of 0.
TEST_F(CutsceneSkipTest, StartStaysHiddenUntilReleasedSoThePauseNeverOpens) {
  Request();
  EXPECT_EQ(Fakes().Count(0x198708), 0);
  Pass();
  EXPECT_TRUE(TheCutsceneSkip().skipping);
  lifted::Context c = Caller(kStartCall);
  lifted::SetWord(c, lifted::kV0, 5);
  c = CallFrom(kStartCheck, c);
  EXPECT_EQ(lifted::Word(c, lifted::kV0), 0u);  // while skipping: nothing pressed
  Ram()[0x3C3160] = 1;                          // the scene ends
  Pass();
  EXPECT_FALSE(TheCutsceneSkip().skipping);
  EXPECT_EQ(StartCheck(0x8, 0x8), 0u);
  EXPECT_TRUE(TheCutsceneSkip().startLatched);
  EXPECT_EQ(StartCheck(0x0, 0x8), 0u);
  EXPECT_FALSE(TheCutsceneSkip().startLatched);
  EXPECT_EQ(StartCheck(0x8, 0x8), 0x8u);  // a new press on a scene that cannot be skipped
}

// The frame boundary: a request for a scene that stopped being skippable is dropped and the pass
// runs; a skip runs 12000 passes without the boundary, keeping the window alive every 256, and
// the next pass runs even though the scene goes on; a new press asks again.
TEST_F(CutsceneSkipTest, TheFrameBoundaryDropsStaleRequestsAndCapsASkip) {
  Request();
  Ram()[0x3C3160] = 1;
  Pass();
  EXPECT_FALSE(TheCutsceneSkip().skipRequested);
  EXPECT_FALSE(TheCutsceneSkip().skipping);
  EXPECT_EQ(Fakes().Count(kFrameBoundary), 1);

  Ram()[0x3C3160] = 0;
  TheCutsceneSkip() = {};
  Fakes() = {};
  Request();
  for (int i = 0; i < 12000; ++i) Pass();
  EXPECT_TRUE(TheCutsceneSkip().skipping);
  EXPECT_EQ(TheCutsceneSkip().skippedFrames, 12000u);
  EXPECT_EQ(TheCutsceneSkip().windowKeptAlive, 12000u / 256);
  EXPECT_EQ(Fakes().Count(kFrameBoundary), 0);
  Pass();
  EXPECT_FALSE(TheCutsceneSkip().skipping);
  EXPECT_EQ(Fakes().Count(kFrameBoundary), 1);
  StartCheck(0x0, 0x0);
  Request();
}

// A stop request or leaving the mission loop ends a skip; the latter clears all four values and
// runs the boundary.
TEST_F(CutsceneSkipTest, AStopOrLeavingTheLoopEndsASkip) {
  Request();
  Pass();
  ps2host::AbortFlag().store(true);
  Pass();
  ps2host::AbortFlag().store(false);
  EXPECT_FALSE(TheCutsceneSkip().skipping);
  EXPECT_EQ(Fakes().Count(kFrameBoundary), 1);

  TheCutsceneSkip() = {};
  Request();
  Pass();
  Pass();
  CallFrom(kFrameBoundary, 0x100040);
  const CutsceneSkipState& s = TheCutsceneSkip();
  EXPECT_FALSE(s.skipping || s.skipRequested || s.startLatched);
  EXPECT_EQ(s.skippedFrames, 0u);
  EXPECT_EQ(Fakes().Count(kFrameBoundary), 2);
}

// While skipping: each call site's work is left out (or answered), other callers get the game's.
TEST_F(CutsceneSkipTest, WhileSkippingTheMissionLoopsWorkIsLeftOut) {
  struct Row {
    uint32_t function, site;
  };
  const Row omitted[] = {{0x1102F8, 0x108480}, {0x12CA78, 0x108494}, {0x277438, 0x1084DC},
                         {0x196F38, 0x108ACC}, {0x197748, 0x108AD4}, {0x115078, 0x108B6C},
                         {0x199AF8, 0x108BA8}, {0x199780, 0x100000}, {0x197EF8, 0x100000}};
  Request();
  CallFrom(0x199780, 0x100000);  // messages stop as soon as a skip is asked for
  EXPECT_EQ(Fakes().Count(0x199780), 0);
  Pass();
  PutWord32(kGp - 0x4D84, 9);
  for (const Row& row : omitted) {
    SCOPED_TRACE(row.function);
    const lifted::Context c = CallFrom(row.function, row.site);
    EXPECT_EQ(Fakes().Count(row.function), 0);
    if (row.function == 0x197EF8) {
      EXPECT_EQ(lifted::Word(c, lifted::kV0), 82u);
    }
    if (row.site != 0x100000) {
      CallFrom(row.function, row.site + 8);
      EXPECT_EQ(Fakes().Count(row.function), 1);
    }
  }
  EXPECT_EQ(Word32(kGp - 0x4D84), 0u);
}

// The fade goes on without the 3D render while skipping; modes it does not know draw as usual.
TEST_F(CutsceneSkipTest, TheFadeAdvancesWithoutTheRender) {
  struct Case {
    uint8_t mode;
    uint16_t level;
    int8_t step;
    uint8_t wantMode;
    uint16_t wantLevel;
    bool rendered;
  };
  const Case cases[] = {
      {0, 77, 5, 0, 0, false},     {1, 250, 10, 0, 255, false},   {2, 250, 10, 2, 255, false},
      {6, 100, -20, 6, 80, false}, {1, 5, -10, 1, 0xFFFB, false}, {2, 254, 0, 2, 254, false},
      {5, 40, 10, 5, 40, true},
  };
  Request();
  Pass();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Fakes() = {};
    Ram()[0x2B68ED] = c.mode;
    std::memcpy(Ram() + 0x2B68EE, &c.level, 2);
    Ram()[0x2B68F0] = static_cast<uint8_t>(c.step);
    TheCutsceneSkip().skipping = true;  // mode 5 would end the skip at the boundary
    CallFrom(0x12B600, 0x108B04);
    uint16_t level;
    std::memcpy(&level, Ram() + 0x2B68EE, 2);
    EXPECT_EQ(Ram()[0x2B68ED], c.wantMode);
    EXPECT_EQ(level, c.wantLevel);
    EXPECT_EQ(Fakes().Count(0x12B600), c.rendered ? 1 : 0);
  }
}

// The music's fade while skipping: its own work is left out; from the 60th call each call stops
// the music through 0x1978D0 on a copy of the context and clears the record's first word. The
// call count wraps in 32 bits.
TEST_F(CutsceneSkipTest, TheMusicStopsOnTheSixtiethCall) {
  constexpr uint32_t kRecord = 0x3B0000;
  Request();
  Pass();
  PutWord32(kRecord, 0x55);
  PutWord32(kRecord + 0x8C, 1234);
  for (int call = 1; call <= 61; ++call) {
    SCOPED_TRACE(call);
    lifted::Context c = Caller(0x100000);
    lifted::SetWord(c, lifted::kA0, kRecord);
    c = CallFrom(0x1AB248, c);
    EXPECT_EQ(lifted::Word(c, lifted::kA0), kRecord);
    EXPECT_EQ(Fakes().Count(0x1978D0), call < 60 ? 0 : call - 59);
    EXPECT_EQ(Word32(kRecord), call < 60 ? 0x55u : 0u);
    if (call == 59) PutWord32(kRecord, 0x55);
  }
  EXPECT_EQ(Word32(kRecord + 0x84), 1u);
  EXPECT_EQ(Word32(kRecord + 0x8C), 61u);
  EXPECT_EQ(Fakes().Count(0x1AB248), 0);
  struct Wrap {
    uint32_t count;
    bool stops;
  };
  for (const Wrap w : {Wrap{0xFFFFFFFFu, false}, Wrap{0x7FFFFFFFu, true}}) {
    Fakes() = {};
    PutWord32(kRecord + 0x8C, w.count);
    lifted::Context c = Caller(0x100000);
    lifted::SetWord(c, lifted::kA0, kRecord);
    CallFrom(0x1AB248, c);
    EXPECT_EQ(Word32(kRecord + 0x8C), w.count + 1);
    EXPECT_EQ(Fakes().Count(0x1978D0), w.stops ? 1 : 0);
  }
}

// The two registrars' overrides, each at the game's address under the name the call traces show.
TEST_F(CutsceneSkipTest, EveryOverrideSitsAtItsAddressUnderItsName) {
  struct Row {
    uint32_t address;
    const char* name;
  };
  const Row rows[] = {
      {0x10A8B8, "KS2 cutscene skip: frame boundary and fast-forward"},
      {0x1102F8, "KS2 cutscene skip: omit GS setup while skipping"},
      {0x12CA78, "KS2 cutscene skip: omit terrain VIF1 build while skipping"},
      {0x277438, "KS2 cutscene skip: omit pad poll while skipping"},
      {0x108C88, "KS2 cutscene skip: Start trigger and pause suppression"},
      {0x196F38, "KS2 cutscene skip: omit sound tick while skipping"},
      {0x197748, "KS2 cutscene skip: omit BGM poll while skipping"},
      {0x12B600, "KS2 cutscene skip: advance fades without 3D render"},
      {0x115078, "KS2 cutscene skip: omit HUD render while skipping"},
      {0x199AF8, "KS2 cutscene skip: omit dialogue box while skipping"},
      {0x199780, "KS2 cutscene skip: suppress cutscene dialogue messages"},
      {0x197EF8, "KS2 cutscene skip: suppress cutscene SFX while skipping"},
      {0x1AB248, "KS2 cutscene skip: fast BGM fade-out without RPC spam"},
      {0x101F10, "KS2 high fps: skip pad edge update on non-step pictures"},
      {0x10E1B0, "KS2 high fps: defer terrain VIF1 kick until interpolated"},
      {0x12B5D0, "KS2 high fps: defer dynamic object list build until interpolated"},
      {0x281BA0, "KS2 high fps: blank watchdog and idle wait"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ps2host::GuestOverride* found = ps2host::OverrideMap::Instance().Find(row.address);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, row.name);
  }
  // The engine has the game's description.
  const ps2host::HighFpsTrackConfig& config = ps2host::TheHighFps().config;
  EXPECT_STREQ(config.defaultRate, "60");
  EXPECT_EQ(config.settlePictures, 16);
  EXPECT_EQ(config.fallbackPictures, 8);
  EXPECT_EQ(config.stopFrames, 30);
  EXPECT_FALSE(config.adaptive);
  EXPECT_TRUE(config.clockSteps);
  EXPECT_TRUE(config.things.empty() && config.matrixRanges.empty() && config.probes.empty());
}

}  // namespace
}  // namespace ks2::testing
