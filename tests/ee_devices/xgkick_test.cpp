/*
 * Checks how Xgkick walks the packet at a quadword address of VU memory and hands it to the unit's
 * hooks. The tests write tags with PutTag, kick, and compare what the hooks stored in a Capture.
 * The block hook gets one call for each contiguous run of quadwords, the quadword hook one for
 * each quadword. The last test reaches the same path through a VU program instead of a direct
 * call.
 */
#include "ee_devices/xgkick.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/ee_devices/vu_test_support.h"

namespace {

using ks2test::DataWords;
using ps2host::Vu;

// The flag takes bits 26-27 and the register count bits 28-31. Nothing is masked, so a flag above
// 3 would run into the count.
uint32_t TagWord1(uint32_t flag, uint32_t registers) { return flag << 26 | registers << 28; }

void PutTag(Vu& vu, uint32_t quadword, uint32_t loops, bool eop, uint32_t flag,
            uint32_t registers) {
  uint32_t* const tag = DataWords(vu, quadword);
  // The loop count must stay below 0x8000, because bit 15 is EOP.
  tag[0] = loops | (eop ? 0x8000u : 0u);
  tag[1] = TagWord1(flag, registers);
  tag[2] = 0x12345678;
  tag[3] = 0x9ABCDEF0;
}

struct Capture {
  std::vector<std::pair<uint32_t, uint32_t>> blocks;  // (first quadword, quadwords)
  std::vector<std::pair<uint64_t, uint64_t>> quadwords;
};

// The hook keeps the raw capture pointer, so the Capture must outlive the unit's last kick. The
// unit pointer stays good after the return, since moving a unique_ptr does not move the object it
// owns.
std::unique_ptr<Vu> UnitWithBlockHook(Capture* capture) {
  auto vu = std::make_unique<Vu>(1);
  Vu* const unit = vu.get();
  vu->kickBlock = [capture, unit](const uint32_t* words, uint32_t count) {
    // Turns the host pointer back into a quadword index; the count arrives in 32-bit words, four
    // to a quadword.
    const auto first =
        static_cast<uint32_t>((reinterpret_cast<const uint8_t*>(words) - unit->data) / 16);
    capture->blocks.emplace_back(first, count / 4);
  };
  return vu;
}

struct RecordedReads final : Vu::Accesses {
  std::vector<uint32_t> reads;
  void Read(uint32_t quadword, uint32_t lanes) override {
    EXPECT_EQ(lanes, 0xFu);
    reads.push_back(quadword);
  }
  void Write(uint32_t, uint32_t) override { ADD_FAILURE() << "XGKICK writes nothing"; }
};

TEST(XgkickTest, DataQuadwordsFollowTheTagsFormat) {
  // The expected size is the tag plus its data. Packed data takes loops times registers: 2 * 16 =
  // 32. Reglist packs two registers into a quadword: 3 * 3 = 9 gives 5. Image data takes the loop
  // count alone, so its 5 registers change nothing.
  const struct {
    const char* name;
    uint32_t loops, flag, registers, quadwords;
  } cases[] = {
      {"packed NREG 0 means 16", 2, 0, 0, 1 + 32},
      {"packed", 3, 0, 2, 1 + 6},
      {"reglist rounds up", 3, 1, 3, 1 + 5},
      {"reglist even", 2, 1, 3, 1 + 3},
      {"image", 7, 2, 5, 1 + 7},
      {"image with NLOOP 0", 0, 2, 1, 1},
      {"flag 3 as image", 4, 3, 1, 1 + 4},
  };
  for (const auto& c : cases) {
    Capture capture;
    auto vu = UnitWithBlockHook(&capture);
    PutTag(*vu, 10, c.loops, true, c.flag, c.registers);
    ps2host::Xgkick(*vu, 10);
    ASSERT_EQ(capture.blocks.size(), 1u) << c.name;
    EXPECT_EQ(capture.blocks[0], std::make_pair(10u, c.quadwords)) << c.name;
    EXPECT_EQ(vu->counters.xgkicks, 1u);
  }
}

TEST(XgkickTest, APacketAtTheEndOfMemoryArrivesInTwoPiecesAndIsReportedAsRead) {
  Capture capture;
  auto vu = UnitWithBlockHook(&capture);
  RecordedReads recorder;
  vu->accesses = &recorder;
  PutTag(*vu, 1020, 9, true, 2, 0);   // IMAGE: 10 quadwords in all
  ps2host::Xgkick(*vu, 1020 + 1024);  // the address is masked too
  ASSERT_EQ(capture.blocks.size(), 2u);
  // Memory ends at quadword 1023, so 4 of the 10 quadwords fit and the other 6 follow from 0.
  EXPECT_EQ(capture.blocks[0], std::make_pair(1020u, 4u));
  EXPECT_EQ(capture.blocks[1], std::make_pair(0u, 6u));
  const std::vector<uint32_t> expected = {1020, 1021, 1022, 1023, 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(recorder.reads, expected);
}

TEST(XgkickTest, TagsWithoutEopContinueUntilOneHasItOrTheLimit) {
  Capture capture;
  auto vu = UnitWithBlockHook(&capture);
  // A tag and its data take 1 + 1 quadwords, so the next tag is read at 2; that one takes 1 + 2,
  // and without its EOP the walk would go on at 5.
  PutTag(*vu, 0, 1, false, 0, 1);  // 1 data quadword
  PutTag(*vu, 2, 2, true, 2, 0);   // 2 data quadwords
  PutTag(*vu, 5, 0, true, 2, 0);   // never reached
  ps2host::Xgkick(*vu, 0);
  ASSERT_EQ(capture.blocks.size(), 2u);
  EXPECT_EQ(capture.blocks[1], std::make_pair(2u, 3u));

  // Memory of tags without EOP: the walk ends after 4096 tags (each an empty IMAGE).
  Capture endless;
  auto wrapped = UnitWithBlockHook(&endless);
  // With no data, each tag leads to the next quadword, and the walk goes round the 1024 quadwords
  // four times before the limit stops it.
  for (uint32_t q = 0; q < 1024; ++q) PutTag(*wrapped, q, 0, false, 2, 0);
  ps2host::Xgkick(*wrapped, 0);
  EXPECT_EQ(endless.blocks.size(), ps2host::kXgkickTagLimit);
}

TEST(XgkickTest, TheQuadwordHookGetsEachQuadwordAndNoHookConsumesThePacket) {
  auto vu = std::make_unique<Vu>(1);
  Capture capture;
  vu->kickQuadword = [&](uint64_t low, uint64_t high) {
    capture.quadwords.emplace_back(low, high);
  };
  PutTag(*vu, 1023, 1, true, 2, 0);
  DataWords(*vu, 0)[0] = 0xAAAAAAAA;
  ps2host::Xgkick(*vu, 1023);
  ASSERT_EQ(capture.quadwords.size(), 2u);
  // The low half joins words 0 and 1 with word 0 at the bottom: loop count 1 with EOP is 0x8001,
  // and the flag word sits above it.
  EXPECT_EQ(capture.quadwords[0].first, 0x8001ull | uint64_t{TagWord1(2, 0)} << 32);
  EXPECT_EQ(capture.quadwords[0].second, 0x9ABCDEF012345678ull);
  EXPECT_EQ(capture.quadwords[1].first & 0xFFFFFFFF, 0xAAAAAAAAull);

  auto silent = std::make_unique<Vu>(0);  // VU0 has no hooks
  PutTag(*silent, 0, 1, true, 2, 0);
  ps2host::Xgkick(*silent, 0);
  EXPECT_EQ(silent->counters.xgkicks, 1u);
}

TEST(XgkickTest, TheInterpretersXgkickSendsTheQuadwordInVi) {
  Capture capture;
  auto vu = UnitWithBlockHook(&capture);
  vu->translationsAllowed = 0;
  PutTag(*vu, 0x40, 0, true, 2, 0);
  // The pair after the one marked [e] still runs before the program ends, hence the closing nop.
  ks2test::LoadProgram(*vu, "iaddiu vi1, vi0, 0x40 | nop\n xgkick vi1 | nop [e]\n nop | nop");
  vu->Start(0, 100);
  ASSERT_EQ(capture.blocks.size(), 1u);
  EXPECT_EQ(capture.blocks[0], std::make_pair(0x40u, 1u));
}

}  // namespace
