/*
 * Holds the one set of counters that the entry points increment.
 */
#include "game/entry_point_calls.h"

namespace ks2 {

EntryPointCalls& TheEntryPointCalls() {
  static EntryPointCalls calls;
  return calls;
}

}  // namespace ks2
