/*
 * Tests the interrupt and heap handlers from two sides. The fixture cases run a guest module and
 * compare the tagged values it logs with a fixed list, while the other tests inspect the VM's
 * interrupt records after one such run or call handlers directly on a Context. In direct calls the
 * arguments sit in a0 and a1 and the result comes back in v0, in guest RAM or in the running
 * thread's interruptsOff, so a register set for one call still holds for the next until it is
 * overwritten.
 */
#include "iop/interrupt_handlers.h"

#include <gtest/gtest.h>

#include <vector>

#include "iop/memory_handlers.h"
#include "iop/vm.h"
#include "tests/iop/kernel_library_cases.h"

namespace ps2host::iop {
namespace {

using testing::ExpectLibraryCases;
using testing::LibraryCase;
using testing::LibraryCaseRun;
using testing::TestVm;

TEST(InterruptHandlersTest, FixtureCases) {
  // Cases 1-4: an alarm due at once sees whether a long loop in a thread finished ('h' 1) before
  // the thread's slice ended; 's' and 't' are the outer and inner suspend states (9: not used).
  const std::vector<LibraryCase> cases = {
      {"handler records: valid numbers, double and missing handlers, the low byte to switch",
       0,
       {},
       {{'r', -101}, {'r', -101}, {'r', 0},    {'r', 0},    {'r', -104}, {'r', -101},
        {'l', -105}, {'l', 0},    {'l', -101}, {'r', 0},    {'e', -101}, {'e', -101},
        {'e', 0},    {'e', 0},    {'d', 0},    {'w', 10},   {'d', -103}, {'w', -103},
        {'d', 0},    {'w', 11},   {'d', -101}, {'w', -103}, {'d', -103}}},
      {"unmasked, the slice ends inside the loop",
       1,
       {},
       {{'q', 0}, {'h', 0}, {'i', 1}, {'u', 0}, {'s', 9}, {'t', 9}}},
      {"suspended, the thread runs on to its resume",
       2,
       {},
       {{'q', 0}, {'h', 1}, {'i', 1}, {'u', 0}, {'s', 1}, {'t', 9}}},
      {"a nested suspend stores 0 and its resume keeps interrupts masked",
       3,
       {},
       {{'q', 0}, {'h', 1}, {'i', 1}, {'u', 0}, {'s', 1}, {'t', 0}}},
      {"disabled and enabled", 4, {}, {{'q', 0}, {'h', 1}, {'i', 1}, {'u', 0}, {'s', 9}, {'t', 9}}},
      {"heap blocks: 16-byte aligned, zero-filled, the largest free block for both queries",
       5,
       {},
       {{'m', 0x200000},
        {'t', 1},
        {'a', 1},
        {'z', 1},
        {'z', 1},
        {'f', 112},
        {'f', 0},
        {'g', 112},
        {'b', 1}}},
  };
  ExpectLibraryCases("interrupts", cases);
}

TEST(InterruptHandlersTest, RecordsKeepTheFirstHandlerAndReleaseOnlyTheHandler) {
  TestVm t;
  // Constructing the run loads the module and carries out case 0, which needs no Drive: the
  // records are read as the load left them.
  LibraryCaseRun run(t, "interrupts", 0);
  // The const reference keeps the lookups below from inserting a record, which would spoil the
  // checks that 47 and 39 have none.
  const auto& records = t.vm.interruptHandlers;
  ASSERT_EQ(records.count(48), 1u);
  EXPECT_NE(records.at(48).handler, 0u);
  EXPECT_EQ(records.at(48).argument, 1u);  // the refused second registration changed nothing
  EXPECT_EQ(records.at(49).argument, 3u);  // registered again after its release
  EXPECT_EQ(records.at(20).handler, 0u);   // made by the release that found no handler
  EXPECT_EQ(records.at(5).enabled, 1u);    // EnableIntr(0x105)
  EXPECT_EQ(records.at(5).handler, 0u);
  EXPECT_EQ(records.at(46).enabled, 1u);
  EXPECT_EQ(records.at(10).enabled, 0u);
  EXPECT_EQ(records.count(47), 0u);  // invalid numbers make no record
  EXPECT_EQ(records.count(39), 0u);
}

TEST(InterruptHandlersTest, MaskingChangesOnlyTheRunningThreadInThreadContext) {
  TestVm t;
  Thread& thread = t.vm.threads[3];
  thread.id = 3;
  Context c;
  c.gpr[kA0] = 0x4000;
  // Seeded with 7 so that a stored 0 can be told from a word that was never written.
  t.Put(0x4000, 7);
  CpuSuspendIntr(t.vm, c);  // no thread runs: nothing changes, the state is 0
  EXPECT_EQ(t.Get(0x4000), 0u);
  t.vm.runningThreadId = 3;
  // a0 still points at 0x4000; the 1 stored there is the state before the call, when interrupts
  // were on.
  CpuSuspendIntr(t.vm, c);
  EXPECT_EQ(t.Get(0x4000), 1u);
  EXPECT_TRUE(thread.interruptsOff);
  // In handler context the enable below must leave the interrupted thread masked.
  t.vm.handlerCall = true;
  CpuEnableIntr(t.vm, c);
  EXPECT_TRUE(thread.interruptsOff);
  EXPECT_EQ(QueryIntrContext(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], 1u);
  t.vm.handlerCall = false;
  // For the resume a0 is the saved state itself, not an address: 1 unmasks the thread and 0 masks
  // it.
  c.gpr[kA0] = 1;
  CpuResumeIntr(t.vm, c);
  EXPECT_FALSE(thread.interruptsOff);
  c.gpr[kA0] = 0;
  CpuResumeIntr(t.vm, c);
  EXPECT_TRUE(thread.interruptsOff);
  CpuEnableIntr(t.vm, c);
  EXPECT_FALSE(thread.interruptsOff);
  CpuDisableIntr(t.vm, c);
  EXPECT_TRUE(thread.interruptsOff);
}

TEST(MemoryHandlersTest, AFreshIopHasOneFreeBlockAndFreeIgnoresStrangeAddresses) {
  TestVm t;
  Context c;
  QueryMaxFreeMemSize(t.vm, c);
  EXPECT_EQ(c.gpr[kV0], 0x170000u);
  c.gpr[kA1] = 0x170000;
  AllocSysMemory(t.vm, c);
  EXPECT_EQ(c.gpr[kV0], Vm::kHeapStart);
  QueryMaxFreeMemSize(t.vm, c);
  EXPECT_EQ(c.gpr[kV0], 0u);  // nothing is free
  // This address is 16 bytes inside the used block, not its start, so the block must stay in
  // usedBlocks.
  c.gpr[kA0] = Vm::kHeapStart + 16;
  FreeSysMemory(t.vm, c);
  EXPECT_EQ(c.gpr[kV0], 0u);
  EXPECT_EQ(t.vm.usedBlocks.size(), 1u);
  QueryMemSize(t.vm, c);
  EXPECT_EQ(c.gpr[kV0], 0x200000u);
}

}  // namespace
}  // namespace ps2host::iop
