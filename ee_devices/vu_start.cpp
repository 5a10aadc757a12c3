#include <cstdio>
#include <mutex>

#include "ee_devices/vu.h"
#include "guest/exceptions.h"
#include "guest/vu0_macro_float_mode.h"

namespace ps2host {

namespace {

void NoteStandIn() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fprintf(stderr,
                 "[vu] stand-in: microprograms run only through registered translations; there "
                 "is no VU interpreter or JIT yet\n");
  });
}

}  // namespace

void Vu::Start(uint32_t startAddress, uint64_t cycleLimit) {
  NoteStandIn();
  const VuFloatMode mode(false);  // VU arithmetic for the whole run, whatever the caller's mode
  VuRunBlock run;
  run.nextPc = startAddress & static_cast<uint32_t>(microBytes - 1) & ~7u;
  FindTranslation(run, cycleLimit);
  tpc = run.nextPc;
  if (run.stopped || run.cycles >= cycleLimit) {
    return;
  }
  char message[192];
  std::snprintf(message, sizeof message,
                "VU%d microprogram from 0x%04X stopped at pc 0x%04X after %llu pairs: no "
                "translation continues there and the VU interpreter is not built yet",
                index, startAddress, run.nextPc, static_cast<unsigned long long>(run.cycles));
  throw Unimplemented(message);
}

}  // namespace ps2host
