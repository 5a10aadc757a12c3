/*
 * Ends a guest run by raising the abort flag and then spending the budgets, in that order, so a
 * loop stopped at its check finds the flag set.
 */
#include "host/guest_stop.h"

#include "guest/ee_kernel.h"
#include "guest/guest_budgets.h"
#include "guest/scheduler.h"

namespace ps2host {
namespace {

constexpr int64_t kSpentBudget = -1;

}  // namespace

void StopGuestOnEeThread() {
  AbortFlag().store(true);
  GuestBudgets::SetAll(kSpentBudget);
  for (auto& [id, thread] : GetKernel().threads) {
    // A budget put back later must be spent too, or its thread would run on.
    if (thread->budgetSaved) thread->savedBudget = kSpentBudget;
  }
}

void StopGuestFromOtherThread() {
  AbortFlag().store(true);
  GuestBudgets::SetAll(kSpentBudget);
}

}  // namespace ps2host
