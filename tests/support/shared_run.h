#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One run of a program that several tests of a suite check from different sides (its report
// lines, its dumps, its exit code): the first test to ask starts it, every later one with the same
// request gets the same outcome. ctest starts each test in a process of its own, so the outcome
// is kept on disk in the folder KS2_SHARED_RUNS names, which a set-up step empties before each
// ctest run; without that variable (the suite run as one process) it lives only in this process.
namespace ks2test {

// Stands for the run's own folder in its arguments ("{run}/frames"): tests that share a run read
// its files from SharedRun::folder rather than from folders of their own.
inline constexpr const char* kRunFolder = "{run}";

struct SharedRun {
  int exitCode = -1;
  std::string output;
  std::string folder;
};

struct SharedRunRequest {
  std::vector<std::string> argv;
  // Set for the run alone, on top of what the test process has; part of what makes it the same.
  std::vector<std::pair<std::string, std::string>> environment;
  bool errorsToOutput = true;
  // Past this the program is killed and the exit code stays -1.
  int64_t limitNs = 180'000'000'000;
};

// The outcome of the request's run. Requests are the same when their suite (the calling test's),
// arguments, environment and errorsToOutput are; what else the test process's environment holds
// must be the same for every test of a suite that shares a run (its fixture sets it up alike).
const SharedRun& RunShared(const SharedRunRequest& request);

}  // namespace ks2test
