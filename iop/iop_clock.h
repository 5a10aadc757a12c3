#pragma once

#include <cstdint>

namespace ps2host::iop {

// IOP time in microseconds of guest time since the IOP first asked for it. Every IOP timing
// point (run loop, waits, module loader, status report) shares this origin.
uint64_t NowUs();

}  // namespace ps2host::iop
