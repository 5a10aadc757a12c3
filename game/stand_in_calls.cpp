/*
 * Holds the one process-wide set of call counters, starting from zero.
 */
#include "game/stand_in_calls.h"

namespace ks2 {

StandInCalls& TheStandInCalls() {
  static StandInCalls calls;
  return calls;
}

}  // namespace ks2
