#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu_bridge/native_draw_hook.h"
#include "gs/gs_model.h"

namespace ps2host::testing {

// Hands the words to the native draw hook as the GS model hands a native call, with the hook's
// log lines added to *log; true when the hook drew the call.
inline bool HookNativeCall(gs::ContextRegisters& context, uint32_t prim,
                           const std::vector<uint32_t>& words, uint32_t offsetX, uint32_t offsetY,
                           std::string* log) {
  gs::Gs::NativeCall call{};
  call.prim = prim;
  call.context = &context;
  call.words = words.data();
  call.wordCount = static_cast<uint32_t>(words.size());
  call.offsetX = offsetX;
  call.offsetY = offsetY;
  ::testing::internal::CaptureStderr();
  const bool drawn = NativeDrawHook(call);
  *log += ::testing::internal::GetCapturedStderr();
  return drawn;
}

}  // namespace ps2host::testing
