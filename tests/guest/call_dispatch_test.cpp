/*
 * Runs small functions of the test title through the guest call dispatcher and checks what they
 * leave in registers, exceptions and the run report. A call is resolved through an override, the
 * function table or a match with copied code, and a cache in front lets repeated calls skip the
 * counting slow path. Guest code ends here by returning, by an Unimplemented stop where no
 * translation exists, or by a lifted::Abort from a trap or a spent budget. The dispatch switches,
 * yield hook, cache and run report live outside the fixture, so state from one test can reach the
 * next unless it is reset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/guest_call_stack.h"
#include "guest/guest_memory.h"
#include "guest/override_map.h"
#include "guest/run_report.h"
#include "guest/yield.h"
#include "tests/support/title_image.h"

namespace {

using lifted::kA0;
using lifted::kA1;
using lifted::kRa;
using lifted::kV0;
using ps2host::CallGuest;
using ps2host::GetRunReport;

constexpr uint32_t kGcMain = 0x00100000;
constexpr uint32_t kGcIncrement = 0x001000C0;
constexpr uint32_t kGcTailCaller = 0x00100100;
constexpr uint32_t kGcDouble = 0x00100140;
constexpr uint32_t kGcSwitch = 0x00100180;
constexpr uint32_t kGcCallMissing = 0x001001C0;
constexpr uint32_t kGcCopySelf = 0x00100200;
constexpr uint32_t kGcOverridden = 0x00100280;
constexpr uint32_t kGcCallOverridden = 0x001002C0;
constexpr uint32_t kGcCountDown = 0x00100300;
constexpr uint32_t kGcDivide = 0x00100340;
constexpr uint32_t kGcLoadWord = 0x00100380;
// Guest RAM where GcCopySelf places its copy of GcDouble; the test of missing code uses the area
// 0x100 bytes further on, so the two copies have different addresses.
constexpr uint32_t kCopyBuffer = 0x00180000;

class CallDispatchTest : public testing::Test {
 protected:
  void SetUp() override { ps2host::testing::LoadTitle(); }
  // Puts back the switches, the hook and the call stack even after a failed assertion. Overrides
  // are not undone here, so a test that installs one has to remove it itself.
  void TearDown() override {
    ps2host::SetDispatchSwitches({});
    lifted::YieldHook = nullptr;
    ps2host::OutsideThreadCallStack().clear();
  }
  // Built with the fixture, before SetUp loads the title, and new for each test, so registers
  // never carry over from one test to another.
  lifted::Context context_ = ps2host::testing::TitleContext();
};

TEST_F(CallDispatchTest, TitleMainRunsCallsTailCallsSwitchAndCopy) {
  CallGuest(context_, kGcMain);
  EXPECT_EQ(lifted::Word(context_, kV0), 246u);
  EXPECT_EQ(lifted::Word(context_, lifted::kSp), 0x01FFFFF0u);
  // Tail calls and register jumps must leave the host's record of guest calls as balanced as
  // ordinary calls do; a leftover entry would show here.
  EXPECT_TRUE(ps2host::OutsideThreadCallStack().empty());
}

TEST_F(CallDispatchTest, TailCallReturnsStraightToTheCaller) {
  lifted::SetWord(context_, kA0, 4);
  CallGuest(context_, kGcTailCaller);
  EXPECT_EQ(lifted::Word(context_, kV0), 28u);
}

// Indexes 0 to 2 land on labels inside GcSwitch, while 3 jumps to the entry of another function.
// v0 starts at 50 so that a run of GcIncrement shows as 51 and cannot be mistaken for one of the
// local results.
TEST_F(CallDispatchTest, RegisterJumpStaysInsideOrLeavesThroughTheDispatcher) {
  const struct {
    uint32_t index;
    uint32_t v0;
  } cases[] = {{0, 100}, {1, 200}, {2, 300}, {3, 51}};  // 3: GcIncrement, v0 50 + 1
  for (const auto& c : cases) {
    lifted::SetWord(context_, kA0, c.index);
    lifted::SetWord(context_, kV0, 50);
    CallGuest(context_, kGcSwitch);
    EXPECT_EQ(lifted::Word(context_, kV0), c.v0) << c.index;
  }
  // Only a lower bound holds: the count lasts across tests, and calls served by the cache are not
  // counted.
  EXPECT_GE(GetRunReport().callCounts[kGcIncrement], 1u);
}

// On return the dispatcher's caller sees ra with its upper half cleared, whether or not the
// function touched it: 0xFFFFFFFF80001234 comes back as 0x80001234. The second call checks that a
// function which spills ra to guest memory ends with the same form.
TEST_F(CallDispatchTest, ReturnAddressIsTheZeroExtendedEntryValue) {
  context_.gprLow[kRa] = 0xFFFFFFFF80001234ull;  // a sign-extended kseg0 address
  CallGuest(context_, kGcIncrement);             // a leaf that never touches ra
  EXPECT_EQ(context_.gprLow[kRa], 0x80001234ull);
  context_.gprLow[kRa] = 0xFFFFFFFF80005678ull;
  CallGuest(context_, kGcMain);  // calls, saves and reloads ra on the guest stack
  EXPECT_EQ(context_.gprLow[kRa], 0x80005678ull);
}

TEST_F(CallDispatchTest, CallInsideTheCodeThatNoFunctionCoversStopsAndKeepsTheStackOnce) {
  lifted::SetWord(context_, kRa, 0x00130010);
  try {
    CallGuest(context_, kGcCallMissing);
    FAIL() << "no stop";
  } catch (const ps2host::Unimplemented& stop) {
    EXPECT_STREQ(stop.what(),
                 "a call to 0x00100F00, code no function covers, not translated yet (port "
                 "translates it for the next build)");
  }
  const auto& report = GetRunReport();
  // The stack names the caller only, since the missing callee never began to run. It is taken at
  // the stop, because unwinding then empties the live call stack, as the last check before the
  // second stop shows.
  EXPECT_EQ(report.stopStack, std::vector<uint32_t>{kGcCallMissing});
  ASSERT_FALSE(report.discoveredCode.empty());
  EXPECT_EQ(report.discoveredCode.back().address, 0x00100F00u);
  // An origin equal to the address marks code that lies where the executable put it; a run-time
  // copy has a different origin.
  EXPECT_EQ(report.discoveredCode.back().origin, 0x00100F00u);
  EXPECT_TRUE(ps2host::OutsideThreadCallStack().empty());

  // A later stop keeps the first stack.
  EXPECT_THROW(CallGuest(context_, 0x05000000), ps2host::Unimplemented);
  // The report is held by reference, so this reads its state after the second stop.
  EXPECT_EQ(report.stopStack, std::vector<uint32_t>{kGcCallMissing});
}

TEST_F(CallDispatchTest, MissingCodeMessagesByOrigin) {
  // Code copied from the executable (GcNormA has no table entry), then code from nowhere.
  const std::vector<uint32_t> words = ps2host::testing::TitleCodeWords(0x00100800, 8);
  ASSERT_EQ(words.size(), 8u);
  // The eight words, 32 bytes, must be in guest memory before the call, because the origin is
  // found from the contents at the called address.
  ps2host::EeBus::Instance().WriteBlock(kCopyBuffer + 0x100, words.data(), 32);
  try {
    CallGuest(context_, kCopyBuffer + 0x100);
    FAIL() << "no stop";
  } catch (const ps2host::Unimplemented& stop) {
    EXPECT_STREQ(stop.what(),
                 "a call to 0x00180100, code copied from 0x00100800 at run time, not translated "
                 "yet (port translates it for the next build)");
  }
  EXPECT_EQ(GetRunReport().discoveredCode.back().origin, 0x00100800u);
  try {
    CallGuest(context_, 0x05000000);
    FAIL() << "no stop";
  } catch (const ps2host::Unimplemented& stop) {
    EXPECT_STREQ(stop.what(), "a call to 0x05000000, which has no translated function");
  }
}

// A call into the buffer finds no table entry, but its contents match GcDouble, so that
// translation runs on the current registers: 21 gives 42, then 5 gives 10.
TEST_F(CallDispatchTest, CopyOfTranslatedCodeRunsItsTranslationAndIsNotedOnce) {
  testing::internal::CaptureStderr();
  lifted::SetWord(context_, kA0, 21);
  CallGuest(context_, kGcCopySelf);
  EXPECT_EQ(lifted::Word(context_, kV0), 42u);
  lifted::SetWord(context_, kA0, 5);
  CallGuest(context_, kGcCopySelf);
  EXPECT_EQ(lifted::Word(context_, kV0), 10u);
  const std::string printed = testing::internal::GetCapturedStderr();
  // Noted once per copy address for the whole run (an earlier test may have made it already).
  const std::string note =
      "code at 0x00180000 is a copy of 0x00100140 GcDouble; running its translation";
  const auto& notes = GetRunReport().notes;
  EXPECT_EQ(std::count(notes.begin(), notes.end(), note), 1);
  const size_t first = printed.find(note);
  EXPECT_TRUE(first == std::string::npos || printed.find(note, first + 1) == std::string::npos)
      << printed;
  // Copies never enter the cache: every call counts on the slow path.
  const auto& slot = ps2host::DispatchCache[ps2host::DispatchCacheIndex(kCopyBuffer)];
  // Another address may rightly occupy this slot, so the check fails only if the slot holds the
  // copy's address together with a function.
  EXPECT_NE(slot.address == kCopyBuffer && slot.function != nullptr, true);
  EXPECT_GE(GetRunReport().callCounts[kCopyBuffer], 2u);
}

uint32_t overrideCalls = 0;
void OverriddenOnHost(lifted::Context& c) {
  ++overrideCalls;
  lifted::SetWord(c, kV0, 2);
}

// The second call resolves from the cache, so the third proves that installing an override also
// displaces an already cached translation. The host version returns 2 where the guest one returns
// 1, and the counter staying at 1 after removal shows that the override is no longer reached.
TEST_F(CallDispatchTest, OverrideInsertedAfterACallTakesEffectAtTheNextCall) {
  overrideCalls = 0;
  CallGuest(context_, kGcCallOverridden);
  EXPECT_EQ(lifted::Word(context_, kV0), 1u);
  CallGuest(context_, kGcCallOverridden);  // now through the cache
  EXPECT_EQ(lifted::Word(context_, kV0), 1u);
  ps2host::InstallOverride(kGcOverridden, &OverriddenOnHost, "GcOverridden on the host");
  CallGuest(context_, kGcCallOverridden);
  EXPECT_EQ(lifted::Word(context_, kV0), 2u);
  EXPECT_EQ(overrideCalls, 1u);
  EXPECT_EQ(ps2host::DescribeGuestAddress(kGcOverridden), "0x00100280 GcOverridden on the host");
  // Removed, the translation runs again, even where the cache held the override.
  ps2host::RemoveOverride(kGcOverridden);
  EXPECT_EQ(ps2host::OverrideMap::Instance().Find(kGcOverridden), nullptr);
  CallGuest(context_, kGcCallOverridden);
  EXPECT_EQ(lifted::Word(context_, kV0), 1u);
  EXPECT_EQ(overrideCalls, 1u);
  EXPECT_EQ(ps2host::DescribeGuestAddress(kGcOverridden), "0x00100280 GcOverridden");
}

// An override reaches only calls of its own address, so inserting or removing one leaves every
// other resolved call in the cache: the game layer registers dozens at start.
TEST_F(CallDispatchTest, OverrideChangesLeaveOtherCachedCallsCached) {
  // With a shared slot, emptying the overridden address's entry would empty this one too, and the
  // checks below could not tell the difference.
  ASSERT_NE(ps2host::DispatchCacheIndex(kGcDouble), ps2host::DispatchCacheIndex(kGcOverridden));
  const auto& slot = ps2host::DispatchCache[ps2host::DispatchCacheIndex(kGcDouble)];
  // Reads the slot anew at each use. Both parts matter, as an address without a function is not a
  // usable entry.
  const auto doubleCached = [&slot] { return slot.address == kGcDouble && slot.function; };
  lifted::SetWord(context_, kA0, 3);
  CallGuest(context_, kGcDouble);
  ASSERT_TRUE(doubleCached());
  ps2host::InstallOverride(kGcOverridden, &OverriddenOnHost, "GcOverridden on the host");
  EXPECT_TRUE(doubleCached()) << "inserting an override emptied another address's slot";
  ps2host::RemoveOverride(kGcOverridden);
  EXPECT_TRUE(doubleCached()) << "removing an override emptied another address's slot";
  CallGuest(context_, kGcDouble);
  EXPECT_EQ(lifted::Word(context_, kV0), 6u);
}

// The quotient is compared as a 64-bit value, so -3 must arrive sign-extended. INT32_MIN divided
// by -1 overflows in C++ but must give INT32_MIN here without a trap; only the zero divisor raises
// one, and the abort carries the guest address of the break, 0xC bytes into GcDivide.
TEST_F(CallDispatchTest, TrapStopsWithTheBreakAddress) {
  const struct {
    int32_t dividend, divisor, quotient;
  } cases[] = {{7, 2, 3}, {-7, 2, -3}, {INT32_MIN, -1, INT32_MIN}};
  for (const auto& c : cases) {
    lifted::SetWord(context_, kA0, static_cast<uint32_t>(c.dividend));
    lifted::SetWord(context_, kA1, static_cast<uint32_t>(c.divisor));
    CallGuest(context_, kGcDivide);
    EXPECT_EQ(static_cast<int64_t>(context_.gprLow[kV0]), c.quotient);
  }
  lifted::SetWord(context_, kA1, 0);
  try {
    CallGuest(context_, kGcDivide);
    FAIL() << "no trap";
  } catch (const lifted::Abort& abort) {
    EXPECT_EQ(abort.kind, lifted::kAbortTrap);
    EXPECT_EQ(abort.value, 0x0010034Cu);
  }
}

// A loop of n turns takes n - 1 back edges, and the budget and pending word are looked at only
// there. With budget 1, two turns use it up and finish, while the third turn needs a second back
// edge and stops. One turn has no back edge, so even budget 0 with a pending word lets it end.
// With no hook installed, a yield becomes an abort.
TEST_F(CallDispatchTest, BackEdgeBudgetAndPendingWithoutAHook) {
  const struct {
    const char* what;
    int64_t budget;
    uint32_t pending;
    uint32_t turns;
    bool stops;
  } cases[] = {
      {"budget 1 lets one more back edge pass", 1, 0, 2, false},
      {"the next back edge yields", 1, 0, 3, true},
      {"budget 0 yields at the first back edge", 0, 0, 2, true},
      {"a pending word yields with budget to spare", 1000, 1, 2, true},
      {"no back edge, no yield", 0, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    context_.budget = c.budget;
    context_.pending = c.pending;
    lifted::SetWord(context_, kA0, c.turns);
    lifted::SetWord(context_, kV0, 0);
    try {
      CallGuest(context_, kGcCountDown);
      // Reached only if the call returned, so a case that should have stopped fails here instead
      // of passing unnoticed.
      EXPECT_FALSE(c.stops);
      EXPECT_EQ(lifted::Word(context_, kV0), c.turns);
    } catch (const lifted::Abort& abort) {
      EXPECT_TRUE(c.stops);
      EXPECT_EQ(abort.kind, lifted::kAbortBudget);
      EXPECT_EQ(abort.value, kGcCountDown);  // the loop head
      EXPECT_STREQ(lifted::AbortStopWords(abort.kind),
                   "a loop that did not finish within the budget");
    }
  }
}

std::vector<uint32_t> yieldPcs;
// Clearing the pending word matters as much as the refill: left set, it would force a yield at
// every back edge whatever the budget.
void RefillingHook(lifted::Context& c, uint32_t pc) {
  yieldPcs.push_back(pc);
  c.budget = 2;
  c.pending = 0;
}

// When the hook returns, the loop resumes where it yielded instead of aborting. The result of 10
// shows that no turn was lost or run twice.
TEST_F(CallDispatchTest, YieldHookRunsAndTheLoopGoesOn) {
  yieldPcs.clear();
  lifted::YieldHook = &RefillingHook;
  context_.budget = 0;
  lifted::SetWord(context_, kA0, 10);
  lifted::SetWord(context_, kV0, 0);
  CallGuest(context_, kGcCountDown);
  EXPECT_EQ(lifted::Word(context_, kV0), 10u);
  // 9 back edges; the hook refills 2, so it runs at the 1st, 4th and 7th.
  EXPECT_EQ(yieldPcs, (std::vector<uint32_t>{kGcCountDown, kGcCountDown, kGcCountDown}));
}

TEST_F(CallDispatchTest, FirstCallOfEachFunctionIsPrintedAndCounted) {
  // Without a count GcDouble looks never called, so calls made by earlier tests cannot change the
  // printed line or the total.
  GetRunReport().callCounts.erase(kGcDouble);
  testing::internal::CaptureStderr();
  CallGuest(context_, kGcDouble);
  CallGuest(context_, kGcDouble);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "[call] 0x00100140 GcDouble\n");
  EXPECT_EQ(GetRunReport().callCounts[kGcDouble], 1u);  // the fast path counts only when asked

  // With tracing on, a call is printed even though it is not the first, and counting now reaches
  // calls that the cache would otherwise hide, which takes the total from 1 to 2.
  ps2host::SetDispatchSwitches({.callTrace = true, .callCounting = true, .watchList = {}});
  testing::internal::CaptureStderr();
  CallGuest(context_, kGcDouble);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[call] 0x00100140 GcDouble\n");
  EXPECT_EQ(GetRunReport().callCounts[kGcDouble], 2u);
}

// A watch list that is not empty sends every call down the slow path, including calls to functions
// that are not on it. GcDouble is therefore counted although counting is off, yet prints no watch
// line.
TEST_F(CallDispatchTest, WatchedCallsPrintEntryAndReturnAndOthersTakeTheSlowPath) {
  ps2host::SetDispatchSwitches(
      {.callTrace = false, .callCounting = false, .watchList = {kGcLoadWord}});
  ps2host::EeBus::Instance().Write(0x00200000, 0x12345678, 4);
  lifted::SetWord(context_, kA0, 0x00200000);
  const uint64_t before = GetRunReport().callCounts[kGcDouble];
  testing::internal::CaptureStderr();
  CallGuest(context_, kGcLoadWord);
  CallGuest(context_, kGcDouble);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The search ends at "a1=" because the test sets no value for a1.
  EXPECT_NE(printed.find("[watch] 0x00100380 GcLoadWord a0=0000000000200000 a1="),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("[watch] 0x00100380 GcLoadWord returned v0=0000000012345678 f0="),
            std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("[watch] 0x00100140"), std::string::npos);
  EXPECT_EQ(GetRunReport().callCounts[kGcDouble], before + 1);  // slow path counted it
}

// Host functions at addresses 64 KB apart share one cache slot.
uint32_t firstCalls = 0, secondCalls = 0;
void First(lifted::Context&) { ++firstCalls; }
void Second(lifted::Context&) { ++secondCalls; }

// The calls alternate, so each one evicts the other's entry and the next must resolve again. A
// lookup that trusted the slot without comparing addresses would run the wrong function. Since no
// call hits the cache, all three of each are counted without the counting switch, but only the
// first of each is printed.
TEST_F(CallDispatchTest, FunctionsSharingACacheSlotBothStayRight) {
  static const ps2host::FunctionEntry table[] = {
      {0x00500000, 0, &First, "First", 8},
      {0x00510000, 0, &Second, "Second", 8},
  };
  ASSERT_EQ(ps2host::DispatchCacheIndex(0x00500000), ps2host::DispatchCacheIndex(0x00510000));
  ps2host::PublishFunctionTable(table, 2);
  // Entries resolved from the title's table must not outlive the switch to this one.
  ps2host::ClearDispatchCache();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    CallGuest(context_, 0x00500000);
    CallGuest(context_, 0x00510000);
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  // The title's table is put back before the checks; the call counts read below survive the
  // reload.
  ps2host::testing::LoadTitle();
  EXPECT_EQ(printed, "[call] 0x00500000 First\n[call] 0x00510000 Second\n");
  EXPECT_EQ(firstCalls, 3u);
  EXPECT_EQ(secondCalls, 3u);
  EXPECT_EQ(GetRunReport().callCounts[0x00500000], 3u);
  EXPECT_EQ(GetRunReport().callCounts[0x00510000], 3u);
}

// Names and lookups match a function's entry address only: 0x00100184 lies within GcSwitch, which
// covers 0x30 bytes from 0x00100180, yet it gets a bare address and no entry.
TEST_F(CallDispatchTest, DescribeAndFindUseOverridesThenTheTable) {
  EXPECT_EQ(ps2host::DescribeGuestAddress(kGcSwitch), "0x00100180 GcSwitch");
  EXPECT_EQ(ps2host::DescribeGuestAddress(0x00100184), "0x00100184");
  EXPECT_EQ(ps2host::FindFunction(0x00100184), nullptr);
  ASSERT_NE(ps2host::FindFunction(kGcSwitch), nullptr);
  EXPECT_EQ(ps2host::FindFunction(kGcSwitch)->size, 0x30u);
}

}  // namespace
