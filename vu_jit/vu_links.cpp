// Installs the JIT's compiled runs for the VUs, which cannot see the JIT.

#include "ee_devices/vu_compiled_run.h"
#include "vu_jit/vu_jit.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = (InstallVuCompiledRun(&VuJit::Run), true);

}  // namespace
}  // namespace ps2host
