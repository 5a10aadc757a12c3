#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "game/widescreen/frame_ratio_projection.h"
#include "game/widescreen/widescreen_overrides.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/override_map.h"
#include "tests/game/widescreen_fixture.h"
#include "tests/support/title_image.h"

namespace ks2 {
namespace {

constexpr uint32_t kGarageScene = 0x216900;
constexpr uint32_t kSubmenuRecord = 0x2A3A40;
constexpr uint32_t kOwnRecord = 0x2A3B00;
constexpr uint32_t kCounts = 0x2A3A00;

float ReadFloat(uint32_t address) {
  return std::bit_cast<float>(static_cast<uint32_t>(ps2host::EeBus::Instance().Read(address, 4)));
}
void WriteFloat(uint32_t address, float value) {
  ps2host::EeBus::Instance().Write(address, std::bit_cast<uint32_t>(value), 4);
}
uint32_t Word(uint32_t address) {
  return static_cast<uint32_t>(ps2host::EeBus::Instance().Read(address, 4));
}

struct Record {
  float across, down, centreX, centreY;
};
// The general set-up keeps the centre after its 4 x 4 matrix, the menu's at +0x20.
Record ReadRecord(uint32_t address, uint32_t centre = 0x40) {
  return {ReadFloat(address), ReadFloat(address + 0x14), ReadFloat(address + centre),
          ReadFloat(address + centre + 4)};
}

// The title's projection routines with the widescreen overrides over them.
class AspectProjectionTest : public testing::WidescreenTest {
 protected:
  void SetUp() override {
    WidescreenTest::SetUp();
    ps2host::testing::LoadTitle();
    RegisterWidescreenOverrides();
  }
  void TearDown() override {
    int count = 0;
    const WidescreenOverrideRow* rows = WidescreenOverrideRows(&count);
    for (int i = 0; i < count; ++i) ps2host::RemoveOverride(rows[i].address);
    WidescreenTest::TearDown();
  }
  static void Project(uint32_t record, float f12, float f13, float f14, float f15, float f16) {
    lifted::Context c = ps2host::testing::TitleContext();
    lifted::SetWord(c, lifted::kA0, record);
    const float f[] = {f12, f13, f14, f15, f16};
    for (int i = 0; i < 5; ++i) c.fpr[12 + i] = std::bit_cast<uint32_t>(f[i]);
    ps2host::CallGuest(c, kProjectionSetup);
  }
  static void Run(uint32_t address, uint32_t a0 = 0) {
    lifted::Context c = ps2host::testing::TitleContext();
    lifted::SetWord(c, lifted::kA0, a0);
    ps2host::CallGuest(c, address);
  }
};

TEST_F(AspectProjectionTest, ProjectionArgumentsFollowTheRecordAndTheAspect) {
  const struct {
    const char* aspect;
    uint32_t record;
    float f15, f16;
    Record expected;
  } cases[] = {
      {"4:3", kMainProjection, 2300, 2048, {512, 448, 2300, 2048}},
      {"16:9", kMainProjection, 2300, 2048, {384, 448, 2300, 2048}},
      {"16:9", kOtherProjection, 2300, 2048, {512, 448, 2300, 2048}},
      {"16:9", kOwnRecord, 2300, 2048.4f, {384, 448, 2237, 2048.4f}},
      {"16:9", kOwnRecord, 2048.4f, 2100, {384, 448, 2048.4f, 2100}},
      {"1:1", kOwnRecord, 2300, 2100, {512, 336, 2300, 2087}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " record " + std::to_string(c.record));
    ps2host::Settings::Set("aspect", c.aspect);
    Project(c.record, 2.0f, 256.0f, 224.0f, c.f15, c.f16);
    const Record r = ReadRecord(c.record);
    EXPECT_FLOAT_EQ(r.across, c.expected.across);
    EXPECT_FLOAT_EQ(r.down, c.expected.down);
    EXPECT_FLOAT_EQ(r.centreX, c.expected.centreX);
    EXPECT_FLOAT_EQ(r.centreY, c.expected.centreY);
  }
}

TEST_F(AspectProjectionTest, CaptureAt43IsRescaledByTheFrameStepAfterASwitch) {
  const struct {
    const char* aspect;
    float across, down;
  } steps[] = {{"4:3", 512, 448},
               {"16:9", 384, 448},
               {"21:9", 512 * (4.0f / 3) / (21.0f / 9), 448},
               {"1:1", 512, 336},
               {"4:3", 512, 448}};
  Project(kMainProjection, 1.0f, 512.0f, 448.0f, 2048, 2048);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.aspect);
    ps2host::Settings::Set("aspect", s.aspect);
    UpdateWidescreenFrame();
    EXPECT_NEAR(ReadFloat(kMainProjection), s.across, 1e-3f);
    EXPECT_NEAR(ReadFloat(kMainProjection + 0x14), s.down, 1e-3f);
  }
  // The frame step writes only on a change: the game's own value stays until the scale moves.
  WriteFloat(kMainProjection, 7.0f);
  UpdateWidescreenFrame();
  EXPECT_EQ(ReadFloat(kMainProjection), 7.0f);
}

