#pragma once

#include "iop/context.h"

namespace ps2host::iop {

class Vm;

// sceCdRead (cdvdman 6): a0 first sector, a1 count, a2 IOP buffer, a3 read mode record (its byte
// 2 picks 2048-, 2328- or 2340-byte sectors). The read is done when the call returns: v0 = 1, or
// 0 with IOP memory untouched when no image is open, the read fails or the sectors would not
// fit in IOP RAM.
Outcome CdRead(Vm& vm, Context& context);
// sceCdGetDiskType (cdvdman 12): 0x12 for a raw image or one under 360,001 sectors, else 0x14.
Outcome CdGetDiskType(Vm& vm, Context& context);
// sceCdDiskReady (cdvdman 13): 2, ready.
Outcome CdDiskReady(Vm& vm, Context& context);

}  // namespace ps2host::iop
