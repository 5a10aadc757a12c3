#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "guest/vblank.h"
#include "platform/process.h"
#include "tests/game/game_fakes.h"

namespace ks2::testing {
namespace {

constexpr uint32_t kHoldWord = kGp - 0x4DEC;
constexpr uint32_t kStateWord = 0x2B68FC;
constexpr uint32_t kRender = 0x12B600;
constexpr uint32_t kRenderCall = 0x108B04;

class MissionStateTest : public GameFakesTest {
 protected:
  void SetUp() override {
    GameFakesTest::SetUp();
    ps2host::Settings::SetForRun("frame_rate", "120");
  }
  // One pass of the mission loop as the game makes it: the boundary, then the render.
  static void MissionPass(uint32_t gp = kGp) {
    lifted::Context c = Caller(0x108458);
    lifted::SetWord(c, lifted::kGp, gp);
    ps2host::CallGuest(c, 0x10A8B8);
    c = Caller(kRenderCall);
    lifted::SetWord(c, lifted::kGp, gp);
    ps2host::CallGuest(c, kRender);
  }
  // Passes until the next one draws a picture without a game step.
  static void UntilNonStep() {
    for (int i = 0; i < 8 && !TheMissionState().nonStepPicture; ++i) MissionPass();
    ASSERT_TRUE(TheMissionState().nonStepPicture);
  }
};

// At 120 pictures a second in virtual time the passes alternate. Over a pass without a game step
// the hold word reads 1 and the fade state is kept; at the next pass start the hold word and the
// state word the game changed meanwhile are back before the game's boundary runs.
TEST_F(MissionStateTest, APassWithoutAStepHoldsTheGameAndPutsItsWordsBack) {
  PutWord32(kHoldWord, 7);
  PutWord32(kStateWord, 0x1234);
  std::array<int, 2> kinds{};
  for (int i = 0; i < 12; ++i) {
    MissionPass();
    ++kinds[TheMissionState().nonStepPicture ? 1 : 0];
  }
  EXPECT_TRUE(ps2host::HighFpsActive());
  EXPECT_GE(kinds[0], 5);
  EXPECT_GE(kinds[1], 5);
  UntilNonStep();
  EXPECT_EQ(Word32(kHoldWord), 1u);
  uint32_t holdAtBoundary = 0;
  uint32_t a0AtRender = 0;
  Fakes().bodies[kRender] = [&a0AtRender](lifted::Context&) {
    a0AtRender = Fakes().Last(kRender)->a0;
    std::memset(Ram() + 0x2B68ED, 0x66, 4);
    PutWord32(kStateWord, 0x9999);
  };
  Fakes().bodies[0x10A8B8] = [&holdAtBoundary](lifted::Context&) {
    holdAtBoundary = Word32(kHoldWord);
  };
  const std::array<uint8_t, 4> fade = {2, 0x10, 0x20, 0xF0};
  std::memcpy(Ram() + 0x2B68ED, fade.data(), 4);
  lifted::Context c = Caller(kRenderCall);
  lifted::SetWord(c, lifted::kA0, 0);
  c = CallFrom(kRender, c);
  EXPECT_EQ(a0AtRender, 0u);  // the saved hold word was 7
  EXPECT_EQ(lifted::Word(c, lifted::kA0), 0u);
  EXPECT_EQ(std::memcmp(Ram() + 0x2B68ED, fade.data(), 4), 0);
  Pass();
  EXPECT_EQ(holdAtBoundary, 7u);
  EXPECT_EQ(Word32(kStateWord), 0x1234u);
}

// With a gp too low to hold the hold word, nothing is saved or written there (gp - 0x4DEC would
// lie below the bottom of memory); the passes still alternate.
TEST_F(MissionStateTest, ALowGpLeavesTheHoldWordAlone) {
  for (const uint32_t gp : {0x4000u, 0x80000u}) {
    SCOPED_TRACE(gp);
    TheMissionState() = {};
    PutWord32(gp - 0x4DEC < gp ? gp - 0x4DEC : 0, 7);
    int nonStep = 0;
    for (int i = 0; i < 6; ++i) {
      EXPECT_NO_THROW(MissionPass(gp));
      nonStep += TheMissionState().nonStepPicture ? 1 : 0;
    }
    EXPECT_GT(nonStep, 0);
    EXPECT_FALSE(TheMissionState().holdWordSaved);
    EXPECT_EQ(Word32(gp - 0x4DEC < gp ? gp - 0x4DEC : 0), 7u);
  }
}

// Raised, the terrain kick and the object list are deferred to the render pass and run there,
// before the render, with the caller's v0, v1, a0 and ra kept over the kick and a1 too over the
// list, for the render; a kick whose a0 was 0 is dropped. Not raised, both run in place.
TEST_F(MissionStateTest, DeferredCallsRunBeforeTheRenderAndKeepTheCallersRegisters) {
  ps2host::Settings::SetForRun("frame_rate", "60");
  MissionPass();
  CallFrom(0x10E1B0, 0x1084A8);
  CallFrom(0x12B5D0, 0x108ADC);
  EXPECT_EQ(Fakes().Count(0x10E1B0), 1);
  EXPECT_EQ(Fakes().Count(0x12B5D0), 1);
  ps2host::Settings::SetForRun("frame_rate", "120");
  for (int i = 0; i < 3; ++i) MissionPass();
  ASSERT_TRUE(ps2host::HighFpsActive());
  for (const uint32_t kickA0 : {0x3A5000u, 0u}) {
    SCOPED_TRACE(kickA0);
    Pass();
    Fakes() = {};
    lifted::Context kick = Caller(0x1084A8);
    lifted::SetWord(kick, lifted::kA0, kickA0);
    CallFrom(0x10E1B0, kick);
    CallFrom(0x12B5D0, 0x108ADC);
    EXPECT_EQ(Fakes().Count(0x10E1B0) + Fakes().Count(0x12B5D0), 0);
    lifted::Context c = Caller(kRenderCall);
    lifted::SetWord(c, lifted::kV0, 0x11);
    lifted::SetWord(c, lifted::kV1, 0x22);
    lifted::SetWord(c, lifted::kA0, 0x33);
    lifted::SetWord(c, lifted::kA1, 0x44);
    c = CallFrom(kRender, c);
    ASSERT_EQ(Fakes().calls.size(), kickA0 != 0 ? 3u : 2u);
    if (kickA0 != 0) {
      EXPECT_EQ(Fakes().calls[0].address, 0x10E1B0u);
      EXPECT_EQ(Fakes().calls[0].a0, kickA0);
    }
    EXPECT_EQ(Fakes().calls[Fakes().calls.size() - 2].address, 0x12B5D0u);
    const FakeCall& render = Fakes().calls.back();
    EXPECT_EQ(render.address, kRender);
    EXPECT_EQ(render.v0, 0x11u);
    EXPECT_EQ(render.v1, 0x22u);
    if (kickA0 == 0) {
      EXPECT_EQ(render.a1, 0x44u);  // the kick keeps v0, v1, a0 and ra only
    }
    EXPECT_EQ(render.ra, kRenderCall);
    EXPECT_FALSE(TheMissionState().deferredTerrainKick || TheMissionState().deferredObjectList);
  }
}

// Over a picture without a game step the HUD draws with its 2176-byte block and its counter (which
// one gp - 0x4D48 chooses) as they were; on a step picture the HUD is the game's own.
TEST_F(MissionStateTest, TheHudDrawsWithItsStateKept) {
  for (int i = 0; i < 3; ++i) MissionPass();
  for (const uint32_t which : {0u, 1u}) {
    SCOPED_TRACE(which);
    UntilNonStep();
    PutWord32(kGp - 0x4D48, which);
    const uint32_t counter = which == 0 ? 0x2BB900 : 0x2BF1E0;
    std::array<uint8_t, 2176> block;
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + which);
    std::memcpy(Ram() + 0x3C2AA0, block.data(), block.size());
    PutWord32(counter, 0xAAAA5);
    Fakes().bodies[0x115078] = [counter](lifted::Context&) {
      std::memset(Ram() + 0x3C2AA0, 0xEE, 2176);
      PutWord32(counter, 0xBBBB6);
    };
    Fakes() = {{}, Fakes().bodies};
    CallFrom(0x115078, 0x108B6C);
    EXPECT_EQ(Fakes().Count(0x115078), 1);
    EXPECT_EQ(std::memcmp(Ram() + 0x3C2AA0, block.data(), block.size()), 0);
    EXPECT_EQ(Word32(counter), 0xBAAA5u);  // only its low 16 bits are the counter
    MissionPass();
    ASSERT_FALSE(TheMissionState().nonStepPicture);
    CallFrom(0x115078, 0x108B6C);
    EXPECT_EQ(Word32(counter), 0xBBBB6u);
    Fakes().bodies.erase(0x115078);
  }
}

// The dialogue box on a picture without a game step is drawn from its kind and value alone, the
// caller's registers kept; hidden or not shown, nothing is drawn.
TEST_F(MissionStateTest, TheDialogueBoxIsRedrawnFromItsKind) {
  struct Call {
    uint32_t address, a0, a1, a2, a3;
  };
  struct Case {
    uint16_t kind;
    uint8_t hidden, shown;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {1, 0, 1, {{0x199098, 0x1234, 0x51, 0x52, 0x53}}},
      {3, 0, 1, {{0x199098, 0x1234, 0x51, 0x52, 0x53}}},
      {2, 0, 1, {{0x199098, 999, 0x51, 0x52, 0x53}, {0x198D80, 170, 167, 0x3E8C80, 0x1234}}},
      {4, 0, 1, {}},
      {1, 1, 1, {}},
      {1, 0, 0, {}},
  };
  for (int i = 0; i < 3; ++i) MissionPass();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    UntilNonStep();
    std::memcpy(Ram() + 0x3E8D78, &c.kind, 2);
    PutWord32(0x3E8D7C, 0x1234);
    Ram()[0x2B6905] = c.hidden;
    Ram()[0x3B8E83] = c.shown;
    Fakes() = {};
    lifted::Context in = Caller(0x108BA8);
    for (const int r : {lifted::kA1, lifted::kA2, lifted::kA3}) lifted::SetWord(in, r, 0x4C + r);
    const lifted::Context out = CallFrom(0x199AF8, in);
    ASSERT_EQ(Fakes().calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const FakeCall& got = Fakes().calls[i];
      // The second call's a1..a3 follow the first call's spoiling unless set: compare what is set.
      EXPECT_EQ(got.address, c.calls[i].address);
      EXPECT_EQ(got.a0, c.calls[i].a0);
      if (c.calls[i].address == 0x198D80) {
        EXPECT_EQ(got.a1, c.calls[i].a1);
        EXPECT_EQ(got.a2, c.calls[i].a2);
        EXPECT_EQ(got.a3, c.calls[i].a3);
      }
    }
    for (const int r : {lifted::kV0, lifted::kV1, lifted::kA0, lifted::kA1, lifted::kA2,
                        lifted::kA3, lifted::kRa}) {
      EXPECT_EQ(out.gprLow[r], in.gprLow[r]) << "register " << r;
    }
    MissionPass();
  }
}

