#pragma once

#include <string>
#include <vector>

#include "vu_jit/vu_runs.h"

namespace ps2host {

// Single-question probes over recorded runs; each returns the study's exit code (64 for a
// malformed variable, 1 when nothing was found).
int RunPerturbationProbe(const std::vector<VuRun>& runs, const std::string& value);
int RunFindProbe(const std::vector<VuRun>& runs, const std::string& pattern);
int RunStepTrace(const std::vector<VuRun>& runs, const std::string& pattern,
                 const std::string& steps);

}  // namespace ps2host
