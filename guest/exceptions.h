#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lifted {

// Ends guest execution: a trap, a loop out of budget or a stop request, an unsupported COP2 word.
struct Abort {
  uint32_t value;  // guest PC, or the instruction word for kind 5
  uint32_t kind;
};

enum AbortKind : uint32_t {
  kAbortStop = 0,
  kAbortTrap = 1,
  kAbortBudget = 2,
  kAbortFailedCallee = 3,
  kAbortMemoryFault = 4,
  kAbortCop2 = 5,
};

// The words the host run prints after "stopped: " for an abort of this kind.
const char* AbortStopWords(uint32_t kind);

}  // namespace lifted

namespace ps2host {

// The guest reached something the host does not provide.
class Unimplemented : public std::runtime_error {
 public:
  explicit Unimplemented(const std::string& message) : std::runtime_error(message) {}
};

// The EE bus has no storage for an access.
struct MemoryFault {
  uint32_t address;  // after the kernel-segment mask
  bool write;
};

// The game ended normally (exit system call, main thread dormant, window closed).
struct GuestExit {
  int32_t code;
};

}  // namespace ps2host
