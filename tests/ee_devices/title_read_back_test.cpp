// The test title's GS range with the devices in place: its packet reaches the GS model through the
// GIF channel, and its read-back of a frame row (TRXDIR 1, then the VIF1 channel to memory) finds
// the words it drew; an untextured word that differs sets its answer's bit, a textured one only
// turns its log line, since the HD upscaler draws those again.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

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

// The lines the guest itself printed, out of everything the run logged.
std::string GuestLines(const std::string& output) {
  std::string lines;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    end = end == std::string::npos ? output.size() : end + 1;
    if (output.compare(at, 8, "[guest] ") == 0) lines += output.substr(at, end - at);
    at = end;
  }
  return lines;
}

constexpr const char* kSame =
    "[guest] GS read-back: row 36's 40 untextured pixels compared; its 56 textured ones are as "
    "drawn without enhancements\n";
constexpr const char* kChanged =
    "[guest] GS read-back: row 36's 40 untextured pixels compared; its 56 textured ones changed "
    "(an enhancement such as the HD upscaler draws them) and are not compared\n";

TEST_F(TitleReadBack, TheDrawnRowComesBackAsTheTitleExpects) {
  std::memset(bus.Ram() + kReadBuffer, 0xEE, kReadBytes);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Run(kGsDemo), 0u);
  EXPECT_EQ(GuestLines(::testing::internal::GetCapturedStderr()), kSame);
  EXPECT_EQ(std::memcmp(bus.Ram() + kReadBuffer, bus.Ram() + kReadExpect, kReadBytes), 0);
  EXPECT_EQ(bus.Read(0x10009010, 4), kReadBuffer + kReadBytes);  // D1_MADR moved on
  EXPECT_EQ(bus.Read(0x10009020, 4), 0u);
  EXPECT_EQ(bus.Read(0x10009000, 4) & 0x100, 0u);       // ended
  EXPECT_EQ(bus.Read(0x10003C00, 4) & (1u << 23), 0u);  // FDR turned back
  EXPECT_TRUE(gs::GetGs().download.empty());
}

// An untextured pixel that differs is a fault whatever the enhancements; a textured one is what
// the HD upscaler changes, so it only turns the log line.
TEST_F(TitleReadBack, AnUntexturedPixelChangedSetsTheBitATexturedOneTheLine) {
  ASSERT_EQ(Run(kGsDemo), 0u);
  struct Case {
    uint32_t x, y, answer;
    const char* line;
  };
  const Case cases[] = {
      {320, 36, 0, kChanged},      // the drawn buffer's border, sampled as a texture
      {351, 36, 0, kChanged},      // its last texel
      {352, 36, kFailBit, kSame},  // the undrawn gap after it
      {362, 36, 0, kChanged},      // a mip texel
      {368, 36, kFailBit, kSame},  // the gap after the mip texels
      {376, 36, kFailBit, kSame},  // the flat half that DATE keeps
      {395, 36, 0, kChanged},      // the buffer's middle drawn where DATE passes
      {400, 36, 0, kChanged},      // the ATST test's result, decided by the texture's alpha
      {415, 36, kFailBit, kSame},  // the row's last pixel, undrawn
      {319, 36, 0, kSame},         // just outside the row on each side
      {416, 36, 0, kSame},        {320, 35, 0, kSame}, {320, 37, 0, kSame},
  };
  gs::Gs& gs = gs::GetGs();
  for (const Case& c : cases) {
    const uint32_t before = gs::ReadPixel(gs, 0, 10, c.x, c.y, 0);
    gs.WritePixel(0, 10, c.x, c.y, 0, before ^ 0x01000000);  // the alpha's lowest bit
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run(kReadBack), c.answer) << c.x << ", " << c.y;
    EXPECT_EQ(GuestLines(::testing::internal::GetCapturedStderr()), c.line) << c.x << ", " << c.y;
    gs.WritePixel(0, 10, c.x, c.y, 0, before);
  }
  EXPECT_EQ(Run(kReadBack), 0u);
}

}  // namespace
}  // namespace ps2host
