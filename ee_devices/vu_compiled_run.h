#pragma once

#include <cstdint>

#include "guest/vu_translation.h"

namespace ps2host {

class Vu;

// Runs the VU's program from run.nextPc in compiled code for as long as it can, within limit
// cycles, leaving the rest to the interpreter. The VU JIT installs it when the program loads;
// without one the interpreter runs everything.
using VuCompiledRun = bool (*)(Vu& vu, VuRunBlock& run, uint64_t limit);
void InstallVuCompiledRun(VuCompiledRun run);
VuCompiledRun InstalledVuCompiledRun();

}  // namespace ps2host
