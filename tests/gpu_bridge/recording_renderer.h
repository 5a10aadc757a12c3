/*
 * Stands in for a GPU in bridge tests: calls passed to Note are logged by name and numeric
 * arguments, the memory calls work on a private byte array, and queries return fields the test
 * sets. BridgeFixture puts one such renderer behind a LockedRenderer in a bridge over its own GS
 * model and keeps a raw pointer to it, so a test drives the bridge and then inspects the records
 * through that pointer. The records have no lock of their own, so they are read while no other
 * thread is calling the renderer.
 */
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gpu/gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/locked_renderer.h"
#include "gs/gs_model.h"

namespace ps2host::testing {

// One renderer call with its numeric arguments.
struct RendererCall {
  std::string name;
  // Only numbers fit here; vertices, texels and request structs go to the separate lists of
  // RecordingRenderer.
  std::vector<uint64_t> args;
  // Compares the name and then the arguments in order, so whole calls and whole call lists can
  // stand in one EXPECT_EQ.
  bool operator==(const RendererCall&) const = default;
};

// Lets gtest print a call in a failed comparison as readable text, for example "MemoryRead 2 4",
// instead of raw bytes.
inline std::ostream& operator<<(std::ostream& out, const RendererCall& call) {
  out << call.name;
  for (uint64_t a : call.args) out << " " << a;
  return out;
}

// A renderer without a GPU: records every call the bridge makes, keeps a GPU copy of GS memory
// of its own for the memory calls, and answers the queries as the test sets them.
class RecordingRenderer : public ps2gpu::GsRenderer {
 public:
  // 0x400000 bytes are 16384 blocks of 256 bytes; the trailing () zeroes them, so a read before
  // any write gives zeros. The memory calls check no bounds: a block end may be at most 16384.
  RecordingRenderer() : gpuMemory(new uint8_t[0x400000]()) {}

  std::vector<RendererCall> calls;
  // Separate from the GS model's memory, so the two differ until the bridge moves the bytes
  // across.
  std::unique_ptr<uint8_t[]> gpuMemory;
  // Shared by TargetToMemory and DepthToMemory. Neither of them changes gpuMemory, whatever the
  // answer.
  bool targetToMemoryAnswer = true;
  bool hasUpscaler = false;
  bool hasLocalCopy = true;
  uint64_t budget = 64ull << 20;
  // UploadReplacement adds keys; RemoveTexture and ForgetRecords leave them in place.
  std::set<uint64_t> replacements;    // held replacement keys
  std::set<uint64_t> failingUploads;  // UploadReplacement answers false for these
  // The full requests, as the log keeps just the key and the upscale value.
  std::vector<ps2gpu::GsDecodeRequest> decodes;
  // Replaced by each recorded PatchMemory call, where the other lists grow.
  std::vector<ps2gpu::GsWordPatch> lastPatches;
  std::vector<ps2gpu::GsClutLoad> clutLoads;
  std::vector<ps2gpu::GsLocalCopy> localCopies;
  // Called inside MemoryRead (read-back tests let time pass there).
  std::function<void()> onMemoryRead;
  uint32_t scale = 1;

  // Copies the matching calls in the order they were made, so the result outlives a later clearing
  // of the log. It is empty when nothing matched; check Count before indexing if the call may be
  // absent.
  std::vector<RendererCall> Named(const std::string& name) const {
    std::vector<RendererCall> out;
    for (const RendererCall& call : calls) {
      // The whole name must match: "Draw" does not pick up DrawRepeat or DrawRun.
      if (call.name == name) out.push_back(call);
    }
    return out;
  }
  size_t Count(const std::string& name) const { return Named(name).size(); }
  // Benchmarks turn the log off so that it does not grow over millions of calls.
  bool record = true;
  void Note(const char* name, std::vector<uint64_t> args = {}) {
    if (record) calls.push_back({name, std::move(args)});
  }
  // Every list of what was drawn, copied and asked for emptied: a fuzz run's inputs share one
  // renderer, and lists kept over millions of inputs grow past any memory limit.
  void ForgetRecords() {
    // Empties records only. gpuMemory, the held replacements and meshes, the scale and the answer
    // switches carry over into the next input.
    calls.clear();
    decodes.clear();
    lastPatches.clear();
    clutLoads.clear();
    localCopies.clear();
    uploadedTexels.clear();
    drawnVertices.clear();
    drawnPrimitives.clear();
    drawnStates.clear();
    runVertices.clear();
    shuffles.clear();
    effects.clear();
  }

