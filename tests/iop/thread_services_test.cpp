/*
 * Exercises the IOP thread library from two sides. Fixture scenarios run as a whole and their logs
 * are compared entry by entry, which pins the order in which threads get to run. The other tests
 * call single exports on a TestVm and then look into the Thread record, the allocator's maps or
 * guest memory, setting runningThreadId and handlerCall by hand where no scheduler runs. Errors
 * come back in $v0 as negative codes, such as -407 for a deleted id.
 */
#include <gtest/gtest.h>

#include <vector>

#include "iop/handler_table.h"
#include "iop/vm.h"
#include "tests/iop/kernel_library_cases.h"

namespace ps2host::iop {
namespace {

using testing::CallExport;
using testing::DriveSegment;
using testing::ExpectLibraryCases;
using testing::LibraryCase;
using testing::TestVm;

// Start routine priority 8; the threads' priorities are in the fixture. Logs are (tag, value).
TEST(ThreadServicesTest, FixtureCases) {
  // The order of the entries is part of what is expected: in the first case B logs right after the
  // first 's', while A and C log only after the three 'e' entries. In the fourth, 36864000 is one
  // second of system clocks.
  const std::vector<LibraryCase> cases = {
      {"a better thread runs at once, others in start order; wrong states and ids",
       0,
       {},
       {{'s', 0},
        {'B', 5},
        {'s', 0},
        {'s', 0},
        {'e', -414},
        {'e', -407},
        {'e', -414},
        {'A', 10},
        {'C', -414}}},
      {"StartThreadArgs passes the pointer in a0, 0 in a1 and the caller's gp",
       1,
       {},
       {{'s', 0}, {'A', 1}, {'B', 0}, {'G', 1}}},
      {"wake-ups are banked and cancelled; a release answers -418; id 0 is no thread",
       2,
       {},
       {{'w', 0},
        {'w', 0},
        {'w', -407},
        {'B', 0},
        {'c', 1},
        {'B', -418},
        {'r', 0},
        {'B', 0},
        {'w', 0},
        {'r', -416},
        {'r', -416}}},
      {"delays and alarms at their IOP times; a handler can neither wait nor be a thread",
       3,
       {{100, 2000}},
       {{'x', 0},    {'u', 36864000}, {'u', 0},    {'v', 1},    {'v', 0},
        {'H', 500},  {'h', 7},        {'H', 600},  {'h', 7},    {'J', 800},
        {'j', 2},    {'i', -100},     {'i', -417}, {'i', -417}, {'i', -100},
        {'i', -100}, {'A', 0},        {'A', 1000}, {'A', 0},    {'A', 1000}}},
      {"rotating and changing priorities always yield",
       4,
       {},
       {{'A', 1}, {'B', 1}, {'a', 0}, {'A', 2}, {'b', 0}, {'B', 5}, {'a', 0}, {'a', -407}}},
      {"terminated and exited threads leave at once, keep no queue entry and restart",
       5,
       {},
       {{'C', 1},
        {'E', 1},
        {'t', 0},
        {'p', 0},
        {'p', 0},
        {'t', 0},
        {'A', 5},
        {'s', 0},
        {'d', 0},
        {'s', -407},
        {'t', -407},
        {'C', 1},
        {'C', 3},
        {'s', 0},
        {'E', 1},
        {'s', 0}}},
      {"stacks round to 16 bytes; sizes that do not fit or wrap are refused, spending an id",
       6,
       {},
       {{'m', 16}, {'c', -400}, {'c', -400}, {'n', 3}, {'m', 272}, {'d', 0}}},
  };
  ExpectLibraryCases("threads", cases);
}

// A parameter record at 0x4000 for a thread at 0x5000 with a 0x100-byte stack.
uint32_t CreateTestThread(TestVm& t, uint32_t stackSize = 0x100) {
  // Only the words at offsets 8, 12 and 16 are set, for entry, stack size and priority; the rest
  // of the record stays as the TestVm has it.
  t.Put(0x4008, 0x5000);
  t.Put(0x400C, stackSize);
  t.Put(0x4010, 20);
  return static_cast<uint32_t>(CallExport(t.vm, "thbase", 4, {0x4000}).v0);
}

TEST(ThreadServicesTest, StartingLaysOutTheRegistersAfresh) {
  TestVm t;
  const uint32_t id = CreateTestThread(t);
  Thread& thread = t.vm.threads.at(id);
  EXPECT_EQ(thread.waitKind, kDormant);
  EXPECT_EQ(thread.priority, 20);
  EXPECT_EQ(thread.stackSize, 0x100u);
  thread.registers.gpr[9] = 0x1234;  // left over from an earlier run
  thread.registers.hi = 7;

  Context caller;
  // The thread gets the pointer from $a2 as its own $a0. The 5 in $a1 must not reach it, and $gp
  // is taken over from the caller.
  caller.gpr[kA0] = id;
  caller.gpr[kA1] = 5;
  caller.gpr[kA2] = 0xABC0;
  caller.gpr[kGp] = 0x8FF0;
  EXPECT_EQ(FindHandler("thbase", 7)(t.vm, caller), Outcome::kDone);
  EXPECT_EQ(caller.gpr[kV0], 0u);
  const Context& r = thread.registers;
  EXPECT_EQ(r.gpr[kA0], 0xABC0u);
  EXPECT_EQ(r.gpr[kA1], 0u);
  EXPECT_EQ(r.gpr[9], 0u);
  EXPECT_EQ(r.hi, 0u);
  EXPECT_EQ(r.gpr[kGp], 0x8FF0u);
  // The stack pointer starts at base + 0xF0. The 16 bytes above it stay inside the stack, as much
  // as a MIPS o32 callee may use to save its four argument registers.
  EXPECT_EQ(r.gpr[kSp], thread.stackBase + 0x100 - 16);
  EXPECT_EQ(r.gpr[kRa], kThreadEndTrap);
  EXPECT_EQ(r.pc, 0x5000u);
  EXPECT_EQ(r.nextPc, 0x5004u);
  EXPECT_TRUE(thread.ready);
  EXPECT_EQ(thread.waitKind, kNotWaiting);
}

TEST(ThreadServicesTest, DeletingGivesTheStackBack) {
  TestVm t;
  const uint32_t free = t.vm.freeBlocks.begin()->second;
  const uint32_t id = CreateTestThread(t, 1);
  EXPECT_EQ(t.vm.usedBlocks.at(t.vm.threads.at(id).stackBase), 16u);
  EXPECT_EQ(CallExport(t.vm, "thbase", 5, {id}).v0, 0);
  EXPECT_TRUE(t.vm.threads.empty());
  // The block must have merged again: 16 bytes were cut from the front, and an unmerged block
  // would come first in the map with size 16.
  EXPECT_EQ(t.vm.freeBlocks.begin()->second, free);
  EXPECT_EQ(CallExport(t.vm, "thbase", 5, {id}).v0, -407);
}

TEST(ThreadServicesTest, TerminatingTheRunningThreadEndsItsSliceButNotAHostCall) {
  TestVm t;
  const uint32_t id = CreateTestThread(t);
  Thread& thread = t.vm.threads.at(id);
  t.vm.MakeReady(thread);
  t.vm.runningThreadId = id;
  const auto self = CallExport(t.vm, "thbase", 10, {id});
  // The caller has just ended itself, so it must not run on: kBlocks ends the slice although the
  // result is 0.
  EXPECT_EQ(self.outcome, Outcome::kBlocks);
  EXPECT_EQ(self.v0, 0);
  EXPECT_EQ(thread.waitKind, kDormant);
  EXPECT_FALSE(thread.ready);

  t.vm.MakeReady(thread);
  // No thread runs now and a handler makes the call. The handler has to finish, so the outcome is
  // kDone and the switch is only requested.
  t.vm.runningThreadId = 0;
  t.vm.handlerCall = true;
  const auto fromHandler = CallExport(t.vm, "thbase", 11, {id});
  EXPECT_EQ(fromHandler.outcome, Outcome::kDone);
  EXPECT_EQ(thread.waitKind, kDormant);
  EXPECT_TRUE(t.vm.switchRequest);
}

TEST(ThreadServicesTest, SystemClockConversions) {
  TestVm t;
  // There are 36.864 clocks to a microsecond and fractions are dropped: one clock past a second
  // gives 0 microseconds, one short of it 999999.
  const struct {
    uint64_t clocks;
    uint32_t seconds;
    uint32_t microseconds;
  } cases[] = {
      {36864001, 1, 0},
      {36864000ull * 3 + 36864 * 250, 3, 250000},
      {36863999, 0, 999999},
      // The product by 1,000,000 wraps in 64 bits, as the IOP's conversion does.
      {1ull << 45, static_cast<uint32_t>(((1ull << 45) * 1000000) / 36864000000000ull),
       static_cast<uint32_t>((((1ull << 45) * 1000000) / 36864000) % 1000000)},
  };
  for (const auto& c : cases) {
    // The 64-bit count lies in memory low word first.
    t.Put(0x4000, static_cast<uint32_t>(c.clocks));
    t.Put(0x4004, static_cast<uint32_t>(c.clocks >> 32));
    EXPECT_EQ(CallExport(t.vm, "thbase", 40, {0x4000, 0x4010, 0x4014}).v0, 0);
    EXPECT_EQ(t.Get(0x4010), c.seconds) << c.clocks;
    EXPECT_EQ(t.Get(0x4014), c.microseconds) << c.clocks;
  }
  EXPECT_EQ(CallExport(t.vm, "thbase", 39, {0xFFFFFFFF, 0x4020}).v0, 0);
  const uint64_t clocks = (static_cast<uint64_t>(t.Get(0x4024)) << 32) | t.Get(0x4020);
  // The result, about 158 billion clocks, needs the high word too.
  EXPECT_EQ(clocks, 0xFFFFFFFFull * 36864000 / 1000000);
}

}  // namespace
}  // namespace ps2host::iop
