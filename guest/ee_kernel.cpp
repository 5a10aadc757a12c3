#include "guest/ee_kernel.h"

#include <memory>

namespace ps2host {
namespace {

std::unique_ptr<Kernel>& KernelSlot() {
  static std::unique_ptr<Kernel> kernel = std::make_unique<Kernel>();
  return kernel;
}

std::atomic<const CallStack*> observedCallStack{nullptr};

}  // namespace

Kernel& GetKernel() { return *KernelSlot(); }

void ResetKernel() {
  observedCallStack.store(nullptr, std::memory_order_release);
  SetCurrentCallStack(nullptr);
  KernelSlot() = std::make_unique<Kernel>();
}

std::atomic<const CallStack*>& ObservedCallStack() { return observedCallStack; }

void UpdateCurrentCallStack() {
  Kernel& kernel = GetKernel();
  CallStack* stack = (kernel.inInterrupt || kernel.running == nullptr) ? &kernel.interruptCallStack
                                                                       : &kernel.running->callStack;
  SetCurrentCallStack(stack);
  observedCallStack.store(kernel.running != nullptr ? stack : nullptr, std::memory_order_release);
}

}  // namespace ps2host
