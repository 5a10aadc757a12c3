// The test title's GS range run as guest code: the packet it builds in RAM and the privileged
// registers it writes, handed to a GS model the way the GIF channel and the register handlers
// hand them, show the picture the Python model of local memory expects.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "platform/process.h"
#include "tests/gs/gs_scene.h"
#include "tests/gs/gs_test_support.h"
#include "tests/support/title_image.h"

namespace ps2host::gs {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kGsDemo = 0x00160000;
constexpr uint32_t kPacket = 0x001E0000;
constexpr uint32_t kPacketQuadwords = 786;
constexpr uint32_t kReadSetup = 0x00161200;
constexpr uint32_t kReadBuffer = 0x001E8000;

TEST(TitleGsRange, ItsPacketAndRegistersShowTheExpectedPicture) {
  ps2host::testing::LoadTitle();
  lifted::Context context = ps2host::testing::TitleContext();
  ps2host::CallGuest(context, kGsDemo);

  EeBus& bus = EeBus::Instance();
  // Without the devices the channel registers keep what the guest wrote last: the read-back's
  // set-up through the GIF channel and its VIF1 run to memory.
  EXPECT_EQ(bus.Read(0x1000A010, 4), kReadSetup);  // D2_MADR
  EXPECT_EQ(bus.Read(0x1000A020, 4), 5u);
  EXPECT_EQ(bus.Read(0x1000A000, 4) & 0x1FF, 0x101u);  // from memory, normal mode, started
  EXPECT_EQ(bus.Read(0x10009010, 4), kReadBuffer);     // D1_MADR
  EXPECT_EQ(bus.Read(0x10009020, 4), 24u);
  EXPECT_EQ(bus.Read(0x10009000, 4) & 0x1FF, 0x100u);  // to memory, started

  auto gs = std::make_unique<Gs>();
  const uint32_t* words = reinterpret_cast<const uint32_t*>(bus.Ram() + kPacket);
  gs->GifRun(3, words, kPacketQuadwords * 4, kPacket);
  EXPECT_EQ(gs->decoder.tagCounts[3], 11u);
  EXPECT_EQ(gs->decoder.imageQuadwords, 656u);
  EXPECT_EQ(gs->transfers, 657u);  // the IMAGE quadwords and the local copy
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

// The frame recorded as a GSRP1 stream while the model takes the title's packet and display
// registers: the reference renderer's picture of the stream is the model's.
TEST(TitleGsRange, RecordedFrameDrawsTheSameInTheReferenceRenderer) {
  ps2host::testing::LoadTitle();
  lifted::Context context = ps2host::testing::TitleContext();
  ps2host::CallGuest(context, kGsDemo);
  EeBus& bus = EeBus::Instance();

  auto gs = std::make_unique<Gs>();
  const std::string path = testing::TempFolder() + "title_frame.gsrp";
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  gs->WriteReplay(stream);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(bus.Ram() + kPacket);
  gs->GifRun(3, words, kPacketQuadwords * 4, kPacket);
  for (const uint32_t offset : {0x00u, 0x20u, 0x70u, 0x80u}) {
    gs->WritePrivileged(0x12000000 + offset, bus.Read(0x12000000 + offset, 8));
  }
  gs->FinishJobs();
  std::fputc('V', stream);
  gs->WriteReplay(nullptr);
  ASSERT_EQ(std::fclose(stream), 0);

  std::vector<uint32_t> pixels;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(gs->ReadDisplay(pixels, width, height));
  const testing::ReferenceResult reference =
      testing::RunReference(testing::ReadWholeFile(path), "title_frame_reference");
  ASSERT_TRUE(reference.ran) << reference.output;
  EXPECT_EQ(reference.width, width);
  EXPECT_EQ(reference.height, height);
  EXPECT_TRUE(reference.display == pixels);
  EXPECT_EQ(
      testing::DescribeDifference(reference.memory, gs->localMemory.get(), Gs::kLocalMemoryBytes),
      "");
}

}  // namespace
}  // namespace ps2host::gs
