/*
 * Tests the IOP machine below its library handlers: the memory allocator, the ready and wait state
 * of threads, the fault texts and the address map. The allocator keeps free and used blocks in two
 * maps from address to size, and comparing whole maps also catches changes beside the block in
 * question. Thread tests set runningThreadId and handlerCall themselves, in place of a scheduler.
 * The last test uses the shared TheVm instead of a TestVm of its own.
 */
#include "iop/vm.h"

#include <gtest/gtest.h>

#include <map>

#include "guest/ee_bus.h"
#include "iop/hex_word.h"
#include "iop/iop_clock.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using testing::FailureOf;
using testing::TestVm;
using Blocks = std::map<uint32_t, uint32_t>;

TEST(HexWordTest, EightUpperCaseDigits) {
  EXPECT_EQ(HexWord(0), "0x00000000");
  EXPECT_EQ(HexWord(0xDEADbeef), "0xDEADBEEF");
  EXPECT_EQ(HexWord(0x1F), "0x0000001F");
}

TEST(VmAllocatorTest, FirstFitInSixteenByteGranules) {
  TestVm t;
  EXPECT_EQ(t.vm.Allocate(1), 0x10000u);
  EXPECT_EQ(t.vm.freeBlocks, (Blocks{{0x10010, 0x16FFF0}}));
  EXPECT_EQ(t.vm.Allocate(16), 0x10010u);
  EXPECT_EQ(t.vm.Allocate(17), 0x10020u);
  EXPECT_EQ(t.vm.usedBlocks, (Blocks{{0x10000, 16}, {0x10010, 16}, {0x10020, 32}}));
}

TEST(VmAllocatorTest, WholeAreaThenNothing) {
  TestVm t;
  EXPECT_EQ(t.vm.Allocate(0x170000), 0x10000u);
  EXPECT_TRUE(t.vm.freeBlocks.empty());
  EXPECT_EQ(t.vm.Allocate(1), 0u);
  EXPECT_EQ(t.vm.usedBlocks.size(), 1u);
}

TEST(VmAllocatorTest, ZeroBytesTakeNoMemory) {
  TestVm t;
  // A zero-size block is recorded at the first free address without using it up, so the next
  // request gets the same address.
  EXPECT_EQ(t.vm.Allocate(0), 0x10000u);
  EXPECT_EQ(t.vm.usedBlocks, (Blocks{{0x10000, 0}}));
  EXPECT_EQ(t.vm.Allocate(4), 0x10000u);
}

// Sizes whose rounding wraps past 32 bits would otherwise become a zero-size block that
// "succeeds"; they are refused like any request that does not fit.
TEST(VmAllocatorTest, SizesThatWrapWhenRoundedAreRefused) {
  // 0xFFFFFFFF and 0xFFFFFFF1 wrap when rounded up. 0xFFFFFFF0 is already a multiple of 16 and
  // simply does not fit, and neither does 0x170001, one byte more than the area.
  for (const uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF1u, 0xFFFFFFF0u, 0x170001u}) {
    TestVm t;
    EXPECT_EQ(t.vm.Allocate(size), 0u) << std::hex << size;
    EXPECT_TRUE(t.vm.usedBlocks.empty());
    EXPECT_EQ(t.vm.freeBlocks, (Blocks{{0x10000, 0x170000}}));
  }
  uint32_t rounded = 0;
  EXPECT_FALSE(RoundToGranule(0xFFFFFFF1u, &rounded));
  ASSERT_TRUE(RoundToGranule(0xFFFFFFF0u, &rounded));
  EXPECT_EQ(rounded, 0xFFFFFFF0u);
  ASSERT_TRUE(RoundToGranule(4095, &rounded));
  EXPECT_EQ(rounded, 4096u);
}

TEST(VmAllocatorTest, BlocksAreZeroFilledAlsoWhenReused) {
  TestVm t;
  const uint32_t a = t.vm.Allocate(64);
  for (uint32_t i = 0; i < 64; i += 4) t.Put(a + i, 0xFFFFFFFF);
  t.vm.Free(a);
  // The same address must come back, or the zeros below would prove nothing about reused memory.
  EXPECT_EQ(t.vm.Allocate(64), a);
  for (uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(t.Get(a + i), 0u);
}

TEST(VmAllocatorTest, FreeMergesNeighboursInAnyOrder) {
  // The middle block freed last has to join both sides at once; the other orders grow the free
  // block at one end at a time.
  const int orders[][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}, {0, 1, 2}};
  for (const auto& order : orders) {
    TestVm t;
    uint32_t blocks[3];
    for (auto& b : blocks) b = t.vm.Allocate(0x100);
    const uint32_t fence = t.vm.Allocate(0x10);  // keeps the tail apart
    for (const int i : order) t.vm.Free(blocks[i]);
    EXPECT_EQ(t.vm.freeBlocks, (Blocks{{0x10000, 0x300}, {fence + 0x10, 0x170000 - 0x310}}))
        << order[0] << order[1] << order[2];
  }
}

TEST(VmAllocatorTest, FreeOfAnythingButABlockStartChangesNothing) {
  TestVm t;
  const uint32_t a = t.vm.Allocate(0x40);
  const Blocks freeBefore = t.vm.freeBlocks;
  // An address inside a block, one that was not handed out and, below, a second free of the same
  // block are all ignored.
  t.vm.Free(a + 0x10);
  t.vm.Free(0x12345678);
  EXPECT_EQ(t.vm.freeBlocks, freeBefore);
  t.vm.Free(a);
  const Blocks freeAfter = t.vm.freeBlocks;
  t.vm.Free(a);
  EXPECT_EQ(t.vm.freeBlocks, freeAfter);
  EXPECT_EQ(freeAfter, (Blocks{{0x10000, 0x170000}}));
}

