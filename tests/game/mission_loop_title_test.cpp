#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/highfps/camera_blend.h"
#include "game/highfps/cutscene_skip.h"
#include "game/highfps/high_fps.h"
#include "game/highfps/mission_state.h"
#include "game/override_registration.h"
#include "gs/high_fps.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/guest_clock.h"
#include "guest/override_map.h"
#include "guest/picture_pacing.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "tests/game/instant_gif_channel.h"
#include "tests/support/title_image.h"

namespace ks2 {
namespace {

constexpr uint32_t kWaitBlanks = 0x00130140;
constexpr uint32_t kMissionStart = 0x001A8A00;
constexpr uint32_t kMissionLoop = 0x00108400;
constexpr uint32_t kSim = 0x002A1000;

uint32_t Word(uint32_t address) {
  return static_cast<uint32_t>(ps2host::EeBus::Instance().Read(address, 4));
}
uint32_t Calls(uint32_t slot) { return Word(kSim + 0x200 + 4 * slot); }

// One blank passes at once: the title's wait for it runs on the kernel's timer, which no test
// here starts.
int blanks = 0;
void NoWait(lifted::Context&) { ++blanks; }

// The title's mission on the loaded title with the game layer's mission-loop overrides and the
// pacing engine in virtual time: from the game's own call sites, the simulation's words hold after
// every pass however the passes are paced.
class MissionLoopTitleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ps2host::ResetHighFpsForTests();
    ps2host::SetGuestClockVirtual(true);
    ps2host::testing::LoadTitle();
    TheCutsceneSkip() = {};
    TheMissionState() = {};
    ForgetCaptures();
    RegisterCutsceneSkipOverrides();
    RegisterHighFpsOverrides();
    ps2host::InstallOverride(kWaitBlanks, &NoWait, "test: no blank wait");
    blanks = 0;
  }
  void TearDown() override {
    for (const uint32_t address :
         {0x10A8B8u, 0x1102F8u, 0x12CA78u, 0x277438u, 0x108C88u, 0x196F38u, 0x197748u, 0x12B600u,
          0x115078u, 0x199AF8u, 0x199780u, 0x197EF8u, 0x1AB248u, 0x101F10u, 0x10E1B0u, 0x12B5D0u,
          0x281BA0u, kWaitBlanks}) {
      ps2host::RemoveOverride(address);
    }
    ps2host::ResetHighFpsForTests();
    ps2host::SetGuestClockVirtual(false);
    ps2host::BlankMultiple.store(1);
    ps2host::BlankPeriodOverride.store(0);
    ps2host::PicturePaced.store(false);
  }
  testing::InstantGifChannel gifChannel_;

  static void RunMission() {
    lifted::Context c = ps2host::testing::TitleContext();
    lifted::SetWord(c, lifted::kGp, 0x002B0000);
    ps2host::CallGuest(c, kMissionStart);
    ps2host::EeBus::Instance().Write(0x002A0100, 0, 4);
    ps2host::EeBus::Instance().Write(0x002A0180, 0, 4);
    lifted::SetWord(c, lifted::kA0, 4000);
    ps2host::CallGuest(c, kMissionLoop);
  }
};

TEST_F(MissionLoopTitleTest, TheMissionHoldsWithoutTheGameLayer) {
  for (const uint32_t address : {0x10A8B8u, 0x1102F8u, 0x12CA78u, 0x277438u, 0x108C88u, 0x196F38u,
                                 0x197748u, 0x12B600u, 0x115078u, 0x199AF8u, 0x199780u, 0x197EF8u,
                                 0x1AB248u, 0x101F10u, 0x10E1B0u, 0x12B5D0u, 0x281BA0u}) {
    ps2host::RemoveOverride(address);
  }
  RunMission();
  EXPECT_EQ(Word(kSim), 420u);
  EXPECT_EQ(Word(kSim + 8), 0u);
  EXPECT_EQ(Calls(18), 420u);
  EXPECT_EQ(blanks, 420);
  EXPECT_EQ(Word(0x002A0100), 1u);  // the cutscene's end logged scene 7
  EXPECT_EQ(Word(0x002A0104), 7u);
  EXPECT_EQ(Word(0x002A0108), 180u);
}

TEST_F(MissionLoopTitleTest, TheMissionHoldsAtEveryRate) {
  for (const char* rate : {"60", "120", "240"}) {
    SCOPED_TRACE(rate);
    ps2host::Settings::SetForRun("frame_rate", rate);
    blanks = 0;
    RunMission();
    EXPECT_EQ(Word(kSim), 420u);
    EXPECT_EQ(Word(kSim + 8), 0u) << "a pass found memory other than the title left it";
    const uint32_t passes = Calls(18);
    EXPECT_EQ(static_cast<uint32_t>(blanks), passes);
    EXPECT_EQ(Calls(5), passes);  // a render on every pass
    ps2host::HighFpsSetRate("test");
  }
}

