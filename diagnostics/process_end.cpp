/*
 * Keeps one replaceable step in an atomic pointer and runs it, if set, before the process is
 * flushed and ended.
 */
#include "diagnostics/process_end.h"

#include <atomic>

#include "platform/process.h"

namespace ps2host {
namespace {

std::atomic<ProcessEndStep> installedStep{nullptr};

}  // namespace

void SetProcessEndStep(ProcessEndStep step) { installedStep.store(step); }

void RunProcessEndStep() {
  if (const ProcessEndStep step = installedStep.load()) step();
}

void EndProcessNow(int code) {
  RunProcessEndStep();
  platform::FlushAndExit(code);
}

}  // namespace ps2host
