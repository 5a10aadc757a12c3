/*
 * Puts one mutex in front of a renderer so that several threads can share it. Each rendering call
 * takes the lock, passes its arguments on unchanged and hands back the wrapped renderer's answer,
 * so single calls are serialised but a sequence of them is not. The owner can change the renderer
 * while pointers to the front stay good: Take moves the old one out and Replace puts a new one in.
 * Code that needs several calls to see one state locks Mutex() once and goes through Inner(),
 * since the mutex is not recursive.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gpu/gs_renderer.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2host {

// The bridge's front before its renderer. The renderer (the threaded wrapper above all) takes
// calls from one thread at a time, but the window's picture source reads through it on the window
// thread while the GS thread draws: every call holds one mutex. Callers that must see the bridge's
// state and the renderer together (the picture source) hold Mutex() themselves and call Inner().
// The display is never called with the lock held.
class LockedRenderer final : public ps2gpu::GsRenderer {
 public:
  // Takes the pointer without locking, as no other thread can know the object before its
  // constructor ends. The forwarding methods have no null test, so a renderer must be in place
  // before the first of them is called.
  explicit LockedRenderer(ps2gpu::GsRendererPointer inner) : inner_(std::move(inner)) {}
  // Waits for a call that already holds the lock, but cannot hold off one that starts later: other
  // threads must have stopped calling before the front is destroyed.
  ~LockedRenderer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset by hand so that the renderer's destructor runs with the lock held. Left to the
    // member's own destruction, it would run after the guard had let go.
    inner_.reset();
  }

  // A holder of this mutex must use Inner() and not the methods below: they lock the same
  // std::mutex, and locking it twice on one thread is undefined behaviour, usually a deadlock.
  // Replace can change the pointer once the lock is free, so Inner() has to be fetched again under
  // each new lock.
  std::mutex& Mutex() { return mutex_; }
  // The wrapped renderer; call it only with Mutex() held.
  ps2gpu::GsRenderer* Inner() { return inner_.get(); }
  // A new renderer after a lost device; the old one is destroyed under the lock.
  void Replace(ps2gpu::GsRendererPointer inner) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works with or without a Take before it: after Take there is nothing left to destroy. Nothing
    // is copied from the old renderer to the new one here, so textures, meshes and settings are
    // for the caller to give again.
    inner_ = std::move(inner);
  }
  // Hands the renderer over (recovery after a lost device destroys it itself); Inner() is null
  // until Replace gives the front a new one.
  ps2gpu::GsRendererPointer Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The returned pointer is built before the guard is destroyed, so the move itself is under the
    // lock. From here until Replace no forwarding method may be called, as each goes straight
    // through inner_.
    return std::move(inner_);
  }

  uint32_t Scale() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The value holds for the moment of the call: another thread may get to SetScale as soon as
    // the lock is free.
    return inner_->Scale();
  }
  void SetScale(uint32_t scale) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->SetScale(scale);
  }
  void SetScaleRange(uint32_t firstFbp, uint32_t endFbp, uint32_t widthLimit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->SetScaleRange(firstFbp, endFbp, widthLimit);
  }
  void UploadTexture(uint64_t key, const uint32_t* rgba8, uint32_t width,
                     uint32_t height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock is held for the whole upload, so a reader on another thread waits that long. The
    // pixels are passed on by pointer and must stay valid at least until this returns.
    inner_->UploadTexture(key, rgba8, width, height);
  }
  bool UploadReplacement(uint64_t key, uint32_t format, uint32_t width, uint32_t height,
                         uint32_t levels, const void* data, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->UploadReplacement(key, format, width, height, levels, data, size);
  }
  bool HasReplacement(uint64_t key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Asking and then acting are two locked steps. Another thread's call can fall between a
    // HasReplacement and the BindReplacement that relies on it.
    return inner_->HasReplacement(key);
  }
  void BindReplacement(uint64_t textureKey, uint64_t replacementKey) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->BindReplacement(textureKey, replacementKey);
  }
  void LinkReplacement(uint64_t replacementKey, uint64_t secondKey) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->LinkReplacement(replacementKey, secondKey);
  }
  bool BlockCompression() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->BlockCompression();
  }
  void WriteDepth(uint32_t zbp, uint32_t width, uint32_t height, const uint32_t* values) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->WriteDepth(zbp, width, height, values);
  }
  void WriteTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, const uint32_t* pixels, uint32_t width,
                   uint32_t height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->WriteTarget(fbp, fbw, psm, pixels, width, height);
  }
  void RemoveTexture(uint64_t key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->RemoveTexture(key);
  }
  bool HasTarget(uint32_t fbp, uint32_t fbw, uint32_t psm) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasTarget(fbp, fbw, psm);
  }
  void Draw(const ps2gpu::GsDrawState& state, const ps2gpu::GsVertex* vertices,
            uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // One lock per draw: draws from one thread keep their order, and another thread's call can
    // come between two of them but not inside one.
    inner_->Draw(state, vertices, count);
  }
  void DrawRepeat(const ps2gpu::GsDrawState& state, const ps2gpu::GsVertex* vertices,
                  uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->DrawRepeat(state, vertices, count);
  }
  void DrawRun(const ps2gpu::GsDrawState& state, const ps2gpu::GsVertex* vertices,
               uint32_t verticesPerPrimitive, uint32_t primitiveCount) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The vertex array must hold the product of the two counts: 3 vertices for each of 100
    // primitives means 300. The run takes the lock once, where 100 single draws would take it 100
    // times.
    inner_->DrawRun(state, vertices, verticesPerPrimitive, primitiveCount);
  }
  bool HasMeshes() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Asked anew each time and not kept in the front, because after Replace a different renderer
    // may give another answer.
    return inner_->HasMeshes();
  }
  bool HasMipmaps() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasMipmaps();
  }
  bool HasUpscaler() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasUpscaler();
  }
  uint64_t TextureBudget() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->TextureBudget();
  }
  bool HasMeshVariants() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasMeshVariants();
  }
  bool CanDrawMesh(const ps2gpu::GsDrawState& state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->CanDrawMesh(state);
  }
  void UploadMesh(uint64_t key, const ps2gpu::GsMeshVertex* vertices, size_t vertexCount,
                  const uint32_t* indices, size_t indexCount) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->UploadMesh(key, vertices, vertexCount, indices, indexCount);
  }
  void RemoveMesh(uint64_t key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->RemoveMesh(key);
  }
  bool HasMesh(uint64_t key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasMesh(key);
  }
  void DrawMesh(const ps2gpu::GsDrawState& state, uint64_t key,
                const uint32_t words[200]) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The 200 in the signature is a note for the reader: the array parameter is a plain pointer,
    // so neither the compiler nor this call checks its length.
    inner_->DrawMesh(state, key, words);
  }
  void DrawMeshParams(const ps2gpu::GsDrawState& state, uint64_t key,
                      const ps2gpu::GsMeshParams* params) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->DrawMeshParams(state, key, params);
  }
  void FlushBatch() override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->FlushBatch();
  }
  void EndFrame() override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->EndFrame();
  }
  void MemoryWrite(uint32_t firstBlock, uint32_t endBlock, const void* data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->MemoryWrite(firstBlock, endBlock, data);
  }
  void MemoryRead(uint32_t firstBlock, uint32_t endBlock, void* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Callers count in 256-byte blocks with an exclusive end, so out needs (endBlock - firstBlock)
    // * 256 bytes: blocks 4 to 6 take 512.
    inner_->MemoryRead(firstBlock, endBlock, out);
  }
  void PatchMemory(const ps2gpu::GsWordPatch* patches, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->PatchMemory(patches, count);
  }
  bool TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t columnEnd, uint32_t rowEnd,
                      uint32_t firstRow, uint32_t firstColumn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The ends come before the firsts here, and columns and rows change places between the two
    // pairs. All are uint32_t, so a swapped pair would compile without a warning.
    return inner_->TargetToMemory(fbp, fbw, psm, columnEnd, rowEnd, firstRow, firstColumn);
  }
  void MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                      uint32_t height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->MemoryToTarget(fbp, fbw, psm, width, height);
  }
  bool DepthToMemory(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw, uint32_t psm,
                     uint32_t columnEnd, uint32_t rowEnd, uint32_t firstRow,
                     uint32_t firstColumn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->DepthToMemory(zbp, width, height, fbw, psm, columnEnd, rowEnd, firstRow,
                                 firstColumn);
  }
  void MemoryToDepth(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                     uint32_t psm) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->MemoryToDepth(zbp, width, height, fbw, psm);
  }
  void DecodeTexture(uint64_t key, const ps2gpu::GsDecodeRequest* request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->DecodeTexture(key, request);
  }
  void LoadClut(const ps2gpu::GsClutLoad* load) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->LoadClut(load);
  }
  void UploadClut(const void* clut1024, uint32_t rowMask) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->UploadClut(clut1024, rowMask);
  }
  bool HasShuffle() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasShuffle();
  }
  void Shuffle(const ps2gpu::GsShuffle* shuffle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->Shuffle(shuffle);
  }
  bool HasLocalCopy() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasLocalCopy();
  }
  void LocalCopy(const ps2gpu::GsLocalCopy* copy) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->LocalCopy(copy);
  }
  bool HasEffects() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->HasEffects();
  }
  void ApplyEffect(const ps2gpu::GsEffect* effect) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->ApplyEffect(effect);
  }
  bool ReadDepth(uint32_t zbp, uint32_t width, uint32_t height,
                 std::vector<uint32_t>* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->ReadDepth(zbp, width, height, out);
  }
  bool ReadTexture(uint64_t key, std::vector<uint32_t>* out, uint32_t* width,
                   uint32_t* height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->ReadTexture(key, out, width, height);
  }
  void SetReloadMode(bool mode) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->SetReloadMode(mode);
  }
  void MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width, uint32_t height,
                          uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                          uint32_t columnEnd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rows are given as a first and a count, but columns as a first and an end. Mixing up the two
    // forms would compile just as well.
    inner_->MemoryToTargetRows(fbp, fbw, psm, width, height, firstRow, rowCount, firstColumn,
                               columnEnd);
  }
  void MemoryToDepthRows(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw, uint32_t psm,
                         uint32_t firstRow, uint32_t rowCount) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inner_->MemoryToDepthRows(zbp, width, height, fbw, psm, firstRow, rowCount);
  }
  bool DisplayTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, VkImage* image,
                     VkImageLayout* layout, uint32_t* width, uint32_t* height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock covers the lookup only. The image handle and layout are used after it is free, when
    // another thread's call may already have changed the target; a reader that needs them to stay
    // put holds Mutex() and asks Inner().
    return inner_->DisplayTarget(fbp, fbw, psm, image, layout, width, height);
  }
  bool ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                  uint32_t* width, uint32_t* height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->ReadTarget(fbp, fbw, psm, out, width, height);
  }
  bool ReadTargetFull(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                      uint32_t* width, uint32_t* height) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return inner_->ReadTargetFull(fbp, fbw, psm, out, width, height);
  }

 private:
  // Each override holds it for the whole of the wrapped call, so a slow call delays all the
  // others.
  std::mutex mutex_;
  // Guarded by mutex_. Inner() reads it without locking, which is why its callers must hold the
  // mutex themselves.
  ps2gpu::GsRendererPointer inner_;
};

}  // namespace ps2host
