#pragma once

#include <string>

#include "host/host_options.h"

namespace ps2host {

// The block on stdout that ends a run: the reason line, where the guest stopped and what it used.
void PrintHostReport(const HostOptions& options, const std::string& reasonLine);

}  // namespace ps2host
