// The test title's arithmetic range run as guest code: FPU routines, packed bytes, VU0 macro mode
// and a translated VU0 microprogram started with VCALLMSR.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ee_devices/vu.h"
#include "guest/call_dispatch.h"
#include "tests/guest/float_oracle.h"
#include "tests/support/title_image.h"

namespace {

using namespace ks2test;

class TitleArithTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ps2host::testing::LoadTitle();
    context = ps2host::testing::TitleContext();
  }
  lifted::Context context;
};

TEST_F(TitleArithTest, FpuDemoFollowsTheConsoleRules) {
  // 1 / 0 saturates, and so does everything after it: -FLT_MAX.
  lifted::SetWord(context, lifted::kA0, 0x3F800000);
  lifted::SetWord(context, lifted::kA1, 0x00000000);
  ps2host::CallGuest(context, 0x00120000);
  EXPECT_EQ(context.gprLow[lifted::kV0], 0xFFFFFFFFFF7FFFFFull);

  // 1 / 3, each step rounded toward zero.
  lifted::SetWord(context, lifted::kA0, 0x3F800000);
  lifted::SetWord(context, lifted::kA1, 0x40400000);
  ps2host::CallGuest(context, 0x00120000);
  const uint32_t third = TruncateToSingle(1.0 / 3.0, 0);
  const uint32_t root = TruncateToSingle(std::sqrt(static_cast<double>(F(third))), 0);
  const uint32_t sum = TruncateToSingle(static_cast<double>(F(third)) + F(root), 0);
  EXPECT_EQ(lifted::Word(context, lifted::kV0), sum ^ 0x80000000u);
}

TEST_F(TitleArithTest, PackedBytesAddAndSubtractPerLane) {
  context.gprLow[lifted::kA0] = 0x00000000000000FF;
  context.gprHigh[lifted::kA0] = 0x0100000000000001;
  context.gprLow[lifted::kA1] = 0x0000000000000001;
  context.gprHigh[lifted::kA1] = 0x0200000000000002;
  ps2host::CallGuest(context, 0x00120080);
  EXPECT_EQ(context.gprLow[lifted::kV0], 0x0000000000000000u);
  EXPECT_EQ(context.gprHigh[lifted::kV0], 0x0300000000000003u);
  EXPECT_EQ(context.gprLow[lifted::kV1], 0x00000000000000FEu);
  EXPECT_EQ(context.gprHigh[lifted::kV1], 0xFF000000000000FFu);
}

uint64_t PackLanes(float low, float high) {
  uint32_t bits[2];
  std::memcpy(&bits[0], &low, 4);
  std::memcpy(&bits[1], &high, 4);
  return static_cast<uint64_t>(bits[1]) << 32 | bits[0];
}

TEST_F(TitleArithTest, Vu0DemoRunsTheTranslatedMicroprogramThenTheKernel) {
  ps2host::Vu& vu0 = ps2host::Vu0();
  const uint64_t cycleBefore = vu0.cycle;
  const uint64_t generationBefore = vu0.microGeneration;
  context.gprLow[lifted::kA0] = PackLanes(1.0f, 2.0f);
  context.gprHigh[lifted::kA0] = PackLanes(3.0f, 4.0f);
  context.gprLow[lifted::kA1] = PackLanes(0.5f, 2.0f);
  context.gprHigh[lifted::kA1] = PackLanes(1.0f, 3.0f);
  ps2host::CallGuest(context, 0x00120100);

  // The guest's stores put the program into VU0 micro memory, through the bus.
  const ps2host::testing::TitleSymbol program = ps2host::testing::FindTitleSymbol("ArVu0Program");
  ASSERT_EQ(program.size, 48u);
  const std::vector<uint32_t> words = ps2host::testing::TitleCodeWords(program.address, 12);
  EXPECT_EQ(std::memcmp(vu0.micro + 0x80, words.data(), 48), 0);
  EXPECT_GT(vu0.microGeneration, generationBefore);

  // VF4 = VF3 x Q, where VF3 = 3 x VF1 x VF2 came from the translated microprogram and Q =
  // VF3.x / VF2.y; VI1 counted down to 0, and the kernel that follows found every result word.
  EXPECT_EQ(context.gprLow[lifted::kV0], PackLanes(1.125f, 9.0f));
  EXPECT_EQ(context.gprHigh[lifted::kV0], PackLanes(6.75f, 27.0f));
  EXPECT_EQ(context.gprLow[lifted::kV1], 0u);

  // The kernel ran from 0x200 through VCALLMS: its registers came back (VF3 = 2 x (10, 20, 30,
  // 40) - 0.5, Q = 10 / 4, VI4 = 2 x three negative SUB results) and it ended at its E bit.
  EXPECT_EQ(context.vf[3][0], 19.5f);
  EXPECT_EQ(context.vf[3][3], 79.5f);
  EXPECT_EQ(context.vi[22], B(2.5f));
  EXPECT_EQ(context.vi[4], 6u);
  EXPECT_EQ(vu0.tpc, 0x2D8u);
  const ps2host::testing::TitleSymbol kernel =
      ps2host::testing::FindTitleSymbol("ArVu0KernelProgram");
  ASSERT_EQ(kernel.size, 216u);
  const std::vector<uint32_t> kernelWords = ps2host::testing::TitleCodeWords(kernel.address, 54);
  EXPECT_EQ(std::memcmp(vu0.micro + 0x200, kernelWords.data(), 216), 0);
  // The first program: 1 + 3 x 3 + 2 pairs, 3 stalls of 2 cycles, then 64 after the run; the
  // kernel: 90 pairs and 16 cycles of stalls, then 64.
  EXPECT_EQ(vu0.cycle - cycleBefore, 82u + 90u + 16u + 64u);
}

}  // namespace
