/*
 * Builds small DMA chains in guest memory and checks how the chain walker moves their data and
 * leaves the channel registers. Cases() holds the chains, and WalkBoth runs one through both the
 * streaming walk and the collecting one, which must agree. One test compares the fast walker with
 * the reference on every case; the others check the reference against values worked out by hand,
 * so that the two cannot pass merely by sharing a mistake. Choosing the walker sets a global,
 * which TearDown returns to fast.
 */
#include "ee_devices/dma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "guest/ee_bus.h"

namespace {

using ps2host::DmaChannelState;
using ps2host::DmaOutcome;
using ps2host::DmaRun;
using ps2host::EeBus;

// The values are the tag's ID field, so the order is fixed by the hardware encoding, from REFE as
// 0 to END as 7.
enum : uint32_t { kRefe = 0, kCnt, kNext, kRef, kRefs, kCall, kRet, kEnd };

constexpr uint32_t kChain = 0x104;  // STR, MOD chain
// Passes the upper 8 bytes of each tag on to the device ahead of that tag's data.
constexpr uint32_t kTte = 0x40;
// Lets a tag's IRQ bit end the chain.
constexpr uint32_t kTie = 0x80;

uint64_t Tag(uint32_t qwc, uint32_t id, uint32_t address = 0, bool irq = false,
             bool scratchpad = false) {
  // Each field is widened before its shift, as moving a 32-bit value by 32 or more is undefined.
  // Tag(2, kRef, 0x20000) gives 0x0002000030000002.
  return qwc | uint64_t{id} << 28 | uint64_t{irq} << 31 | uint64_t{address} << 32 |
         uint64_t{scratchpad} << 63;
}

uint8_t* Host(uint32_t address) {
  EeBus& bus = EeBus::Instance();
  // Scratchpad addresses wrap at 16 KiB and RAM addresses at 32 MiB, so the result stays inside
  // the matching host buffer.
  if (address >= 0x70000000) return bus.Scratchpad() + (address & 0x3FFF);
  return bus.Ram() + (address & 0x1FFFFFF);
}

// A tag quadword with a recognisable payload.
void PutTag(uint32_t address, uint64_t tag) {
  // Both words carry the tag's address: a tag at 0x10000 has the payload 0xAA010000, 0xBB010000,
  // which tells a test whose payload it received.
  const uint32_t payload[2] = {0xAA000000 | address, 0xBB000000 | address};
  std::memcpy(Host(address), &tag, 8);
  std::memcpy(Host(address) + 8, payload, 8);
}

// Every data word holds its own address, so the order of a walk's words shows its path.
void FillData(uint32_t address, uint32_t quadwords) {
  for (uint32_t i = 0; i < quadwords * 4; ++i) {
    const uint32_t at = address + 4 * i;
    std::memcpy(Host(at), &at, 4);
  }
}

// One chain's results from both interfaces: words and addresses come from the sink of the
// streaming walk, collected and runs from the collecting walk. State and outcome must be the same
// for both.
struct Walked {
  DmaChannelState state;
  DmaOutcome outcome;
  std::vector<uint32_t> words;
  std::vector<uint32_t> addresses;  // the guest address of every word as the sink was told
  std::vector<uint32_t> collected;
  std::vector<DmaRun> runs;
};

Walked WalkBoth(const DmaChannelState& start, bool fast, bool passTags) {
  ps2host::SetDmaFastForTesting(fast);
  Walked w;
  w.state = start;
  ps2host::WalkDmaChain(
      w.outcome, w.state,
      [&](const uint32_t* words, uint32_t count, uint32_t address) {
        for (uint32_t i = 0; i < count; ++i) {
          w.words.push_back(words[i]);
          w.addresses.push_back(address + 4 * i);
        }
      },
      65536, passTags);
  // The first walk changed its copy of the registers, so the second starts from the untouched
  // original.
  DmaChannelState again = start;
  const DmaOutcome collected =
      ps2host::CollectDmaChain(again, w.collected, w.runs, 65536, passTags);
  EXPECT_EQ(again, w.state);
  EXPECT_EQ(collected, w.outcome);
  return w;
}

struct ChainCase {
  const char* name;
  // Run inside the test, not when the list is made, because SetUp clears the memory that it fills.
  std::function<DmaChannelState()> build;  // writes memory, gives the starting registers
};

class DmaChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EeBus& bus = EeBus::Instance();
    // A cleared tag reads as REFE with QWC 0, which ends a chain, so a stray walk stops here.
    // Cases looped over within one test get no clearing in between, so each builder must write
    // every tag its chain reaches.
    std::memset(bus.Ram() + 0x10000, 0, 0x40000);
    std::memset(bus.Scratchpad(), 0, EeBus::kScratchpadBytes);
  }
  void TearDown() override { ps2host::SetDmaFastForTesting(true); }
};

