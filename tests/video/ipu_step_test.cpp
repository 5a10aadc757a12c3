// The IPU's command step: VDEC, FDEC, SETIQ and SETVQ, suspension when input runs dry, the retry
// memo and the commit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/video/ipu_test_support.h"

namespace ps2host {
namespace {

using testing::IpuBitWriter;
using testing::IpuTest;
using testing::kIpuBp;
using testing::kIpuCmd;
using testing::kIpuCtrl;
using testing::kIpuToChcr;

class IpuStepTest : public IpuTest {};

// The expected result is the low word of the command register: for VDEC the code length sits in
// the upper half and the value, as 16-bit two's complement, in the lower. A value of -1 with
// length 3 is therefore 0x0003FFFF. The bp field is the bit position afterwards, counting both the
// skipped FB bits and the code.
struct CodeCase {
  const char* name;
  const char* bits;
  uint32_t control;
  uint32_t command;
  uint32_t result;
  uint32_t bp;
  bool ecd;
};

TEST_F(IpuStepTest, VdecAndFdecResults) {
  const CodeCase cases[] = {
      {"motion code 011: -1, length 3", "011", 0, 0x38000000, 3u << 16 | 0xFFFF, 3, false},
      {"motion code 010: +1, length 3", "010", 0, 0x38000000, 3u << 16 | 1, 3, false},
      {"motion code 1: 0, length 1", "1", 0, 0x38000000, 1u << 16, 1, false},
      {"motion code 0000 0011 00 0: 16, length 11", "0000 0011 000", 0, 0x38000000, 11u << 16 | 16,
       11, false},
      {"dual prime 11: -1, length 2", "11", 0, 0x3C000000, 2u << 16 | 0xFFFF, 2, false},
      {"dual prime 0: 0, length 1", "0", 0, 0x3C000000, 1u << 16, 1, false},
      {"address increment 1 after FB 3", "101 1", 0, 0x30000003, 1u << 16 | 1, 4, false},
      {"address increment: stuffing", "0000 0001 111", 0, 0x30000000, 11u << 16 | 34, 11, false},
      {"address increment: eleven zeros are invalid", "0000 0000 000", 0, 0x30000000, 0, 0, true},
      {"P macroblock type 1: 10", "1", 2u << 24, 0x34000000, 1u << 16 | 10, 1, false},
      {"I macroblock type 01: 17", "01", 1u << 24, 0x34000000, 2u << 16 | 17, 2, false},
      {"FDEC: 32 bits seen, FB consumed", "1111 0000 1010 0101 1100 0011 0110 1001", 0, 0x40000004,
       0x0A5C3690u, 4, false},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop runs inside one test, so the fixture's reset is called by hand. Without it, bits
    // and the error flag of one case would carry into the next.
    SetUp();
    // The picture type sits at bit 24 of the control register and selects the macroblock type
    // table: 1 for I, 2 for P. It has to be in place before the VDEC command is written.
    bus.Write(kIpuCtrl, c.control, 4);
    Command(0);
    IpuBitWriter w;
    w.Put(c.bits);
    // Zeros fill two quadwords, so a lookup window wider than the code still finds input and the
    // command finishes instead of suspending.
    w.bytes.resize(32, 0);
    PushFifoBytes(w.bytes);
    Command(c.command);
    const uint64_t cmd = Get(kIpuCmd, 8);
    EXPECT_EQ(cmd >> 63, 0u);
    // FDEC shows the 32 bits that follow the skipped ones. The pattern is 0xF0A5C369; dropping 4
    // bits and taking in 4 zeros of padding gives 0x0A5C3690, while the position moves by 4, not
    // 36.
    EXPECT_EQ(static_cast<uint32_t>(cmd), c.result);
    EXPECT_EQ(Get(kIpuBp) & 0x7F, c.bp);
    EXPECT_EQ((Get(kIpuCtrl) & kIpuEcd) != 0, c.ecd);
  }
}

TEST_F(IpuStepTest, SetIqAndSetVqLoadTheirTables) {
  std::vector<uint8_t> bytes(64);
  for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  PushFifoBytes(bytes);
  Command(0x58000000);  // SETIQ, non-intra
  // The 64 values all differ, so this also pins the order: the matrix is kept as it was sent, with
  // no scan reordering.
  EXPECT_EQ(std::vector<uint8_t>(GetIpuState().nonIntraMatrix, GetIpuState().nonIntraMatrix + 64),
            bytes);
  std::vector<uint8_t> table(32, 0);
  table[0] = 0x1F;
  table[1] = 0x7C;
  table[30] = 0x12;
  table[31] = 0x34;
  // No position reset comes between the two commands. SETVQ starts where SETIQ stopped, so a SETIQ
  // that took more or less than 64 bytes would shift the colours.
  PushFifoBytes(table);
  Command(0x60000000);
  // Entries are little-endian halfwords: bytes 0x1F, 0x7C read as 0x7C1F. Checking entries 0 and
  // 15 covers both ends of the 32 bytes.
  EXPECT_EQ(GetIpuState().colourTable[0], 0x7C1F);
  EXPECT_EQ(GetIpuState().colourTable[15], 0x3412);
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
}

TEST_F(IpuStepTest, ALookupWindowReachingAMissingQuadwordSuspends) {
  // Starting at bit 120 leaves 8 bits of the first quadword, fewer than the lookup window needs,
  // although the code itself is one bit long.
  Command(120);
  IpuBitWriter w;
  w.Put(0, 120);
  w.Put("1");  // address increment 1, ending before the boundary
  w.AlignToByte();
  PushFifoBytes(w.bytes);
  Command(0x30000000);
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 1u);
  // A suspended command commits nothing, so the position is still 120. The field at bit 16 counts
  // the one quadword already taken out of the FIFO, which is why the FIFO count checked next is 0.
  EXPECT_EQ(Get(kIpuBp), 120u | 1u << 16);
  EXPECT_EQ(Get(kIpuCtrl) & 0xF, 0u);
  PushFifoBytes(std::vector<uint8_t>(16, 0));
  const uint64_t cmd = Get(kIpuCmd, 8);
  EXPECT_EQ(cmd >> 63, 0u);
  EXPECT_EQ(static_cast<uint32_t>(cmd), 1u << 16 | 1);
  // The retry decodes from bit 120 again and consumes the single code bit: 120 + 1 = 121.
  EXPECT_EQ(Get(kIpuBp) & 0x7F, 121u);
}

TEST_F(IpuStepTest, ASuspendedStepIsRetriedOnlyWhenSomethingChanged) {
  IpuState& s = GetIpuState();
  // SETIQ writes what it read before it ran dry, so each retry shows in the matrix.
  PushFifoBytes(std::vector<uint8_t>(16, 0x11));
  Command(0x50000000);
  ASSERT_TRUE(s.busy);
  ASSERT_EQ(s.intraMatrix[0], 0x11);
  // This marker survives until the step runs again. A retry starts over from the first byte and
  // puts 0x11 back.
  s.intraMatrix[0] = 0xEE;
  for (int i = 0; i < 3; ++i) Get(kIpuCtrl);
  EXPECT_EQ(s.intraMatrix[0], 0xEE) << "polls retried an unchanged step";
  // Two of the four quadwords SETIQ needs are now present, so it runs, writes and suspends again.
  // Byte 0 becomes 0x11 and not 0x22 because the first attempt consumed nothing.
  PushFifoBytes(std::vector<uint8_t>(16, 0x22));
  EXPECT_EQ(s.intraMatrix[0], 0x11) << "a new quadword did not retry";
  EXPECT_TRUE(s.busy);

  // A restarted IPU_TO retries too.
  s.intraMatrix[0] = 0xEE;
  Get(kIpuCtrl);
  EXPECT_EQ(s.intraMatrix[0], 0xEE);
  SendNormal(0x200000, 0);
  EXPECT_EQ(s.intraMatrix[0], 0x11);
}

TEST_F(IpuStepTest, ARewrittenLastTagRetries) {
  IpuState& s = GetIpuState();
  std::memset(bus.Ram() + 0x100000, 0, 0x100);
  // The count is in the low 16 bits of the tag and its kind in bits 28 to 30. With kind 7 the data
  // follows the tag directly, hence the fill at 0x100010.
  const uint64_t end = uint64_t{1} | uint64_t{7} << 28;  // end, one quadword
  std::memcpy(bus.Ram() + 0x100000, &end, 8);
  std::memset(bus.Ram() + 0x100010, 0x33, 16);
  Command(0x50000000);  // SETIQ, waiting
  bus.Write(kIpuToChcr + 0x30, 0x100000, 4);
  // 0x105 is the start bit, chain mode and the direction from memory. The tag address has to be
  // written first, since this write starts the channel.
  bus.Write(kIpuToChcr, 0x105, 4);
  ASSERT_TRUE(s.busy);
  ASSERT_EQ(s.intraMatrix[0], 0x33);
  s.intraMatrix[0] = 0xEE;
  Get(kIpuCtrl);
  EXPECT_EQ(s.intraMatrix[0], 0xEE);
  const uint64_t longer = uint64_t{2} | uint64_t{7} << 28;
  // The tag changes in RAM alone, with no register write to announce it. The next poll has to
  // notice the new count and run the step again.
  std::memcpy(bus.Ram() + 0x100000, &longer, 8);
  Get(kIpuCtrl);
  EXPECT_EQ(s.intraMatrix[0], 0x33);
}

TEST_F(IpuStepTest, AnEndedChainMovesIntoTheFifoAndEndsOnce) {
  std::vector<uint8_t> ram(20 * 16);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i / 16);
  PutRam(0x200000, ram);
  Command(0x80000001);  // PACK one macroblock: 64 quadwords, the chain has 20
  SendNormal(0x200000, 20);
  IpuState& s = GetIpuState();
  EXPECT_TRUE(s.busy);
  EXPECT_TRUE(Ended(4));
  // The channel finishes once its data has been taken in, even though the command that will use it
  // is still waiting.
  EXPECT_EQ(Get(kIpuToChcr) & 0x100, 0u);
  EXPECT_EQ(s.buffer.size() + s.input.size(), 20u);
  // The register's count reads 8 although 20 quadwords are held in all.
  EXPECT_EQ(Get(kIpuCtrl) & 0xF, 8u);
  ClearEnds();
  for (int i = 0; i < 3; ++i) Get(kIpuCtrl);
  EXPECT_FALSE(Ended(4));
}

TEST_F(IpuStepTest, FdecCommitsWholeQuadwords) {
  Command(120);
  PushFifoBytes(std::vector<uint8_t>(32, 0xA5));
  Command(0x4000000A);  // FDEC, FB 10
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
  // 120 + 10 is 130, which passes the first quadword's 128 bits. That quadword is dropped, leaving
  // position 2 and one quadword buffered.
  EXPECT_EQ(Get(kIpuBp), 2u | 1u << 16);
}

TEST_F(IpuStepTest, CodesBeyondPackEndAtOnce) {
  Command(37);
  PushFifoBytes(std::vector<uint8_t>(16, 0xFF));
  // The command code is the top four bits: 12 here, where PACK is 8. It ends without consuming
  // input, so the position stays 37.
  Command(0xC0000000);
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
  EXPECT_EQ(Get(kIpuBp), 37u | 1u << 16);
}

}  // namespace
}  // namespace ps2host
