/*
 * Checks the message box exports in two ways. The first test runs guest fixture cases and compares
 * their logs with a table; the second calls single exports from the host on wait queues it builds
 * by hand, to reach a state in which a queue entry and its thread disagree.
 */
#include <gtest/gtest.h>

#include <vector>

#include "iop/vm.h"
#include "tests/iop/kernel_library_cases.h"

namespace ps2host::iop {
namespace {

using testing::CallExport;
using testing::ExpectLibraryCases;
using testing::LibraryCase;
using testing::TestVm;

// Messages are logged as 1 or 2 (which of the fixture's two was received), 0 for none.
TEST(MessageBoxesTest, FixtureCases) {
  // Only the last case moves guest time, in fifteen steps of 100 us; the others must give their
  // whole log with no time passing.
  const std::vector<LibraryCase> cases = {
      {"receivers take messages in the order they began to wait; the rest queue",
       0,
       {},
       {{'A', 0},
        {'a', 1},
        {'s', 0},
        {'B', 0},
        {'b', 2},
        {'s', 0},
        {'s', 0},
        {'s', 0},
        {'p', 0},
        {'q', 1},
        {'p', 0},
        {'q', 2},
        {'p', -424}}},
      {"a released receiver leaves the queue: a send to its old box does not reach it",
       1,
       {},
       {{'A', -418}, {'r', 0}, {'s', 0}, {'p', 0}, {'q', 1}, {'A', 0}, {'a', 2}, {'s', 0}}},
      {"deleting a box wakes only the receivers that still wait on it",
       2,
       {},
       {{'A', -418},
        {'r', 0},
        {'B', -425},
        {'b', 0},
        {'d', 0},
        {'A', -425},
        {'d', 0},
        {'x', -410}}},
      {"unknown ids; a terminated receiver leaves the queue; a handler sends but cannot wait",
       3,
       {{100, 1500}},
       {{'x', -410},
        {'x', -410},
        {'x', -410},
        {'x', -410},
        {'t', 0},
        {'s', 0},
        {'p', 0},
        {'q', 1},
        {'h', -417},
        {'h', 0},
        {'C', 0},
        {'c', 2},
        {'C', 1000}}},
  };
  ExpectLibraryCases("message_boxes", cases);
}

// A receiver released from one box that now waits on another, as its entry would look had it
// stayed behind: send and delete check the box, not just that the thread waits on some box.
TEST(MessageBoxesTest, SendAndDeleteSkipReceiversThatWaitOnAnotherBox) {
  TestVm t;
  const uint32_t first = static_cast<uint32_t>(CallExport(t.vm, "thmsgbx", 4, {0x4000}).v0);
  const uint32_t second = static_cast<uint32_t>(CallExport(t.vm, "thmsgbx", 4, {0x4000}).v0);
  Thread& thread = t.vm.threads[50];
  thread.id = 50;
  // The thread never runs: its wait state is written directly and names the second box alone.
  thread.waitKind = kWaitMessageBox;
  thread.waitObject = second;
  // A receiver entry packs the thread id in the low 32 bits and, in the high 32, the address where
  // the message pointer is stored. This one is stale, since the thread waits on the other box.
  t.vm.messageBoxes.at(first).receivers.push_back(50 | (uint64_t{0x4100} << 32));
  t.vm.messageBoxes.at(second).receivers.push_back(50 | (uint64_t{0x4200} << 32));

  EXPECT_EQ(CallExport(t.vm, "thmsgbx", 6, {first, 0x7770}).v0, 0);
  EXPECT_FALSE(thread.ready);
  EXPECT_EQ(t.Get(0x4100), 0u);
  // With no valid receiver the message is queued, not lost.
  EXPECT_EQ(t.vm.messageBoxes.at(first).messages.size(), 1u);

  // Pushed again so that delete meets a stale entry whether or not the send removed the first one.
  t.vm.messageBoxes.at(first).receivers.push_back(50 | (uint64_t{0x4100} << 32));
  EXPECT_EQ(CallExport(t.vm, "thmsgbx", 5, {first}).v0, 0);
  EXPECT_FALSE(thread.ready);
  EXPECT_EQ(t.vm.messageBoxes.count(first), 0u);

  // The entry in the second box matches the thread's wait, so this send wakes it, stores 0x8880 at
  // 0x4200 and makes the wait answer 0.
  EXPECT_EQ(CallExport(t.vm, "thmsgbx", 6, {second, 0x8880}).v0, 0);
  EXPECT_TRUE(thread.ready);
  EXPECT_EQ(t.Get(0x4200), 0x8880u);
  EXPECT_EQ(thread.registers.gpr[kV0], 0u);
}

}  // namespace
}  // namespace ps2host::iop
