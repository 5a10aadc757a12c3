#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_dirs.h"

namespace ps2host::testing {

inline const std::string kBuild = ks2test::BinaryDir();
inline const std::string kSoundFixtures = kBuild + "/fixtures/sound/";

struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and error, in the order written
};

// Runs a program (no shell) and gathers what it prints.
inline ToolRun RunTool(const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string error;
  ToolRun run;
  auto child = platform::SpawnProcess(argv, options, &error);
  if (!child) {
    ADD_FAILURE() << argv[0] << ": " << error;
    return run;
  }
  child->ReadOutput(&run.output);
  if (!child->Wait(120'000'000'000, &run.exitCode)) child->Kill();
  return run;
}

// The number after `label` in a tool's report ("RMS     amplitude:     0.34"), or -1.
inline double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  double value = -1;
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at + label.size(), " %lf", &value) != 1) {
    return -1;
  }
  return value;
}

// soxi's answer for one field ("-r" rate, "-c" channels, "-b" bits, "-s" samples), or -1.
inline long long Soxi(const std::string& field, const std::string& path) {
  const ToolRun run = RunTool({"soxi", field, path});
  long long value = -1;
  if (run.exitCode != 0 || std::sscanf(run.output.c_str(), "%lld", &value) != 1) return -1;
  return value;
}

}  // namespace ps2host::testing
