/*
 * Declares a GsRenderer that sits in front of another one, so that the caller and the real drawing
 * run on different threads. Commands gather as bytes in stream_ on the caller's side; HandOver
 * passes that block on to the worker, and Replay turns its bytes back into calls on wrapped_.
 * Capability queries such as HasMeshes skip this path and ask wrapped_ directly, while Scale
 * answers from a copy kept here. Code that looks at the wrapped renderer itself and needs the
 * effect of earlier calls has to go through WaitIdle first.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/gs_renderer.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {

// A renderer that records the calls into a command stream and replays them on the "GPU renderer"
// thread into the renderer it owns. Calls that need an answer wait for the replay, or are
// answered from mirrors of what was recorded.
class ThreadedGsRenderer final : public GsRenderer {
 public:
  // Move-only because of the unique_ptr. A move leaves data null in the source but merely copies
  // length and capacity, so a moved-from Block has to be reset before it is filled again.
  struct Block {
    std::unique_ptr<uint8_t[]> data;
    uint64_t length = 0;
    uint64_t capacity = 0;
  };
  // Wait counters, in the order of the report.
  enum Wait : int {
    kWaitSetScale,
    kWaitBlockCompression,
    kWaitHasTarget,
    kWaitMemoryRead,
    kWaitReadDepth,
    kWaitReadTexture,
    kWaitDisplayTarget,
    kWaitReadTarget,
    kWaitReadTargetFull,
    kWaitQueueFull,
    // Not a reason to wait but the number of them; it sizes waits_, so new reasons go above it.
    kWaitCount
  };
  // 65536 bytes, which is 4096 less than kStreamBytes (69632). A stream just below this mark can
  // thus still take a command of up to 4096 bytes and stay within kStreamBytes.
  static constexpr uint64_t kHandOverBytes = 0x10000;
  static constexpr uint64_t kStreamBytes = 0x11000;
  // 32 blocks of kStreamBytes come to 2228224 bytes, a little over 2 MiB.
  static constexpr size_t kMaxQueuedBlocks = 32;
  // Three seconds in the unit of Now(). The number is above 2147483647, the largest 32-bit signed
  // value, so arithmetic with it has to stay in int64_t.
  static constexpr int64_t kPendingReplacementNanoseconds = 3000000000;

  explicit ThreadedGsRenderer(GsRendererPointer wrapped);
  ~ThreadedGsRenderer() override;
  // Deleting the copies also suppresses the implicit moves, so the object keeps its address for as
  // long as the worker uses its members.
  ThreadedGsRenderer(const ThreadedGsRenderer&) = delete;
  ThreadedGsRenderer& operator=(const ThreadedGsRenderer&) = delete;

  // Reads the caller-side value, which starts at 1, without waiting for the replay or asking the
  // wrapped renderer.
  uint32_t Scale() override { return scale_; }
  void SetScale(uint32_t scale) override;
  void SetScaleRange(uint32_t firstFbp, uint32_t endFbp, uint32_t widthLimit) override;
  void UploadTexture(uint64_t key, const uint32_t* rgba8, uint32_t width, uint32_t height) override;
  bool UploadReplacement(uint64_t key, uint32_t format, uint32_t width, uint32_t height,
                         uint32_t levels, const void* data, size_t size) override;
  bool HasReplacement(uint64_t key) override;
  void BindReplacement(uint64_t textureKey, uint64_t replacementKey) override;
  void LinkReplacement(uint64_t replacementKey, uint64_t secondKey) override;
  bool BlockCompression() override;
  void WriteDepth(uint32_t zbp, uint32_t width, uint32_t height, const uint32_t* values) override;
  void WriteTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, const uint32_t* pixels, uint32_t width,
                   uint32_t height) override;
  void RemoveTexture(uint64_t key) override;
  bool HasTarget(uint32_t fbp, uint32_t fbw, uint32_t psm) override;
  void Draw(const GsDrawState& state, const GsVertex* vertices, uint32_t count) override;
  void DrawRepeat(const GsDrawState& state, const GsVertex* vertices, uint32_t count) override;
  void DrawRun(const GsDrawState& state, const GsVertex* vertices, uint32_t verticesPerPrimitive,
               uint32_t primitiveCount) override;
  // This and the other inline queries below run in the wrapped renderer on the caller's thread,
  // without a wait and without counting one. Their answers must therefore not depend on commands
  // still in the stream, and they have to tolerate a replay going on at the same time.
  bool HasMeshes() override { return wrapped_->HasMeshes(); }
  bool HasMipmaps() override { return wrapped_->HasMipmaps(); }
  bool HasUpscaler() override { return wrapped_->HasUpscaler(); }
  uint64_t TextureBudget() override { return wrapped_->TextureBudget(); }
  bool HasMeshVariants() override { return wrapped_->HasMeshVariants(); }
  bool CanDrawMesh(const GsDrawState& state) override { return wrapped_->CanDrawMesh(state); }
  void UploadMesh(uint64_t key, const GsMeshVertex* vertices, size_t vertexCount,
                  const uint32_t* indices, size_t indexCount) override;
  void RemoveMesh(uint64_t key) override;
  bool HasMesh(uint64_t key) override;
  // An array parameter is really a pointer, so the compiler doesn't check the 200: a shorter array
  // passed as words, which stand for 800 bytes, goes unnoticed.
  void DrawMesh(const GsDrawState& state, uint64_t key, const uint32_t words[200]) override;
  void DrawMeshParams(const GsDrawState& state, uint64_t key, const GsMeshParams* params) override;
  void FlushBatch() override;
  void EndFrame() override;
  void MemoryWrite(uint32_t firstBlock, uint32_t endBlock, const void* data) override;
  void MemoryRead(uint32_t firstBlock, uint32_t endBlock, void* out) override;
  void PatchMemory(const GsWordPatch* patches, size_t count) override;
  bool TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t columnEnd, uint32_t rowEnd,
                      uint32_t firstRow, uint32_t firstColumn) override;
  void MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                      uint32_t height) override;
  bool DepthToMemory(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw, uint32_t psm,
                     uint32_t columnEnd, uint32_t rowEnd, uint32_t firstRow,
                     uint32_t firstColumn) override;
  void MemoryToDepth(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                     uint32_t psm) override;
  void DecodeTexture(uint64_t key, const GsDecodeRequest* request) override;
  void LoadClut(const GsClutLoad* load) override;
  void UploadClut(const void* clut1024, uint32_t rowMask) override;
  bool HasShuffle() override { return wrapped_->HasShuffle(); }
  void Shuffle(const GsShuffle* shuffle) override;
  bool HasLocalCopy() override { return wrapped_->HasLocalCopy(); }
  void LocalCopy(const GsLocalCopy* copy) override;
  bool HasEffects() override { return wrapped_->HasEffects(); }
  void ApplyEffect(const GsEffect* effect) override;
  bool ReadDepth(uint32_t zbp, uint32_t width, uint32_t height,
                 std::vector<uint32_t>* out) override;
  bool ReadTexture(uint64_t key, std::vector<uint32_t>* out, uint32_t* width,
                   uint32_t* height) override;
  void SetReloadMode(bool mode) override;
  void MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width, uint32_t height,
                          uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                          uint32_t columnEnd) override;
  void MemoryToDepthRows(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw, uint32_t psm,
                         uint32_t firstRow, uint32_t rowCount) override;
  bool DisplayTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, VkImage* image,
                     VkImageLayout* layout, uint32_t* width, uint32_t* height) override;
  bool ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                  uint32_t* width, uint32_t* height) override;
  bool ReadTargetFull(uint32_t fbp, uint32_t fbw, uint32_t psm, std::vector<uint32_t>* out,
                      uint32_t* width, uint32_t* height) override;

  // Hands the stream over and waits until the worker has replayed everything.
  void WaitIdle();
  // Hands the recorded stream to the worker.
  void HandOver();

  // For tests and the report: the stream not yet handed over, blocks handed over, the counters.
  const uint8_t* StreamBytes() const { return stream_.data.get(); }
  // The number of bytes that may be read from StreamBytes(), whose pointer is null as long as
  // stream_ has no buffer.
  uint64_t StreamLength() const { return stream_.length; }
  uint64_t BlocksHandedOver() const { return block_number_; }
  // The index isn't checked, so wait must be below kWaitCount. The counters are plain integers,
  // unlike the atomic behind WrongAnswers, and bring no synchronization between threads of their
  // own.
  uint32_t WaitCount(Wait wait) const { return waits_[wait]; }
  uint32_t WrongAnswers() const { return wrong_answers_.load(); }
  // The wrapper keeps ownership, so the pointer is good only while the wrapper lives. Calls made
  // through it overtake whatever is still recorded or queued.
  GsRenderer* Wrapped() const { return wrapped_.get(); }
  // Test seam: the steady clock in nanoseconds.
  static int64_t (*Now)();

 private:
  struct Writer;
  uint8_t* Append(uint32_t code, uint64_t payload);
  void AppendRun(const GsVertex* vertices, uint32_t verticesPerPrimitive, uint32_t primitiveCount);
  void HandOverWhenLong();
  void NoteTarget(const GsDrawState& state);
  void NoteDepth(const GsDrawState& state);
  void ForgetMirrors();
  void SendState(uint32_t code, const GsDrawState& state);
  void ThreadMain();
  void Replay(const uint8_t* data, uint64_t length);

  // The last run command: header offset, stream length after it, its block, vertices per primitive.
  uint64_t run_offset_ = 0;
  // If this still equals stream_.length and run_block_ equals block_number_, nothing was recorded
  // after the run, and its header is found at run_offset_. That is an offset and not a pointer, so
  // it stays right when the buffer moves.
  uint64_t run_end_ = 0;
  // All ones matches no block in practice, as block_number_ counts from 0; with 0 here, the first
  // block would seem to hold a run already.
  uint64_t run_block_ = ~0ull;
  uint32_t run_vertices_ = 0;
  uint64_t block_number_ = 0;
  std::unordered_map<uint64_t, int64_t> pending_replacements_;
  // Meshes sent and not yet seen held by the wrapped renderer, with the time they were sent.
  std::unordered_map<uint64_t, int64_t> pending_meshes_;
  // -1 is neither of the two answers BlockCompression can give, so it can't be taken for one.
  int32_t block_compression_ = -1;
  GsRendererPointer wrapped_;
  uint32_t scale_ = 1;
  std::unordered_map<uint64_t, uint64_t> target_mirror_;
  std::unordered_set<uint64_t> depth_mirror_;
  // Starts at all ones rather than 0, so that a key of 0 doesn't match before a target has been
  // noted.
  uint64_t last_target_key_ = ~0ull;
  uint64_t last_depth_key_ = ~0ull;
  uint64_t last_target_size_ = 0;
  std::atomic<uint32_t> wrong_answers_{0};
  uint32_t waits_[kWaitCount] = {};
  uint32_t scale_range_[3] = {};
  uint32_t frames_ = 0;
  Block stream_;
  GsDrawState last_state_{};
  // A zeroed last_state_ could equal a real state, so it can't show by itself that nothing has
  // been sent yet.
  bool state_sent_ = false;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Block> queue_;
  std::vector<Block> spare_;
  bool busy_ = false;
  bool stop_ = false;
  GsDrawState current_{};
  std::vector<GsVertex> scratch_vertices_;
  std::vector<uint32_t> scratch_mesh_[2];
  std::vector<uint32_t> scratch_words_;
  uint8_t scratch_clut_[1024] = {};
  // Declared last, so the mutex, the queue and the rest are constructed before it and destroyed
  // after it. Destroying a std::thread that is still joinable ends the process, so the worker has
  // to be joined before the members go.
  std::thread worker_;
};

// Null for a null renderer; else the wrapper that has taken it over, its worker running.
GsRendererPointer MakeThreadedGsRenderer(GsRendererPointer wrapped);

}  // namespace ps2gpu
