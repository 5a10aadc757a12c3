#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ps2host {

// Every guest context that can run (each thread's and the interrupt context) lists its budget
// here for as long as it exists, so that host threads other than the EE thread (the stuck
// watchdog) can run all budgets out without touching the kernel's thread map. The list's lock is
// taken by the EE thread only when a context is made or destroyed.
class GuestBudgets final {
 public:
  // Sets every listed budget to the value, each with an atomic store. Any thread.
  static void SetAll(int64_t budget);

  // How many contexts are listed (tests).
  static int Count();

 private:
  friend class BudgetListing;
  static void Add(lifted::Context* context);
  static void Remove(lifted::Context* context);
};

// Lists one context's budget for the lifetime of this member; declare it after the context.
class BudgetListing final {
 public:
  explicit BudgetListing(lifted::Context* context) : context_(context) {
    GuestBudgets::Add(context_);
  }
  ~BudgetListing() { GuestBudgets::Remove(context_); }
  BudgetListing(const BudgetListing&) = delete;
  BudgetListing& operator=(const BudgetListing&) = delete;

 private:
  lifted::Context* const context_;
};

}  // namespace ps2host
