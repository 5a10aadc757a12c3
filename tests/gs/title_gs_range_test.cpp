// The test title's GS range run as guest code: the packet it builds in RAM and the privileged
// registers it writes, handed to a GS model the way the GIF channel and the register handlers
// hand them, show the picture the Python model of local memory expects.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "platform/process.h"
#include "tests/gs/gs_test_support.h"
#include "tests/support/title_image.h"

namespace ps2host::gs {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kGsDemo = 0x00160000;
constexpr uint32_t kPacket = 0x001E0000;
constexpr uint32_t kPacketQuadwords = 593;

TEST(TitleGsRange, ItsPacketAndRegistersShowTheExpectedPicture) {
  ps2host::testing::LoadTitle();
  lifted::Context context = ps2host::testing::TitleContext();
  ps2host::CallGuest(context, kGsDemo);

  EeBus& bus = EeBus::Instance();
  EXPECT_EQ(bus.Read(0x1000A010, 4), kPacket);  // D2_MADR
  EXPECT_EQ(bus.Read(0x1000A020, 4), kPacketQuadwords);
  EXPECT_EQ(bus.Read(0x1000A000, 4) & 0x1FF, 0x101u);  // from memory, normal mode, started

  auto gs = std::make_unique<Gs>();
  const uint32_t* words = reinterpret_cast<const uint32_t*>(bus.Ram() + kPacket);
  gs->GifRun(3, words, kPacketQuadwords * 4, kPacket);
  EXPECT_EQ(gs->decoder.tagCounts[3], 5u);
  EXPECT_EQ(gs->decoder.imageQuadwords, 576u);
  EXPECT_EQ(gs->transfers, 577u);  // the IMAGE quadwords and the local copy
  for (const uint32_t offset : {0x00u, 0x20u, 0x70u, 0x80u}) {
    gs->WritePrivileged(0x12000000 + offset, bus.Read(0x12000000 + offset, 8));
  }
  EXPECT_EQ(gs->display1, 0x001BF9FF01800000ull);

  const fs::path bmp = fs::path(::testing::TempDir()) /
                       (std::to_string(platform::CurrentProcessId()) + "_title_frame.bmp");
  ASSERT_TRUE(gs->SaveBmp(bmp.string()));
  EXPECT_EQ(fs::file_size(bmp), 1146934u);
  const std::string compare = platform::FindProgram("compare");
  if (compare.empty()) GTEST_SKIP() << "ImageMagick's compare is not installed";
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto child = platform::SpawnProcess({compare, "-alpha", "off", "-metric", "AE", bmp.string(),
                                       testing::GsFixture("gs_title_frame.png"), "null:"},
                                      options);
  ASSERT_NE(child, nullptr);
  std::string output;
  child->ReadOutput(&output);
  int code = -1;
  ASSERT_TRUE(child->Wait(60'000'000'000, &code));
  EXPECT_EQ(output, "0");
  if (!HasFailure()) fs::remove(bmp);
}

}  // namespace
}  // namespace ps2host::gs
