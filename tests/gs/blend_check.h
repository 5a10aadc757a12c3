#pragma once

// Runs tests/fixtures/gs_blend/blend_check.py, the independent checker of the packet matcher and
// the motion test, on case lines.

#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/gs/gs_scene.h"
#include "tests/support/test_dirs.h"

namespace ps2host::gs::testing {

// The checker's answer lines, one per case; empty when it did not run.
inline std::vector<std::string> RunBlendChecker(const std::string& cases, const std::string& name) {
  const std::string path = TempFolder() + name + ".cases";
  if (!WriteWholeFile(path, std::vector<uint8_t>(cases.begin(), cases.end()))) return {};
  platform::SpawnOptions options;
  options.captureOutput = true;
  std::string output;
  auto child = platform::SpawnProcess(
      {"python3", std::string(ks2test::SourceDir()) + "/tests/fixtures/gs_blend/blend_check.py",
       path},
      options, &output);
  if (!child) return {};
  child->ReadOutput(&output);
  int code = -1;
  if (!child->Wait(-1, &code) || code != 0) return {};
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace ps2host::gs::testing
