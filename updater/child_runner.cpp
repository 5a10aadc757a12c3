/*
 * Runs a child process with one deadline over both reading its output and waiting for its exit,
 * and kills and reaps it when that passes.
 */
#include "updater/child_runner.h"

#include "platform/clock.h"
#include "platform/process.h"

namespace ks2::updater {

int RunAndWait(const std::vector<std::string>& argv, uint32_t timeoutMs, std::string* output) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = output != nullptr;
  options.errorsToOutput = output != nullptr;
  auto child = ps2host::platform::SpawnProcess(argv, options);
  if (!child) return -1;
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, too much for 32 bits.
  const uint64_t deadline =
      ps2host::platform::MonotonicNs() + static_cast<uint64_t>(timeoutMs) * 1000000;
  if (output != nullptr && !child->ReadOutputUntil(deadline, output)) {
    // A child that keeps its output open past the time is ended like one that runs too long.
    const uint64_t now = ps2host::platform::MonotonicNs();
    if (now >= deadline) {
      child->Kill();
      child->Wait(-1, nullptr);
      return -1;
    }
  }
  const uint64_t now = ps2host::platform::MonotonicNs();
  // Clamped at 0, as the unsigned difference would wrap once the deadline has passed.
  const int64_t remaining = now < deadline ? static_cast<int64_t>(deadline - now) : 0;
  int code = -1;
  if (!child->Wait(remaining, &code)) {
    child->Kill();
    child->Wait(-1, nullptr);
    return -1;
  }
  return code;
}

}  // namespace ks2::updater