float Float(uint32_t address) {
  const uint32_t bits = Word(address);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

struct Render {
  float x;  // word 12 of 0x2B5C00 as the render saw it
  uint32_t steps;
};

std::vector<Render> RenderLog() {
  std::vector<Render> log;
  const uint32_t count = std::min<uint32_t>(Calls(5), 1024);
  for (uint32_t i = 0; i < count; ++i) {
    log.push_back({Float(kSim + 0x400 + 4 * i), Word(kSim + 0x1400 + 4 * i)});
  }
  return log;
}

// At 120 pictures a second every other render comes without a game step, and the camera moves
// half a step from render to render, each drawn halfway between its neighbours; the jump of step
// 200 is drawn unblended, its step render equal to the picture after it. With
// PS2HOST_HIGH_FPS_NO_BLEND the camera stands still over each pair of renders of one step.
TEST_F(MissionLoopTitleTest, PicturesBetweenStepsMoveTheCameraHalfAStep) {
  for (const bool blend : {true, false}) {
    SCOPED_TRACE(blend ? "blended" : "no blend");
    std::string had;
    const bool hadVariable = ps2host::platform::GetEnvironment("PS2HOST_HIGH_FPS_NO_BLEND", &had);
    ps2host::platform::SetEnvironment("PS2HOST_HIGH_FPS_NO_BLEND", blend ? nullptr : "1");
    TheMissionState() = {};
    ps2host::Settings::SetForRun("frame_rate", "120");
    RunMission();
    ps2host::platform::SetEnvironment("PS2HOST_HIGH_FPS_NO_BLEND",
                                      hadVariable ? had.c_str() : nullptr);
    ASSERT_EQ(Word(kSim + 8), 0u);
    const std::vector<Render> log = RenderLog();
    ASSERT_GT(log.size(), 470u);
    int smooth = 0;
    int held = 0;
    for (size_t i = 20; i + 1 < log.size(); ++i) {
      const uint32_t s = log[i].steps;
      if (s >= 199 && s <= 201) {
        if (s == 200 && log[i - 1].steps == 199) {
          SCOPED_TRACE("the jump");
          EXPECT_EQ(log[i].x, log[i + 1].x);
          EXPECT_LT(log[i].x, log[i - 1].x - 50);
        }
        continue;
      }
      if (blend) {
        smooth += std::fabs(log[i].x - (log[i - 1].x + log[i + 1].x) / 2) < 0.01f ? 1 : 0;
        // Late in the mission the simulation's rotation, turned by repeated products, has lost
        // enough length that the blend's normalised one moves the word up to 0.011 more.
        EXPECT_NEAR(std::fabs(log[i + 1].x - log[i].x), 0.25f, 0.02f) << "render " << i;
      } else {
        held += log[i].x == (log[i].steps == log[i - 1].steps ? log[i - 1] : log[i + 1]).x;
      }
    }
    if (blend) {
      EXPECT_GT(smooth, 400);
    } else {
      EXPECT_GT(held, 400);
    }
    ps2host::HighFpsSetRate("test");
  }
}

// A skip asked for at step 20 of the cutscene at 120 pictures a second: pacing returns to the base
// rate with its reason, the passes run without blanks until the cutscene ends, so play starts at
// least 150 blanks earlier than without it; the music's fade stops it from its 60th call, the
// messages stop, and every pass still finds memory as the title left it.
int skipAtStep = 0;
void StepThenAskForASkip(lifted::Context& c) {
  RunTranslated(c, 0x1A8400);
  if (static_cast<int>(Word(kSim)) == skipAtStep) TheCutsceneSkip().skipRequested = true;
}

TEST_F(MissionLoopTitleTest, AskingForASkipStartsPlayEarly) {
  ps2host::Settings::SetForRun("frame_rate", "120");
  RunMission();
  const uint32_t playWithout = Word(0x002A0108);
  ps2host::HighFpsSetRate("test");
  ASSERT_GT(playWithout, 300u);

  TheMissionState() = {};
  skipAtStep = 20;
  ps2host::InstallOverride(0x1A8400, &StepThenAskForASkip, "test: a skip at step 20");
  ::testing::internal::CaptureStderr();
  RunMission();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ps2host::RemoveOverride(0x1A8400);
  EXPECT_NE(log.find("[high fps] 60 pictures a second (cutscene skip)\n"), std::string::npos)
      << log;
  EXPECT_EQ(Word(kSim), 420u);
  EXPECT_EQ(Word(kSim + 8), 0u);
  const uint32_t playWith = Word(0x002A0108);
  EXPECT_LE(playWith + 150, playWithout);
  EXPECT_EQ(Calls(14), 20u);  // messages: none after the request
  EXPECT_EQ(Calls(17), 20u);  // the music's own fade: never while skipping
  // Each of the title's own fades stopped the music; while skipping, steps 21 to 179 call the
  // fade 159 times, and the 60th to the 159th stop it.
  EXPECT_EQ(Calls(9), 20u + 100u);
  EXPECT_EQ(Word(0x002A3800), 0u);
}

}  // namespace
}  // namespace ks2
