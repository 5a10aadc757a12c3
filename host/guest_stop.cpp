#include "host/guest_stop.h"

#include "guest/ee_kernel.h"
#include "guest/scheduler.h"

namespace ps2host {
namespace {

constexpr int64_t kSpentBudget = -1;

}  // namespace

void StopGuestOnEeThread() {
  AbortFlag().store(true);
  Kernel& kernel = GetKernel();
  for (auto& [id, thread] : kernel.threads) {
    StoreBudget(thread->context, kSpentBudget);
    if (thread->budgetSaved) thread->savedBudget = kSpentBudget;
  }
  StoreBudget(kernel.interruptContext, kSpentBudget);
  if (lifted::Context* running = kernel.runningContext.load()) StoreBudget(*running, kSpentBudget);
}

void StopGuestFromOtherThread() {
  AbortFlag().store(true);
  Kernel& kernel = GetKernel();
  StoreBudget(kernel.interruptContext, kSpentBudget);
  if (lifted::Context* running = kernel.runningContext.load()) {
    ExchangeBudget(*running, kSpentBudget);
  }
}

}  // namespace ps2host
