#include "host/host_hooks.h"

namespace ps2host {

LauncherFunction LauncherHook = nullptr;
bool VuFastByDefault = false;

}  // namespace ps2host
