/*
 * Runs three groups of GPU vertex programs (characters, engine strips with world and cars, and the
 * room) in compute probes and compares their output word for word with an evaluation on the CPU.
 * For each case a scene struct fills a header and a mesh from a seeded generator, the case alters
 * them, the fixture uploads both and dispatches, and the scene's own Expected recomputes each
 * index. Both sides read the same header and mesh words, so a layout constant or flag changed here
 * has to agree with the shaders and the CPU kernels. The CPU side computes in round-toward-zero,
 * set for the length of one evaluation. The probes are tried in several forms, and a check made
 * before the probe loop decides which of them the device can run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shader_code.h"
#include "gpu/shader_set.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/native_float.h"
#include "gpu_bridge/native_mesh_eval.h"
#include "gpu_bridge/native_vertex_kernels.h"
#include "tests/gpu/lavapipe_fixture.h"
#include "tests/gpu/storage_buffers.h"
#include "tests/gpu/test_probes.h"
#include "tests/support/test_bytes.h"

namespace {

using ps2gpu::vk;

using ps2host::testing::Bits;
using ps2host::testing::Float;

// Sets the calling thread's rounding mode for a scope and puts the former one back at the end. It
// must be a named local: an unnamed temporary would restore the mode at the end of its own
// statement. The mode shows in the last bit: 2/3 is 0x3F2AAAAB rounded to nearest but 0x3F2AAAAA
// toward zero.
struct TowardZero {
  TowardZero() : saved(std::fegetround()) { std::fesetround(FE_TOWARDZERO); }
  ~TowardZero() { std::fesetround(saved); }
  int saved;
};

// The eleven GS words of a vertex: S, T, Q, R, G, B, A, X, Y, Z, F.
using Words11 = std::array<uint32_t, 11>;

// The most indices one Run can take. It also fixes where the probe's output begins, so the probes'
// own layout has to agree with it.
constexpr uint32_t kMaxVertices = 256;

// Runs the native-mesh vertex programs through compute probes that include the shaders' own
// program code, with the mesh and header where the vertex stage has them (set 3), and reads back
// the GS words they make.
class MeshVertexShadersTest : public LavapipeTest {
 protected:
  // A failed ASSERT returns from here with only some objects made. TearDown still runs, which is
  // why the handles start out null and are tested there.
  void SetUp() override {
    LavapipeTest::SetUp();
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    renderer_ = std::make_unique<ps2gpu::VulkanGsRenderer>(gpu_.get());
    // The first buffer holds the count, 256 indices and 12 words a vertex: 4 + 1024 + 12288 =
    // 13316 bytes. The second is 1 MiB for the mesh, and the third is the largest header, 4272
    // words of 4 bytes.
    const VkDeviceSize sizes[3] = {4 + 4 * kMaxVertices + 48 * kMaxVertices, 1 << 20, 17088};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(renderer_->MakeMappedBuffer(sizes[i], VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                              &buffers_[i], &memories_[i], &mapped_[i]));
    }
    auto binding = [](uint32_t index) {
      VkDescriptorSetLayoutBinding b{};
      b.binding = index;
      b.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      b.descriptorCount = 1;
      b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
      return b;
    };
    const VkDescriptorSetLayoutBinding probe[1] = {binding(0)};
    const VkDescriptorSetLayoutBinding mesh[2] = {binding(0), binding(1)};
    // The middle layout has no bindings. It only fills the set numbers between the probe's buffer
    // and the mesh, since a pipeline layout lists its sets without gaps.
    const struct {
      const VkDescriptorSetLayoutBinding* bindings;
      uint32_t count;
    } layouts[3] = {{probe, 1}, {nullptr, 0}, {mesh, 2}};
    for (int i = 0; i < 3; ++i) {
      auto info = ps2gpu::VkStruct<VkDescriptorSetLayoutCreateInfo>(
          VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
      info.bindingCount = layouts[i].count;
      info.pBindings = layouts[i].bindings;
      ASSERT_EQ(vk.vkCreateDescriptorSetLayout(gpu_->device, &info, nullptr, &setLayouts_[i]),
                VK_SUCCESS);
    }
    // The position in this array is the set number: the probe's buffer is set 0, sets 1 and 2 are
    // empty, and the mesh and header are set 3.
    const VkDescriptorSetLayout order[4] = {setLayouts_[0], setLayouts_[1], setLayouts_[1],
                                            setLayouts_[2]};
    auto layout =
        ps2gpu::VkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout.setLayoutCount = 4;
    layout.pSetLayouts = order;
    ASSERT_EQ(vk.vkCreatePipelineLayout(gpu_->device, &layout, nullptr, &layout_), VK_SUCCESS);
    // Three storage descriptors suffice: one for the probe's set and two for the mesh and header.
    const VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3};
    auto pool =
        ps2gpu::VkStruct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool.maxSets = 3;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &poolSize;
    ASSERT_EQ(vk.vkCreateDescriptorPool(gpu_->device, &pool, nullptr, &pool_), VK_SUCCESS);
    for (int i = 0; i < 3; ++i) {
      auto allocate = ps2gpu::VkStruct<VkDescriptorSetAllocateInfo>(
          VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
      allocate.descriptorPool = pool_;
      allocate.descriptorSetCount = 1;
      // The third set is made from layout slot 3, so sets_[2] is the one Run binds as set number
      // 3.
      allocate.pSetLayouts = &order[i == 2 ? 3 : i];
      ASSERT_EQ(vk.vkAllocateDescriptorSets(gpu_->device, &allocate, &sets_[i]), VK_SUCCESS);
    }
    // The probe's buffer is bound once, whole. The mesh and header set is written in each Run
    // instead, because its sizes change with the scene.
    const VkDeviceSize whole[1] = {VK_WHOLE_SIZE};
    WriteStorageBuffers(gpu_->device, sets_[0], buffers_, whole, 1);
  }

  // Everything made from the device goes before the device itself. The null test covers a SetUp
  // that failed to create the GPU, where there is no device to call.
  void TearDown() override {
    if (gpu_ != nullptr) {
      gpu_->Finish("other");
      for (VkPipeline p : pipelines_) vk.vkDestroyPipeline(gpu_->device, p, nullptr);
      if (layout_ != VK_NULL_HANDLE) vk.vkDestroyPipelineLayout(gpu_->device, layout_, nullptr);
      // Destroying the pool frees the descriptor sets taken from it, so they need no call of their
      // own.
      if (pool_ != VK_NULL_HANDLE) vk.vkDestroyDescriptorPool(gpu_->device, pool_, nullptr);
      for (VkDescriptorSetLayout l : setLayouts_) {
        if (l != VK_NULL_HANDLE) vk.vkDestroyDescriptorSetLayout(gpu_->device, l, nullptr);
      }
      for (int i = 0; i < 3; ++i) {
        if (buffers_[i] != VK_NULL_HANDLE) vk.vkDestroyBuffer(gpu_->device, buffers_[i], nullptr);
        if (memories_[i] != VK_NULL_HANDLE) vk.vkFreeMemory(gpu_->device, memories_[i], nullptr);
      }
    }
    // The shader set was created on the GPU's device and the renderer was given a bare pointer to
    // the GPU, so both are let go before gpu_.
    shaderSet_.Destroy();
    renderer_.reset();
    gpu_.reset();
    LavapipeTest::TearDown();
  }

  VkPipeline Probe(std::string_view name) {
    // A pipeline that was made is kept for TearDown to destroy. A null one is returned as it is,
    // and the tests assert on it before they dispatch.
    const VkPipeline made = MakeTestProbe(gpu_->device, layout_, name);
    if (made != VK_NULL_HANDLE) pipelines_.push_back(made);
    return made;
  }

  // The GS words of each index, the mesh and header bound at their sizes as a draw binds them;
  // also whether the engine's triangle tests drop the index's triangle.
  std::vector<Words11> Run(VkPipeline pipeline, const std::vector<uint32_t>& header,
                           const std::vector<uint32_t>& mesh, const std::vector<uint32_t>& indices,
                           std::vector<bool>* dropped = nullptr) {
    // These checks record a failure but do not stop the copies below, so callers have to keep
    // within the limits. The mesh likewise has to fit in the second buffer's 1 MiB.
    EXPECT_LE(indices.size(), kMaxVertices);
    EXPECT_LE(header.size() * 4, 17088u);
    const uint32_t count = static_cast<uint32_t>(indices.size());
    auto* probe = static_cast<uint32_t*>(mapped_[0]);
    probe[0] = count;
    std::memcpy(probe + 1, indices.data(), count * 4);
    std::memcpy(mapped_[1], mesh.data(), mesh.size() * 4);
    std::memcpy(mapped_[2], header.data(), header.size() * 4);
    // Only the scene's own bytes are bound. The buffers are larger and may still hold words from
    // an earlier Run, and Expected takes its last record from mesh.size(), so the bound range has
    // to end at the same place.
    const VkDeviceSize sizes[2] = {mesh.size() * 4, header.size() * 4};
    // Vulkan does not allow this set to be rewritten while submitted work still uses it. That
    // holds here because the previous Run waited for the queue to go idle before it returned.
    WriteStorageBuffers(gpu_->device, sets_[2], buffers_ + 1, sizes, 2);
    VkCommandBuffer commands = gpu_->OpenCommands();
    vk.vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 0, 1, &sets_[0],
                               0, nullptr);
    vk.vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, layout_, 3, 1, &sets_[2],
                               0, nullptr);
    // Rounds up to whole groups of 64: 200 indices give 263 / 64 = 4 groups. Rounding down would
    // leave the last 8 indices without output.
    vk.vkCmdDispatch(commands, (count + 63) / 64, 1, 1);
    // The driver builds a probe's code at its first dispatch, which for the exact forms can take
    // longer than the device's 15 s answer limit on a loaded machine: wait without that limit.
    const bool submitted = gpu_->Submit();
    EXPECT_TRUE(submitted && vk.vkQueueWaitIdle(gpu_->queue) == VK_SUCCESS);
    EXPECT_TRUE(gpu_->Finish("other"));
    std::vector<Words11> out(count);
    if (dropped != nullptr) dropped->assign(count, false);
    for (uint32_t i = 0; i < count; ++i) {
      // The output starts after room for all 256 indices, however many were sent, so vertex 0 is
      // at word 257 and vertex 1 at word 269. Each has 12 words: the 11 GS words (44 bytes), then
      // the flag for a dropped triangle.
      const uint32_t* words = probe + 1 + kMaxVertices + 12 * i;
      std::memcpy(out[i].data(), words, 44);
      if (dropped != nullptr) (*dropped)[i] = words[11] != 0;
    }
    return out;
  }

  // Whether this device fuses fma, which the default forms need.
  bool FmaFused() {
    std::string error;
    EXPECT_TRUE(shaderSet_.Create(gpu_->device, 1.0f, &error)) << error;
    // The renderer borrows the shader set just for this probe, and the pointer is cleared again
    // below. Any answer other than 1 counts as not fused, which makes the tests skip the default
    // forms.
    renderer_->shaders = &shaderSet_;
    const bool fused = renderer_->ProbeFusedFma() == 1;
    renderer_->shaders = nullptr;
    return fused;
  }

  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
  ps2gpu::ShaderSet shaderSet_;
  // These three arrays share one index: 0 is the probe's input and output, 1 the mesh, 2 the
  // header.
  VkBuffer buffers_[3] = {};
  VkDeviceMemory memories_[3] = {};
  void* mapped_[3] = {};
  // Indexed by kind, not by set number: 0 the probe's layout, 1 the empty one, 2 the mesh and
  // header.
  VkDescriptorSetLayout setLayouts_[3] = {};
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet sets_[3] = {};
  // The pipelines handed out by Probe, owned here until TearDown.
  std::vector<VkPipeline> pipelines_;
};

// Words equal, a NaN float word matching any NaN (the sign and payload of a NaN are not the
// vector unit's business: it makes none).
void ExpectSameWords(const Words11& got, const Words11& want, const std::string& what) {
  static const char* const kNames[11] = {"S", "T", "Q", "R", "G", "B", "A", "X", "Y", "Z", "F"};
  for (int k = 0; k < 11; ++k) {
    // Only S, T and Q are floats; the other words are integers, and a bit pattern that happened to
    // look like a NaN must still match there. Apart from NaNs the bits are compared, so 0.0 and
    // -0.0 count as different.
    if (k < 3 && std::isnan(Float(got[k])) && std::isnan(Float(want[k]))) continue;
    EXPECT_EQ(got[k], want[k]) << what << ": " << kNames[k] << " 0x" << std::hex << got[k]
                               << " want 0x" << want[k] << " (" << Float(got[k]) << " want "
                               << Float(want[k]) << ")";
  }
}

// Each call advances the generator, so adding, removing or reordering draws in a scene changes all
// the values after it. The distribution's algorithm is left to the standard library, so a seed may
// give other numbers with another one.
float Uniform(std::mt19937& random, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(random);
}

// ---- The characters ----

constexpr uint32_t kCharsHeaderWords = 4272;
// The address that stands for the first matrix row. It goes into the header's low 16 bits, and the
// records' addresses count up from it.
constexpr uint32_t kFirstAddress = 0x120;
// Word positions in the header. The kept vertices fill words 104 to 127, and the matrix rows run
// from word 176 to the end: (4272 - 176) / 4 = 1024 rows.
constexpr int kMiscWord = 100, kKeptWord = 104, kRowWord = 176;

// A header seen as rows of four words, and a mesh of 20-word records: the place in words 0 to 2,
// the normal in 4 to 6, four matrix row addresses in 12 to 15 and their weights in 16 to 19.
struct CharsScene {
  std::vector<uint32_t> header = std::vector<uint32_t>(kCharsHeaderWords);
  std::vector<uint32_t> mesh;

  void Set(int row, int lane, float v) { header[4 * row + lane] = Bits(v); }
  float Get(int row, int lane) const { return Float(header[4 * row + lane]); }
  // The flag is bit 16, just above the 16-bit first address in the same word: 0x10120 is blended
  // and 0x120 is rigid.
  bool Blended() const { return (header[kMiscWord + 2] & 0x10000u) != 0; }
  uint32_t Records() const { return static_cast<uint32_t>(mesh.size() / 20); }
  // Points into the mesh's own storage, so it holds only until the vector is resized or assigned.
  float* Record(uint32_t r) { return reinterpret_cast<float*>(mesh.data() + 20 * r); }

  // A header of ordinary values: a perspective projection, lights near the figure, colours up to
  // 128, and 1024 matrix rows.
  static CharsScene Random(uint32_t seed, bool blended, uint32_t records) {
    std::mt19937 random(seed);
    CharsScene s;
    for (int r = 1; r <= 4; ++r) {
      for (int l = 0; l < 4; ++l) s.Set(r, l, Uniform(random, -2.0f, 2.0f));
    }
    // These writes replace lanes of row 4 that the loop above has filled, so they must come after
    // it.
    s.Set(4, 3, Uniform(random, 20.0f, 60.0f));
    s.Set(4, 0, Uniform(random, 20000.0f, 40000.0f));
    s.Set(4, 1, Uniform(random, 20000.0f, 40000.0f));
    for (int l = 0; l < 3; ++l) s.Set(9, l, Uniform(random, 0.5f, 2.0f));
    s.Set(10, 0, Uniform(random, 40.0f, 80.0f));
    s.Set(10, 1, Uniform(random, 0.001f, 0.1f));
    // The point lights are stored across the rows: light 1 has its x, y and z in lane 1 of rows
    // 11, 12 and 13, and light 2 in lane 2.
    for (int r = 11; r <= 13; ++r) {
      for (int l = 0; l < 3; ++l) s.Set(r, l, Uniform(random, -20.0f, 20.0f));
    }
    for (int l = 1; l < 3; ++l) s.Set(14, l, Uniform(random, 1.0f, 40.0f));
    for (int r = 15; r <= 21; ++r) {
      for (int l = 0; l < 3; ++l) s.Set(r, l, Uniform(random, 0.0f, 128.0f));
    }
    for (int r = 22; r <= 24; ++r) {
      for (int l = 0; l < 2; ++l) s.Set(r, l, Uniform(random, -1.0f, 1.0f));
    }
    s.header[kMiscWord] = Bits(Uniform(random, 0.0f, 4096.0f));
    s.header[kMiscWord + 1] = Bits(Uniform(random, 0.0f, 4096.0f));
    s.header[kMiscWord + 2] = kFirstAddress | (blended ? 0x10000u : 0);
    // Only the low byte, 0x80 or 128, is expected as A. The bits above it check that the shader
    // masks them off.
    s.header[kMiscWord + 3] = 0x1234580u;
    // Two kept vertices of 12 words. They are copied and not computed, so random bits will do, and
    // S, T or Q may turn out to be a NaN.
    for (uint32_t w = 0; w < 24; ++w) s.header[kKeptWord + w] = static_cast<uint32_t>(random());
    for (uint32_t w = kRowWord; w < kCharsHeaderWords; ++w) {
      s.header[w] = Bits(Uniform(random, -1.5f, 1.5f));
    }
    s.mesh.assign(20 * records, 0);
    for (uint32_t r = 0; r < records; ++r) {
      float* v = s.Record(r);
      for (int k = 0; k < 3; ++k) v[k] = Uniform(random, -10.0f, 10.0f);
      for (int k = 4; k < 7; ++k) v[k] = Uniform(random, -1.0f, 1.0f);
      for (int k = 8; k < 11; ++k) v[k] = Uniform(random, -4.0f, 4.0f);
      uint32_t* address = reinterpret_cast<uint32_t*>(v + 12);
      // Offsets stop at 999 and a matrix takes four rows from its address, so the highest row
      // reached is 1002, inside the 1024. Only the case for addresses outside the rows goes past
      // the end.
      for (int k = 0; k < 4; ++k) {
        // The top half of each address word is not read.
        address[k] = (kFirstAddress + static_cast<uint32_t>(random() % 1000)) | 0xABCD0000u;
      }
      // The weights are not made to add up to one. Nothing here needs that, as the CPU and the
      // shader get the same four.
      for (int k = 16; k < 20; ++k) v[k] = Uniform(random, 0.0f, 0.5f);
    }
    return s;
  }

  // Rows by address, as the shader reads them: outside the rows (below the first too), the last.
  const float* Row(uint32_t address) const {
    // The subtraction is unsigned, so one min covers both ends. Address 0x0005 gives 5 - 0x120,
    // which wraps to 0xFFFFFEE5 and is cut to 1023; 0xFFF0 gives 0xFED0, cut to 1023 as well.
    const uint32_t i = std::min(address - kFirstAddress, 1023u);
    return reinterpret_cast<const float*>(header.data() + kRowWord + 4 * i);
  }

  // The CPU's evaluation: the blended kernel with the matrix the characters' program makes.
  Words11 Expected(uint32_t index) const {
    Words11 w{};
    if (index < 2) {
      // A kept vertex has 12 words for 11 outputs: S, T, Q in 0 to 2, then R, G, B, A from word 4
      // and X, Y, Z, F from word 8. Word 3 is passed over.
      const uint32_t* kept = header.data() + kKeptWord + 12 * index;
      for (int k = 0; k < 3; ++k) w[k] = kept[k];
      for (int k = 0; k < 4; ++k) w[3 + k] = kept[4 + k];
      for (int k = 0; k < 4; ++k) w[7 + k] = kept[8 + k];
      return w;
    }
    // Covers both the blending of the matrix and the kernel call, until the function returns.
    const TowardZero mode;
    // The index is clamped as an unsigned number, so 0x80000000 and 0xFFFFFFFF both reach the last
    // record. The mesh must have at least one record, or Records() - 1 would wrap.
    const uint32_t r = std::min(index, Records() - 1);
    const uint32_t* v = mesh.data() + 20 * r;
    uint32_t address[4];
    for (int k = 0; k < 4; ++k) address[k] = v[12 + k] & 0xFFFF;
    float matrix[16] = {}, normal[16] = {};
    if (Blended()) {
      const float* weight = reinterpret_cast<const float*>(v + 16);
      for (uint32_t i = 0; i < 4; ++i) {
        for (int l = 0; l < 4; ++l) {
          float sum = Row(address[0] + i)[l] * weight[0];
          // The sum is built from left to right, and each addition rounds. Another grouping of the
          // four products could change the last bit, and the comparison is exact.
          for (int k = 1; k < 4; ++k) sum = sum + Row(address[k] + i)[l] * weight[k];
          matrix[4 * i + l] = sum;
        }
      }
      // Blended normals use the first three rows of the matrix just made.
      std::copy(matrix, matrix + 12, normal);
    } else {
      // A rigid vertex copies whole rows: the place's matrix from the first address and the
      // normal's three rows from the second. The weights are not used.
      for (uint32_t i = 0; i < 4; ++i)
        std::copy(Row(address[0] + i), Row(address[0] + i) + 4, matrix + 4 * i);
      for (uint32_t i = 0; i < 3; ++i)
        std::copy(Row(address[1] + i), Row(address[1] + i) + 4, normal + 4 * i);
    }
    uint32_t vertex[12];
    std::copy(v, v + 12, vertex);
    ps2host::NativeEvaluatedVertex e;
    EXPECT_TRUE(ps2host::NativeVertexBlended(header, vertex, matrix, normal, Blended(), e));
    w = {Bits(e.s), Bits(e.t), Bits(e.q), e.r,  e.g, e.b, header[kMiscWord + 3] & 0xFF,
         e.x,       e.y,       e.z,       e.fog};
    return w;
  }
};

// What a case does to an ordinary scene before it is drawn.
struct CharsCase {
  const char* name;
  bool blended;
  std::function<void(CharsScene&)> change;
};

std::vector<CharsCase> CharsCases() {
  // Identity matrices at the first addresses, so that world places are the vertices as stored.
  const auto identity = [](CharsScene& s, bool blended) {
    // Row 44 is header word 176, the start of the matrix rows, so these four rows are the ones
    // found at kFirstAddress.
    for (uint32_t i = 0; i < 4; ++i) {
      for (int l = 0; l < 4; ++l) s.Set(44 + i, l, i == static_cast<uint32_t>(l) ? 1.0f : 0.0f);
    }
    for (uint32_t r = 0; r < s.Records(); ++r) {
      uint32_t* address = reinterpret_cast<uint32_t*>(s.Record(r) + 12);
      for (int k = 0; k < 4; ++k) address[k] = kFirstAddress;
      if (blended) {
        float* w = s.Record(r) + 16;
        w[0] = 1.0f, w[1] = w[2] = w[3] = 0.0f;
      }
    }
  };
  return {
      {"rigid", false, [](CharsScene&) {}},
      {"blended", true, [](CharsScene&) {}},
      {"vertices on the point lights", false,
       [identity](CharsScene& s) {
         identity(s, false);
         for (uint32_t r = 0; r < s.Records(); ++r) {
           // Even records sit on light 1 and odd ones on light 2. The distance to that light is
           // then zero, which tests the length and its inverse at zero.
           const int light = 1 + static_cast<int>(r % 2);
           for (int k = 0; k < 3; ++k) s.Record(r)[k] = s.Get(11 + k, light);
         }
       }},
      {"projected w zero", false,
       [](CharsScene& s) {
         for (int r = 1; r <= 4; ++r) s.Set(r, 3, r == 4 ? -0.0f : 0.0f);
       }},
      {"largest floats", true,
       [](CharsScene& s) {
         for (uint32_t r = 0; r < s.Records(); ++r) {
           float* v = s.Record(r);
           // Products and sums of these values leave the float range. Rounding toward zero holds
           // them at FLT_MAX where rounding to nearest would give infinity. The sign alternates by
           // record, so both ends are reached.
           v[0] = FLT_MAX * ((r & 1) ? -1.0f : 1.0f), v[1] = 3.0e38f, v[2] = -2.0e38f;
           v[8] = FLT_MAX;
         }
       }},
      // The vector unit has no infinities, so none is fed; signed zeros it has.
      {"zeros", false,
       [](CharsScene& s) {
         for (uint32_t r = 0; r < s.Records(); ++r) {
           float* v = s.Record(r);
           if (r % 3 == 0) v[0] = v[1] = v[2] = -0.0f;
           if (r % 3 == 1) v[4] = v[5] = v[6] = 0.0f;
           if (r % 3 == 2) v[8] = v[9] = -0.0f, v[10] = 0.0f;
         }
       }},
      {"normals of length zero, blended", true,
       [](CharsScene& s) {
         for (uint32_t r = 0; r < s.Records(); ++r)
           s.Record(r)[4] = s.Record(r)[5] = s.Record(r)[6] = 0;
       }},
      {"addresses outside the rows", true,
       [](CharsScene& s) {
         for (uint32_t r = 0; r < s.Records(); ++r) {
           uint32_t* address = reinterpret_cast<uint32_t*>(s.Record(r) + 12);
           // Slots 1 and 3 get an address below the first row, slots 0 and 2 one past the last.
           // Adding 0 to 3 keeps either outside, so all four rows of that slot's matrix read row
           // 1023.
           address[r % 4] = r % 2 ? 0x0005u : 0xFFF0u;
         }
       }},
      {"fog and lights saturate", false,
       [](CharsScene& s) {
         s.Set(10, 1, 1000.0f);
         for (int r = 15; r <= 21; ++r) s.Set(r, 0, 1000.0f);
         s.Set(9, 0, 3.0e38f);
       }},
  };
}

// The default forms round right only where fma is fused.
bool NeedsFusedFma(std::string_view probe) { return probe.find("exact") == std::string_view::npos; }

TEST_F(MeshVertexShadersTest, CharactersGiveTheCpuKernelsWords) {
  const bool fused = FmaFused();
  for (const char* probe : {"mesh_chars_probe_exact", "mesh_chars_probe",
                            "mesh_chars_probe_exact_generated", "mesh_chars_probe_generated"}) {
    if (!fused && NeedsFusedFma(probe)) continue;
    const VkPipeline pipeline = Probe(probe);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    // The seed starts again for each probe, so all forms of the program see the same scenes, while
    // each case has values of its own.
    uint32_t seed = 1;
    for (const CharsCase& c : CharsCases()) {
      CharsScene scene = CharsScene::Random(seed++, c.blended, 200);
      c.change(scene);
      // Both kept vertices, every record, and indices past the records.
      std::vector<uint32_t> indices;
      for (uint32_t i = 0; i < 200; ++i) indices.push_back(i);
      // With 200 records, all five of these must give record 199, the top two as well since the
      // clamp is unsigned. The list comes to 205 indices, within the probe's 256.
      indices.insert(indices.end(), {200, 12345, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu});
      const std::vector<Words11> got = Run(pipeline, scene.header, scene.mesh, indices);
      for (size_t i = 0; i < indices.size(); ++i) {
        ExpectSameWords(
            got[i], scene.Expected(indices[i]),
            std::string(probe) + ", " + c.name + ", index " + std::to_string(indices[i]));
        // Stops at the first wrong vertex, as one mistake in a program would otherwise report
        // thousands of words. It also stops on a failure recorded inside Run.
        if (HasFailure()) return;
      }
    }
  }
}

// ---- The engine's instanced strips, world and cars ----

constexpr uint32_t kRwHeaderWords = 4272;
constexpr uint32_t kRwVertices = 200;
// Counted in rows of four words: 200 records of 12 words fill 600 rows, so the normals start at
// word 2400.
constexpr int kNormalRow = 3 * kRwVertices;  // the strips' normals lie after the vertices

// One header and mesh for three programs, told apart by the flags: bit 0x200 is the strips,
// otherwise 0x100 the world, otherwise the cars. Strips and world use 12-word records; the cars
// use 48-word groups of four vertices.
struct RwScene {
  std::vector<uint32_t> header = std::vector<uint32_t>(kRwHeaderWords);
  std::vector<uint32_t> mesh = std::vector<uint32_t>(4 * kNormalRow + 4 * kRwVertices + 64);

  // Header fields are named by byte offset, which must be a multiple of 4: byte 76 is word 19.
  // SetF and SetI write the same words, so the last write decides whether a field holds a float or
  // an integer.
  void SetF(int byte, float v) { header[byte / 4] = Bits(v); }
  void SetI(int byte, int32_t v) { header[byte / 4] = static_cast<uint32_t>(v); }
  float GetF(int byte) const { return Float(header[byte / 4]); }
  void MeshF(int word, float v) { mesh[word] = Bits(v); }
  void MeshI(int word, int32_t v) { mesh[word] = static_cast<uint32_t>(v); }

  // Ordinary values for the flags: a perspective projection with w from 10 to 60, offsets near
  // the middle of the GS's coordinates, and for each program its integer fields in their ranges.
  static RwScene Random(uint32_t seed, int32_t flags) {
    std::mt19937 random(seed);
    RwScene s;
    // Header and mesh are first filled with floats all over, then single fields are replaced by
    // values of the right kind and range. The replacements below depend on that order.
    for (uint32_t w = 0; w < kRwHeaderWords; ++w) s.header[w] = Bits(Uniform(random, -2.0f, 2.0f));
    for (uint32_t w = 0; w < s.mesh.size(); ++w) s.mesh[w] = Bits(Uniform(random, -8.0f, 8.0f));
    s.SetI(8, flags);
    s.SetI(12, kNormalRow);
    s.SetF(76, Uniform(random, 20.0f, 40.0f));
    for (int byte : {64, 68, 72}) s.SetF(byte, Uniform(random, 100.0f, 4000.0f));
    for (int byte : {80, 84, 96, 100}) s.SetF(byte, Uniform(random, 28000.0f, 36000.0f));
    for (int byte : {88, 104}) s.SetF(byte, Uniform(random, 0.0f, 100000.0f));
    for (int byte : {108, 124}) s.SetF(byte, Uniform(random, 1.0f, 20.0f));
    for (int byte : {112, 116, 120, 124}) {
      // The test picks the world without its lighting bit (flags 0x100 and 0x101). Byte 124 was
      // given a float just above and becomes an integer here, while the lit world keeps the float.
      if ((flags & 0x302) == 0x100) s.SetI(byte, static_cast<int32_t>(random() % 256));
    }
    for (int byte : {128, 132, 172, 192, 220, 228}) s.SetF(byte, Uniform(random, 0.0f, 64.0f));
    for (int byte : {224, 228, 232, 236, 240, 244, 248, 252}) {
      // For the cars this widens byte 228, set to at most 64 just above, to a range up to 255.
      if ((flags & 0x300) == 0) s.SetF(byte, Uniform(random, 0.0f, 255.0f));
    }
    for (int byte : {256, 260, 264, 268}) s.SetI(byte, static_cast<int32_t>(random() % 256));
    for (uint32_t a = 0; a < kRwVertices; ++a) {
      if ((flags & 0x200) != 0) {
        // Fixed-point texture pairs from -65536 to 65535, so negative coordinates are tried too.
        s.MeshI(12 * a + 4, static_cast<int32_t>(random() % 131072) - 65536);
        s.MeshI(12 * a + 5, static_cast<int32_t>(random() % 131072) - 65536);
        for (int k = 8; k < 12; ++k) s.MeshI(12 * a + k, static_cast<int32_t>(random() % 256));
      }
    }
    if ((flags & 0x200) != 0) {
      for (uint32_t w = 4 * kNormalRow; w < s.mesh.size(); ++w) {
        s.MeshI(w, static_cast<int32_t>(random() % 8192) - 4096);
      }
    }
    if ((flags & 0x300) == 0) {
      // Bone numbers double as weights (out of 65535); texture pairs are 12-bit fixed point.
      for (uint32_t g = 0; g < kRwVertices / 4; ++g) {
        for (int l = 0; l < 4; ++l) {
          s.MeshI(48 * g + 16 + l, static_cast<int32_t>(random() % 30000));
          s.MeshI(48 * g + 40 + l, static_cast<int32_t>(random() % 30000));
          for (int k : {4, 5, 6, 7, 28, 29, 30, 31}) {
            s.MeshI(48 * g + k, static_cast<int32_t>(random() % 131072) - 65536);
          }
        }
      }
    }
    return s;
  }

  Words11 Expected(uint32_t index) const {
    const TowardZero mode;
    ps2host::NativeEvaluatedVertex e;
    // Tested in this order because 0x200 takes precedence over 0x100. The low bits mean different
    // things to each program.
    const int32_t flags = static_cast<int32_t>(header[2]);
    bool inside;
    if ((flags & 0x200) != 0) {
      // Turns a strip index into its record, index / 3 + index % 3: indices 3, 4, 5 give records
      // 1, 2, 3, and index 7 gives 7 - 4 = 3.
      inside = ps2host::NativeVertexFixedUv(header, mesh, index - 2 * (index / 3), e);
    } else if ((flags & 0x100) != 0) {
      inside = ps2host::NativeVertexFloatUv(header, mesh, index, e);
    } else {
      inside = ps2host::NativeVertexBoned(header, mesh, index, e);
    }
    EXPECT_TRUE(inside) << index;
    // These kernels' fog is moved up four bits to match the word the probe writes; the characters'
    // fog is compared as the kernel gives it.
    return {Bits(e.s), Bits(e.t), Bits(e.q), e.r, e.g, e.b, e.a, e.x, e.y, e.z, e.fog << 4};
  }

  // The strips' triangle tests as the CPU's copy is drawn: records s to s + 2 of the strip
  // index's triangle; p[k] is the header's word k.
  bool Dropped(uint32_t index) const {
    const uint32_t flags = header[2];
    if ((flags & 0x200) == 0) return false;
    const uint32_t s = index / 3;
    // The mark is read from the triangle's last record alone, so records 0 and 1 cannot drop
    // anything by it.
    if ((mesh[12 * (s + 2) + 3] & 0x8000u) != 0) return true;
    // With neither test bit set the fourth word alone decides. The strip cases with w zero or the
    // largest floats have flags 0x214, so they end here, before the division by w.
    if ((flags & 3) == 0) return false;
    const TowardZero mode;
    const auto p = [&](int k) { return Float(header[k]); };
    float sx[3], sy[3];
    bool outside = false;
    for (uint32_t i = 0; i < 3; ++i) {
      const float x = Float(mesh[12 * (s + i)]), y = Float(mesh[12 * (s + i) + 1]),
                  z = Float(mesh[12 * (s + i) + 2]);
      // The matrix is in header words 4 to 19, a row each for x, y, z and the constant; w takes
      // the last word of each row.
      const float wc = x * p(7) + y * p(11) + z * p(15) + p(19);
      const float xc = x * p(4) + y * p(8) + z * p(12) + p(16);
      const float yc = x * p(5) + y * p(9) + z * p(13) + p(17);
      const float over = 1.0f / wc;
      sx[i] = xc * over + p(20);
      sy[i] = yc * over + p(21);
      const float aw = std::fabs(wc);
      for (const float c : {xc * p(33), yc * p(37), p(38) * wc + p(34)}) {
        // Written as "not inside" so that a NaN counts as outside. One such coordinate on one
        // corner is enough to drop the whole triangle.
        if (!(-aw <= c && c <= aw)) outside = true;
      }
    }
    if ((flags & 2) != 0 && outside) return true;
    if ((flags & 1) != 0) {
      // The sign of this cross product tells which way the triangle faces. Winding alternates
      // along a strip, so odd triangles use a form with the opposite sign: corners (0,0), (1,0),
      // (0,1) give -1 in the even form and +1 in the odd one.
      const float e = (s & 1) == 0
                          ? (sx[1] - sx[0]) * (sy[1] - sy[2]) - (sy[1] - sy[0]) * (sx[1] - sx[2])
                          : (sx[2] - sx[1]) * (sy[0] - sy[1]) - (sy[2] - sy[1]) * (sx[0] - sx[1]);
      // Uses the sign bit and not a comparison, so a result of -0.0 also counts as facing away.
      const int away = std::signbit(e) ? 32 : 0;
      // Only the low 16 bits count, taken as signed. 0x7777FFF0 gives -16, which drops the
      // triangle; with 32 added the low half is 0x0010, or 16, and it stays.
      if (static_cast<int16_t>((header[56] & 0xFFFF) + away) < 0) return true;
    }
    return false;
  }
};

// The flags go into the header through Random, and Expected and Dropped read them back from there,
// so the change must leave them as they are if the case is to test what it names.
struct RwCase {
  const char* name;
  int32_t flags;
  std::function<void(RwScene&)> change;
};

std::vector<RwCase> RwCases() {
  const auto none = [](RwScene&) {};
  const auto wZero = [](RwScene& s) {
    // The first four are words 7, 11, 15 and 19, from which Dropped makes w. The other four are
    // the last words of rows 19 to 22.
    for (int byte : {28, 44, 60, 76, 316, 332, 348, 364}) s.SetF(byte, 0.0f);
  };
  const auto largest = [](RwScene& s) {
    // Every second record is changed, so strip triangles mix huge and ordinary corners. In the
    // cars' layout the same words are 0, 1, 24 and 25 of each group.
    for (uint32_t a = 0; a < kRwVertices; a += 2) {
      s.MeshF(12 * a, FLT_MAX);
      s.MeshF(12 * a + 1, -3.0e38f);
    }
  };
  return {
      {"instanced strips", 0x200, none},
      {"instanced strips with fog", 0x210, none},
      {"instanced strips with specular", 0x204, none},
      {"instanced strips with fog and A 0", 0x21C, none},
      {"instanced strips on the light", 0x204,
       [](RwScene& s) {
         // Puts the light at the place of record 5, which strip indices 11, 13 and 15 reach, so
         // their distance to it is zero.
         for (int c = 0; c < 3; ++c) s.SetF(176 + 4 * c, Float(s.mesh[12 * 5 + c]));
       }},
      {"instanced strips, w zero", 0x214, wZero},
      {"instanced strips, largest floats", 0x214, largest},
      // Small clip factors put some vertices inside; the facing word's low half is -16, so that
      // only triangles facing away (+32) pass.
      {"instanced strips, facing and clip tests", 0x203,
       [](RwScene& s) {
         for (int word : {33, 37}) s.SetF(4 * word, 0.004f);
         // With word 34 at zero the third clip coordinate is half of w, which lies inside for any
         // finite w. That leaves x and y to decide the clip test.
         s.SetF(4 * 38, 0.5f);
         s.SetF(4 * 34, 0.0f);
         s.SetI(4 * 56, 0x7777FFF0);
       }},
      {"instanced strips, facing test", 0x201, [](RwScene& s) { s.SetI(4 * 56, 0x7777FFF0); }},
      {"world", 0x100, none},
      {"world at screen scale", 0x101, none},
      {"world lit", 0x102, none},
      {"world lit at screen scale, w zero", 0x103, wZero},
      {"world, largest floats", 0x102, largest},
      {"cars", 0x000, none},
      {"cars skinned", 0x004, none},
      {"cars, second transform", 0x002, none},
      {"cars, sphere map", 0x001, none},
      {"cars skinned, second transform and sphere map", 0x007, none},
      {"cars skinned, bone rows wrap", 0x005,
       [](RwScene& s) {
         for (uint32_t g = 0; g < kRwVertices / 4; ++g) {
           // The two ends of a 16-bit bone number. As weights out of 65535 they are exactly one
           // and zero.
           s.MeshI(48 * g + 16, 65535);
           s.MeshI(48 * g + 40 + 1, 0);
         }
       }},
      {"cars sphere map, eye on the vertex", 0x001,
       [](RwScene& s) {
         // The eye is in the last word of header rows 11, 12 and 13, here copied from mesh words
         // 84 to 86.
         s.SetF(188, Float(s.mesh[12 * 7]));
         s.SetF(204, Float(s.mesh[12 * 7 + 1]));
         s.SetF(220, Float(s.mesh[12 * 7 + 2]));
       }},
      {"cars, w zero and largest floats", 0x006,
       [wZero, largest](RwScene& s) {
         wZero(s);
         largest(s);
       }},
  };
}

TEST_F(MeshVertexShadersTest, EngineProgramsGiveTheCpuKernelsWords) {
#if defined(__SANITIZE_THREAD__)
  // The probe has no threads of its own to check, and with the sanitizer's interceptors in the
  // driver its first dispatch runs past the device's 15 s answer limit.
  GTEST_SKIP() << "lavapipe runs this probe too slowly under ThreadSanitizer";
#endif
  const bool fused = FmaFused();
  for (const char* probe : {"mesh_rw_probe_exact", "mesh_rw_probe", "mesh_rw_probe_exact_generated",
                            "mesh_rw_probe_generated"}) {
    if (!fused && NeedsFusedFma(probe)) continue;
    const VkPipeline pipeline = Probe(probe);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    uint32_t seed = 100;
    for (const RwCase& c : RwCases()) {
      RwScene scene = RwScene::Random(seed++, c.flags);
      c.change(scene);
      // Strip indices run three a triangle over records that advance by one.
      std::vector<uint32_t> indices;
      // 200 indices make 66 whole triangles and two corners of one more. Its flag is still
      // defined, since Dropped works from index / 3 = 66 and reads records 66 to 68, all in the
      // mesh.
      for (uint32_t i = 0; i < kRwVertices; ++i) indices.push_back(i);
      std::vector<bool> dropped;
      const std::vector<Words11> got = Run(pipeline, scene.header, scene.mesh, indices, &dropped);
      size_t drops = 0;
      for (size_t i = 0; i < indices.size(); ++i) {
        const std::string what =
            std::string(probe) + ", " + c.name + ", index " + std::to_string(indices[i]);
        ExpectSameWords(got[i], scene.Expected(indices[i]), what);
        EXPECT_EQ(dropped[i], scene.Dropped(indices[i])) << what;
        // Counts the dropped indices, to show that the strip cases reach both outcomes. If all
        // were dropped or none, the flag comparison would prove little.
        drops += dropped[i];
        if (HasFailure()) return;
      }
      // Random fourth words drop about half the strips' triangles by their bit 15 alone.
      if ((c.flags & 0x200) != 0) {
        EXPECT_GT(drops, 0u) << c.name;
      }
      if ((c.flags & 0x200) != 0) {
        EXPECT_LT(drops, indices.size()) << c.name;
      }
    }
  }
}

// ---- The room ----

constexpr uint32_t kRoomHeaderWords = 200;
// Word positions: 124 opens row 31, whose third word switches the kept vertices on, and the 24
// words of the two kept vertices follow from row 32.
constexpr int kRoomOffsetWord = 124, kRoomKeptWord = 128;

// The room's records have 16 words: the place in 0 to 2, the normal in 4 to 6, the colour with A
// in 8 to 11 and the texture coordinates in 12 to 14.
struct RoomScene {
  std::vector<uint32_t> header = std::vector<uint32_t>(kRoomHeaderWords);
  std::vector<uint32_t> mesh;

  void Set(int row, int lane, float v) { header[4 * row + lane] = Bits(v); }
  float Row(int row, int lane) const { return Float(header[4 * row + lane]); }
  // Names the program's constants from row 24 on: K(4, 0) is row 28, the light's x, with y and z
  // in the two rows after it.
  float K(int row, int lane) const { return Row(24 + row, lane); }
  uint32_t Records() const { return static_cast<uint32_t>(mesh.size() / 16); }
  float* Record(uint32_t r) { return reinterpret_cast<float*>(mesh.data() + 16 * r); }

  // A perspective projection with w from 20 to 60, a light near the room, colours up to 128 and
  // kept vertices of random words.
  static RoomScene Random(uint32_t seed, uint32_t records) {
    std::mt19937 random(seed);
    RoomScene s;
    for (int r = 3; r <= 6; ++r) {
      for (int l = 0; l < 4; ++l) s.Set(r, l, Uniform(random, -2.0f, 2.0f));
    }
    s.Set(6, 3, Uniform(random, 20.0f, 60.0f));
    s.Set(6, 0, Uniform(random, 20000.0f, 40000.0f));
    s.Set(6, 1, Uniform(random, 20000.0f, 40000.0f));
    for (int l = 0; l < 4; ++l) s.Set(0, l, Uniform(random, 0.0f, 1.0f));
    for (int l = 0; l < 4; ++l) s.Set(1, l, Uniform(random, 0.5f, 2.0f));
    for (int r = 15; r <= 17; ++r) {
      for (int l = 0; l < 2; ++l) s.Set(r, l, Uniform(random, -1.0f, 1.0f));
    }
    s.Set(24, 0, Uniform(random, 40.0f, 80.0f));
    s.Set(24, 1, Uniform(random, 0.001f, 0.1f));
    s.Set(25, 0, Uniform(random, 1.0f, 40.0f));
    for (int r = 26; r <= 27; ++r) {
      for (int l = 0; l < 3; ++l) s.Set(r, l, Uniform(random, 0.0f, 2.0f));
    }
    for (int r = 28; r <= 30; ++r) s.Set(r, 0, Uniform(random, -20.0f, 20.0f));
    s.header[kRoomOffsetWord] = Bits(Uniform(random, 0.0f, 4096.0f));
    s.header[kRoomOffsetWord + 1] = Bits(Uniform(random, 0.0f, 4096.0f));
    s.header[kRoomOffsetWord + 2] = 1;  // the two kept vertices
    for (uint32_t w = 0; w < 24; ++w) s.header[kRoomKeptWord + w] = static_cast<uint32_t>(random());
    s.mesh.assign(16 * records, 0);
    for (uint32_t r = 0; r < records; ++r) {
      float* v = s.Record(r);
      for (int k = 0; k < 3; ++k) v[k] = Uniform(random, -10.0f, 10.0f);
      v[3] = 1.0f;
      for (int k = 4; k < 7; ++k) v[k] = Uniform(random, -1.0f, 1.0f);
      // Goes beyond 128 on purpose, so that A falls on both sides of its limit.
      for (int k = 8; k < 12; ++k) v[k] = Uniform(random, 0.0f, 160.0f);
      for (int k = 12; k < 15; ++k) v[k] = Uniform(random, -4.0f, 4.0f);
    }
    return s;
  }

  // The room's program on the CPU in round-toward-zero, as its steps read: projection, texture
  // coordinates, one point light, colour, fog and the GS vertex.
  Words11 Expected(uint32_t index) const {
    Words11 w{};
    // Unlike the characters, the room can switch its kept vertices off; indices 0 and 1 then read
    // records 0 and 1.
    if (header[kRoomOffsetWord + 2] != 0 && index < 2) {
      const uint32_t* kept = header.data() + kRoomKeptWord + 12 * index;
      for (int k = 0; k < 3; ++k) w[k] = kept[k];
      for (int k = 0; k < 4; ++k) w[3 + k] = kept[4 + k];
      for (int k = 0; k < 4; ++k) w[7 + k] = kept[8 + k];
      return w;
    }
    const TowardZero mode;
    const int32_t signedIndex = static_cast<int32_t>(index);
    const uint32_t r = static_cast<uint32_t>(
        std::clamp<int64_t>(signedIndex, 0, static_cast<int64_t>(Records()) - 1));
    const float* v = reinterpret_cast<const float*>(mesh.data() + 16 * r);
    const float *p = v, *nrm = v + 4, *col = v + 8, *tx = v + 12;
    float cp[4];
    for (int l = 0; l < 4; ++l) {
      // The brackets fix the order of the additions. Each one rounds, so the grouping is part of
      // the expected result.
      cp[l] = ((Row(3, l) * p[0] + Row(4, l) * p[1]) + Row(5, l) * p[2]) + Row(6, l);
    }
    // Dividing by zero gives the largest float with the sign of the zero, as no infinity may enter
    // the later steps.
    const float q = cp[3] == 0.0f ? (std::signbit(cp[3]) ? -FLT_MAX : FLT_MAX) : 1.0f / cp[3];
    const float s0 = (Row(15, 0) * tx[0] + Row(16, 0) * tx[1]) + Row(17, 0);
    const float t0 = (Row(15, 1) * tx[0] + Row(16, 1) * tx[1]) + Row(17, 1);
    w[0] = Bits(s0 * q);
    w[1] = Bits(t0 * q);
    w[2] = Bits(tx[2] * q);
    const float lx = K(4, 0) - p[0], ly = K(5, 0) - p[1], lz = K(6, 0) - p[2];
    const float rs = ps2host::NativeRsqrt((lx * lx + ly * ly) + lz * lz);
    // The light keeps full strength until its range is reached, then falls off with distance: for
    // a range of 10, a distance of 5 gives 2, cut to 1, and a distance of 20 gives about 0.5.
    const float atten = ps2host::native_float::Min(1.0f, K(1, 0) * rs);
    const float lambert = ps2host::native_float::Max(
        0.0f, ((lx * rs) * nrm[0] + (ly * rs) * nrm[1]) + (lz * rs) * nrm[2]);
    for (int ch = 0; ch < 3; ++ch) {
      // The falloff applies to the direct light and the part scaled by the vertex colour, but not
      // to the last term. The sum is cut to 128 before the scale from row 1, so the word may
      // exceed 128.
      const float c = (K(2, ch) * lambert + K(3, ch) * col[ch]) * atten + Row(0, ch) * col[ch];
      w[3 + ch] = static_cast<uint32_t>(
          ps2host::native_float::ToInt(ps2host::native_float::Min(128.0f, c) * Row(1, ch)));
    }
    w[6] = static_cast<uint32_t>(
        ps2host::native_float::ToInt(ps2host::native_float::Min(128.0f, col[3]) * Row(1, 3)));
    // Fog falls as w grows. With 46 and 0.03125 as constants, w = 30 gives 16 * 0.03125 * 255 =
    // 127.5, and the factor 16 below makes the word 2040. The limits come before that factor, so
    // the word stays within 0 to 4080.
    const float fog = ps2host::native_float::Max(
        0.0f, ps2host::native_float::Min(255.0f, ((K(0, 0) - cp[3]) * K(0, 1)) * 255.0f));
    w[10] = static_cast<uint32_t>(ps2host::native_float::ToInt(fog * 16.0f));
    for (int l = 0; l < 3; ++l) {
      // Four fraction bits are kept: 30000 with w = 32 is 937.5, stored as 15000. A negative
      // result goes into the word as two's complement.
      w[7 + l] = static_cast<uint32_t>(ps2host::native_float::ToInt((cp[l] * q) * 16.0f));
    }
    return w;
  }
};

struct RoomCase {
  const char* name;
  std::function<void(RoomScene&)> change;
};

TEST_F(MeshVertexShadersTest, RoomGeneratedFunctionGivesTheRoomProgramsWords) {
  const bool fused = FmaFused();
  const std::vector<RoomCase> cases = {
      {"ordinary", [](RoomScene&) {}},
      {"no kept vertices", [](RoomScene& s) { s.header[kRoomOffsetWord + 2] = 0; }},
      {"vertices on the light",
       [](RoomScene& s) {
         for (uint32_t r = 0; r < s.Records(); r += 2) {
           // Only even records are moved onto the light, so ordinary vertices stand between them.
           for (int k = 0; k < 3; ++k) s.Record(r)[k] = s.K(4 + k, 0);
         }
       }},
      {"projected w zero",
       [](RoomScene& s) {
         // This reaches both signs of zero. Where x, y and z are all negative the products are
         // -0.0 and so is w, giving q = -FLT_MAX; one positive coordinate makes the sum +0.0 and q
         // = FLT_MAX.
         for (int r = 3; r <= 6; ++r) s.Set(r, 3, r == 6 ? -0.0f : 0.0f);
       }},
      {"largest floats",
       [](RoomScene& s) {
         for (uint32_t r = 0; r < s.Records(); ++r) {
           float* v = s.Record(r);
           v[0] = FLT_MAX * ((r & 1) ? -1.0f : 1.0f), v[1] = 3.0e38f, v[12] = FLT_MAX;
         }
       }},
      {"colours and fog saturate",
       [](RoomScene& s) {
         s.Set(24, 1, 1000.0f);
         for (uint32_t r = 0; r < s.Records(); ++r) s.Record(r)[8] = 1000.0f;
         // A huge scale after the limit of 128: the product can pass the float range, so the
         // conversion to integer is tested at its end.
         s.Set(1, 0, 3.0e38f);
       }},
  };
  for (const char* probe : {"mesh_room_probe_exact_generated", "mesh_room_probe_generated"}) {
    if (!fused && NeedsFusedFma(probe)) continue;
    const VkPipeline pipeline = Probe(probe);
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    uint32_t seed = 300;
    for (const RoomCase& c : cases) {
      RoomScene scene = RoomScene::Random(seed++, 200);
      c.change(scene);
      std::vector<uint32_t> indices;
      for (uint32_t i = 0; i < 200; ++i) indices.push_back(i);
      // Expected gives record 199 for the first three of these and record 0 for the last two,
      // which are negative as signed numbers.
      indices.insert(indices.end(), {200, 12345, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu});
      const std::vector<Words11> got = Run(pipeline, scene.header, scene.mesh, indices);
      for (size_t i = 0; i < indices.size(); ++i) {
        ExpectSameWords(
            got[i], scene.Expected(indices[i]),
            std::string(probe) + ", " + c.name + ", index " + std::to_string(indices[i]));
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
