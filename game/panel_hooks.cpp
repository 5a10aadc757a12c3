#include "game/panel_hooks.h"

namespace ps2host {

void (*PanelTickHook)() = nullptr;
bool (*PanelIsOpenHook)() = nullptr;
void (*PanelOpenHook)() = nullptr;

}  // namespace ps2host
