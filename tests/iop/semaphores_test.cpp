/*
 * Runs numbered cases of the "semaphores" IOP fixture and compares the log of tags and values each
 * one leaves with the expected one. The plain cases share a single table and run in this process.
 * Two further tests set environment knobs, one that loses a wake-up and one that traces signals,
 * and judge the outcome in a child process. There the exit code and stderr carry the verdict back
 * to the parent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/iop/kernel_library_cases.h"

namespace ps2host::iop {
namespace {

using testing::DriveSegment;
using testing::Entry;
using testing::ExpectLibraryCases;
using testing::LibraryCase;
using testing::LibraryCaseRun;
using testing::TestVm;

// A row gives a description, the fixture's case number, the segments to drive and the expected log
// in order. Where a waiter logs twice, its result comes before the time: {'A', -418}, {'A', 2000}
// is a wait released at 2 ms. The last row is the baseline for the lost-signal test below, which
// runs the same case 5.
TEST(SemaphoresTest, FixtureCases) {
  const std::vector<LibraryCase> cases = {
      {"counts start above the maximum and stay there; no maximum counts on; status words",
       0,
       {},
       {{'g', 0},
        {'x', 0},
        {'a', 1},
        {'o', 0},
        {'i', 0},
        {'m', 2},
        {'n', 5},
        {'q', 0},
        {'c', 3},
        {'p', -419},
        {'w', 0},
        {'e', -408},
        {'e', -408},
        {'e', -408},
        {'e', -408},
        {'e', -408}}},
      {"waiters wake in the order they began to wait, whatever their priority",
       1,
       {},
       {{'A', 0}, {'g', 0}, {'B', 0}, {'g', 0}, {'C', 0}, {'g', 0}}},
      {"a released waiter answers -418 and leaves the queue; the signal wakes the next",
       2,
       {},
       {{'A', -418}, {'r', 0}, {'q', 1}, {'B', 0}, {'g', 0}, {'n', 0}, {'q', 0}}},
      {"waits ended by alarms: a signal at 1 ms, a release at 2 ms; handlers cannot wait",
       3,
       {{100, 2500}},
       {{'G', 1000},
        {'g', 0},
        {'w', -417},
        {'B', 0},
        {'B', 1000},
        {'H', 2000},
        {'h', 0},
        {'A', -418},
        {'A', 2000}}},
      {"deleting wakes every waiter with -425",
       4,
       {},
       {{'A', -425}, {'B', -425}, {'d', 0}, {'x', -408}}},
      {"without the test knob no signal is lost",
       5,
       {{100, 2500}},
       {{'G', 1000}, {'g', 0}, {'A', 0}, {'A', 1000}, {'G', 2000}, {'g', 0}}},
  };
  ExpectLibraryCases("semaphores", cases);
}

// The knobs are read once per process, so each check runs in a child process of its own that
// re-runs only this test from the start; it ends with 0 and "verdict: ok" when all is well.
class SemaphoreKnobsTest : public ::testing::Test {
 protected:
  // Set for each test because GoogleTest restores its flags after every one.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Prints the detail before the verdict, so a failing child shows its log or trace in the
  // parent's output.
  [[noreturn]] static void Verdict(bool ok, const std::string& detail) {
    std::fprintf(stderr, "%s\nverdict: %s\n", detail.c_str(), ok ? "ok" : "failed");
    platform::FlushAndExit(ok ? 0 : 1);
  }
  static std::string Describe(const std::vector<Entry>& log) {
    std::string text;
    for (const Entry& e : log) text += std::string(1, e.tag) + std::to_string(e.value) + " ";
    return text;
  }
};

TEST_F(SemaphoreKnobsTest, TheLoseWakeKnobDropsTheFirstSignalToThatWaiterOnly) {
  const auto child = [] {
    TestVm t;
    LibraryCaseRun run(t, "semaphores", 5);
    // Stops while the waiter is blocked and before the signal at 1000, so its pc can be read and
    // the knobs set in time for that signal.
    run.Drive({{100, 500}});
    uint32_t waiterPc = 0;
    for (const auto& [id, thread] : t.vm.threads) {
      if (thread.waitKind == kWaitSemaphore) waiterPc = thread.registers.pc;
    }
    // The knob takes the pc as hexadecimal digits without a prefix. If no thread was waiting,
    // waiterPc is still 0 and the verdict fails.
    char pc[16];
    std::snprintf(pc, sizeof pc, "%X", waiterPc);
    platform::SetEnvironment("PS2HOST_IOP_LOSE_WAKE", pc);
    platform::SetEnvironment("PS2HOST_IOP_LOSE_AFTER_US", "0");
    run.Drive({{100, 2500}});
    const std::vector<Entry> log = run.Log();
    // Without the knob, the waiter logs 0 and 1000 right after the first signal. Here that signal
    // still answers 0 but wakes nobody, and the waiter wakes at 2000 with the second one.
    const std::vector<Entry> lost = {{'G', 1000}, {'g', 0}, {'G', 2000},
                                     {'g', 0},    {'A', 0}, {'A', 2000}};
    Verdict(waiterPc != 0 && log == lost, Describe(log));
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "a signal to semaphore [0-9]+ lost on purpose \\(PS2HOST_IOP_LOSE_WAKE\\): "
              "thread [0-9]+ waits on\n(.|\n)*verdict: ok");
}

TEST_F(SemaphoreKnobsTest, TheTraceNamesTheGiverAtCountsOneToThreeAndPowersOfTwo) {
  const auto child = [] {
    TestVm t;
    LibraryCaseRun run(t, "semaphores", 6);
    // Verdict does not return, so begin() below is reached only with exactly one semaphore.
    if (t.vm.semaphores.size() != 1) Verdict(false, "no semaphore");
    const std::string id = std::to_string(t.vm.semaphores.begin()->first);
    // The id is known only once the case has been set up, so the knob is set between that and the
    // drive that gives the signals.
    platform::SetEnvironment("PS2HOST_SEMA_TRACE", id.c_str());
    ::testing::internal::CaptureStderr();
    run.Drive({{100, 1500}});
    const std::vector<Entry> log = run.Log();
    const std::string trace = ::testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = trace.find("[sema] "); at != std::string::npos;
         at = trace.find("[sema] ", at + 1)) {
      ++count;
    }
    // Exactly five lines means that counts such as 5, 6 and 7 stayed silent; the loop then checks
    // that the five are 1, 2, 3, 4 and 8.
    bool ok = count == 5 && log.size() == 1;
    for (const char* n : {"1", "2", "3", "4", "8"}) {
      // Starting the match at "(counted), " keeps a count of 1 from matching the end of a longer
      // number such as 11.
      const std::string tail = std::string(" (counted), ") + n + " times so far\n";
      ok = ok && trace.find("[sema] " + id + " given by thread ") != std::string::npos &&
           trace.find(tail) != std::string::npos;
    }
    Verdict(ok, trace);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "verdict: ok");
}

}  // namespace
}  // namespace ps2host::iop
