#pragma once

namespace ps2host {

// Registers the EE device register handlers (DMA channels, D_STAT, GIF, VIF, INTC_STAT, the IPU
// and, after its own, the EE timers) in the EE bus handler slots. Once per run, before the IOP's
// host servers are installed.
void InstallDevices();

}  // namespace ps2host
