#pragma once

#include <functional>
#include <string>

namespace ps2host::iop {

class Vm;

// Each call yields the next 32-bit argument of the guest's printf (see handler_arguments.h).
using ArgumentSource = std::function<unsigned()>;

// The text the guest's printf would make of the format at formatAddress. Each conversion is cut
// out of the format, given its 32-bit argument the IOP way and rendered by the host's snprintf
// into 512 bytes. Widths and precisions, '*' ones included, are held to that buffer, and only
// the integer, character, string and pointer conversions reach the host formatter.
std::string Format(Vm& vm, unsigned formatAddress, const ArgumentSource& next);

}  // namespace ps2host::iop