std::vector<ChainCase> Cases() {
  return {
      {"normal QWC 0", [] { return DmaChannelState{0x100, 0x20000, 0, 0, 0, 0}; }},
      {"normal QWC 4",
       [] {
         FillData(0x20000, 4);
         return DmaChannelState{0x100, 0x20000, 4, 0, 0, 0};
       }},
      {"pending QWC with cnt last",
       [] {
         // CHCR's upper bits name the last tag as CNT, so the 3 pending quadwords at MADR go first
         // and the walk then continues at TADR.
         FillData(0x20000, 3);
         PutTag(0x10000, Tag(1, kEnd));
         FillData(0x10010, 1);
         return DmaChannelState{kChain | (kCnt << 28), 0x20000, 3, 0x10000, 0, 0};
       }},
      {"pending QWC with end last",
       [] {
         // The same start, but the last tag was END: the walk stops after the pending data and
         // never reads the tag at TADR.
         FillData(0x20000, 3);
         PutTag(0x10000, Tag(1, kEnd));
         return DmaChannelState{kChain | (kEnd << 28), 0x20000, 3, 0x10000, 0, 0};
       }},
      {"cnt, call, ref, ret, end",
       [] {
         PutTag(0x10000, Tag(2, kCnt));
         FillData(0x10010, 2);
         // Moves its own quadword at 0x10040, saves 0x10050 as the return address, and jumps to
         // 0x11000; the RET there comes back to the END.
         PutTag(0x10030, Tag(1, kCall, 0x11000));
         FillData(0x10040, 1);
         PutTag(0x10050, Tag(0, kEnd));
         PutTag(0x11000, Tag(2, kRef, 0x20000));
         FillData(0x20000, 2);
         PutTag(0x11010, Tag(1, kRet));
         FillData(0x11020, 1);
         return DmaChannelState{kChain, 0, 0, 0x10000, 0, 0};
       }},
      {"three nested calls",
       [] {
         // Only two return addresses can be held. The calls save 0x10020, 0x11010 and 0x12030, and
         // the third replaces the second, so the two RETs go to 0x12030 and 0x10020, and the tag
         // at 0x11010 is never reached.
         PutTag(0x10000, Tag(1, kCall, 0x11000));
         FillData(0x10010, 1);
         PutTag(0x10020, Tag(1, kRet));  // back at depth 0: ends
         FillData(0x10030, 1);
         PutTag(0x11000, Tag(0, kCall, 0x12000));
         PutTag(0x11010, Tag(1, kRet));
         FillData(0x11020, 1);
         PutTag(0x12000, Tag(2, kCall, 0x13000));
         FillData(0x12010, 2);
         PutTag(0x12030, Tag(0, kRet));
         PutTag(0x13000, Tag(1, kRet));
         FillData(0x13010, 1);
         return DmaChannelState{kChain, 0, 0, 0x10000, 0, 0};
       }},
      {"refe from the scratchpad",
       [] {
         // The tag's top bit puts address 0x120 in the scratchpad, reported as 0x70000120.
         PutTag(0x10000, Tag(2, kRefe, 0x120, false, true));
         FillData(0x70000120, 2);
         return DmaChannelState{kChain, 0, 0, 0x10000, 0, 0};
       }},
      {"IRQ with TIE",
       [] {
         PutTag(0x10000, Tag(1, kCnt, 0, true));
         FillData(0x10010, 1);
         PutTag(0x10020, Tag(1, kEnd));
         return DmaChannelState{kChain | kTie, 0, 0, 0x10000, 0, 0};
       }},
      {"IRQ without TIE",
       [] {
         PutTag(0x10000, Tag(1, kCnt, 0, true));
         FillData(0x10010, 1);
         PutTag(0x10020, Tag(1, kEnd));
         FillData(0x10030, 1);
         return DmaChannelState{kChain, 0, 0, 0x10000, 0, 0};
       }},
      {"TTE payloads",
       [] {
         PutTag(0x10000, Tag(2, kCnt));
         FillData(0x10010, 2);
         PutTag(0x10030, Tag(1, kRef, 0x20000));
         FillData(0x20000, 1);
         // Moves no data, but its payload is still passed on.
         PutTag(0x10040, Tag(0, kNext, 0x10060));
         PutTag(0x10060, Tag(1, kEnd));
         FillData(0x10070, 1);
         return DmaChannelState{kChain | kTte, 0, 0, 0x10000, 0, 0};
       }},
      {"chain in the scratchpad",
       [] {
         PutTag(0x70000100, Tag(1, kCnt));
         FillData(0x70000110, 1);
         PutTag(0x70000120, Tag(1, kEnd));
         FillData(0x70000130, 1);
         // TADR selects the scratchpad with bit 31, so 0x80000100 means the tag stored at
         // 0x70000100.
         return DmaChannelState{kChain | kTte, 0, 0, 0x80000100, 0, 0};
       }},
      {"next to itself",
       [] {
         PutTag(0x10000, Tag(0, kNext, 0x10000));
         return DmaChannelState{kChain, 0, 0, 0x10000, 0, 0};
       }},
      {"data in device registers",
       [] {
         PutTag(0x10000, Tag(1, kRefe, 0x10003000));
         return DmaChannelState{kChain, 0, 0, 0x10000, 0, 0};
       }},
  };
}

