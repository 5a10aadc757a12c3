#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ks2test {

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Runs an outside tool with argv (never a shell), by default with its errors in its output; past
// the time limit it is killed and the exit code stays -1.
inline ToolRun RunTool(const std::vector<std::string>& argv, bool errorsToo = true,
                       int64_t limitNs = 180'000'000'000) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = errorsToo;
  std::string error;
  auto child = ps2host::platform::SpawnProcess(argv, options, &error);
  ToolRun run;
  if (!child) {
    ADD_FAILURE() << argv[0] << ": " << error;
    return run;
  }
  child->ReadOutput(&run.output);
  if (!child->Wait(limitNs, &run.exitCode)) {
    child->Kill();
    child->Wait(-1, nullptr);
    run.exitCode = -1;
  }
  return run;
}

}  // namespace ks2test
