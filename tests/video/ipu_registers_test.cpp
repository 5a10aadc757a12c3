// The IPU's registers, FIFOs and DMA channels through the EE bus at the console's addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "guest/exceptions.h"
#include "tests/video/ipu_test_support.h"

namespace ps2host {
namespace {

using testing::IpuTest;
using testing::kIpuBp;
using testing::kIpuCmd;
using testing::kIpuCtrl;
using testing::kIpuFromChcr;
using testing::kIpuToChcr;
using testing::kIpuTop;

// The bytes count up from mark and wrap past 255, so the first byte tells which quadword arrived
// and the others show the position within it: Marked(0x40) is 0x40 to 0x4F.
std::vector<uint8_t> Marked(uint8_t mark) {
  std::vector<uint8_t> q(16);
  for (int i = 0; i < 16; ++i) q[i] = static_cast<uint8_t>(mark + i);
  return q;
}

// setUp acts on a freshly reset fixture, then size bytes are read at address and compared under
// mask. A mask of all ones also proves that no other bit is set.
struct RegisterCase {
  const char* name;
  std::function<void(IpuTest&)> setUp;
  uint32_t address;
  uint32_t size;
  uint64_t mask;
  uint64_t expected;
};

class IpuRegistersTest : public IpuTest {};

TEST_F(IpuRegistersTest, RegistersAnswerAsTheConsoleDoes) {
  // Of the nine quadwords two move on to the buffer (FP) and seven stay in the input FIFO (IFC),
  // hence 0x20700 in IPU_BP.
  const auto nine = [](IpuTest& t) {
    for (int i = 0; i < 9; ++i) t.PushFifo(Marked(static_cast<uint8_t>(16 * i)).data());
  };
  const RegisterCase cases[] = {
      {"BCLR 37: BP 37, FP 0, IFC 0", [](IpuTest& t) { t.Command(37); }, kIpuBp, 4, ~0ull, 37},
      {"nine quadwords: IFC 7 in IPU_CTRL", nine, kIpuCtrl, 4, 0xFF, 7},
      {"nine quadwords: IFC 7 and FP 2 in IPU_BP", nine, kIpuBp, 4, ~0ull, 2u << 16 | 7u << 8},
      {"IPU_TOP with 28 bits present sets bit 63",
       [](IpuTest& t) {
         // BP 100 leaves 128 - 100 = 28 bits of the one quadword, too few for a 32-bit window.
         t.Command(100);
         t.PushFifo(Marked(0).data());
       },
       kIpuTop, 8, ~0ull, 1ull << 63},
      {"IPU_TOP gives the 32 bits after BP across two quadwords",
       [](IpuTest& t) {
         // BP 120 leaves the last byte of the first quadword, 0x0F; the other 24 bits are 0x40,
         // 0x41 and 0x42 from the second.
         t.Command(120);
         t.PushFifo(Marked(0).data());
         t.PushFifo(Marked(0x40).data());
       },
       kIpuTop, 8, ~0ull, 0x0F404142},
      {"RST with other bits resets and stores IDP, AS, IVF, QST, MP1, PCT",
       [](IpuTest& t) {
         t.PushFifo(Marked(0).data());
         GetIpuState().control |= kIpuEcd | kIpuScd | 0x3F00;
         // Only the fields at bits 16-17 and 20-26 read back, as 0x07F20000; bit 31, the low four
         // bits and the flags set above must be gone.
         t.bus.Write(kIpuCtrl, kIpuRst | 2u << 16 | 0x7Fu << 20 | 0x8000000Fu, 4);
       },
       kIpuCtrl, 4, ~0ull, 2u << 16 | 0x7Fu << 20},
      {"idle IPU_CMD reads BUSY clear", [](IpuTest&) {}, kIpuCmd, 8, 1ull << 63, 0},
      {"idle IPU_CTRL reads BUSY clear", [](IpuTest&) {}, kIpuCtrl, 4, 1u << 31, 0},
      {"upper IPU_CMD word shows BUSY of a waiting FDEC", [](IpuTest& t) { t.Command(0x40000000); },
       kIpuCmd + 4, 4, ~0ull, 1u << 31},
  };
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setUp(*this);
    EXPECT_EQ(Get(c.address, c.size) & c.mask, c.expected);
  }
}

TEST_F(IpuRegistersTest, OutputFifoGivesItsQuadwordAndZerosWhenEmpty) {
  IpuQuadword q;
  for (int i = 0; i < 16; ++i) q[i] = static_cast<uint8_t>(i + 1);
  GetIpuState().output.push_back(q);
  EXPECT_EQ(Get(testing::kIpuOutFifo, 8), 0x0807060504030201ull);
  // The upper half can still be read after the lower one. Only then is the quadword used up, and
  // the next read gives zero instead of the old bytes.
  EXPECT_EQ(Get(testing::kIpuOutFifo + 12), 0x100F0E0Du);
  EXPECT_EQ(Get(testing::kIpuOutFifo, 8), 0u);
}

// Tags in a test RAM image.
constexpr uint32_t kChain = 0x100000;
// The fields are widened to 64 bits before the shifts, or the address would be lost. An id above 7
// would spill into the IRQ bit. Tag(7, 1, 0) has the low word 0x70000001.
std::vector<uint8_t> Tag(uint32_t id, uint32_t qwc, uint32_t address, bool irq = false) {
  const uint64_t t =
      uint64_t{qwc} | uint64_t{id} << 28 | (irq ? 1ull << 31 : 0) | uint64_t{address} << 32;
  std::vector<uint8_t> bytes(16);
  std::memcpy(bytes.data(), &t, 8);
  return bytes;
}

class IpuChainTest : public IpuTest {
 protected:
  // Clearing the area removes tags of an earlier case. A zeroed quadword reads as a refe tag
  // without data, so a walk that strays into it ends there.
  void SetUp() override {
    IpuTest::SetUp();
    std::memset(bus.Ram() + kChain, 0, 0x10000);
  }
  // CHCR comes last because its STR bit starts the walk, which uses the addresses written before
  // it. QWC is zeroed so that no count from an earlier transfer is left.
  void Start(uint32_t tadr, uint32_t chcr, uint32_t asr0 = 0, uint32_t asr1 = 0) {
    bus.Write(kIpuToChcr + 0x20, 0, 4);
    bus.Write(kIpuToChcr + 0x30, tadr, 4);
    bus.Write(kIpuToChcr + 0x40, asr0, 4);
    bus.Write(kIpuToChcr + 0x50, asr1, 4);
    bus.Write(kIpuToChcr, chcr, 4);
  }
  // The first byte of every quadword queued for the IPU.
  std::vector<int> Marks() {
    // The buffer holds the older quadwords, so it is listed before the input FIFO to keep arrival
    // order.
    std::vector<int> marks;
    for (const IpuQuadword& q : GetIpuState().buffer) marks.push_back(q[0]);
    for (const IpuQuadword& q : GetIpuState().input) marks.push_back(q[0]);
    return marks;
  }
};

constexpr uint32_t kChainMode = 0x105;  // STR, chain

TEST_F(IpuChainTest, EveryTagKindDeliversItsDataInOrder) {
  const uint32_t t2 = kChain + 0x400, sub = kChain + 0x800, x1 = kChain + 0xC00, x2 = x1 + 0x10;
  PutRam(kChain, Tag(1, 1, 0));  // cnt
  PutRam(kChain + 0x10, Marked(1));
  PutRam(kChain + 0x20, Tag(2, 1, t2));  // next
  PutRam(kChain + 0x30, Marked(2));
  PutRam(t2, Tag(3, 1, x1));          // ref
  PutRam(t2 + 0x10, Tag(4, 1, x2));   // refs
  // call delivers the quadword behind it and jumps to sub; the ret there comes back to t2 + 0x40,
  // just past that data, where the end tag lies.
  PutRam(t2 + 0x20, Tag(5, 1, sub));  // call
  PutRam(t2 + 0x30, Marked(5));
  PutRam(sub, Tag(6, 1, 0));  // ret
  PutRam(sub + 0x10, Marked(6));
  PutRam(t2 + 0x40, Tag(7, 1, 0));  // end
  PutRam(t2 + 0x50, Marked(7));
  PutRam(x1, Marked(3));
  PutRam(x2, Marked(4));
  Start(kChain, kChainMode);
  EXPECT_EQ(Marks(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(Ended(4));
  EXPECT_EQ(Get(kIpuToChcr) & 0x100, 0u);
  EXPECT_EQ(Get(kIpuToChcr) >> 28 & 7, 7u);  // the last tag's ID in CHCR
}

TEST_F(IpuChainTest, EndingsOfAChain) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> ram;  // quadwords from kChain on
    uint32_t chcr;
    std::vector<int> marks;
  };
  // Quadwords placed after the expected end carry marks of their own, so a walk that goes too far
  // shows up. In the depth-2 case a pushed return address would lead ret to the tag at kChain +
  // 0x10 and deliver 8; popping ASR1 delivers 9.
  const Case cases[] = {
      {"refe ends after its data",
       {Tag(0, 1, kChain + 0x40), Tag(1, 1, 0), Marked(9), {}, Marked(3)},
       kChainMode,
       {3}},
      {"IRQ with TIE ends after its data",
       {Tag(1, 1, 0, true), Marked(1), Tag(7, 1, 0), Marked(2)},
       kChainMode | 0x80,
       {1}},
      {"IRQ without TIE goes on",
       {Tag(1, 1, 0, true), Marked(1), Tag(7, 1, 0), Marked(2)},
       kChainMode,
       {1, 2}},
      {"call at depth 2 jumps without pushing; ret pops ASR1",
       {Tag(5, 0, kChain + 0x40), Tag(7, 1, 0), Marked(8), {}, Tag(6, 1, 0), Marked(1)},
       kChainMode | 0x20,
       {1, 9}},
      {"ret at depth 0 ends after its data",
       {Tag(6, 1, 0), Marked(1), Tag(7, 1, 0), Marked(2)},
       kChainMode,
       {1}},
      {"end tag with QWC 0 delivers nothing", {Tag(7, 0, 0), Marked(1)}, kChainMode, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (size_t i = 0; i < c.ram.size(); ++i) {
      // An empty entry leaves its quadword zero but still takes up 16 bytes, which puts the fifth
      // entry at kChain + 0x40.
      if (!c.ram[i].empty()) PutRam(kChain + 16 * static_cast<uint32_t>(i), c.ram[i]);
    }
    // ASR1 for the depth-2 case: a ret there pops it.
    PutRam(kChain + 0x200, Tag(7, 1, 0));
    PutRam(kChain + 0x210, Marked(9));
    Start(kChain, c.chcr, 0, kChain + 0x200);
    EXPECT_EQ(Marks(), c.marks);
    EXPECT_TRUE(Ended(4));
  }
}

TEST_F(IpuChainTest, ACyclicChainStopsTheRun) {
  // Without data the FIFO never fills, so nothing but the walk's own check can end this loop.
  PutRam(kChain, Tag(2, 0, kChain));  // next, to itself, with no data
  try {
    Start(kChain, kChainMode);
    FAIL() << "the walk came back";
  } catch (const Unimplemented& e) {
    EXPECT_NE(std::string(e.what()).find("IPU_TO chain at TADR"), std::string::npos);
  }
}

TEST_F(IpuChainTest, ACyclicChainWithDataStopsASuspendedCommand) {
  PutRam(kChain, Tag(2, 1, kChain));  // next, to itself, one zero quadword each time
  bus.Write(kIpuCtrl, 0, 4);
  // The command is issued before the channel starts, so it is waiting for input and uses up the
  // zeros as they come; a full FIFO would not halt this chain.
  Command(0x28000000);  // BDEC intra: its start-code check reads zeros for ever
  EXPECT_THROW(Start(kChain, kChainMode), Unimplemented);
}

TEST_F(IpuRegistersTest, OutputChannelWaitsForQuadwordsAndEnds) {
  IpuState& s = GetIpuState();
  s.output.push_back(IpuQuadword{1});
  s.output.push_back(IpuQuadword{2});
  ReceiveNormal(0x200000, 4);
  // Two of four quadwords were there: QWC drops to 2, MADR moves on by 32 bytes, and the channel
  // stays active.
  EXPECT_EQ(Get(kIpuFromChcr + 0x20), 2u);
  EXPECT_EQ(Get(kIpuFromChcr + 0x10), 0x200020u);
  EXPECT_FALSE(Ended(3));
  EXPECT_EQ(bus.Ram()[0x200010], 2);
  s.output.push_back(IpuQuadword{3});
  s.output.push_back(IpuQuadword{4});
  // The value is dropped; the read is an access through the bus after the quadwords were put
  // straight into the state, and the transfer must be complete after it.
  Get(kIpuCtrl);
  EXPECT_EQ(Get(kIpuFromChcr + 0x20), 0u);
  EXPECT_EQ(bus.Ram()[0x200030], 4);
  EXPECT_TRUE(Ended(3));
  EXPECT_EQ(Get(kIpuFromChcr) & 0x100, 0u);
}

TEST_F(IpuRegistersTest, ChannelsStartedWithNoDataEndAtOnce) {
  ReceiveNormal(0x200000, 0);
  EXPECT_TRUE(Ended(3));
  EXPECT_EQ(Get(kIpuFromChcr) & 0x100, 0u);
  SendNormal(0x200000, 0);
  EXPECT_TRUE(Ended(4));
  EXPECT_EQ(Get(kIpuToChcr) & 0x100, 0u);
}

TEST_F(IpuRegistersTest, TakeInputStartsAtBpsByteAndLeavesBpZero) {
  Command(40);
  PushFifo(Marked(0).data());
  std::vector<uint8_t> sink;
  // BP 40 skips five bytes, leaving 16 - 5 = 11. A limit of 1 still returns them all, so it does
  // not count bytes.
  EXPECT_EQ(IpuTakeInput(&sink, 1), 11u);
  const std::vector<uint8_t> whole = Marked(0);
  EXPECT_EQ(sink, std::vector<uint8_t>(whole.begin() + 5, whole.end()));
  EXPECT_EQ(Get(kIpuBp), 0u);
  EXPECT_EQ(IpuTakeInput(nullptr, 16), 0u);
}

TEST_F(IpuRegistersTest, TakeInputDrainsTheChainAndEndsIt) {
  std::vector<uint8_t> ram;
  // The marks run from 0 to 176, so all 192 bytes differ and a lost or swapped quadword can't go
  // unnoticed.
  for (int i = 0; i < 12; ++i) {
    const std::vector<uint8_t> q = Marked(static_cast<uint8_t>(16 * i));
    ram.insert(ram.end(), q.begin(), q.end());
  }
  PutRam(0x300000, ram);
  SendNormal(0x300000, 12);  // 10 queued, 2 left in the channel
  std::vector<uint8_t> sink;
  // 192 is the 160 queued bytes plus the 32 still in the channel, so taking input must also pull
  // the rest through DMA.
  EXPECT_EQ(IpuTakeInput(&sink, 1000), 192u);
  EXPECT_EQ(sink, ram);
  EXPECT_TRUE(Ended(4));
}

}  // namespace
}  // namespace ps2host
