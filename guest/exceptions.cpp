/*
 * Turns an abort kind into fixed words, returned as string literals that the caller must not free.
 */
#include "guest/exceptions.h"

namespace lifted {

const char* AbortStopWords(uint32_t kind) {
  switch (kind) {
    case kAbortStop:
      return "";
    case kAbortTrap:
      return "a trap";
    case kAbortBudget:
      return "a loop that did not finish within the budget";
    case kAbortFailedCallee:
      return "a callee that failed";
    case kAbortMemoryFault:
      return "a memory fault";
    case kAbortCop2:
      return "a COP2 operation";
    // The kind is a plain integer, so values outside AbortKind land here.
    default:
      return "an abort";
  }
}

}  // namespace lifted
