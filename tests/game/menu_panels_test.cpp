/*
 * Runs the menu window, backdrop and frame start overrides against stub routines and checks what
 * they record in TheMenuFrame(). A test plants a window record in guest RAM and runs an override
 * on it, and the stub moves the packet write position on as if it had drawn. The positions before
 * and after become a panel's start and end, and the record's edges become its kind, anchor and
 * coordinates. The registry, write position and menu frame are shared, so they are set again where
 * a fresh start matters.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "game/widescreen/frame_ratio_model.h"
#include "game/widescreen/hud_placement.h"
#include "game/widescreen/menu_panels.h"
#include "guest/ee_bus.h"
#include "guest/function_table.h"
#include "settings/settings.h"
#include "tests/game/widescreen_fixture.h"

namespace ks2 {
namespace {

constexpr uint32_t kWindowObject = 0x310000;
constexpr uint32_t kRecord = 0x320000;
constexpr uint32_t kPacketStart = 0x330000;

// Stand-ins for the game's menu routines: each moves the packet write position on by the bytes
// the test asks for and counts its runs.
uint32_t gDrawBytes = 0;
int gRuns = 0;
void Draw(lifted::Context&) {
  ++gRuns;
  uint8_t* at = ps2host::EeBus::Instance().Ram() + kMenuWritePosition;
  uint32_t position;
  std::memcpy(&position, at, 4);
  position += gDrawBytes;
  std::memcpy(at, &position, 4);
}
// The overrides reach the game's routines through this table, so each address here leads to Draw.
// It has static storage because a published table stays in use after SetUp returns.
constexpr ps2host::FunctionEntry kRoutines[] = {
    {0x1B57D0, 0, &Draw, "MenuThreeSlice", 8}, {0x1B6580, 0, &Draw, "MenuBordered", 8},
    {0x1B6ED8, 0, &Draw, "MenuAlt", 8},        {0x1EC3A0, 0, &Draw, "MenuFrameStart", 8},
    {0x1FEAE0, 0, &Draw, "MenuBackdrop", 8},   {0x1FECA0, 0, &Draw, "MenuClippedBackdrop", 8},
};

class MenuPanelsTest : public testing::WidescreenTest {
 protected:
  void SetUp() override {
    WidescreenTest::SetUp();
    ps2host::PublishFunctionTable(kRoutines, std::size(kRoutines));
    std::memset(Ram() + kMenuWindowRegistry, 0, 4 * kMenuWindowRegistrySize);
    std::memset(Ram() + kRecord, 0, 0x100);
    Put(kMenuWritePosition, kPacketStart);
    gDrawBytes = 0x40;
    gRuns = 0;
  }
  // The published table is global, so the real one goes back before other tests call guest code.
  void TearDown() override {
    ps2host::PublishFunctionTable(lifted::kFunctionTable, lifted::kFunctionTableCount);
    WidescreenTest::TearDown();
  }
  static uint8_t* Ram() { return ps2host::EeBus::Instance().Ram(); }
  static void Put(uint32_t address, uint32_t value) { std::memcpy(Ram() + address, &value, 4); }
  static void PutFloat(uint32_t address, float value) {
    Put(address, std::bit_cast<uint32_t>(value));
  }
  // The window's record at kRecord, registered in the given registry slot.
  static void Register(int slot, float left, float right, float top, float bottom,
                       float borders = 0) {
    // The chain the override follows: the slot holds the record's address, and the record's first
    // word names the window that RunWindow passes in a0.
    Put(kMenuWindowRegistry + 4 * slot, kRecord);
    Put(kRecord, kWindowObject);
    PutFloat(kRecord + 0x48, borders);
    PutFloat(kRecord + 0x4C, borders);
    PutFloat(kRecord + 0xA0, left);
    PutFloat(kRecord + 0xA4, top);
    PutFloat(kRecord + 0xB0, right);
    PutFloat(kRecord + 0xB4, bottom);
  }
  static void RunWindow(void (*handler)(lifted::Context&), uint32_t window = kWindowObject) {
    lifted::Context c{};
    lifted::SetWord(c, lifted::kA0, window);
    handler(c);
  }
  static std::vector<MenuPanel> Panels() { return *TheMenuFrame().panels(); }
};

// Turns screen x into packet coordinates: sixteenths of a pixel, with an offset that puts the
// middle, 320, at 5120 + 0x6C00 = 0x8000. Edge(32) is 512 + 0x6C00 = 0x6E00.
int32_t Edge(float x) { return static_cast<int32_t>(std::round(16 * x)) + 0x6C00; }

TEST_F(MenuPanelsTest, WindowsAreClassifiedByWhereTheyLie) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float left, right, top, bottom, borders;
    uint32_t kind, anchor;
    bool fullWidth, listed;
    int32_t leftEdge, rightEdge;
  };
  // For the halves row, 16 * 10.03125 = 160.5 becomes 161 and 16 * 100.09375 = 1601.5 becomes
  // 1602. In the last row NaN has to become 0 and 1e30 has to stop at 0xFFFF, because converting
  // either straight to an integer is undefined in C++.
  const Case cases[] = {
      {"full-width bar at the bottom", 32, 608, 400, 440, 8, 1, kAnchorCentre, true, false,
       Edge(32), Edge(608)},
      {"left window", 40, 250, 200, 260, 0, 5, kAnchorLeft, false, false, Edge(40), Edge(250)},
      {"right window", 330, 600, 200, 260, 0, 5, kAnchorRight, false, false, Edge(330), Edge(600)},
      {"centre window", 290, 330, 200, 260, 0, 5, kAnchorCentre, false, false, Edge(290),
       Edge(330)},
      {"large middle window", 200, 440, 200, 260, 0, 4, kAnchorCentre, false, true, Edge(200),
       Edge(440)},
      {"top strip across the middle", 100, 500, 0, 40, 0, 1, kAnchorCentre, false, false, Edge(100),
       Edge(500)},
      {"top strip at the left", 20, 250, 0, 40, 0, 2, kAnchorCentre, false, false, Edge(20),
       Edge(250)},
      {"top strip at the right", 330, 620, 0, 40, 0, 3, kAnchorCentre, false, false, Edge(330),
       Edge(620)},
      {"narrow top strip in the middle", 285, 318, 0, 40, 0, 4, kAnchorCentre, false, false,
       Edge(285), Edge(318)},
      {"bottom bar short of full width: a large window", 80, 600, 400, 440, 8, 4, kAnchorCentre,
       false, true, Edge(80), Edge(600)},
      {"halves round away from zero", 10.03125f, 100.09375f, 200, 260, 0, 5, kAnchorLeft, false,
       false, 0x6C00 + 161, 0x6C00 + 1602},
      {"NaN and huge edges land on the coordinates' ends", kNan, 1e30f, 200, 260, 0, 5,
       kAnchorCentre, false, false, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearMenuFrame();
    Put(kMenuWritePosition, kPacketStart);
    Register(3, c.left, c.right, c.top, c.bottom, c.borders);
    RunWindow(&MenuBorderedWindowOverride);
    const std::vector<MenuPanel> panels = Panels();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].start, kPacketStart);
    EXPECT_EQ(panels[0].end, kPacketStart + 0x40);
    EXPECT_EQ(panels[0].kind, c.kind);
    EXPECT_EQ(panels[0].anchor, c.anchor);
    EXPECT_EQ(panels[0].left, c.leftEdge);
    EXPECT_EQ(panels[0].right, c.rightEdge);
    EXPECT_EQ(TheMenuFrame().fullWidthWindow.load(), c.fullWidth ? 1 : 0);
    const MenuFrameState::Windows windows = TheMenuFrame().windows();
    ASSERT_EQ(windows->size(), c.listed ? 1u : 0u);
    if (c.listed) {
      // The listed rectangle is wider than the panel by the borders, and its y values are halved:
      // the bottom bar 80 to 600 by 400 to 440 with borders of 8 becomes 72 to 608 by 200 to 220.
      // The panel's own edges stay at 80 and 600.
      EXPECT_EQ((*windows)[0].x0, c.left - c.borders);
      EXPECT_EQ((*windows)[0].y0, c.top / 2);
      EXPECT_EQ((*windows)[0].x1, c.right + c.borders);
      EXPECT_EQ((*windows)[0].y1, c.bottom / 2);
    }
  }
}

TEST_F(MenuPanelsTest, OnlyARegisteredWindowThatDrewIsRecordedAndStaleEntriesAreSkipped) {
  Register(5, 40, 250, 200, 260);
  // Entries before it that name no memory, or a record that runs off the end of RAM.
  Put(kMenuWindowRegistry + 0, 0x60000000);
  // This leaves 16 bytes before the end of the 32 MB RAM: the first word can be read but the edges
  // at 0xA0 and beyond cannot.
  Put(kMenuWindowRegistry + 4, 0x01FFFFF0);
  // Adding 0xA0 to this wraps past 32 bits to 0x90, so a check of the sum alone would let it
  // through.
  Put(kMenuWindowRegistry + 8, 0xFFFFFFF0);
  for (auto* handler :
       {&MenuThreeSliceWindowOverride, &MenuBorderedWindowOverride, &MenuAltWindowOverride}) {
    RunWindow(handler);
  }
  EXPECT_EQ(gRuns, 3);
  ASSERT_EQ(Panels().size(), 3u);
  EXPECT_EQ(Panels()[2].start, kPacketStart + 0x80);

  gDrawBytes = 0;  // drew nothing
  RunWindow(&MenuAltWindowOverride);
  gDrawBytes = 0x40;
  RunWindow(&MenuAltWindowOverride, kWindowObject + 0x100);  // no registry entry
  EXPECT_EQ(gRuns, 5);
  EXPECT_EQ(Panels().size(), 3u);
}

TEST_F(MenuPanelsTest, BackdropsAreLeftAsDrawnAndTheFrameStartEmptiesTheFrame) {
  RunWindow(&MenuBackdropOverride);
  gDrawBytes = 0;
  RunWindow(&MenuClippedBackdropOverride);
  ASSERT_EQ(Panels().size(), 1u);
  const MenuPanel backdrop = Panels()[0];
  EXPECT_EQ(backdrop.start, kPacketStart);
  EXPECT_EQ(backdrop.end, kPacketStart + 0x40);
  EXPECT_EQ(backdrop.kind, 0u);
  EXPECT_EQ(backdrop.left, 0x8000);
  EXPECT_EQ(backdrop.right, 0x8000);
  EXPECT_EQ(backdrop.anchor, kAnchorCentre);

  // A list taken before the frame start stays as it was taken.
  const MenuFrameState::Panels taken = TheMenuFrame().panels();
  // These fields are made non-empty first, so that the checks below prove the frame start cleared
  // them.
  TheMenuFrame().garageModel = 1;
  TheMenuFrame().fullWidthWindow = 1;
  TheMenuFrame().AddWindow({1, 2, 3, 4});
  ps2host::Settings::Set("aspect", "16:9");
  RunWindow(&MenuFrameStartOverride);
  EXPECT_EQ(gRuns, 3);
  EXPECT_TRUE(Panels().empty());
  EXPECT_TRUE(TheMenuFrame().windows()->empty());
  EXPECT_EQ(TheMenuFrame().garageModel.load(), 0);
  EXPECT_EQ(TheMenuFrame().fullWidthWindow.load(), 0);
  // Still one panel: the frame start must not empty a list that a reader already holds.
  EXPECT_EQ(taken->size(), 1u);
  // The frame step evaluated the aspect and published it for the packet hook.
  EXPECT_NEAR(PublishedAspectScale().x, 0.75f, 1e-4f);
  EXPECT_EQ(PublishedAspectScale().active, 1);
}

}  // namespace
}  // namespace ks2
