/*
 * Draws meshes into small render targets and checks pixels, draw counts and the renderer's own
 * records of meshes, descriptor sets and arenas. The helpers build the input from the bottom up:
 * vertex records, then a quad of four records with its indices, then a header that leaves
 * positions unchanged. A test uploads under a key, draws by that key and reads the target back, or
 * looks straight into the renderer's fields. The last two tests draw nothing: one asks which draw
 * states a mesh can take, the other works out the texture budget from an environment variable and
 * from faked memory heaps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/device_choice.h"
#include "platform/process.h"
#include "tests/gpu/draw_fixture.h"

namespace {

using ps2gpu::GsMeshVertex;
using ps2gpu::vk;

// Meshes on lavapipe: matrix meshes with hand-built headers, and the arenas, sets and pools
// behind them.
class NativeMeshesTest : public DrawFixture {
 protected:
  // The variable belongs to the whole process, so it is cleared here as well as in the test body;
  // otherwise a value left behind would change the budget of later tests.
  void TearDown() override {
    ps2host::platform::SetEnvironment("PS2HOST_TEXTURE_BUDGET_MB", nullptr);
    DrawFixture::TearDown();
  }

  // One record of the matrix shader: position, normal and fog, texture coordinates, colour.
  static void Record(std::vector<GsMeshVertex>* out, float x, float y, uint32_t rgba) {
    // Sixteen floats make one record. The colour is split into bytes from the low end: 0x80402010
    // gives 16, 32, 64 and 128 in the last four words, as plain 0 to 255 values rather than
    // fractions.
    const float words[16] = {x,
                             y,
                             0,
                             1,
                             0,
                             0,
                             1,
                             255,
                             0,
                             0,
                             0,
                             0,
                             static_cast<float>(rgba & 0xFF),
                             static_cast<float>((rgba >> 8) & 0xFF),
                             static_cast<float>((rgba >> 16) & 0xFF),
                             static_cast<float>(rgba >> 24)};
    // A GsMeshVertex holds 16 bytes, so one record takes four of them in a row. Vertex counts
    // passed to UploadMesh are therefore four times the number of records, while indices count
    // records.
    for (int i = 0; i < 4; ++i) {
      GsMeshVertex v;
      std::memcpy(v.words, words + 4 * i, 16);
      out->push_back(v);
    }
  }

  // A matrix header: identity transform, pixels at 1/16 scale, depth and colour unchanged.
  static std::vector<uint32_t> Header(uint32_t words = 200) {
    // The rows are filled as floats and copied out bit for bit, because the header is passed as
    // raw 32-bit words. The highest row set is 15, which ends at word 63, so a header must have at
    // least 64 words. Rows not set stay zero.
    std::vector<float> q(words, 0.0f);
    auto set = [&](int row, float a, float b, float c, float d) {
      q[4 * row] = a, q[4 * row + 1] = b, q[4 * row + 2] = c, q[4 * row + 3] = d;
    };
    set(1, 1, 0, 0, 0);
    set(2, 0, 1, 0, 0);
    set(3, 0, 0, 1, 0);
    set(4, 0, 0, 0, 1);
    set(5, 16, 16, 0, 0);
    set(14, 1, 1, 1, 1);
    set(15, 1, 1, 0, 0);
    std::vector<uint32_t> out(words);
    std::memcpy(out.data(), q.data(), words * 4);
    return out;
  }

  // A quad of four records drawn as two triangles.
  void UploadQuad(uint64_t key, float x0, float y0, float x1, float y1, uint32_t rgba) {
    // Records go in as top left, top right, bottom left, bottom right. The index list 0 1 2, 1 3 2
    // then covers the rectangle with two triangles that share the edge between records 1 and 2.
    // The upload passes 16 vertices and 6 indices.
    std::vector<GsMeshVertex> records;
    Record(&records, x0, y0, rgba);
    Record(&records, x1, y0, rgba);
    Record(&records, x0, y1, rgba);
    Record(&records, x1, y1, rgba);
    const uint32_t indices[6] = {0, 1, 2, 1, 3, 2};
    renderer_->UploadMesh(key, records.data(), records.size(), indices, 6);
  }

  void DrawMatrix(const ps2gpu::GsDrawState& s, uint64_t key, const std::vector<uint32_t>& words,
                  const uint32_t* extra = nullptr, uint64_t extraCount = 0, uint32_t kind = 3) {
    // With extra left null the mesh is drawn with the indices it was uploaded with; a list given
    // here replaces them for this draw only. The parameters point into the caller's vectors, which
    // live until the call returns.
    const ps2gpu::GsMeshParams params{kind, words.data(), words.size(), extra, extraCount};
    renderer_->DrawMeshParams(s, key, &params);
  }
};

TEST_F(NativeMeshesTest, MatrixMeshDrawsTheSamePictureAsItsTriangles) {
  ASSERT_TRUE(renderer_->HasMeshes());
  ps2gpu::GsDrawState triangles = Target(64, 32);
  ps2gpu::GsDrawState mesh = triangles;
  // Each picture gets its own frame base, so the draws being compared cannot cover one another.
  mesh.fbp = 0x80;
  const auto sprite = Sprite(3, 5, 41, 27, 0x80402010u);
  renderer_->Draw(triangles, sprite.data(), static_cast<uint32_t>(sprite.size()));
  UploadQuad(1, 3, 5, 41, 27, 0x80402010u);
  // The sprite drawn above must leave the batch before the counter is read, or it could be counted
  // together with the mesh and the difference of one would prove nothing.
  renderer_->FlushBatch();
  const uint64_t before = renderer_->batch_draws;
  DrawMatrix(mesh, 1, Header());
  EXPECT_EQ(renderer_->batch_draws, before + 1);
  const std::vector<uint32_t> want = Read(triangles);
  const std::vector<uint32_t> got = Read(mesh);
  ASSERT_EQ(got, want);
  // Two spot checks keep the comparison from passing on two equally empty pictures: pixel (10, 10)
  // lies inside the rectangle from (3, 5) to (41, 27), pixel (0, 0) outside it.
  EXPECT_EQ(got[10 * 64 + 10], 0x80402010u);
  EXPECT_EQ(got[0], 0u);

  // Indices past the records read the last record, and those above 2^31 (negative in the shader)
  // the first: the draw stays inside its mesh.
  ps2gpu::GsDrawState other = triangles;
  other.fbp = 0xC0;
  // The triangles the wild index list should come to: 0xFFFFFFFF falls back to record 0 and 1000
  // to record 3, so the second triangle uses records 0, 3 and 2. Record 3 is the corner at (41,
  // 27), which the sprite holds as its fifth vertex.
  const std::vector<ps2gpu::GsVertex> corners = {sprite[0], sprite[1], sprite[2],
                                                 sprite[0], sprite[4], sprite[2]};
  renderer_->Draw(other, corners.data(), 6);
  ps2gpu::GsDrawState wild = triangles;
  wild.fbp = 0x100;
  const uint32_t extra[6] = {0, 1, 2, 0xFFFFFFFFu, 1000, 2};
  DrawMatrix(wild, 1, Header(), extra, 6);
  EXPECT_EQ(Read(wild), Read(other));
}

TEST_F(NativeMeshesTest, DrawsThatCannotHappenDrawNothing) {
  const ps2gpu::GsDrawState s = Target(64, 32);
  UploadQuad(1, 0, 0, 8, 8, 0xFFFFFFFFu);
  // All the refused draws below share this one starting count, so a single comparison at the end
  // covers them together.
  const uint64_t before = renderer_->batch_draws;
  const uint32_t extra[1] = {0};
  DrawMatrix(s, 1, Header(), extra, 0);  // an empty override list
  DrawMatrix(s, 2, Header());            // a key not held
  const ps2gpu::GsMeshParams noWords{3, nullptr, 0, nullptr, 0};
  renderer_->DrawMeshParams(s, 1, &noWords);
  std::vector<GsMeshVertex> records;
  Record(&records, 0, 0, 0);
  renderer_->UploadMesh(3, records.data(), records.size(), nullptr, 0);  // no indices
  DrawMatrix(s, 3, Header());
  EXPECT_EQ(renderer_->batch_draws, before);
  // A vertex count of 0 leaves the mesh held.
  renderer_->UploadMesh(1, records.data(), 0, nullptr, 0);
  EXPECT_EQ(renderer_->meshes.count(1), 1u);
}

// Kind 2 takes the large header above 200 words; sets are kept per header size and chunk.
TEST_F(NativeMeshesTest, HeaderSizesAndTheirSets) {
  const ps2gpu::GsDrawState s = Target(64, 32);
  UploadQuad(1, 0, 0, 8, 8, 0xFFFFFFFFu);
  ASSERT_NE(renderer_->modules.mesh_rw, VK_NULL_HANDLE);
  DrawMatrix(s, 1, Header(200), nullptr, 0, 2);
  DrawMatrix(s, 1, Header(200), nullptr, 0, 2);
  // The reference stays good across the next draw because nothing is uploaded or removed in
  // between; the large set is expected to appear in this same object.
  const ps2gpu::Mesh& mesh = renderer_->meshes.at(1);
  EXPECT_EQ(mesh.smallHeaderSets.size(), 1u);
  EXPECT_EQ(mesh.largeHeaderSets.size(), 0u);
  DrawMatrix(s, 1, Header(201), nullptr, 0, 2);
  EXPECT_EQ(mesh.largeHeaderSets.size(), 1u);
  Read(s);
}

TEST_F(NativeMeshesTest, ArenasGrowAndGoOnceTheirMeshesAreRetired) {
  // 64 vertices of 16 bytes fill 1024 bytes. The three indices need only 12 bytes but take up 256,
  // so the arena shows 1280 bytes used and the indices start at 1024.
  std::vector<GsMeshVertex> small(64);
  const uint32_t indices[3] = {0, 1, 2};
  renderer_->UploadMesh(1, small.data(), small.size(), indices, 3);
  ASSERT_EQ(renderer_->mesh_arenas.size(), 1u);
  EXPECT_EQ(renderer_->mesh_arenas[0]->capacity, ps2gpu::kMeshArenaBytes);
  EXPECT_EQ(renderer_->mesh_arenas[0]->used, 1024u + 256u);
  const ps2gpu::Mesh& first = renderer_->meshes.at(1);
  EXPECT_EQ(first.indexOffset, 1024u);
  // Above 32 MiB: an arena of exactly the mesh's size.
  std::vector<GsMeshVertex> large((ps2gpu::kMeshArenaBytes + 4096) / 16);
  renderer_->UploadMesh(2, large.data(), large.size(), nullptr, 0);
  ASSERT_EQ(renderer_->mesh_arenas.size(), 2u);
  EXPECT_EQ(renderer_->mesh_arenas[1]->capacity, ps2gpu::kMeshArenaBytes + 4096);
  // Retirement waits for the GPU; the older arena goes with its last mesh, the newest stays.
  renderer_->RemoveMesh(1);
  // Removing the mesh does not lower the arena's count yet, since work already handed to the GPU
  // may still read it. The count drops, and the arena goes, only after Finish.
  EXPECT_EQ(renderer_->mesh_arenas[0]->meshes, 1u);
  ASSERT_TRUE(gpu_->Finish("other"));
  ASSERT_EQ(renderer_->mesh_arenas.size(), 1u);
  renderer_->RemoveMesh(2);
  ASSERT_TRUE(gpu_->Finish("other"));
  ASSERT_EQ(renderer_->mesh_arenas.size(), 1u);
  // The last arena remains with no mesh in it, although it was made to fit the large one.
  EXPECT_EQ(renderer_->mesh_arenas[0]->meshes, 0u);
  EXPECT_TRUE(renderer_->meshes.empty());
}

TEST_F(NativeMeshesTest, CanDrawMeshRefusesWhatNeedsMoreThanOnePass) {
  struct Case {
    const char* what;
    // Each change starts from a fresh target state, so a case differs from the plain one only in
    // the fields it sets. The lambdas capture nothing and so convert to plain function pointers.
    void (*change)(ps2gpu::GsDrawState*);
    bool drawable;
  };
  const Case cases[] = {
      {"plain", [](ps2gpu::GsDrawState*) {}, true},
      {"own target",
       [](ps2gpu::GsDrawState* s) {
         s->textured = s->textureIsTarget = 1;
         s->sourceFbp = s->fbp;
         s->sourceFbw = s->fbw;
       },
       false},
      {"another target",
       [](ps2gpu::GsDrawState* s) {
         s->textured = s->textureIsTarget = 1;
         s->sourceFbp = s->fbp + 1;
         s->sourceFbw = s->fbw;
       },
       true},
      {"RGB only", [](ps2gpu::GsDrawState* s) { s->ate = 1, s->atst = 6, s->afail = 3; }, false},
      {"FB only with depth",
       [](ps2gpu::GsDrawState* s) { s->ate = 1, s->atst = 6, s->afail = 1, s->zte = 1; }, false},
      {"FB only without depth",
       [](ps2gpu::GsDrawState* s) {
         // Pixels that fail this alpha test still write the frame and lose only their depth. With
         // depth writes off, passing and failing pixels write the same thing, so one pass is
         // enough.
         s->ate = 1, s->atst = 6, s->afail = 1, s->zte = 1, s->depthWrite = 0;
       },
       true},
      {"always passes", [](ps2gpu::GsDrawState* s) { s->ate = 1, s->atst = 1, s->afail = 3; },
       true},
      {"sprite", [](ps2gpu::GsDrawState* s) { s->upscaledSprite = 1; }, false},
  };
  for (const Case& c : cases) {
    ps2gpu::GsDrawState s = Target(64, 32);
    c.change(&s);
    EXPECT_EQ(renderer_->CanDrawMesh(s), c.drawable) << c.what;
  }
}

// Stands in for the driver's answer. The fake is a plain function that cannot capture anything, so
// the heaps a case wants are passed to it through this global.
VkPhysicalDeviceMemoryProperties fakeHeaps;
void VKAPI_CALL FakeMemoryProperties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* out) {
  *out = fakeHeaps;
}

TEST_F(NativeMeshesTest, TextureBudgetFollowsTheLargestDeviceHeap) {
  ps2host::platform::SetEnvironment("PS2HOST_TEXTURE_BUDGET_MB", "512");
  EXPECT_EQ(renderer_->TextureBudget(), 536870912u);
  ps2host::platform::SetEnvironment("PS2HOST_TEXTURE_BUDGET_MB", "x");
  // Text that holds no number counts as a budget of 0 and does not fall back to the heap rule. The
  // variable is read on each call, so every change shows at once.
  EXPECT_EQ(renderer_->TextureBudget(), 0u);
  ps2host::platform::SetEnvironment("PS2HOST_TEXTURE_BUDGET_MB", nullptr);
  // Lavapipe's own heap, by the formula.
  VkPhysicalDeviceMemoryProperties real{};
  vk.vkGetPhysicalDeviceMemoryProperties(gpu_->physical_device, &real);
  uint64_t largest = 0;
  for (uint32_t i = 0; i < real.memoryHeapCount; ++i) {
    if (real.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
      largest = std::max<uint64_t>(largest, real.memoryHeaps[i].size);
    }
  }
  const uint64_t lavapipe = renderer_->TextureBudget();
  // From 1 GiB upwards the budget is a quarter of the largest device-local heap, at most 2 GiB;
  // below that it is a flat 256 MiB.
  EXPECT_EQ(lavapipe,
            largest >= (1ull << 30) ? std::min<uint64_t>(largest / 4, 1ull << 31) : 0x10000000u);
  struct Case {
    uint64_t heap;
    uint64_t budget;
  };
  const auto real_call = vk.vkGetPhysicalDeviceMemoryProperties;
  vk.vkGetPhysicalDeviceMemoryProperties = FakeMemoryProperties;
  // 12 GiB would give 3 GiB and is capped at 2; 4 GiB gives 1; 768 MiB is under the limit and gets
  // 256 MiB instead of its quarter, 192; 2 GiB gives 512 MiB.
  for (const Case& c : {Case{12ull << 30, 2ull << 30}, Case{4ull << 30, 1ull << 30},
                        Case{768ull << 20, 256ull << 20}, Case{2ull << 30, 512ull << 20}}) {
    fakeHeaps = {};
    fakeHeaps.memoryHeapCount = 2;
    // The smaller heap comes first, so taking the first heap, or adding the two up, would give a
    // wrong budget for the 4 GiB case.
    fakeHeaps.memoryHeaps[0] = {c.heap / 2, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    fakeHeaps.memoryHeaps[1] = {c.heap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    EXPECT_EQ(renderer_->TextureBudget(), c.budget) << c.heap;
  }
  // With no heap reported at all, the largest is 0 and the flat 256 MiB applies.
  fakeHeaps = {};
  EXPECT_EQ(renderer_->TextureBudget(), 256u << 20);
  // The function table is shared by the whole process, so the real entry has to go back before
  // another test uses it.
  vk.vkGetPhysicalDeviceMemoryProperties = real_call;
}

}  // namespace
