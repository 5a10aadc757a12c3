/*
 * Holds one process-wide pointer to the compiled-code runner, null until one is installed.
 */
#include "ee_devices/vu_compiled_run.h"

namespace ps2host {
namespace {

VuCompiledRun gRun = nullptr;

}  // namespace

void InstallVuCompiledRun(VuCompiledRun run) { gRun = run; }

VuCompiledRun InstalledVuCompiledRun() { return gRun; }

}  // namespace ps2host
