#pragma once

// Runs tests/fixtures/native_kernels/native_kernels_reference.py, the independent exact model of
// the native mesh evaluators, on case lines.

#include <sstream>
#include <string>
#include <vector>

#include "tests/gpu_bridge/pack_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host::testing {

// The reference's answer lines, one per case; empty when it did not run.
inline std::vector<std::string> RunNativeReference(const std::string& cases,
                                                   const std::string& name) {
  const std::filesystem::path path = FreshFolder("native_reference_" + name) / "cases.txt";
  {
    std::ofstream out(path);
    out << cases;
    if (!out) return {};
  }
  std::string output;
  const int code = RunTool({"python3",
                            std::string(ks2test::SourceDir()) +
                                "/tests/fixtures/native_kernels/native_kernels_reference.py",
                            path.string()},
                           &output);
  if (code != 0) return {};
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

inline void AppendHex(std::string& line, uint32_t word) {
  char text[12];
  std::snprintf(text, sizeof text, " %08x", word);
  line += text;
}

}  // namespace ps2host::testing
