#pragma once

#include <cstdint>

#include "gpu_bridge/native_mesh_state.h"
#include "gs/gs_model.h"

namespace ps2host {

// The native mesh store: the words of every mesh a call carried, and native verify's lists.
NativeMeshState& NativeMeshStore();

// The GS model's native-draw hook while the GPU draws instead of the software GS: uploads and
// forgets held meshes, draws the call's mesh natively through draw routing, and draws a call that
// has no packets behind it from the CPU's copy when the native draw is declined. True when the
// call was drawn and its packets must be skipped.
bool NativeDrawHook(const gs::Gs::NativeCall& call);

// Native verify (PS2HOST_NATIVE_VERIFY set): the GS model's hook for the primitives of a native
// call's packets, and its batch-end hook, which compares them with the CPU's evaluation.
void NativeVerifyRecord(const gs::Gs::DrawCall& call);
void NativeVerifyCheck();
bool NativeVerifyOn();

// The GS replay tool's 'M' record: uploads a recorded mesh unless its key is held.
void ReplayNativeMesh(uint64_t key, const uint32_t* words, uint32_t wordCount);

// What the hook counted since the start (or the last reset).
struct NativeDrawCounts {
  uint64_t drawn = 0;
  uint64_t left = 0;
  uint64_t fromCpuCopy = 0;  // room calls drawn from the CPU's copy
};
NativeDrawCounts TheNativeDrawCounts();
// Tests: counts and read-once flags start again.
void ResetNativeDrawHook();

}  // namespace ps2host
