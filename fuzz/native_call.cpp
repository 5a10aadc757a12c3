// Native calls as the guest hands them to the GS model, through the native draw hook over a
// recording renderer: uploads, forgets, native draws and the CPU's copy must stay inside the
// words each call and each stored mesh hold, whatever their counts and indices say.
//
// Input: a u32 set-up word (bit 0 the renderer draws meshes, bit 1 it refuses uploads, bits 8-15
// and 16-23 the XY offsets in pixels, bits 24-31 the scissor's size / 4), then blocks of a u16
// word count (bit 15: a replayed mesh record whose key is the block's first two words) and
// that many words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/native_draw_hook.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace {

struct Rig {
  ps2host::testing::BridgeFixture fixture;
  ps2host::gs::ContextRegisters context;
  Rig() { ps2host::SetActiveBridge(&fixture.bridge); }
};

Rig& TheRig() {
  static Rig* rig = new Rig;
  return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Rig& rig = TheRig();
  ps2host::testing::RecordingRenderer& renderer = *rig.fixture.renderer;
  uint32_t setup;
  std::memcpy(&setup, data, 4);
  renderer.ForgetRecords();
  renderer.meshes.clear();
  renderer.canDrawMesh = (setup & 1) != 0;
  renderer.refusedMeshes.clear();
  ps2host::HeldMeshes().clear();
  ps2host::NativeMeshStore() = ps2host::NativeMeshState();
  ps2host::ResetRouting();
  const uint32_t side = (setup >> 24) * 4 + 3;
  rig.context.frame = uint64_t{10} << 16;
  rig.context.scissor = uint64_t{side} << 16 | uint64_t{side} << 48;
  rig.context.zbuf = uint64_t{1} << 32;

  size_t at = 4;
  while (at + 2 <= size) {
    uint16_t head;
    std::memcpy(&head, data + at, 2);
    at += 2;
    const size_t count = std::min<size_t>(head & 0x7FFF, (size - at) / 4);
    // Exactly sized, so that a read past the end is a read past the allocation.
    std::vector<uint32_t> words(count);
    if (count != 0) std::memcpy(words.data(), data + at, count * 4);
    at += count * 4;
    if ((head & 0x8000) != 0) {
      if (count < 2) continue;
      const uint64_t key = words[0] | uint64_t{words[1]} << 32;
      std::vector<uint32_t> mesh(words.begin() + 2, words.end());
      if ((setup & 2) != 0) renderer.refusedMeshes.insert(key);
      ps2host::ReplayNativeMesh(key, mesh.data(), static_cast<uint32_t>(mesh.size()));
      continue;
    }
    if (words.size() >= 3 && (setup & 2) != 0) {
      renderer.refusedMeshes.insert(words[1] | uint64_t{words[2]} << 32);
    }
    ps2host::gs::Gs::NativeCall call{};
    call.prim = 3;
    call.context = &rig.context;
    call.words = words.data();
    call.wordCount = static_cast<uint32_t>(words.size());
    call.offsetX = (setup >> 8 & 0xFF) * 16;
    call.offsetY = (setup >> 16 & 0xFF) * 16;
    const bool drawn = ps2host::NativeDrawHook(call);
    // A call without packets is always drawn; nothing is drawn natively for a mesh the renderer
    // does not hold.
    if (words.size() >= 201 && (words[0] & 0x804) == 4 && !drawn) std::abort();
  }
  for (const auto& call : renderer.calls) {
    if (call.name == "DrawMesh" || call.name == "DrawMeshParams") {
      if (!renderer.canDrawMesh) std::abort();
    }
  }
  return 0;
}
