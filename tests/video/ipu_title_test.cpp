// The test title's IPU range run as guest code: its outputs carry the checksums the build
// computed with the Python reference, both channels' ends reach the kernel, and a wrong figure
// sets its answer's bit. (Its handlers run when the scheduler delivers the interrupts, which the
// whole run's test sees.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ee_devices/device_registers.h"
#include "ee_devices/devices.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "tests/support/title_image.h"
#include "video/ipu.h"

namespace ps2host {
namespace {

constexpr uint32_t kIpDemo = 0x0015C000;
constexpr uint32_t kFigures = 0x0015CF00;
constexpr uint32_t kBuffers = 0x001D8000;

uint32_t Checksum(const uint8_t* bytes, uint32_t words) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes + 4 * i, 4);
    h = ((h << 5) + h) ^ w;
  }
  return h;
}

TEST(TitleIpuRange, ItsOutputsCarryTheBuildsChecksums) {
  static const bool installed = [] {
    InstallDevices();
    return true;
  }();
  (void)installed;
  testing::LoadTitle();
  EeBus& bus = EeBus::Instance();
  const auto run = [&] {
    GetIpuState() = IpuState{};
    DmaStatusShadow() = 0;
    GetKernel().pendingDmac.store(0);
    std::memset(bus.Ram() + kBuffers, 0xEE, 0xB00);
    lifted::Context context = testing::TitleContext();
    CallGuest(context, kIpDemo);
    return static_cast<uint32_t>(context.gprLow[lifted::kV0]);
  };
  const uint32_t answer = run();
  const uint8_t* out = bus.Ram() + kBuffers;
  EXPECT_EQ(Checksum(out, 512), bus.Read(kFigures + 8, 4)) << "CSC";
  EXPECT_EQ(Checksum(out + 0x800, 192), bus.Read(kFigures + 12, 4)) << "BDEC";
  EXPECT_EQ(bus.Read(0x1000E010, 4) & 0x18, 0x18u);
  EXPECT_EQ(GetKernel().pendingDmac.load() & 0x18, 0x18u);
  // Undelivered here, the handlers' counts stay 0: the answer says so.
  EXPECT_EQ(answer, 0x4000u);

  // Every sample of the BDEC output lies in 0..255 (an intra macroblock) and CSC's alpha is one
  // of the three threshold values.
  for (int i = 0; i < 384; ++i) EXPECT_LT(out[0x800 + 2 * i + 1], 1) << i;
  for (int p = 0; p < 512; ++p) {
    const uint8_t alpha = out[4 * p + 3];
    EXPECT_TRUE(alpha == 0 || alpha == 0x40 || alpha == 0x80) << p;
  }
}

}  // namespace
}  // namespace ps2host
