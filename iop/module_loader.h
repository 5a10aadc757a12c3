#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// How long a module's start routine may take. In virtual time the guest clock stands still
// while the loader waits for the routine, so the IOP-time bound alone would never end a wait
// that lasts forever; the real-time bound does.
struct StartRoutineLimits {
  uint64_t iopUs = 5000000;
  uint64_t realNs = 5000000000;
};

// Places an IRX module in IOP memory, relocates it, binds its imports and runs its start routine
// to its end; *result gets the routine's v0. false, with nothing changed, when the image is not
// a loadable IRX; every other failure ends the run. name is the module's path or name as the
// loadfile server knows it; args holds its arguments as NUL-separated strings.
bool LoadModule(const std::string& name, const std::vector<uint8_t>& image,
                const std::vector<uint8_t>& args, int* result);
bool LoadModule(Vm& vm, const std::string& name, const std::vector<uint8_t>& image,
                const std::vector<uint8_t>& args, int* result,
                const StartRoutineLimits& limits = {});

// loadcore RegisterLibraryEntries (a0 = export table): later modules may bind to its exports.
Outcome RegisterLibrary(Vm& vm, Context& context);

}  // namespace ps2host::iop
