#pragma once

#include "host/host_options.h"
#include "host/option_parser.h"

namespace ps2host {

// The host's command line: applies PS2HOST_CORES, reads the options, then runs the VU bench
// study, the host run, or prints the usage line. Returns the process exit code.
int HostMain(int argc, char** argv);

// The same with the option actions and the host run supplied by the caller (tests).
using HostRunner = int (*)(const HostOptions& options);
int HostMain(int argc, char** argv, OptionActions& actions, HostRunner runHost);

}  // namespace ps2host
