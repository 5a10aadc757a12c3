// Native calls through the native draw hook over the real renderer on lavapipe: each class of
// mesh drawn natively and from the CPU's copy (PS2HOST_NATIVE_FALLBACK) gives the same picture,
// and a mesh whose upload the renderer could not take is left to its packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/vulkan_functions.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/native_draw_hook.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/bridge_on_lavapipe.h"
#include "tests/gpu_bridge/native_calls.h"
#include "tests/gpu_bridge/native_hook_call.h"
#include "tests/platform/scoped_environment.h"

namespace ps2host {
namespace {

using namespace testing;  // the call builders and flags

constexpr uint32_t kSide = 64;  // the scissor's size: targets of 128 x 128

class NativeDrawsOnLavapipe : public BridgeOnLavapipeFixture {
 protected:
  void SetUp() override {
    BridgeOnLavapipeFixture::SetUp();
    if (HasFatalFailure()) return;
    SetActiveBridge(bridge.get());
    ResetNativeDrawHook();
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
  }
  void TearDown() override {
    SetActiveBridge(nullptr);
    ResetRouting();
    ResetNativeDrawHook();
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
    BridgeOnLavapipeFixture::TearDown();
  }

  // The call drawn into the PSMCT32 buffer at fbp (width 128); true when the hook drew it.
  bool Draw(uint32_t fbp, const std::vector<uint32_t>& words, uint32_t xo = 0, uint32_t yo = 0) {
    context.frame = fbp | uint64_t{2} << 16;
    context.scissor = uint64_t{kSide - 1} << 16 | uint64_t{kSide - 1} << 48;
    context.zbuf = uint64_t{1} << 32;                                 // no depth written
    return HookNativeCall(context, 3 | 1 << 3, words, xo, yo, &log);  // Gouraud-shaded triangles
  }
  std::vector<uint32_t> Picture(uint32_t fbp) {
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    bridge->Flush();
    EXPECT_TRUE(bridge->Renderer().ReadTarget(fbp, 2, 0, &pixels, &width, &height));
    return pixels;
  }
  static size_t Painted(const std::vector<uint32_t>& pixels) {
    size_t n = 0;
    for (uint32_t p : pixels) n += p != 0;
    return n;
  }
  // Draws the call natively into fbp 0 and from the CPU's copy into fbp 0x20 (the carrier into
  // 0x40), and compares.
  void ExpectSamePictures(const std::vector<uint32_t>& carrier, const std::vector<uint32_t>& call) {
    ASSERT_TRUE(Draw(0x40, carrier));  // elsewhere: the pictures hold the call alone
    const uint64_t nativeBefore = TheRoutingState().rendererCalls;
    ASSERT_TRUE(Draw(0, call, 16 * 3, 16 * 5));
    EXPECT_GT(TheRoutingState().rendererCalls, nativeBefore);
    EXPECT_EQ(log.find("native draw declined"), std::string::npos) << log;
    const std::vector<uint32_t> native = Picture(0);
    {
      const ScopedEnvironment fallback("PS2HOST_NATIVE_FALLBACK", "1");
      ResetNativeDrawHook();
      ASSERT_TRUE(Draw(0x20, call, 16 * 3, 16 * 5));
    }
    ResetNativeDrawHook();
    const std::vector<uint32_t> cpu = Picture(0x20);
    EXPECT_GT(Painted(native), 100u) << log;
    ASSERT_EQ(native.size(), cpu.size());
    size_t differing = 0;
    for (size_t i = 0; i < native.size(); ++i) differing += native[i] != cpu[i];
    EXPECT_EQ(differing, 0u) << log;
  }

