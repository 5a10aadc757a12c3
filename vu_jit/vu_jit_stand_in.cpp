#include <cstdio>
#include <mutex>

#include "vu_jit/vu_jit.h"

namespace ps2host {

// No VU compiler yet: nothing is compiled, the block is left as it is and the run goes on in
// the interpreter.
void VuJit::Run(Vu&, VuRunBlock&, uint64_t) {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fprintf(stderr,
                 "[vu] stand-in: no VU compiler; programs without a translation are "
                 "interpreted\n");
  });
}

}  // namespace ps2host
