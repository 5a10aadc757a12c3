#pragma once

#include <string>

namespace ps2host::iop {

class Vm;

// The IOP part of the host's status reports: while tracing, the busiest IOP call targets; then
// one line per IOP thread. Reads the Vm unguarded, so it belongs on the EE thread (or on a
// thread that knows the EE thread has stopped). The first form reads TheVm.
std::string DumpStatus();
std::string DumpStatus(const Vm& vm);

}  // namespace ps2host::iop
