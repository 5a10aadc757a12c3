// The test title's GS range with the devices in place: its packet reaches the GS model through the
// GIF channel, and its read-back of a frame row (TRXDIR 1, then the VIF1 channel to memory) finds
// the words it drew, or sets its answer's bit when one of them differs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ee_devices/device_registers.h"
#include "ee_devices/devices.h"
#include "ee_devices/gif_path3.h"
#include "gs/gs_model.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "tests/support/title_image.h"

namespace ps2host {
namespace {

constexpr uint32_t kGsDemo = 0x00160000;
constexpr uint32_t kReadBack = 0x00160280;
constexpr uint32_t kReadBuffer = 0x001E8000;
constexpr uint32_t kReadExpect = 0x00161280;
constexpr uint32_t kReadBytes = 96 * 4;
constexpr uint32_t kFailBit = 0x20000;

class TitleReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool installed = [] {
      InstallDevices();
      return true;
    }();
    (void)installed;
    DmaStatusShadow() = 0;
    Path3() = Path3State{};
    ResetGifStatGuess();
    GetKernel().pendingDmac.store(0);
    gs::Gs& gs = gs::GetGs();
    gs.download.clear();
    gs.downloadPosition = 0;
    std::memset(gs.localMemory.get(), 0, gs::Gs::kLocalMemoryBytes);
    testing::LoadTitle();
  }

  uint32_t Run(uint32_t entry) {
    lifted::Context context = testing::TitleContext();
    CallGuest(context, entry);
    return static_cast<uint32_t>(context.gprLow[lifted::kV0]);
  }

  EeBus& bus = EeBus::Instance();
};

TEST_F(TitleReadBack, TheDrawnRowComesBackAsTheTitleExpects) {
  std::memset(bus.Ram() + kReadBuffer, 0xEE, kReadBytes);
  EXPECT_EQ(Run(kGsDemo), 0u);
  EXPECT_EQ(std::memcmp(bus.Ram() + kReadBuffer, bus.Ram() + kReadExpect, kReadBytes), 0);
  EXPECT_EQ(bus.Read(0x10009010, 4), kReadBuffer + kReadBytes);  // D1_MADR moved on
  EXPECT_EQ(bus.Read(0x10009020, 4), 0u);
  EXPECT_EQ(bus.Read(0x10009000, 4) & 0x100, 0u);       // ended
  EXPECT_EQ(bus.Read(0x10003C00, 4) & (1u << 23), 0u);  // FDR turned back
  EXPECT_TRUE(gs::GetGs().download.empty());
}

TEST_F(TitleReadBack, APixelChangedInTheRowSetsTheBit) {
  ASSERT_EQ(Run(kGsDemo), 0u);
  struct Case {
    uint32_t x, y, answer;
  };
  // The row's ends and a mip texel inside it; just outside it on each side.
  const Case cases[] = {{320, 36, kFailBit}, {415, 36, kFailBit}, {362, 36, kFailBit}, {319, 36, 0},
                        {416, 36, 0},        {320, 35, 0},        {320, 37, 0}};
  gs::Gs& gs = gs::GetGs();
  for (const Case& c : cases) {
    const uint32_t before = gs::ReadPixel(gs, 0, 10, c.x, c.y, 0);
    gs.WritePixel(0, 10, c.x, c.y, 0, before ^ 0x01000000);  // the alpha's lowest bit
    EXPECT_EQ(Run(kReadBack), c.answer) << c.x << ", " << c.y;
    gs.WritePixel(0, 10, c.x, c.y, 0, before);
  }
  EXPECT_EQ(Run(kReadBack), 0u);
}

}  // namespace
}  // namespace ps2host
