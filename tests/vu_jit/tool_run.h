#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace ks2test {

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Runs an outside tool with argv (never a shell), its errors in its output.
inline ToolRun RunTool(const std::vector<std::string>& argv) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  auto child = ps2host::platform::SpawnProcess(argv, options, &error);
  ToolRun run;
  if (!child) {
    ADD_FAILURE() << argv[0] << ": " << error;
    return run;
  }
  child->ReadOutput(&run.output);
  if (!child->Wait(60'000'000'000, &run.exitCode)) child->Kill();
  return run;
}

}  // namespace ks2test