  uint32_t Scale() override { return scale; }
  void SetScale(uint32_t s) override {
    // Taken as given, without a range check, so the next Scale() returns exactly this value.
    scale = s;
    Note("SetScale", {s});
  }
  // Logged by name only; the value Scale() returns stays as it was.
  void SetScaleRange(uint32_t, uint32_t, uint32_t) override { Note("SetScaleRange"); }
  // The texels of the last UploadTexture.
  std::vector<uint32_t> uploadedTexels;
  void UploadTexture(uint64_t key, const uint32_t* texels, uint32_t width,
                     uint32_t height) override {
    Note("UploadTexture", {key});
    // The width is widened before the multiplication so that the product is formed in size_t, not
    // in 32 bits.
    if (record) uploadedTexels.assign(texels, texels + size_t{width} * height);
  }
  bool UploadReplacement(uint64_t key, uint32_t format, uint32_t width, uint32_t height,
                         uint32_t levels, const void*, size_t size) override {
    // Noted before the failure check, so a refused upload still shows in the log while
    // HasReplacement stays false for a new key.
    Note("UploadReplacement", {key, format, width, height, levels, size});
    if (failingUploads.count(key) != 0) return false;
    replacements.insert(key);
    return true;
  }
  bool HasReplacement(uint64_t key) override { return replacements.count(key) != 0; }
  void BindReplacement(uint64_t textureKey, uint64_t replacementKey) override {
    Note("BindReplacement", {textureKey, replacementKey});
  }
  void LinkReplacement(uint64_t replacementKey, uint64_t secondKey) override {
    Note("LinkReplacement", {replacementKey, secondKey});
  }
  bool BlockCompression() override { return false; }
  void WriteDepth(uint32_t, uint32_t, uint32_t, const uint32_t*) override { Note("WriteDepth"); }
  void WriteTarget(uint32_t, uint32_t, uint32_t, const uint32_t*, uint32_t, uint32_t) override {
    Note("WriteTarget");
  }
  void RemoveTexture(uint64_t key) override { Note("RemoveTexture", {key}); }
  // Says yes for any buffer, drawn to or not, and leaves no trace in the log.
  bool HasTarget(uint32_t, uint32_t, uint32_t) override { return true; }
  // One entry for each recorded Draw or DrawRepeat; entry i belongs to drawnStates[i], as both
  // lists are filled together. DrawRun adds to neither.
  std::vector<std::vector<ps2gpu::GsVertex>> drawnVertices;
  // Every primitive of Draw, DrawRepeat and DrawRun with the state it was drawn with, so that a
  // run and the same primitives drawn one by one compare alike.
  struct DrawnPrimitive {
    ps2gpu::GsDrawState state;
    std::vector<ps2gpu::GsVertex> vertices;
  };
  std::vector<DrawnPrimitive> drawnPrimitives;
  void Draw(const ps2gpu::GsDrawState& state, const ps2gpu::GsVertex* vertices,
            uint32_t count) override {
    // Five numbers for quick checks; the complete state is in drawnStates.
    Note("Draw", {state.fbp, state.fbw, state.psm, state.fbmsk, count});
    if (record) {
      drawnVertices.emplace_back(vertices, vertices + count);
      drawnStates.push_back(state);
      drawnPrimitives.push_back({state, {vertices, vertices + count}});
    }
  }
  std::vector<ps2gpu::GsDrawState> drawnStates;  // of Draw and DrawRepeat
  void DrawRepeat(const ps2gpu::GsDrawState& state, const ps2gpu::GsVertex* vertices,
                  uint32_t count) override {
    Note("DrawRepeat");
    if (record) {
      drawnVertices.emplace_back(vertices, vertices + count);
      drawnStates.push_back(state);
      drawnPrimitives.push_back({state, {vertices, vertices + count}});
    }
  }
  std::vector<std::vector<ps2gpu::GsVertex>> runVertices;  // of DrawRun
  void DrawRun(const ps2gpu::GsDrawState& state, const ps2gpu::GsVertex* vertices,
               uint32_t perPrimitive, uint32_t primitives) override {
    Note("DrawRun", {perPrimitive, primitives});
    if (!record) return;
    // The run as it was handed over, in one piece; the loop below also cuts it into primitives.
    runVertices.emplace_back(vertices, vertices + size_t{perPrimitive} * primitives);
    for (uint32_t i = 0; i < primitives; ++i) {
      // With perPrimitive 3 and primitives 4, the run has 12 vertices and i = 2 takes vertices 6
      // to 8. Each piece gets its own copy of the shared state.
      const ps2gpu::GsVertex* first = vertices + size_t{i} * perPrimitive;
      drawnPrimitives.push_back({state, {first, first + perPrimitive}});
    }
  }
  bool HasMeshes() override { return false; }
  bool HasMipmaps() override { return true; }
  bool HasUpscaler() override { return hasUpscaler; }
  uint64_t TextureBudget() override { return budget; }
  bool HasMeshVariants() override { return false; }
  bool canDrawMesh = false;
  bool CanDrawMesh(const ps2gpu::GsDrawState&) override { return canDrawMesh; }
  std::set<uint64_t> meshes;         // held mesh keys
  std::set<uint64_t> refusedMeshes;  // UploadMesh holds nothing for these
  void UploadMesh(uint64_t key, const ps2gpu::GsMeshVertex*, size_t vertexCount, const uint32_t*,
                  size_t indexCount) override {
    Note("UploadMesh", {key, vertexCount, indexCount});
    // A refused key is skipped silently, and the call is already in the log, so a caller finds out
    // only by asking HasMesh.
    if (refusedMeshes.count(key) == 0) meshes.insert(key);
  }
  void RemoveMesh(uint64_t key) override {
    Note("RemoveMesh", {key});
    // Erasing a key that is not held does nothing.
    meshes.erase(key);
  }
  bool HasMesh(uint64_t key) override { return meshes.count(key) != 0; }
  void DrawMesh(const ps2gpu::GsDrawState&, uint64_t, const uint32_t*) override {
    Note("DrawMesh");
  }
  void DrawMeshParams(const ps2gpu::GsDrawState&, uint64_t,
                      const ps2gpu::GsMeshParams* params) override {
    // Reads params without a null check, so the caller must pass a valid struct.
    Note("DrawMeshParams", {params->kind, params->wordCount, params->extraCount});
  }
  void FlushBatch() override { Note("FlushBatch"); }
  void EndFrame() override { Note("EndFrame"); }
  void MemoryWrite(uint32_t first, uint32_t end, const void* data) override {
    Note("MemoryWrite", {first, end});
    // Blocks are 256 bytes and end is exclusive: first 2, end 4 copies 512 bytes to offset 512. An
    // end below first would wrap the unsigned difference into a huge size.
    std::memcpy(gpuMemory.get() + size_t{first} * 256, data, size_t{end - first} * 256);
  }
  void MemoryRead(uint32_t first, uint32_t end, void* out) override {
    Note("MemoryRead", {first, end});
    // Runs after the call is noted and before the copy, so changes the callback makes to gpuMemory
    // are in what the caller receives. An unset callback is skipped.
    if (onMemoryRead) onMemoryRead();
    std::memcpy(out, gpuMemory.get() + size_t{first} * 256, size_t{end - first} * 256);
  }
  void PatchMemory(const ps2gpu::GsWordPatch* patches, size_t count) override {
    Note("PatchMemory", {count});
    if (!record) return;
    lastPatches.assign(patches, patches + count);
    for (size_t i = 0; i < count; ++i) {
      uint32_t word = 0;
      // The index counts 4-byte words, so word 3 is byte offset 12. memcpy reads it without any
      // alignment or aliasing concern.
      std::memcpy(&word, gpuMemory.get() + size_t{patches[i].word} * 4, 4);
      // Only bits set in the mask change: 0xAABBCCDD with mask 0x0000FFFF and value 0x12345678
      // becomes 0xAABB5678. Patches apply in list order, so a later one to the same word builds on
      // the earlier result.
      word = (word & ~patches[i].mask) | (patches[i].value & patches[i].mask);
      std::memcpy(gpuMemory.get() + size_t{patches[i].word} * 4, &word, 4);
    }
  }
  bool TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t columnEnd, uint32_t rowEnd,
                      uint32_t firstRow, uint32_t firstColumn) override {
    // Logged, but no bytes move; a test that needs target contents in gpuMemory has to put them
    // there itself.
    Note("TargetToMemory", {fbp, fbw, psm, columnEnd, rowEnd, firstRow, firstColumn});
    return targetToMemoryAnswer;
  }
  void MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                      uint32_t height) override {
    Note("MemoryToTarget", {fbp, fbw, psm, width, height});
  }
  bool DepthToMemory(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw, uint32_t psm,
                     uint32_t columnEnd, uint32_t rowEnd, uint32_t firstRow,
                     uint32_t firstColumn) override {
    Note("DepthToMemory", {zbp, width, height, fbw, psm, columnEnd, rowEnd, firstRow, firstColumn});
    return targetToMemoryAnswer;
  }
  void MemoryToDepth(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                     uint32_t psm) override {
    Note("MemoryToDepth", {zbp, width, height, fbw, psm});
  }
  void DecodeTexture(uint64_t key, const ps2gpu::GsDecodeRequest* request) override {
    Note("DecodeTexture", {key, request->upscale});
    if (record) decodes.push_back(*request);
  }
  void LoadClut(const ps2gpu::GsClutLoad* load) override {
    Note("LoadClut", {load->cbp, load->cpsm, load->csa, load->eightBit});
    clutLoads.push_back(*load);
  }
  void UploadClut(const void*, uint32_t rowMask) override { Note("UploadClut", {rowMask}); }
  bool hasShuffle = false;
  std::vector<ps2gpu::GsShuffle> shuffles;
  bool HasShuffle() override { return hasShuffle; }
  void Shuffle(const ps2gpu::GsShuffle* shuffle) override {
    Note("Shuffle");
    shuffles.push_back(*shuffle);
  }
  bool HasLocalCopy() override { return hasLocalCopy; }
  void LocalCopy(const ps2gpu::GsLocalCopy* copy) override {
    Note("LocalCopy");
    localCopies.push_back(*copy);
  }
  bool hasEffects = false;
  std::vector<ps2gpu::GsEffect> effects;
  bool HasEffects() override { return hasEffects; }
  void ApplyEffect(const ps2gpu::GsEffect* effect) override {
    // The log shows the first word only; the whole effect is kept in effects.
    Note("ApplyEffect", {effect->words[0]});
    effects.push_back(*effect);
  }
  // Leaves the output vector untouched and the log unchanged.
  bool ReadDepth(uint32_t, uint32_t, uint32_t, std::vector<uint32_t>*) override { return false; }
  bool ReadTexture(uint64_t key, std::vector<uint32_t>* out, uint32_t* width,
                   uint32_t* height) override {
    Note("ReadTexture", {key});
    // A 4 x 4 image filled with the low 32 bits of the key, so the pixels tell which texture was
    // read: key 0x100000002 gives sixteen texels of 2.
    out->assign(16, static_cast<uint32_t>(key));
    *width = 4;
    *height = 4;
    return true;
  }
  // The literals are unsigned because a braced list of uint64_t rejects a run-time int as
  // narrowing.
  void SetReloadMode(bool mode) override { Note("SetReloadMode", {mode ? 1u : 0u}); }
  void MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width, uint32_t height,
                          uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                          uint32_t columnEnd) override {
    Note("MemoryToTargetRows",
         {fbp, fbw, psm, width, height, firstRow, rowCount, firstColumn, columnEnd});
  }
  void MemoryToDepthRows(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                         uint32_t) override {
    Note("MemoryToDepthRows");
  }
  // DisplayTarget answers with this image (0: no image) at readWidth x readHeight.
  uint64_t displayImage = 0;
  bool DisplayTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, VkImage* image,
                     VkImageLayout* layout, uint32_t* width, uint32_t* height) override {
    Note("DisplayTarget", {fbp, fbw, psm});
    // The output parameters stay unwritten here, so callers may use them only after a true answer.
    if (displayImage == 0) return false;
    *image = reinterpret_cast<VkImage>(displayImage);
    *layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    *width = readWidth;
    *height = readHeight;
    return true;
  }
  bool ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                  uint32_t* width, uint32_t* height) override {
    Note("ReadTarget", {fbp, fbw, psm});
    *width = readWidth;
    *height = readHeight;
    out->assign(size_t{readWidth} * readHeight, 0);
    // Each pixel carries its index, so a test can tell where it came from. The or'd bits hide part
    // of it: indices 0 to 3 all give 0x11000033, and index 4 gives 0x11000037. The buffer
    // arguments play no part, so every target reads back alike.
    for (size_t i = 0; i < out->size(); ++i) (*out)[i] = static_cast<uint32_t>(i) | 0x11000033u;
    return true;
  }
  bool ReadTargetFull(uint32_t, uint32_t, uint32_t, std::vector<uint32_t>*, uint32_t*,
                      uint32_t*) override {
    return false;
  }
  // Size reported by ReadTarget and DisplayTarget; independent of the size a target was made with.
  uint32_t readWidth = 640;
  uint32_t readHeight = 448;
};

// A bridge over a GS model of its own and a recording renderer.
struct BridgeFixture {
  // Declared before bridge, which points to it: members are destroyed in reverse order, so the
  // model outlives the bridge.
  gs::Gs gs;
  GpuBridge bridge;
  // Not owning; valid only as long as bridge.renderer holds the object.
  RecordingRenderer* renderer = nullptr;

  BridgeFixture() {
    auto made = std::make_unique<RecordingRenderer>();
    // Has to come before release(), after which made is null.
    renderer = made.get();
    bridge.renderer = std::make_unique<LockedRenderer>(ps2gpu::GsRendererPointer(made.release()));
    bridge.gs = &gs;
    bridge.instead = true;
  }

  // A target filled as Reload fills a fresh record, without the reload itself.
  GpuTarget& MakeTarget(uint32_t base, uint32_t fbw, uint32_t psm, uint32_t width, uint32_t height,
                        uint8_t kind = 0) {
    GpuTarget& t = *bridge.Reload(base, fbw, psm, kind, width, height, height, false);
    // Drops the calls the reload caused, so a test counts from here. Calls logged before
    // MakeTarget go too, while the other lists stay.
    renderer->calls.clear();
    return t;
  }
};

}  // namespace ps2host::testing
