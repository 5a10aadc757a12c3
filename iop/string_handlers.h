#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// The sysclib character, memory and string functions. Arguments are 32-bit words in a0-a2;
// pointer results are IOP addresses. Byte ranges a function reads or writes whole must lie in
// RAM (else the IOP read or write fault ends the run); strings end at a NUL, at the first address
// outside RAM or at their reader's limit.
Outcome ToUpper(Vm& vm, Context& context);
Outcome ToLower(Vm& vm, Context& context);
Outcome LookCtypeTable(Vm& vm, Context& context);
Outcome MemCmp(Vm& vm, Context& context);
Outcome MemCpy(Vm& vm, Context& context);
Outcome MemSet(Vm& vm, Context& context);
Outcome BCopy(Vm& vm, Context& context);
Outcome BZero(Vm& vm, Context& context);
Outcome StrCat(Vm& vm, Context& context);
Outcome StrChr(Vm& vm, Context& context);
Outcome StrCmp(Vm& vm, Context& context);
Outcome StrCpy(Vm& vm, Context& context);
Outcome StrLen(Vm& vm, Context& context);
Outcome StrNCmp(Vm& vm, Context& context);
Outcome StrNCpy(Vm& vm, Context& context);
Outcome StrRChr(Vm& vm, Context& context);
Outcome StrStr(Vm& vm, Context& context);
Outcome StrToL(Vm& vm, Context& context);
Outcome StrToUL(Vm& vm, Context& context);

}  // namespace ps2host::iop