TEST_F(DmaChainTest, FastWalkMatchesTheReference) {
  for (const ChainCase& c : Cases()) {
    for (const bool passTags : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (passTags ? ", tags passed" : ""));
      const DmaChannelState start = c.build();
      const Walked reference = WalkBoth(start, false, passTags);
      const Walked fast = WalkBoth(start, true, passTags);
      EXPECT_EQ(fast.state, reference.state);
      EXPECT_EQ(fast.outcome, reference.outcome);
      EXPECT_EQ(fast.words, reference.words);
      EXPECT_EQ(fast.addresses, reference.addresses);
      EXPECT_EQ(fast.collected, reference.collected);
      EXPECT_EQ(fast.runs, reference.runs);
      // Together with the comparisons above, this ties the fast walker's collected words to the
      // sink's words as well.
      EXPECT_EQ(reference.collected, reference.words);
    }
  }
}

// The walk's own results, per case, from the reference walker.
Walked Reference(const char* name, bool passTags = true) {
  for (const ChainCase& c : Cases()) {
    if (std::string(c.name) == name) return WalkBoth(c.build(), false, passTags);
  }
  // Not fatal, so a misspelt name is reported here and the caller goes on with an empty result.
  ADD_FAILURE() << name;
  return {};
}

// Lists the words that FillData wrote for blocks of address and quadword count, in the order in
// which a walk should deliver them.
std::vector<uint32_t> Words(std::initializer_list<std::pair<uint32_t, uint32_t>> blocks) {
  std::vector<uint32_t> words;
  for (const auto& [address, quadwords] : blocks) {
    for (uint32_t i = 0; i < quadwords * 4; ++i) words.push_back(address + 4 * i);
  }
  return words;
}

