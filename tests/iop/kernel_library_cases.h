#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "iop/context.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop::testing {

// One (tag, value) pair that a kernel-library fixture logged.
struct Entry {
  char tag;
  int32_t value;
  bool operator==(const Entry&) const = default;
};

inline void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{'" << entry.tag << "', " << entry.value << "}";
}

// Guest time moves `stepUs` at a time until `untilUs` after the module started.
struct DriveSegment {
  uint64_t stepUs;
  uint64_t untilUs;
};

// One fixture case on a test's Vm: loading tests/fixtures/irx/kernel_libraries/<module>.irx
// with the case number as its argument runs the case's start routine; Drive then runs the IOP
// in virtual time, a run loop pass at every step.
class LibraryCaseRun final {
 public:
  LibraryCaseRun(TestVm& t, const std::string& module, int number);
  // Segments count from the module's start and go on from where the last Drive stopped.
  void Drive(const std::vector<DriveSegment>& drive);
  std::vector<Entry> Log() const;

 private:
  TestVm& t_;
  uint32_t log_ = 0;
  uint64_t elapsedUs_ = 0;
};

// Loads, drives and answers the log.
std::vector<Entry> RunLibraryCase(TestVm& t, const std::string& module, int number,
                                  const std::vector<DriveSegment>& drive);

// One row of a library's table: the fixture case, how long to run it, and the log it must give.
struct LibraryCase {
  const char* name;
  int number;
  std::vector<DriveSegment> drive;
  std::vector<Entry> expected;
};

// Each case on a fresh Vm.
void ExpectLibraryCases(const std::string& module, const std::vector<LibraryCase>& cases);

// One export's handler called straight from the test, as a thread (or the host) would.
struct HandlerResult {
  Outcome outcome;
  int32_t v0;
};
HandlerResult CallExport(Vm& vm, const std::string& library, int index,
                         const std::vector<uint32_t>& arguments);

}  // namespace ps2host::iop::testing
