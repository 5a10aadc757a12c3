#pragma once

#include "host/host_options.h"

namespace ps2host {

// One run of the game with the finished options; returns the process exit code.
int RunHost(const HostOptions& options);

}  // namespace ps2host