TEST_F(DmaChainTest, TagKindsMoveTheirDataAndLeaveTheRegisters) {
  const Walked none = Reference("normal QWC 0");
  // The outcome reads as data quadwords moved, tags read, and whether the chain came to an end.
  EXPECT_EQ(none.outcome, (DmaOutcome{0, 0, true}));
  EXPECT_TRUE(none.runs.empty());

  const Walked normal = Reference("normal QWC 4");
  EXPECT_EQ(normal.state.madr, 0x20040u);
  EXPECT_EQ(normal.state.qwc, 0u);
  EXPECT_EQ(normal.runs, (std::vector<DmaRun>{{16, 0x20000}}));

  const Walked pendingCnt = Reference("pending QWC with cnt last");
  EXPECT_EQ(pendingCnt.words, Words({{0x20000, 3}, {0x10010, 1}}));
  EXPECT_EQ(pendingCnt.outcome, (DmaOutcome{4, 1, true}));

  const Walked pendingEnd = Reference("pending QWC with end last");
  EXPECT_EQ(pendingEnd.words, Words({{0x20000, 3}}));
  EXPECT_EQ(pendingEnd.outcome.tags, 0u);

  const Walked call = Reference("cnt, call, ref, ret, end");
  EXPECT_EQ(call.words, Words({{0x10010, 2}, {0x10040, 1}, {0x20000, 2}, {0x11020, 1}}));
  // The call depth in CHCR is back to 0 after the RET, while ASR0 still holds the old return
  // address.
  EXPECT_EQ((call.state.chcr >> 4) & 3, 0u);
  EXPECT_EQ(call.state.asr0, 0x10050u);
  EXPECT_EQ(call.state.tadr, 0x10050u);  // end leaves TADR at itself
  EXPECT_EQ(call.state.chcr >> 28, kEnd);

  const Walked nested = Reference("three nested calls");
  EXPECT_EQ(nested.words, Words({{0x10010, 1}, {0x12010, 2}, {0x13010, 1}, {0x10030, 1}}));
  EXPECT_EQ(nested.state.asr0, 0x10020u);
  EXPECT_EQ(nested.state.asr1, 0x12030u);  // the third call overwrote the second's
  EXPECT_EQ(nested.outcome.tags, 6u);
  EXPECT_EQ(nested.state.tadr, 0x10020u);

  const Walked refe = Reference("refe from the scratchpad");
  EXPECT_EQ(refe.runs, (std::vector<DmaRun>{{8, 0x70000120}}));
  EXPECT_EQ(refe.state.madr, 0x70000140u);

  const Walked irq = Reference("IRQ with TIE");
  // The tag's own quadword still moves before the stop, and TADR already points at the following
  // tag. Without TIE the same chain goes on to its END: 2 quadwords, 2 tags.
  EXPECT_EQ(irq.outcome, (DmaOutcome{1, 1, true}));
  EXPECT_EQ(irq.state.tadr, 0x10020u);
  EXPECT_EQ(Reference("IRQ without TIE").outcome, (DmaOutcome{2, 2, true}));

  const Walked loop = Reference("next to itself");
  // The tag limit stops the walk, so the last field is false.
  EXPECT_EQ(loop.outcome, (DmaOutcome{0, 65536, false}));
  EXPECT_EQ(loop.state.tadr, 0x10000u);
}

TEST_F(DmaChainTest, PayloadsGoBeforeTheirDataOnlyWhenTagsPass) {
  const Walked passed = Reference("TTE payloads", true);
  const std::vector<uint32_t> payloadAt = {0x10008, 0x1000C};
  // Stops the test before begin() + 2 and words[0] could run past a short result.
  ASSERT_GE(passed.addresses.size(), 2u);
  EXPECT_EQ(std::vector<uint32_t>(passed.addresses.begin(), passed.addresses.begin() + 2),
            payloadAt);
  EXPECT_EQ(passed.words[0], 0xAA010000u);
  // Payloads do not count as quadwords: 2 + 1 + 0 + 1 are data, while the words include 2 more for
  // each of the 4 tags.
  EXPECT_EQ(passed.outcome.quadwords, 4u);
  EXPECT_EQ(passed.words.size(), 4u * 4 + 4 * 2);

  const Walked withheld = Reference("TTE payloads", false);
  EXPECT_EQ(withheld.words, Words({{0x10010, 2}, {0x20000, 1}, {0x10070, 1}}));
}

TEST_F(DmaChainTest, DeviceRegisterDataGoesWordByWord) {
  // The builder stores nothing at 0x10003000, so only the addresses and the run are compared, not
  // the values read there.
  const Walked w = Reference("data in device registers");
  EXPECT_EQ(w.addresses, Words({{0x10003000, 1}}));
  EXPECT_EQ(w.runs, (std::vector<DmaRun>{{4, 0x10003000}}));  // merged again when collected
}

}  // namespace
