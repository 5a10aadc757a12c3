/*
 * Reads guest call arguments from registers and stack, by number or one after another.
 */
#include "iop/handler_arguments.h"

#include <memory>

#include "iop/vm.h"

namespace ps2host::iop {

uint32_t Argument(const Vm& vm, const Context& context, int n) {
  if (n < 4) return context.gpr[kA0 + n];
  return vm.ReadWord(context.gpr[kSp] + 4u * static_cast<uint32_t>(n));
}

std::function<unsigned()> Varargs(Vm& vm, Context& context, int first) {
  // Copies of the returned reader share this counter; the reader borrows vm and context, so both
  // must outlive it.
  auto next = std::make_shared<int>(first);
  return [&vm, &context, next] { return Argument(vm, context, (*next)++); };
}

std::function<unsigned()> VaList(Vm& vm, unsigned ap) {
  auto at = std::make_shared<unsigned>(ap);
  return [&vm, at] {
    const unsigned value = vm.ReadWord(*at);
    *at += 4;
    return value;
  };
}

}  // namespace ps2host::iop
