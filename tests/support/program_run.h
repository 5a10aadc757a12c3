#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace ks2test {

// A program started with argv (never a shell), its output and errors read as they come, so that a
// test can wait for a line while the program runs. Killed when the test lets go of it unless it
// has ended.
class ProgramRun {
 public:
  explicit ProgramRun(const std::vector<std::string>& argv);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool Started() const { return child_ != nullptr; }
  // The exit code, or -1 when it did not end within the time (by default one only a hang reaches).
  int Wait(int64_t timeoutNs = 300'000'000'000);
  bool Ended();
  std::string Output();
  bool Shows(const std::string& text) { return Output().find(text) != std::string::npos; }
  // Whether the text comes in the output within the time.
  bool WaitForOutput(const std::string& text, int timeoutMs);

 private:
  std::unique_ptr<ps2host::platform::ChildProcess> child_;
  std::thread reader_;
  std::mutex lock_;
  std::string output_;
  bool ended_ = false;
  int code_ = -1;
};

}  // namespace ks2test