Thread& AddThread(Vm& vm, uint32_t id, int32_t priority) {
  // Callers keep several of these references while they add more threads, so the container must
  // not move its elements.
  Thread& thread = vm.threads[id];
  thread.id = id;
  thread.priority = priority;
  return thread;
}

TEST(VmThreadsTest, MakeReadyAsksForASwitchOnlyForABetterThreadOrInAHandlerCall) {
  TestVm t;
  Thread& running = AddThread(t.vm, 1, 10);
  Thread& same = AddThread(t.vm, 2, 10);
  Thread& better = AddThread(t.vm, 3, 9);
  // Marks the result register: MakeReady must leave alone a value already put there for the
  // thread.
  same.registers.gpr[kV0] = 77;
  t.vm.runningThreadId = 1;
  t.vm.MakeReady(same);
  EXPECT_TRUE(same.ready);
  EXPECT_EQ(same.waitKind, kNotWaiting);
  EXPECT_EQ(same.readySequence, 1u);
  EXPECT_EQ(same.registers.gpr[kV0], 77u);
  EXPECT_FALSE(t.vm.switchRequest);
  t.vm.MakeReady(better);
  EXPECT_EQ(better.readySequence, 2u);
  EXPECT_TRUE(t.vm.switchRequest);

  // With no thread running, a handler call requests the switch even for priority 10. The flag is
  // cleared first because the better thread had set it.
  t.vm.switchRequest = false;
  t.vm.handlerCall = true;
  t.vm.runningThreadId = 0;
  t.vm.MakeReady(running);
  EXPECT_TRUE(t.vm.switchRequest);
}

TEST(VmThreadsTest, BlockOnlyFromARunningThread) {
  TestVm t;
  Thread& thread = AddThread(t.vm, 4, 8);
  t.vm.MakeReady(thread);
  EXPECT_FALSE(t.vm.Block(kWaitSemaphore, 9));  // no thread runs
  t.vm.runningThreadId = 4;
  // A running id is not enough: inside a handler call Block refuses and leaves the thread as it
  // was.
  t.vm.handlerCall = true;
  EXPECT_FALSE(t.vm.Block(kWaitSemaphore, 9));
  EXPECT_TRUE(thread.ready);
  EXPECT_EQ(thread.waitKind, kNotWaiting);

  t.vm.handlerCall = false;
  AdvanceVirtualClock(3000000);
  // Block must stamp exactly this time, which relies on virtual time standing still between the
  // two calls.
  const uint64_t now = NowUs();
  EXPECT_TRUE(t.vm.Block(kWaitSemaphore, 9));
  EXPECT_FALSE(thread.ready);
  EXPECT_EQ(thread.waitKind, kWaitSemaphore);
  EXPECT_EQ(thread.waitObject, 9u);
  EXPECT_EQ(thread.waitStartUs, now);
}

TEST(VmFaultTest, ReportsNameTheAccessTheInstructionAndTheThread) {
  TestVm t;
  t.vm.currentInstructionAddress = 0x12340;
  EXPECT_EQ(FailureOf([&] { t.vm.ReadFault(0x1F801070); }),
            "IOP: a read of 0x1F801070 (IOP hardware or unmapped), by the instruction at "
            "0x00012340 (in a handler)");
  Thread& thread = AddThread(t.vm, 7, 8);
  thread.registers.gpr[kRa] = 0x2468;
  t.vm.runningThreadId = 7;
  EXPECT_EQ(FailureOf([&] { t.vm.WriteFault(0xBF801450, 0x55); }),
            "IOP: a write of 0x00000055 to 0xBF801450 (IOP hardware or unmapped), by the "
            "instruction at 0x00012340 (IOP thread 7, $ra 0x00002468)");
}

TEST(VmMemoryTest, SegmentBitsAreIgnoredAndOnlyTheFirstEightMegabytesAreRam) {
  TestVm t;
  t.Put(0x12340, 0xCAFEBABE);
  EXPECT_EQ(t.vm.ReadWord(0x80012340), 0xCAFEBABEu);
  // Without the segment bits this is 0x612340, three mirrors of 0x200000 above 0x12340.
  EXPECT_EQ(t.vm.ReadWord(0xA0612340), 0xCAFEBABEu);
  EXPECT_NE(FailureOf([&] { t.vm.ReadWord(0x00812340); }), "");
  // The word would run one byte past the end of the first mirror, and it is not aligned either.
  EXPECT_NE(FailureOf([&] { t.vm.ReadWord(0x1FFFFD); }), "");
  // Sixteen bytes end exactly at 0x200000. With a seventeenth the range leaves RAM, and RamRange
  // answers null instead of raising a fault.
  EXPECT_EQ(t.vm.RamRange(0x1FFFF0, 16), t.bytes.data() + 0x1FFFF0);
  EXPECT_EQ(t.vm.RamRange(0x1FFFF0, 17), nullptr);
  t.bytes[0x1FFFFE] = 'o';
  t.bytes[0x1FFFFF] = 'k';
  EXPECT_EQ(t.vm.ReadString(0x1FFFFE, 100), "ok");  // stops at the end of RAM, no fault
}

TEST(TheVmTest, MapsTheEeBusStorageOfIopRam) {
  Vm& vm = TheVm();
  EXPECT_EQ(vm.ram, EeBus::Instance().IopRam());
  EXPECT_EQ(&TheVm(), &vm);
  vm.WriteWord(0x1FFFFC, 0x0BADF00D);
  EXPECT_EQ(EeBus::Instance().Read(EeBus::kIopRamStart + 0x1FFFFC, 4), 0x0BADF00Du);
}

}  // namespace
}  // namespace ps2host::iop