  gs::ContextRegisters context;
  std::string log;
};

const std::vector<RoomVertex> kRoom = {{10, 10, 128, 0, 0, 128},  {50, 12, 0, 128, 0, 128},
                                       {12, 52, 0, 0, 128, 128},  {54, 50, 64, 64, 64, 128},
                                       {30, 60, 100, 20, 5, 128}, {60, 30, 5, 20, 100, 128}};
const std::vector<uint32_t> kRoomIndices = {0, 1, 2, 2, 1, 3, 3, 1, 5, 2, 3, 4};

TEST_F(NativeDrawsOnLavapipe, RoomMeshNativelyAndFromTheCpuCopy) {
  ExpectSamePictures(RoomCall(1, kCallCarriesMesh, kRoom, kRoomIndices),
                     RoomCall(1, kCallNoPackets, kRoom, kRoomIndices));
}

// One 64-byte record of the generic program: position, normal and fog, texture, colour.
void GenericRecord(std::vector<uint32_t>& out, float x, float y, float r, float g, float b) {
  const float words[16] = {x, y, 0, 1, 0, 0, 1, 255, 0, 0, 0, 0, r, g, b, 128};
  for (float f : words) out.push_back(Bits(f));
}

// A generic call: the identity transform at 1/16 pixel scale, colours as given.
std::vector<uint32_t> GenericCall(uint32_t flags, const std::vector<uint32_t>& indices) {
  constexpr uint32_t a = 50;
  std::vector<uint32_t> mesh;
  GenericRecord(mesh, 8, 6, 200, 10, 10);
  GenericRecord(mesh, 58, 9, 10, 200, 10);
  GenericRecord(mesh, 5, 55, 10, 10, 200);
  GenericRecord(mesh, 60, 61, 90, 90, 90);
  std::vector<uint32_t> w =
      CharacterCall(0x8000000000000010ull, flags | kCallGeneric, a, indices,
                    (flags & kCallCarriesMesh) != 0 ? static_cast<uint32_t>(mesh.size() / 4) : 0);
  std::vector<float> q(4 * a, 0.0f);
  const auto row = [&](int r, float x, float y, float z, float v) {
    q[4 * r] = x, q[4 * r + 1] = y, q[4 * r + 2] = z, q[4 * r + 3] = v;
  };
  row(1, 1, 0, 0, 0);
  row(2, 0, 1, 0, 0);
  row(3, 0, 0, 1, 0);
  row(4, 0, 0, 0, 1);
  row(5, 16, 16, 0, 0);
  row(14, 1, 1, 1, 1);
  row(15, 1, 1, 0, 0);
  std::memcpy(w.data() + 7, q.data(), 4 * q.size());
  if ((flags & kCallCarriesMesh) != 0) {
    std::memcpy(w.data() + w.size() - mesh.size(), mesh.data(), 4 * mesh.size());
  }
  return w;
}

TEST_F(NativeDrawsOnLavapipe, GenericMeshNativelyAndFromTheCpuCopy) {
  const std::vector<uint32_t> indices = {0, 1, 2, 1, 3, 2};
  ExpectSamePictures(GenericCall(kCallCarriesMesh, indices), GenericCall(kCallNoPackets, indices));
}

// A character call of a parameters: a projection that keeps the world position (w = 1),
// colour from a light along z and a constant, matrices by address from quadword 44 on (the
// first address 0x120), and records 2 to 7 of a small figure; the two kept vertices 0 and 1.
std::vector<uint32_t> CharacterMeshCall(uint32_t flags, bool blended) {
  constexpr uint32_t a = 80, base = 0x120;
  const std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3, 3, 4, 5, 5, 6, 7, 7, 2, 4};
  std::vector<float> mesh(20 * 8, 0.0f);
  const float at[8][2] = {{0, 0},   {0, 0},   {14, 50}, {55, 48},
                          {30, 12}, {58, 20}, {8, 30},  {40, 58}};
  for (uint32_t r = 2; r < 8; ++r) {
    float* v = mesh.data() + 20 * r;
    v[0] = at[r][0];
    v[1] = at[r][1];
    v[4] = 0.1f * static_cast<float>(r);  // normals leaning differently
    v[6] = 1.0f - 0.1f * static_cast<float>(r);
    uint32_t address[4] = {base + 4 * (r % 3), base + 4 * ((r + 1) % 3), base, base + 4};
    std::memcpy(v + 12, address, sizeof address);
    const float weight[4] = {0.5f, 0.25f, 0.125f, 0.125f};
    std::memcpy(v + 16, weight, sizeof weight);
  }
  std::vector<uint32_t> w = CharacterCall(0x8000000000000020ull, flags, a, indices,
                                          (flags & kCallCarriesMesh) != 0 ? 40 : 0);
  uint32_t* p = w.data() + 7;
  const auto set = [&](int k, float v) { p[k] = Bits(v); };
  set(4, 1);   // cx = wx
  set(9, 1);   // cy = wy
  set(14, 1);  // cz = wz
  set(19, 1);  // cw = 1
  for (int j = 0; j < 3; ++j) {
    set(36 + j, 1);                                      // output scales
    set(60 + j, 40.0f + 30.0f * static_cast<float>(j));  // the light's colour
    set(72 + j, 20.0f);                                  // a constant
  }
  set(52, 1);  // the light along z
  p[102] = base | (blended ? 0x10000u : 0);
  p[103] = 0x80;  // A
  for (uint32_t j = 0; j < 2; ++j) {
    uint32_t* kept = p + 104 + 12 * j;
    kept[2] = Bits(1.0f);
    kept[4] = 200;
    kept[5] = 100 * j;
    kept[6] = 50;
    kept[7] = 0x80;
    kept[8] = (j == 0 ? 5 : 60) * 16;
    kept[9] = (j == 0 ? 4 : 6) * 16;
  }
  // Matrices: translations of (0, 0), (3, -2) and (-4, 5).
  const float move[3][2] = {{0, 0}, {3, -2}, {-4, 5}};
  for (uint32_t m = 0; m < 3; ++m) {
    float* matrix = reinterpret_cast<float*>(p + 176 + 16 * m);
    matrix[0] = matrix[5] = matrix[10] = matrix[15] = 1;
    matrix[12] = move[m][0];
    matrix[13] = move[m][1];
  }
  if ((flags & kCallCarriesMesh) != 0) {
    std::memcpy(w.data() + w.size() - mesh.size(), mesh.data(), 4 * mesh.size());
  }
  return w;
}

TEST_F(NativeDrawsOnLavapipe, CharacterMeshesNativelyAndFromTheCpuCopy) {
  for (const bool blended : {false, true}) {
    SCOPED_TRACE(blended ? "blended" : "rigid");
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
    ExpectSamePictures(CharacterMeshCall(kCallCarriesMesh, blended),
                       CharacterMeshCall(kCallNoPackets, blended));
  }
}

TEST_F(NativeDrawsOnLavapipe, RwListsAndStripsNativelyAndFromTheCpuCopy) {
  struct Case {
    const char* what;
    uint32_t meshFlags;
    std::vector<uint32_t> indices;
  };
  const std::vector<Case> cases = {
      {"a lit list", 1u << 8, {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 7, 8, 1}},
      {"a strip with back-face and clip tests",
       1u << 9 | 3,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldMeshes().clear();
    NativeMeshStore() = NativeMeshState();
    ExpectSamePictures(RwCall(kCallCarriesMesh, c.meshFlags, c.indices),
                       RwCall(kCallNoPackets, c.meshFlags, c.indices));
  }
}

VkResult VKAPI_CALL NoMemory(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                             VkDeviceMemory*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(NativeDrawsOnLavapipe, AMeshTheRendererCouldNotTakeIsLeftToItsPackets) {
  // The target exists before memory is refused: a call of a mesh never carried is declined.
  EXPECT_FALSE(Draw(0x20, RoomCall(2, 0, kRoom, kRoomIndices)));
  {
    // The first mesh needs the first mesh arena, whose memory is refused.
    const PFN_vkAllocateMemory real = ps2gpu::vk.vkAllocateMemory;
    ps2gpu::vk.vkAllocateMemory = NoMemory;
    const bool drawn = Draw(0x20, RoomCall(2, kCallCarriesMesh, kRoom, kRoomIndices));
    ps2gpu::vk.vkAllocateMemory = real;
    EXPECT_FALSE(drawn) << log;
  }
  EXPECT_EQ(HeldMeshes().count(2), 1u);
  EXPECT_NE(log.find("[ps2gpu] a mesh not uploaded: no mesh memory"), std::string::npos) << log;
  EXPECT_NE(log.find("its mesh not held"), std::string::npos) << log;
  // The same mesh under another key, uploaded and drawn natively.
  ASSERT_TRUE(Draw(0, RoomCall(1, kCallCarriesMesh, kRoom, kRoomIndices)));
  const std::vector<uint32_t> native = Picture(0);
  ASSERT_GT(Painted(native), 100u);
  // Without packets behind it, the refused mesh is drawn from the CPU's copy.
  ASSERT_TRUE(Draw(0x20, RoomCall(2, kCallNoPackets, kRoom, kRoomIndices)));
  EXPECT_EQ(TheNativeDrawCounts().fromCpuCopy, 1u);
  EXPECT_EQ(Picture(0x20), native);
}

}  // namespace
}  // namespace ps2host
