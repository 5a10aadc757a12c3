#include "iop/hard_timers.h"

#include <gtest/gtest.h>

#include <vector>

#include "guest/guest_clock.h"
#include "iop/iop_clock.h"
#include "iop/vm.h"
#include "tests/iop/kernel_library_cases.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;
using testing::CallExport;
using testing::ExpectLibraryCases;
using testing::LibraryCase;
using testing::TestVm;

// 'T' is the IOP time in microseconds at which the compare interrupt's handler ran, 'q' what
// QueryIntrContext answered there.
TEST(HardTimersTest, FixtureCases) {
  const std::vector<LibraryCase> cases = {
      {"16-bit system-clock counters go 2, 0, 1",
       0,
       {},
       {{'a', 0x3BF80112}, {'a', 0x1BF80110}, {'a', 0x2BF80111}, {'a', -150}}},
      {"prescale 256 fits counters 5 and 4 only",
       1,
       {},
       {{'a', 0x6BF8014A}, {'a', 0x5BF80149}, {'a', -150}}},
      {"sources and prescales pick the counter; unknown ids",
       2,
       {},
       {{'a', 0x4BF80148},
        {'a', -150},
        {'a', 0x3BF80112},
        {'a', -150},
        {'c', 14},
        {'f', 0},
        {'f', -151},
        {'x', -151},
        {'x', -151},
        {'x', -151},
        {'x', -151},
        {'x', -151},
        {'x', -151},
        {'z', 0},
        {'z', 0}}},
      {"a repeating compare of 36,864 clocks interrupts every millisecond",
       3,
       {{100, 3500}},
       {{'c', 6}, {'T', 1000}, {'q', 1}, {'T', 2000}, {'q', 1}, {'T', 3000}, {'q', 1}}},
      {"without the repeat bit it interrupts once; the status shows the compare once",
       4,
       {{100, 3500}},
       {{'c', 6}, {'T', 1000}, {'q', 1}, {'s', 0xC18}, {'s', 0x418}}},
      {"a handler answering 0 leaves its interrupt off, raised, until it is enabled again",
       5,
       {{100, 3500}},
       {{'c', 6}, {'T', 1000}, {'q', 1}, {'e', 0}, {'T', 2500}, {'q', 1}}},
      {"counter 4 with prescale 16 from mode bits 13-14",
       6,
       {{100, 3500}},
       {{'c', 15}, {'T', 1000}, {'q', 1}, {'T', 2000}, {'q', 1}, {'T', 3000}, {'q', 1}}},
      {"counter 3 on the horizontal blank: 16 lines are 1016 microseconds",
       7,
       {{8, 3100}},
       {{'c', 14}, {'T', 1016}, {'q', 1}, {'T', 2032}, {'q', 1}, {'T', 3048}, {'q', 1}}},
      {"a handler timer runs at each compare its handler answers, until it answers 0",
       8,
       {{100, 5000}},
       {{'t', 0}, {'t', 0}, {'H', 1000}, {'h', 5}, {'H', 2000}, {'h', 5}, {'H', 3000}, {'h', 5}}},
      {"a counter 150 ms behind fires once and is put back in step with the clock",
       3,
       {{100, 1000}, {150000, 151000}, {100, 153000}},
       {{'c', 6},
        {'T', 1000},
        {'q', 1},
        {'T', 151000},
        {'q', 1},
        {'T', 152000},
        {'q', 1},
        {'T', 153000},
        {'q', 1}}},
  };
  ExpectLibraryCases("timers", cases);
}

TEST(HardTimersTest, IdsComeFromTheCounterTable) {
  const uint32_t ids[] = {0x1BF80110, 0x2BF80111, 0x3BF80112, 0x4BF80148, 0x5BF80149, 0x6BF8014A};
  for (uint32_t index = 0; index < kCounterCount; ++index) {
    EXPECT_EQ(HardTimerId(index), ids[index]) << index;
  }
}

