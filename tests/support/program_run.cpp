/*
 * Runs a child program for a test: a reader thread appends its lines to output_ under lock_ while
 * the test thread polls or waits. Wait alone sets ended_ and then joins the reader, so Output()
 * after a finished Wait holds every line the reader got.
 */
#include "tests/support/program_run.h"

#include <chrono>

namespace ks2test {

ProgramRun::ProgramRun(const std::vector<std::string>& argv) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  child_ = ps2host::platform::SpawnProcess(argv, options);
  if (!child_) return;
  reader_ = std::thread([this] {
    std::string line;
    while (child_->ReadOutputLine(&line)) {
      std::lock_guard<std::mutex> hold(lock_);
      output_ += line + "\n";
    }
  });
}

ProgramRun::~ProgramRun() {
  if (!child_) return;
  // A program that exited without Wait noticing still takes this branch, which also reaps it.
  if (!ended_) {
    child_->Kill();
    child_->Wait(-1, nullptr);
  }
  if (reader_.joinable()) reader_.join();
}

int ProgramRun::Wait(int64_t timeoutNs) {
  if (!child_) return -1;
  if (!ended_) ended_ = child_->Wait(timeoutNs, &code_);
  if (ended_ && reader_.joinable()) reader_.join();
  return ended_ ? code_ : -1;
}

bool ProgramRun::Ended() {
  Wait(0);
  return ended_;
}

std::string ProgramRun::Output() {
  std::lock_guard<std::mutex> hold(lock_);
  return output_;
}

bool ProgramRun::WaitForOutput(const std::string& text, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Shows(text)) {
    // Checked after Shows, so a timeout of 0 still looks once.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ks2test
