#pragma once

#include <cstdint>
#include <functional>

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// Argument n of the calling IOP function under o32: a0-a3 for n < 4, else the word at sp + 4n
// (above the 16 bytes the caller reserves for a0-a3). Outside RAM: the read fault.
uint32_t Argument(const Vm& vm, const Context& context, int n);

// Each call answers the next argument, numbered from first upward.
std::function<unsigned()> Varargs(Vm& vm, Context& context, int first);

// Each call answers the word at the va_list address and advances it by 4.
std::function<unsigned()> VaList(Vm& vm, unsigned ap);

}  // namespace ps2host::iop
