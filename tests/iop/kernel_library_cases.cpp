/*
 * Runs numbered cases of guest modules and brings back what they logged. Loading a module with the
 * case number as its argument yields the guest address of its log; Drive then moves virtual time
 * and runs the VM step by step, and Log decodes the entries from guest RAM. ExpectLibraryCases
 * does this on a new TestVm per case, while CallExport calls a single handler without a guest
 * module.
 */
#include "tests/iop/kernel_library_cases.h"

#include <gtest/gtest.h>

#include "guest/guest_clock.h"
#include "iop/handler_table.h"
#include "iop/module_loader.h"
#include "iop/run_loop.h"

namespace ps2host::iop::testing {
namespace {

// The CaseLog record of case_log.h.
constexpr uint32_t kLogMagic = 0x4B4C4F47;
constexpr uint32_t kLogCapacity = 96;
// Entries start 16 bytes in and take 8 each, a tag word and a value, so entry 2 is at log_ + 32.
constexpr uint32_t kLogEntries = 16;

constexpr uint64_t kRunBudget = 200000;

}  // namespace

LibraryCaseRun::LibraryCaseRun(TestVm& t, const std::string& module, int number) : t_(t) {
  const std::vector<uint8_t> image =
      ReadFileBytes(FixturePath("kernel_libraries/" + module + ".irx"));
  EXPECT_FALSE(image.empty()) << module;
  const std::string argument = std::to_string(number);
  int result = 0;
  EXPECT_TRUE(LoadModule(t.vm, module, image, {argument.begin(), argument.end()}, &result));
  log_ = static_cast<uint32_t>(result);
  EXPECT_EQ(t.Get(log_), kLogMagic) << module << " case " << number;
}

void LibraryCaseRun::Drive(const std::vector<DriveSegment>& drive) {
  for (const DriveSegment& segment : drive) {
    // untilUs counts from the start of the run, since elapsedUs_ carries over between segments;
    // stepUs must be above 0 or the loop never ends.
    while (elapsedUs_ < segment.untilUs) {
      AdvanceVirtualClock(static_cast<int64_t>(segment.stepUs) * 1000);
      elapsedUs_ += segment.stepUs;
      Run(t_.vm, kRunBudget);
    }
  }
}

std::vector<Entry> LibraryCaseRun::Log() const {
  const uint32_t count = t_.Get(log_ + 4);
  EXPECT_LE(count, kLogCapacity) << "the log overflowed";
  std::vector<Entry> entries;
  // EXPECT_LE does not stop the test, so the loop keeps its own bound.
  for (uint32_t i = 0; i < count && i < kLogCapacity; ++i) {
    const uint32_t at = log_ + kLogEntries + 8 * i;
    entries.push_back({static_cast<char>(t_.Get(at)), static_cast<int32_t>(t_.Get(at + 4))});
  }
  return entries;
}

std::vector<Entry> RunLibraryCase(TestVm& t, const std::string& module, int number,
                                  const std::vector<DriveSegment>& drive) {
  LibraryCaseRun run(t, module, number);
  run.Drive(drive);
  return run.Log();
}

void ExpectLibraryCases(const std::string& module, const std::vector<LibraryCase>& cases) {
  for (const LibraryCase& c : cases) {
    TestVm t;
    EXPECT_EQ(RunLibraryCase(t, module, c.number, c.drive), c.expected)
        << module << " case " << c.number << ": " << c.name;
  }
}

HandlerResult CallExport(Vm& vm, const std::string& library, int index,
                         const std::vector<uint32_t>& arguments) {
  const Handler handler = FindHandler(library, index);
  EXPECT_TRUE(handler) << library << "#" << index;
  // EXPECT_TRUE lets execution continue, so a missing handler has to return before the call.
  if (!handler) return {Outcome::kDone, 0};
  Context context;
  for (size_t i = 0; i < arguments.size() && i < 4; ++i) context.gpr[kA0 + i] = arguments[i];
  const Outcome outcome = handler(vm, context);
  return {outcome, static_cast<int32_t>(context.gpr[kV0])};
}

}  // namespace ps2host::iop::testing
