#include "guest/guest_budgets.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace ps2host {
namespace {

struct BudgetList {
  std::mutex mutex;
  std::vector<lifted::Context*> contexts;
};

// Never destroyed: thread records may be destroyed among the process-wide objects at exit.
BudgetList& List() {
  static BudgetList* const list = new BudgetList;
  return *list;
}

}  // namespace

void GuestBudgets::Add(lifted::Context* context) {
  BudgetList& list = List();
  std::lock_guard lock(list.mutex);
  list.contexts.push_back(context);
}

void GuestBudgets::Remove(lifted::Context* context) {
  BudgetList& list = List();
  std::lock_guard lock(list.mutex);
  const auto found = std::find(list.contexts.begin(), list.contexts.end(), context);
  if (found != list.contexts.end()) list.contexts.erase(found);
}

void GuestBudgets::SetAll(int64_t budget) {
  BudgetList& list = List();
  std::lock_guard lock(list.mutex);
  // Translated code decrements the budget with plain accesses on the EE thread: that is the one
  // intended race. A store lost against a decrement costs at most one slice, since the abort
  // flag that callers set first ends the run at the next yield.
  for (lifted::Context* context : list.contexts) {
    std::atomic_ref<int64_t>(context->budget).store(budget, std::memory_order_relaxed);
  }
}

int GuestBudgets::Count() {
  BudgetList& list = List();
  std::lock_guard lock(list.mutex);
  return static_cast<int>(list.contexts.size());
}

}  // namespace ps2host