TEST(HardTimersTest, CompareValuesAndDueTimes) {
  TestVm t;
  const uint32_t id = static_cast<uint32_t>(CallExport(t.vm, "timrman", 4, {1, 16, 1}).v0);
  ASSERT_EQ(id, 0x3BF80112u);
  HardTimer& timer = t.vm.hardTimers.at(id);
  EXPECT_EQ(CallExport(t.vm, "timrman", 11, {id, 0x12345}).v0, 0);
  EXPECT_EQ(timer.compare, 0x2345u);  // cut to the counter's 16 bits
  EXPECT_EQ(timer.mode, 0u);          // not programmed: no due time yet
  // Mode 0x2218 stores as 0x2218 & 0xE3FF; on counter 2 bit 9 selects prescale 8.
  CallExport(t.vm, "timrman", 7, {id, 0x3E18});
  EXPECT_EQ(timer.mode, 0x2218u);
  EXPECT_EQ(timer.prescale, 8u);
  EXPECT_EQ(timer.source, 1u);
  const uint64_t now = NowUs();
  EXPECT_EQ(timer.dueUs, now + static_cast<uint64_t>(0x2345 * 8 * 1e6 / 36864000.0));

  // A compare whose event has passed moves on by whole wraps of the count.
  AdvanceVirtualClock(50000 * 1000);
  CallExport(t.vm, "timrman", 11, {id, 36864 / 8});
  const uint64_t wrap = static_cast<uint64_t>(65536 * 8 * 1e6 / 36864000.0);
  EXPECT_EQ(timer.dueUs, now + 1000 + wrap * ((NowUs() - (now + 1000)) / wrap + 1));
  EXPECT_GT(timer.dueUs, NowUs());

  // SetTimerHandler keeps the compare whole and does not start the counter.
  CallExport(t.vm, "timrman", 20, {id, 0x12345, 0x3000, 9});
  EXPECT_EQ(timer.compare, 0x12345u);
  EXPECT_FALSE(timer.running);
  CallExport(t.vm, "timrman", 22, {id, 4, 0, 0});
  EXPECT_EQ(timer.source, 4u);
  EXPECT_EQ(timer.prescale, 1u);
  CallExport(t.vm, "timrman", 11, {id, 0});
  CallExport(t.vm, "timrman", 23, {id});
  EXPECT_EQ(timer.dueUs, NowUs() + 1);  // a compare of 0 is due a microsecond later
  EXPECT_TRUE(timer.running);
  CallExport(t.vm, "timrman", 24, {id});
  EXPECT_FALSE(timer.running);
}

TEST(HardTimersTest, RunTimersSaysWhenAFiredCounterIsDueAgainAndDeliversInNumberOrder) {
  TestVm t;
  // A counter with a 1 us period (prescale 1, compare 1, reset at compare), 50 us behind.
  HardTimer& fast = t.vm.hardTimers[HardTimerId(2)];
  fast.index = 2;
  fast.width = 16;
  fast.prescale = 1;
  fast.source = 1;
  fast.compare = 1;
  fast.mode = 0x58;
  const uint64_t now = NowUs() + 100;
  fast.dueUs = now - 50;
  EXPECT_TRUE(t.vm.RunTimers(now));
  EXPECT_EQ(fast.dueUs, now - 49);
  EXPECT_EQ(t.vm.interruptHandlers.at(6).raised, 1u);  // no handler, not enabled: stays raised
  EXPECT_EQ(fast.status, 0x800u);

  // Records in ascending number; a raised, enabled record without a handler is left alone.
  t.PutCode(0x3000, {Lw(8, 0, 0x5000), Addiu(8, 8, 1), Sw(8, 0, 0x5000), JrRa(),
                     Addiu(kV0, 0, 1)});  // [0x5000]++, return 1
  t.vm.interruptHandlers[6] = InterruptHandler{0x3000, 0, 1, 1};
  t.vm.interruptHandlers[9] = InterruptHandler{0, 0, 1, 1};
  fast.mode = 0;
  EXPECT_FALSE(t.vm.RunTimers(now));
  EXPECT_EQ(t.Get(0x5000), 1u);
  EXPECT_EQ(t.vm.interruptHandlers.at(6).enabled, 1u);  // the handler answered 1
  EXPECT_EQ(t.vm.interruptHandlers.at(6).raised, 0u);
  EXPECT_EQ(t.vm.interruptHandlers.at(9).raised, 1u);
}

}  // namespace
}  // namespace ps2host::iop
