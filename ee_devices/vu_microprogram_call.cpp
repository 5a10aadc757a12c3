#include "ee_devices/vu_microprogram_call.h"

#include <cstring>

#include "ee_devices/vu.h"

namespace ps2host {

namespace {

constexpr int kCmsar0 = 27;

// VF0-VF31, VI0-VI31 and ACC stand in the same order and widths in both register files.
void CopyVectorState(lifted::Context& to, const lifted::Context& from) {
  std::memcpy(to.vf, from.vf, sizeof to.vf);
  std::memcpy(to.vi, from.vi, sizeof to.vi);
  std::memcpy(to.acc, from.acc, sizeof to.acc);
}

}  // namespace

void CallVu0Microprogram(lifted::Context& context, uint32_t startAddress) {
  Vu& vu = Vu0();
  CopyVectorState(vu.registers, context);
  vu.Start(startAddress, kVu0CallCycleLimit);
  CopyVectorState(context, vu.registers);
}

void Vcallmsr(lifted::Context& context) {
  CallVu0Microprogram(context, (context.vi[kCmsar0] & 0xFFFF) * 8);
}

}  // namespace ps2host
