/*
 * Owns the process's one Kernel in a function-local slot and publishes its address in an atomic,
 * which GetKernel reads before falling back to MakeKernel.
 */
#include "guest/ee_kernel.h"

#include <memory>

namespace ps2host {
namespace {

std::unique_ptr<Kernel>& KernelSlot() {
  static std::unique_ptr<Kernel> kernel = [] {
    auto made = std::make_unique<Kernel>();
    detail::kernelInstance.store(made.get(), std::memory_order_release);
    return made;
  }();
  return kernel;
}

}  // namespace

namespace detail {
constinit std::atomic<Kernel*> kernelInstance{nullptr};
constinit std::atomic<const CallStack*> observedCallStack{nullptr};

Kernel& MakeKernel() { return *KernelSlot(); }
}  // namespace detail

void ResetKernel() {
  // Both pointers may lead into the old kernel's call stacks, so they are cleared before it goes.
  detail::observedCallStack.store(nullptr, std::memory_order_release);
  SetCurrentCallStack(nullptr);
  std::unique_ptr<Kernel>& slot = KernelSlot();
  std::unique_ptr<Kernel> fresh = std::make_unique<Kernel>();
  detail::kernelInstance.store(fresh.get(), std::memory_order_release);
  // Destroys the old kernel, hence only after the new one is published.
  slot = std::move(fresh);
}

std::atomic<const CallStack*>& ObservedCallStack() { return detail::observedCallStack; }

}  // namespace ps2host
