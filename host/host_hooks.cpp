#include "host/host_hooks.h"

namespace ps2host {

LauncherFunction LauncherHook = nullptr;
void (*PanelTickHook)() = nullptr;
bool (*PanelIsOpenHook)() = nullptr;
void (*PanelOpenHook)() = nullptr;

}  // namespace ps2host