TEST_F(AspectProjectionTest, GarageModelKeepsItsDistanceFromTheEdgeAndFollowsTheMenuLayout) {
  ps2host::Settings::Set("aspect", "16:9");
  Run(kGarageScene);
  EXPECT_EQ(TheMenuFrame().garageModel, 1);
  EXPECT_EQ(Word(kCounts), 1u);      // garage detection
  EXPECT_EQ(Word(kCounts + 4), 1u);  // submenu projection
  EXPECT_EQ(Word(kCounts + 8), 1u);  // submenu submit
  EXPECT_EQ(SubmenuDepth(), 0);
  Record menu = ReadRecord(kMenuProjection, 0x20);
  EXPECT_FLOAT_EQ(menu.across, 240);
  EXPECT_FLOAT_EQ(menu.centreX, 2317);
  // The submenu model pivots about its own centre (1856, 2096).
  const Record submenu = ReadRecord(kSubmenuRecord);
  EXPECT_FLOAT_EQ(submenu.across, 192);
  EXPECT_FLOAT_EQ(submenu.centreX, 1889);
  EXPECT_FLOAT_EQ(submenu.centreY, 2100);

  const struct {
    const char* aspect;
    const char* layout;
    float centreX;
  } steps[] = {{"16:9", "centered", 2237}, {"16:9", "extended", 2317}, {"4:3", "extended", 2300}};
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.aspect) + " " + s.layout);
    ps2host::Settings::Set("aspect", s.aspect);
    ps2host::Settings::Set("menu_layout", s.layout);
    UpdateWidescreenFrame();
    menu = ReadRecord(kMenuProjection, 0x20);
    EXPECT_FLOAT_EQ(menu.centreX, s.centreX);
  }
}

TEST_F(AspectProjectionTest, MenuModelCentreRules) {
  const struct {
    float c, sx;
    bool extended;
    float expected;
  } cases[] = {{2300, 0.75f, true, 2317},    {1800, 0.75f, true, 1782},
               {2050, 0.75f, true, 2049.5f}, {2300, 0.75f, false, 2237},
               {2300, 1.0f, true, 2300},     {1800, 0.5625f, true, 1768.5f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(MenuCentreX(c.c, c.sx, c.extended), c.expected) << c.c << " " << c.sx;
  }
}

TEST_F(AspectProjectionTest, CutsceneFieldOfViewBecomesTheMainCapture) {
  WriteFloat(kOwnRecord + 8, 60.0f);
  ps2host::Settings::Set("aspect", "16:9");
  Run(kCutsceneFov, kOwnRecord);
  EXPECT_FLOAT_EQ(ReadFloat(kMainProjection), 45);
  EXPECT_FLOAT_EQ(ReadFloat(kMainProjection + 0x14), 30);
  ps2host::Settings::Set("aspect", "4:3");
  UpdateWidescreenFrame();
  EXPECT_FLOAT_EQ(ReadFloat(kMainProjection), 60);
}

}  // namespace
}  // namespace ks2
