#pragma once

namespace ps2host {

// Installs the IPU register handlers into the EE bus handler slots (0x10002000-0x10002030 and
// the IPU FIFO windows). Called once by InstallDevices.
void InstallIpu();

}  // namespace ps2host
