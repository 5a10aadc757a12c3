// The title's VIF1 stream, taken from the boot executable by symbol, through Feed and through
// Command to the same VU1 memory and registers.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/ee_devices/vif_test_support.h"
#include "tests/ee_devices/vu_test_support.h"
#include "tests/support/title_image.h"

namespace {

// The microprogram as the comment in testtitle/ee/vif.S lists it.
constexpr const char* kTitleVu1Program = R"(
        xtop vi1             | nop
        lq.xyzw vf1, 0(vi1)  | nop
        lq.xyzw vf2, 1(vi1)  | nop
        lq.xyzw vf3, 2(vi1)  | nop
        nop                  | nop
        nop                  | nop
        nop                  | mul.xyzw vf4, vf1, vf2
        nop                  | nop
        b over               | nop
        nop                  | nop
over:   nop                  | add.xyzw vf4, vf4, vf3
        nop                  | nop
        nop                  | nop
        nop                  | nop
        sq.xyzw vf4, 3(vi1)  | nop
        nop                  | nop [e]
        nop                  | nop
)";

// The stream is first run through one whole Feed and checked against literal numbers. That VU then
// serves as the reference for the other feed ways, so they cannot pass merely by sharing one wrong
// result.
TEST(VifTitleStreamTest, FeedAndCommandGiveTheSameVu1) {
  const ps2host::testing::TitleSymbol symbol = ps2host::testing::FindTitleSymbol("VifTitleStream");
  ASSERT_EQ(symbol.size, 256u);
  const std::vector<uint32_t> words = ps2host::testing::TitleCodeWords(symbol.address, 64);
  const std::vector<uint32_t> program = ks2test::Assembled(kTitleVu1Program);
  // Word 0 is the command ahead of the microprogram. The 17 instruction pairs of two words each
  // fill words 1 to 34, hence the end at begin() + 35.
  ASSERT_EQ(std::vector<uint32_t>(words.begin() + 1, words.begin() + 35), program);

  ks2test::StreamUnderTest reference(1);
  reference.stream->Feed(words.data(), 64, symbol.address);
  // XTOP loads vi1 from TOP, which is 0x20 here, and the program stores vf1 * vf2 + vf3 at 3(vi1),
  // so the result lies in quadword 0x23.
  const uint32_t* result = ks2test::DataWords(*reference.vu, 0x23);
  EXPECT_EQ(std::vector<uint32_t>(result, result + 4),
            std::vector<uint32_t>(
                {ks2test::Bits(10.5f), ks2test::Bits(21), ks2test::Bits(36), ks2test::Bits(41)}));
  // Eight words cover quadwords 0x24 and 0x25. The values 0x80 and 0xFF must arrive without sign
  // extension.
  const uint32_t* bytes = ks2test::DataWords(*reference.vu, 0x24);
  EXPECT_EQ(std::vector<uint32_t>(bytes, bytes + 8),
            std::vector<uint32_t>({1, 0x7F, 0x80, 0xFF, 1, 2, 3, 4}));
  EXPECT_EQ(reference.stream->top, 0x20u);
  EXPECT_EQ(reference.stream->tops, 0x60u);
  // The branch target directly follows the delay slot, so no pair is skipped and all 17 are
  // executed once.
  EXPECT_EQ(reference.vu->counters.pairs, 17u);

  for (const ks2test::FeedWay way :
       {ks2test::FeedWay::kCommand, ks2test::FeedWay::kSplitFeed, ks2test::FeedWay::kScalarFeed}) {
    // A new VU and stream for each way keep state from leaking between them. FeedStream passes
    // other source addresses than symbol.address, so the comparisons also require results that do
    // not depend on the address.
    ks2test::StreamUnderTest t(1);
    ks2test::FeedStream(*t.stream, words, way, 11);
    EXPECT_EQ(std::memcmp(t.vu->data, reference.vu->data, t.vu->dataBytes), 0);
    EXPECT_EQ(std::memcmp(t.vu->micro, reference.vu->micro, t.vu->microBytes), 0);
    EXPECT_EQ(
        std::memcmp(t.vu->registers.vf, reference.vu->registers.vf, sizeof t.vu->registers.vf), 0);
    EXPECT_EQ(
        std::memcmp(t.vu->registers.vi, reference.vu->registers.vi, sizeof t.vu->registers.vi), 0);
    EXPECT_EQ(t.vu->tpc, reference.vu->tpc);
    EXPECT_EQ(std::memcmp(t.stream->row, reference.stream->row, 16), 0);
    EXPECT_EQ(t.stream->mask, reference.stream->mask);
    EXPECT_EQ(t.stream->top, reference.stream->top);
    EXPECT_EQ(t.stream->tops, reference.stream->tops);
    EXPECT_EQ(t.stream->dbf, reference.stream->dbf);
    EXPECT_EQ(std::memcmp(t.stream->commandCounts, reference.stream->commandCounts,
                          sizeof t.stream->commandCounts),
              0);
  }
}

}  // namespace
