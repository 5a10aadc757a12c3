/*
 * Stands in for a GPU renderer so that bridge steps can be tested by looking at what they asked
 * for. The scale setters append text to one list, while DrawRun and UploadMesh copy their input
 * into two others, which a test reads after the step has run. The remaining methods keep nothing,
 * and those with a result return false or 0, apart from the scale getter. The lists only grow, so
 * a test that checks several steps must clear them or look at the last entry. Nothing here locks,
 * so calls must not overlap between threads.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gs_renderer.h"

namespace ps2host::testing {

// A renderer that draws nothing and notes the calls the bridge's own steps make: scale, draw
// runs and meshes. Every other slot answers "no".
class FakeRenderer : public ps2gpu::GsRenderer {
 public:
  // Holds copies, so a test can look at the mesh after the caller's buffers are gone.
  struct Mesh {
    uint64_t key;
    // Four raw 32-bit words per vertex, so comparisons are on bit patterns and not on rounded
    // floats.
    std::vector<uint32_t> vertexWords;
    std::vector<uint32_t> indices;
    // Tells a null index pointer from an index list of length zero; both leave the indices vector
    // empty.
    bool hasIndices;
  };
  struct Run {
    ps2gpu::GsDrawState state;
    // Holds verticesPerPrimitive times primitives entries, in the order they were passed.
    std::vector<ps2gpu::GsVertex> vertices;
    uint32_t verticesPerPrimitive;
    uint32_t primitives;
  };

  std::vector<std::string> calls;
  std::vector<Mesh> meshes;
  std::vector<Run> runs;
  // Public so that a test can choose a scale without leaving a SetScale entry in the call list.
  uint32_t scale = 1;

  uint32_t Scale() override { return scale; }
  // Takes the value as it is, with no range check, and leaves a text such as "SetScale 2".
  void SetScale(uint32_t s) override {
    scale = s;
    calls.push_back("SetScale " + std::to_string(s));
  }
  // The range is noted but not applied: the current scale stays as it was even when it lies
  // outside.
  void SetScaleRange(uint32_t a, uint32_t b, uint32_t c) override {
    calls.push_back("SetScaleRange " + std::to_string(a) + " " + std::to_string(b) + " " +
                    std::to_string(c));
  }
  void UploadTexture(uint64_t, const uint32_t*, uint32_t, uint32_t) override {}
  bool UploadReplacement(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, const void*,
                         size_t) override {
    return false;
  }
  bool HasReplacement(uint64_t) override { return false; }
  void BindReplacement(uint64_t, uint64_t) override {}
  void LinkReplacement(uint64_t, uint64_t) override {}
  bool BlockCompression() override { return false; }
  void WriteDepth(uint32_t, uint32_t, uint32_t, const uint32_t*) override {}
  void WriteTarget(uint32_t, uint32_t, uint32_t, const uint32_t*, uint32_t, uint32_t) override {}
  void RemoveTexture(uint64_t) override {}
  bool HasTarget(uint32_t, uint32_t, uint32_t) override { return false; }
  // Neither Draw nor DrawRepeat leaves an entry, so an empty runs list says nothing about draws
  // made through them.
  void Draw(const ps2gpu::GsDrawState&, const ps2gpu::GsVertex*, uint32_t) override {}
  void DrawRepeat(const ps2gpu::GsDrawState&, const ps2gpu::GsVertex*, uint32_t) override {}
  void DrawRun(const ps2gpu::GsDrawState& state, const ps2gpu::GsVertex* vertices,
               uint32_t verticesPerPrimitive, uint32_t primitives) override {
    // The count is widened to size_t before the multiplication so that a large product cannot wrap
    // in 32 bits. The pointer must cover the whole product: 3 vertices for each of 2 primitives
    // reads 6.
    runs.push_back({state,
                    std::vector<ps2gpu::GsVertex>(
                        vertices, vertices + size_t{verticesPerPrimitive} * primitives),
                    verticesPerPrimitive, primitives});
  }
  // Answers no although UploadMesh records, so code that asks first will not get as far as
  // uploading.
  bool HasMeshes() override { return false; }
  bool HasMipmaps() override { return false; }
  bool HasUpscaler() override { return false; }
  uint64_t TextureBudget() override { return 0; }
  bool HasMeshVariants() override { return false; }
  bool CanDrawMesh(const ps2gpu::GsDrawState&) override { return false; }
  void UploadMesh(uint64_t key, const ps2gpu::GsMeshVertex* vertices, size_t vertexCount,
                  const uint32_t* indices, size_t indexCount) override {
    // Reads each vertex as four 32-bit words. If the vertex type changes size, this factor must
    // change with it, or words are left out or read past the end.
    const auto* words = reinterpret_cast<const uint32_t*>(vertices);
    meshes.push_back({key, std::vector<uint32_t>(words, words + 4 * vertexCount),
                      indices == nullptr ? std::vector<uint32_t>()
                                         : std::vector<uint32_t>(indices, indices + indexCount),
                      indices != nullptr});
  }
  void RemoveMesh(uint64_t) override {}
  void DrawMesh(const ps2gpu::GsDrawState&, uint64_t, const uint32_t*) override {}
  void DrawMeshParams(const ps2gpu::GsDrawState&, uint64_t, const ps2gpu::GsMeshParams*) override {}
  // Flushes and frame ends leave no trace, so their order relative to the runs cannot be checked
  // with this class.
  void FlushBatch() override {}
  void EndFrame() override {}
  void MemoryWrite(uint32_t, uint32_t, const void*) override {}
  void MemoryRead(uint32_t, uint32_t, void*) override {}
  void PatchMemory(const ps2gpu::GsWordPatch*, size_t) override {}
  bool TargetToMemory(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                      uint32_t) override {
    return false;
  }
  void MemoryToTarget(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  bool DepthToMemory(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t) override {
    return false;
  }
  void MemoryToDepth(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void DecodeTexture(uint64_t, const ps2gpu::GsDecodeRequest*) override {}
  void LoadClut(const ps2gpu::GsClutLoad*) override {}
  void UploadClut(const void*, uint32_t) override {}
  bool HasShuffle() override { return false; }
  void Shuffle(const ps2gpu::GsShuffle*) override {}
  bool HasLocalCopy() override { return false; }
  void LocalCopy(const ps2gpu::GsLocalCopy*) override {}
  bool HasEffects() override { return false; }
  void ApplyEffect(const ps2gpu::GsEffect*) override {}
  // On this refusal, as in the other read-backs below, the output pointers are left unwritten; a
  // caller must test the result before using them.
  bool ReadDepth(uint32_t, uint32_t, uint32_t, std::vector<uint32_t>*) override { return false; }
  bool ReadTexture(uint64_t, std::vector<uint32_t>*, uint32_t*, uint32_t*) override {
    return false;
  }
  void SetReloadMode(bool) override {}
  void MemoryToTargetRows(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                          uint32_t, uint32_t) override {}
  void MemoryToDepthRows(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                         uint32_t) override {}
  bool DisplayTarget(uint32_t, uint32_t, uint32_t, VkImage*, VkImageLayout*, uint32_t*,
                     uint32_t*) override {
    return false;
  }
  bool ReadTarget(uint32_t, uint32_t, uint32_t, std::vector<uint32_t>*, uint32_t*,
                  uint32_t*) override {
    return false;
  }
  bool ReadTargetFull(uint32_t, uint32_t, uint32_t, std::vector<uint32_t>*, uint32_t*,
                      uint32_t*) override {
    return false;
  }
};

}  // namespace ps2host::testing
