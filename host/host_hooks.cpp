/*
 * Defines the launcher hook, which is null until other code sets it.
 */
#include "host/host_hooks.h"

namespace ps2host {

LauncherFunction LauncherHook = nullptr;

}  // namespace ps2host
