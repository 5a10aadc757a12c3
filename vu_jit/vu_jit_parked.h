#pragma once

#include <exception>

namespace ps2host {

// An exception a routine of compiled code caught on this thread (compiled frames have no unwind
// information, so nothing may be thrown through them). VuJit::Run takes it and rethrows.
void ParkVuException(std::exception_ptr exception);
std::exception_ptr TakeParkedVuException();

}  // namespace ps2host
