#pragma once

namespace ps2host {

// The settings panel's hooks, which the game layer hands over at start-up; null until it does.
extern void (*PanelTickHook)();
extern bool (*PanelIsOpenHook)();
extern void (*PanelOpenHook)();

}  // namespace ps2host
