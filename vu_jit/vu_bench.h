#pragma once

#include <string>

namespace ps2host {

// The VU bench study over recorded VU1 runs; its result is the process exit code.
int RunVuBench(const std::string& recordedRunsFile, int repeatCount, bool fastFlags);

}  // namespace ps2host
