#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

class Vu;

// One host-native routine standing in for a microprogram. The system registers none; the
// registry is an extension point, with a check mode that runs the routine and the emulation from
// the same state and reports their differences.
struct VuNativeProgram {
  const char* name;
  bool (*recognise)(Vu& vu);  // the unit's micro memory holds this program
  // Handled the run from start (true), with the pairs to account stored through pairs. Declining
  // (false) must leave the unit unchanged.
  bool (*run)(Vu& vu, uint32_t start, uint64_t* pairs);
  int vuIndex;
  uint64_t taken = 0;
  uint64_t declined = 0;
  uint64_t same = 0;       // check runs without difference
  uint64_t different = 0;  // check runs with differences
};

// The registry: read without a lock, never changed during a run. Empty.
std::vector<VuNativeProgram>& VuNativePrograms();

// 0 off, 1 on, 2 check: PS2HOST_VU_NATIVE when set (even empty), else the setting "vu_native"
// (default "on"); read once.
int VuNativeMode();
int ParseVuNativeMode(const std::string& value);

// Runs the native routine of the program now in micro memory when one is registered; true when
// the run was handled (in check mode by the emulation run here) with its pairs stored. start is
// already masked to micro memory and to a pair; the cache remembers the row found for a micro
// generation.
bool VuNativeRun(Vu& vu, int vuIndex, uint32_t start, uint64_t limit, uint64_t* pairs,
                 uint64_t generation, int32_t* cachedIndex, uint64_t* cachedGeneration);

// "[vu native]" lines of the rows that ran, on stderr.
void VuNativeReport();

namespace vu_native_detail {
// Forgets the mode read and the count of difference messages (tests).
void ForgetMode();
}  // namespace vu_native_detail

}  // namespace ps2host