// Link mode turns pacing off with its reason; a cutscene skip and leaving the loop do the same,
// each logged once with the base rate; the held words come back on the way out.
TEST_F(MissionStateTest, PacingEndsWithItsReason) {
  struct Case {
    const char* reason;
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"iLink mode",
       [] {
         Ram()[0x2B6902] = 1;
         Pass();
       }},
      {"left mission loop", [] { CallFrom(0x10A8B8, 0x100040); }},
      {"cutscene skip",
       [] {
         TheCutsceneSkip().skipRequested = true;
         Pass();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Ram()[0x2B6902] = 0;
    PutWord32(kHoldWord, 7);
    PutWord32(kStateWord, 0x1234);
    for (int i = 0; i < 3; ++i) MissionPass();
    UntilNonStep();
    ASSERT_TRUE(ps2host::HighFpsActive());
    ::testing::internal::CaptureStderr();
    c.leave();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, std::string("[high fps] 60 pictures a second (") + c.reason + ")\n");
    EXPECT_FALSE(TheMissionState().missionOn);
    EXPECT_FALSE(ps2host::HighFpsActive());
    EXPECT_EQ(Word32(kHoldWord), 7u);
    EXPECT_EQ(Word32(kStateWord), 0x1234u);
    EXPECT_FALSE(TheBlendState().haveCurrentCamera);
    TheCutsceneSkip() = {};
  }
  Ram()[0x2B6902] = 1;
  for (int i = 0; i < 4; ++i) MissionPass();
  EXPECT_FALSE(TheMissionState().missionOn);
  EXPECT_FALSE(ps2host::HighFpsActive());
}

// The blank wait always leaves the host wait, also when an exception passes through it.
TEST_F(MissionStateTest, TheBlankWaitLeavesTheHostWaitOnEveryExit) {
  std::atomic<int32_t>& count = ps2host::Vblank().hostWaitCount;
  const int32_t before = count.load();
  int32_t inside = 0;
  Fakes().bodies[0x281BA0] = [&](lifted::Context&) { inside = count.load(); };
  CallFrom(0x281BA0, 0x100000);
  EXPECT_EQ(inside, before + 1);
  EXPECT_EQ(count.load(), before);
  Fakes().bodies[0x281BA0] = [](lifted::Context&) { throw std::runtime_error("stop"); };
  EXPECT_THROW(CallFrom(0x281BA0, 0x100000), std::runtime_error);
  EXPECT_EQ(count.load(), before);
  EXPECT_TRUE(ps2host::IsIdleLoop(0x2835A0));
  EXPECT_TRUE(ps2host::IsIdleLoop(0x2835F0));
}

}  // namespace
}  // namespace ks2::testing
