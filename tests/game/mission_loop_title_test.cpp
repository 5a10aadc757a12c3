#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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
#include "settings/settings.h"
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
  EXPECT_EQ(Word(kSim), 240u);
  EXPECT_EQ(Word(kSim + 8), 0u);
  EXPECT_EQ(Calls(18), 240u);
  EXPECT_EQ(blanks, 240);
  EXPECT_EQ(Word(0x002A0100), 1u);  // the cutscene's end logged scene 3
  EXPECT_EQ(Word(0x002A0104), 3u);
  EXPECT_EQ(Word(0x002A0108), 180u);
}

TEST_F(MissionLoopTitleTest, TheMissionHoldsAtEveryRate) {
  for (const char* rate : {"60", "120", "240"}) {
    SCOPED_TRACE(rate);
    ps2host::Settings::SetForRun("frame_rate", rate);
    blanks = 0;
    RunMission();
    EXPECT_EQ(Word(kSim), 240u);
    EXPECT_EQ(Word(kSim + 8), 0u) << "a pass found memory other than the title left it";
    const uint32_t passes = Calls(18);
    EXPECT_EQ(static_cast<uint32_t>(blanks), passes);
    EXPECT_EQ(Calls(5), passes);  // a render on every pass
    ps2host::HighFpsSetRate("test");
  }
}

}  // namespace
}  // namespace ks2
