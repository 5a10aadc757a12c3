/*
 * Measures, once per process, where the fields of a Vu, a flag ring entry and a run block lie, by
 * subtracting addresses inside live objects. Entries 0 to 25 are relative to the Vu, 26 is the
 * ring entry size, 27 to 32 are relative to a ring entry and 33 to 37 to the run block. The result
 * is a bare array, so a value that changes place here changes meaning for its readers.
 */
#include <cstdint>
#include <memory>

#include "ee_devices/vu.h"
#include "guest/vu_translation.h"
#include "vu_jit/vu_jit_offsets.h"

namespace ps2host {

namespace {

uint32_t Between(const void* base, const void* member) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(member) -
                               static_cast<const uint8_t*>(base));
}

}  // namespace

const uint32_t* VuJitOffsetTable() {
  static const auto table = [] {
    auto entries = std::make_unique<uint32_t[]>(kVuJitOffsetCount);
    // These objects exist just for the measuring and die when the lambda returns; the table keeps
    // numbers, not pointers.
    const auto vu = std::make_unique<Vu>(1);
    const Vu& v = *vu;
    // Entry fields are measured from the entry itself, so ring entry i needs flagRing plus i times
    // the entry size added.
    const VuFlagUpdate& e = v.flagRing[0];
    const VuRunBlock run;
    const uint32_t values[kVuJitOffsetCount] = {
        Between(&v, &v.data),
        Between(&v, &v.registers.vf),
        Between(&v, &v.registers.vi),
        Between(&v, &v.registers.acc),
        Between(&v, &v.mac),
        Between(&v, &v.status),
        Between(&v, &v.clipping),
        Between(&v, &v.p),
        Between(&v, &v.top),
        Between(&v, &v.itop),
        Between(&v, &v.scratch),
        Between(&v, &v.cycle),
        Between(&v, &v.readyTime),
        Between(&v, &v.pendingQ),
        Between(&v, &v.pendingP),
        Between(&v, &v.qDueCycle),
        Between(&v, &v.pDueCycle),
        Between(&v, &v.qPending),
        Between(&v, &v.pPending),
        Between(&v, &v.nextPipelineEvent),
        Between(&v, &v.latestMac),
        Between(&v, &v.latestStatus),
        Between(&v, &v.latestClipping),
        Between(&v, &v.flagRing),
        Between(&v, &v.flagHead),
        Between(&v, &v.flagCount),
        static_cast<uint32_t>(sizeof(VuFlagUpdate)),
        Between(&e, &e.dueCycle),
        Between(&e, &e.mac),
        Between(&e, &e.status),
        Between(&e, &e.clipping),
        Between(&e, &e.setsMacStatus),
        Between(&e, &e.setsClipping),
        Between(&run, &run.nextPc),
        Between(&run, &run.branchTarget),
        Between(&run, &run.endPending),
        Between(&run, &run.cycles),
        Between(&run, &run.stopped),
    };
    for (uint32_t i = 0; i < kVuJitOffsetCount; ++i) entries[i] = values[i];
    return entries;
  }();
  return table.get();
}

}  // namespace ps2host
