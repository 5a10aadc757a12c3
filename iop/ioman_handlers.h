#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// ioman over the host's cdrom device; files are read-only and live in Vm::openFiles under
// descriptors 2 to 15. Failures answer the negative codes below in v0.
enum IomanResult : int32_t {
  kIomanNotFound = -2,
  kIomanIoError = -5,
  kIomanBadDescriptor = -9,
  kIomanBadAddress = -14,
  kIomanNoDevice = -19,
  kIomanInvalid = -22,
  kIomanNoDescriptor = -24,
};

Outcome IomanOpen(Vm& vm, Context& context);   // a0 path, a1 mode (ignored)
Outcome IomanClose(Vm& vm, Context& context);  // a0 descriptor
Outcome IomanRead(Vm& vm, Context& context);   // a0 descriptor, a1 buffer, a2 count
Outcome IomanLseek(Vm& vm, Context& context);  // a0 descriptor, a1 offset, a2 whence
Outcome IomanIoctl(Vm& vm, Context& context);  // a0 descriptor, a1 command, a2 argument

}  // namespace ps2host::iop
