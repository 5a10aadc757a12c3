// The threaded renderer: a command stream recorded on the caller's thread, handed over in blocks
// and replayed on the "GPU renderer" thread.

#include "gpu/threaded_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gpu/gpu_status.h"
#include "platform/process.h"

namespace ps2gpu {
namespace {

// Each value goes in the low half of a command's 8-byte header, where Replay reads it to choose a
// case. The recording method and its case in Replay must agree on the number and on the order of
// the payload fields, because the stream carries no field names or types.
enum Code : uint32_t {
  kRun = 0,
  kState = 1,
  kStateDraw = 2,
  kDraw = 3,
  kFlushBatch = 4,
  kEndFrame = 5,
  kUploadTexture = 6,
  kBindReplacement = 7,
  kWriteDepth = 8,
  kWriteTarget = 9,
  kRemoveTexture = 10,
  kMemoryWrite = 11,
  kPatchMemory = 12,
  kMemoryToTarget = 13,
  kMemoryToDepth = 14,
  kDecodeTexture = 15,
  kLoadClut = 16,
  kUploadClut = 17,
  kSetReloadMode = 18,
  kMemoryToTargetRows = 19,
  kMemoryToDepthRows = 20,
  kTargetToMemory = 21,
  kDepthToMemory = 22,
  kShuffle = 23,
  kLocalCopy = 24,
  kApplyEffect = 25,
  kUploadReplacement = 26,
  kUploadMesh = 27,
  kRemoveMesh = 28,
  kDrawMesh = 29,
  kDrawMeshParams = 30,
  kLinkReplacement = 31,
};

// The steady clock cannot be set back, so the age of a pending key does not jump when the system
// time changes.
int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether a key sent through the stream counts as held: once the wrapped renderer holds it, and
// until then for a while after it was sent (the worker may not have reached it yet).
bool HeldOrPending(bool held, std::unordered_map<uint64_t, int64_t>& pending, uint64_t key,
                   int64_t (*now)()) {
  if (held) {
    // Once the wrapped renderer holds the key, the timestamp has done its job. Dropping it means a
    // later removal is seen at once instead of being hidden by an old send time.
    pending.erase(key);
    return true;
  }
  auto found = pending.find(key);
  if (found == pending.end()) return false;
  // The window is strict: a key whose age equals the limit already counts as lost, and its entry
  // is erased so the map does not keep stale keys.
  if (now() - found->second < ThreadedGsRenderer::kPendingReplacementNanoseconds) return true;
  pending.erase(found);
  return false;
}

// Packs the three fields into one map key. With fbp 0x8C, fbw 10 and psm 1 the result is
// 0x0000008C000A0001. The fields stay apart as long as fbw and psm each fit in 16 bits.
uint64_t TargetKeyOf(uint32_t fbp, uint32_t fbw, uint32_t psm) {
  return uint64_t{fbp} << 32 | uint64_t{fbw} << 16 | psm;
}
// The same packing for depth, but the size is part of the identity: 640 by 448 gives 0x028001C0 in
// the low half. The same zbp with another width or height is therefore a different entry.
uint64_t DepthKeyOf(uint32_t zbp, uint32_t width, uint32_t height) {
  return uint64_t{zbp} << 32 | uint64_t{width} << 16 | height;
}

// Fields read back from a payload in order; the stream has no alignment.
struct Reader {
  const uint8_t* at;
  template <typename T>
  T Get() {
    T value;
    // Copied rather than read through a cast pointer, since the field may sit at an address that
    // does not suit T. T has to be trivially copyable for this to be valid.
    std::memcpy(&value, at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  // Returns the start of a run of bytes and steps over it, so that the fields behind a
  // variable-length array can be read next.
  const uint8_t* Take(uint64_t bytes) {
    const uint8_t* start = at;
    at += bytes;
    return start;
  }
};

bool ThreadLog() {
  // A local static, so the environment is looked up on the first call and the answer is kept for
  // the rest of the process.
  static const bool set = [] {
    std::string value;
    return ps2host::platform::GetEnvironment("PS2HOST_GPU_THREAD_LOG", &value);
  }();
  return set;
}

}  // namespace

// The clock is reached through a pointer that can be replaced. UploadMesh and UploadReplacement
// stamp keys with it and HeldOrPending measures ages with it, so both sides must use the same time
// base.
int64_t (*ThreadedGsRenderer::Now)() = &SteadyNow;

// Fields written into a payload in order.
struct ThreadedGsRenderer::Writer {
  // Points into the buffer returned by Append and checks no bounds, so the sizes put must add up
  // to the payload given to Append. A later Append may move the buffer, which ends the life of
  // this pointer.
  uint8_t* at;
  template <typename T>
  Writer& Put(const T& value) {
    std::memcpy(at, &value, sizeof(T));
    at += sizeof(T);
    return *this;
  }
  Writer& Bytes(const void* data, uint64_t bytes) {
    // The test keeps a null data pointer away from memcpy when there is nothing to copy, as with a
    // mesh that has no indices.
    if (bytes != 0) std::memcpy(at, data, bytes);
    at += bytes;
    return *this;
  }
};

ThreadedGsRenderer::ThreadedGsRenderer(GsRendererPointer wrapped) : wrapped_(std::move(wrapped)) {
  scale_ = wrapped_->Scale();
  stream_.data = std::make_unique<uint8_t[]>(kStreamBytes);
  stream_.capacity = kStreamBytes;
  // The worker starts last because it uses the other members as soon as it runs. The scale is read
  // before that, while no other thread can be inside the wrapped renderer.
  worker_ = std::thread(&ThreadedGsRenderer::ThreadMain, this);
}

ThreadedGsRenderer::~ThreadedGsRenderer() {
  // Everything recorded is replayed before the stop flag is set. The wrapped renderer is released
  // only after the join, when no replay can still be using it.
  WaitIdle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  worker_.join();
  wrapped_.reset();
}

GsRendererPointer MakeThreadedGsRenderer(GsRendererPointer wrapped) {
  if (wrapped == nullptr) return nullptr;
  return GsRendererPointer(new ThreadedGsRenderer(std::move(wrapped)));
}

// Reserves one command: an 8-byte header with the code in the low 32 bits and the payload size in
// the high 32 bits, then the payload itself. The caller must fill the whole payload before the
// next append, since stream_.length already counts it.
uint8_t* ThreadedGsRenderer::Append(uint32_t code, uint64_t payload) {
  const uint64_t need = stream_.length + 8 + payload;
  if (need > stream_.capacity) {
    // Doubling keeps the number of copies low over many small commands, while need covers a single
    // payload larger than twice the buffer.
    const uint64_t capacity = std::max(stream_.capacity * 2, need);
    auto grown = std::make_unique<uint8_t[]>(capacity);
    if (stream_.length != 0) std::memcpy(grown.get(), stream_.data.get(), stream_.length);
    stream_.data = std::move(grown);
    stream_.capacity = capacity;
  }
  uint8_t* header = stream_.data.get() + stream_.length;
  const uint64_t word = uint64_t{code} | uint64_t{static_cast<uint32_t>(payload)} << 32;
  std::memcpy(header, &word, 8);
  stream_.length = need;
  return header + 8;
}

// Called after a command is completely written, never between Append and its fields, because the
// hand-over moves the buffer to the worker.
void ThreadedGsRenderer::HandOverWhenLong() {
  if (stream_.length >= kHandOverBytes) HandOver();
}

// Moves the current block to the worker's queue and continues in a recycled or new buffer. An
// empty stream is not queued, so calling this repeatedly costs nothing.
void ThreadedGsRenderer::HandOver() {
  if (stream_.length == 0) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.size() >= kMaxQueuedBlocks) {
      ++waits_[kWaitQueueFull];
      // This is the back pressure on the recorder. The block being replayed has already left the
      // queue, so up to kMaxQueuedBlocks blocks can wait in addition to that one.
      done_.wait(lock, [this] { return queue_.size() < kMaxQueuedBlocks; });
    }
    queue_.push_back(std::move(stream_));
    stream_ = Block{};
    // Reuses a buffer the worker has finished with, including any growth it went through. The
    // spare list is shared with ThreadMain, so it is touched under the lock.
    if (!spare_.empty()) {
      stream_ = std::move(spare_.back());
      spare_.pop_back();
      stream_.length = 0;
    }
  }
  stream_.length = 0;
  // A new number tells AppendRun that its remembered offset belongs to a block already given away.
  // Without it, a matching length in the new block could make it patch the wrong bytes.
  ++block_number_;
  // With no spare to take over, the stream has no usable buffer and gets a fresh one here, after
  // the lock has been released.
  if (stream_.capacity <= 0xFFFF) {
    stream_.data = std::make_unique<uint8_t[]>(kStreamBytes);
    stream_.capacity = kStreamBytes;
  }
  work_.notify_one();
}

// The recorded commands are handed over first; otherwise the queue could look idle while work
// still sits in stream_. An empty queue alone is not enough either, because the last block leaves
// the queue before it is replayed, which is why busy_ is tested too.
void ThreadedGsRenderer::WaitIdle() {
  HandOver();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

// Empties the recorder's own record of which targets and depth buffers exist. The last keys are
// reset as well, or NoteTarget and NoteDepth would take their short path and not enter the next
// buffer again.
void ThreadedGsRenderer::ForgetMirrors() {
  target_mirror_.clear();
  depth_mirror_.clear();
  last_target_key_ = ~0ull;
  last_depth_key_ = ~0ull;
}

void ThreadedGsRenderer::SetScale(uint32_t scale) {
  ++waits_[kWaitSetScale];
  WaitIdle();
  wrapped_->SetScale(scale);
  // The wrapped renderer may settle on another scale than the one asked for, so its answer is
  // compared, not the argument. The mirrors survive a call that changes nothing.
  if (wrapped_->Scale() != scale_) ForgetMirrors();
  scale_ = wrapped_->Scale();
}

void ThreadedGsRenderer::SetScaleRange(uint32_t firstFbp, uint32_t endFbp, uint32_t widthLimit) {
  // Repeating the current range returns before the wait, so a caller can set it often without
  // stalling on the worker.
  if (scale_range_[0] == firstFbp && scale_range_[1] == endFbp && scale_range_[2] == widthLimit) {
    return;
  }
  scale_range_[0] = firstFbp;
  scale_range_[1] = endFbp;
  scale_range_[2] = widthLimit;
  ++waits_[kWaitSetScale];
  WaitIdle();
  wrapped_->SetScaleRange(firstFbp, endFbp, widthLimit);
  ForgetMirrors();
}

bool ThreadedGsRenderer::BlockCompression() {
  // A negative value means not asked yet. The first call waits for the worker and stores 0 or 1,
  // and later calls answer from that.
  if (block_compression_ < 0) {
    ++waits_[kWaitBlockCompression];
    WaitIdle();
    block_compression_ = wrapped_->BlockCompression() ? 1 : 0;
  }
  return block_compression_ != 0;
}

// The answer depends on commands that may still be queued, so the queue is drained first. The
// counter rises on each call, even if the worker was already idle.
bool ThreadedGsRenderer::HasTarget(uint32_t fbp, uint32_t fbw, uint32_t psm) {
  ++waits_[kWaitHasTarget];
  WaitIdle();
  return wrapped_->HasTarget(fbp, fbw, psm);
}

void ThreadedGsRenderer::MemoryRead(uint32_t firstBlock, uint32_t endBlock, void* out) {
  ++waits_[kWaitMemoryRead];
  // The caller's buffer must be filled on return, so this cannot be recorded like the writes. The
  // same holds for the other read-backs below, which return results through pointers.
  WaitIdle();
  wrapped_->MemoryRead(firstBlock, endBlock, out);
}

bool ThreadedGsRenderer::ReadDepth(uint32_t zbp, uint32_t width, uint32_t height,
                                   std::vector<uint32_t>* out) {
  ++waits_[kWaitReadDepth];
  WaitIdle();
  return wrapped_->ReadDepth(zbp, width, height, out);
}

bool ThreadedGsRenderer::ReadTexture(uint64_t key, std::vector<uint32_t>* out, uint32_t* width,
                                     uint32_t* height) {
  ++waits_[kWaitReadTexture];
  WaitIdle();
  return wrapped_->ReadTexture(key, out, width, height);
}

bool ThreadedGsRenderer::DisplayTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, VkImage* image,
                                       VkImageLayout* layout, uint32_t* width, uint32_t* height) {
  ++waits_[kWaitDisplayTarget];
  // The image and layout describe the target after all recorded work, which is why the frame's
  // commands must be replayed before they are asked for.
  WaitIdle();
  return wrapped_->DisplayTarget(fbp, fbw, psm, image, layout, width, height);
}

bool ThreadedGsRenderer::ReadTarget(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                    std::vector<uint32_t>* out, uint32_t* width, uint32_t* height) {
  ++waits_[kWaitReadTarget];
  WaitIdle();
  return wrapped_->ReadTarget(fbp, fbw, psm, out, width, height);
}

bool ThreadedGsRenderer::ReadTargetFull(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                        std::vector<uint32_t>* out, uint32_t* width,
                                        uint32_t* height) {
  ++waits_[kWaitReadTargetFull];
  WaitIdle();
  return wrapped_->ReadTargetFull(fbp, fbw, psm, out, width, height);
}

// Records that a draw makes this target exist, so TargetToMemory can answer without waiting.
// Consecutive draws to the same target skip the map lookup.
void ThreadedGsRenderer::NoteTarget(const GsDrawState& state) {
  const uint64_t key = TargetKeyOf(state.fbp, state.fbw, state.psm);
  if (key != last_target_key_) {
    // An existing entry keeps its first size. If a target was noted as 640 by 448 and a later draw
    // says 640 by 512, last_target_size_ still becomes 640 by 448, and NoteDepth builds its key
    // from that.
    const auto [entry, made] =
        target_mirror_.try_emplace(key, uint64_t{state.width} | uint64_t{state.height} << 32);
    last_target_size_ = entry->second;
    last_target_key_ = key;
  }
}

// Must run after NoteTarget, because the depth size comes from last_target_size_ and not from the
// state. The height is capped: a target 640 by 1024 is noted with a depth buffer of 640 by 512.
void ThreadedGsRenderer::NoteDepth(const GsDrawState& state) {
  if (state.zte != 1) return;
  const uint32_t width = static_cast<uint32_t>(last_target_size_);
  const uint32_t height = std::min<uint32_t>(static_cast<uint32_t>(last_target_size_ >> 32), 512);
  const uint64_t key = DepthKeyOf(state.zbp, width, height);
  if (key == last_depth_key_) return;
  depth_mirror_.insert(key);
  last_depth_key_ = key;
}

// Keeps last_state_ equal to what Replay will have in current_ at this point in the stream. Each
// command that carries a state has to update both, or the comparisons that leave out a repeated
// state would compare with the wrong one.
void ThreadedGsRenderer::SendState(uint32_t code, const GsDrawState& state) {
  last_state_ = state;
  state_sent_ = true;
  Writer{Append(code, sizeof(GsDrawState))}.Put(state);
}

// Adds primitives that use the last sent state. Many small draws become one run, which costs one
// header and reaches the wrapped renderer as a single DrawRun.
void ThreadedGsRenderer::AppendRun(const GsVertex* vertices, uint32_t verticesPerPrimitive,
                                   uint32_t primitiveCount) {
  const uint64_t bytes = uint64_t{verticesPerPrimitive} * primitiveCount * sizeof(GsVertex);
  // The last run may grow only if it is in the current block, nothing was appended after it, and
  // its vertices per primitive match. A state command in between moves stream_.length past
  // run_end_, so a run cannot take in primitives meant for another state.
  if (run_block_ == block_number_ && run_end_ == stream_.length &&
      run_vertices_ == verticesPerPrimitive) {
    // Extends the last command in place: its size and primitive count grow.
    uint8_t* header = stream_.data.get() + run_offset_;
    uint32_t size, count;
    std::memcpy(&size, header + 4, 4);
    // The count sits 12 bytes in: 8 of header, then 4 for the vertices per primitive. With 32-byte
    // vertices, a run of one triangle has size 8 + 96 = 104 and count 1; adding a second triangle
    // makes them 200 and 2.
    std::memcpy(&count, header + 12, 4);
    const uint64_t offset = run_offset_;
    const uint64_t need = stream_.length + bytes;
    if (need > stream_.capacity) {
      const uint64_t capacity = std::max(stream_.capacity * 2, need);
      auto grown = std::make_unique<uint8_t[]>(capacity);
      std::memcpy(grown.get(), stream_.data.get(), stream_.length);
      stream_.data = std::move(grown);
      stream_.capacity = capacity;
    }
    std::memcpy(stream_.data.get() + stream_.length, vertices, bytes);
    stream_.length = need;
    // Taken again from the offset, since growing the stream may have replaced the buffer that the
    // earlier pointer led into.
    header = stream_.data.get() + offset;
    size += static_cast<uint32_t>(bytes);
    count += primitiveCount;
    std::memcpy(header + 4, &size, 4);
    std::memcpy(header + 12, &count, 4);
  } else {
    run_offset_ = stream_.length;
    Writer{Append(kRun, 8 + bytes)}
        .Put(verticesPerPrimitive)
        .Put(primitiveCount)
        .Bytes(vertices, bytes);
    run_block_ = block_number_;
    run_vertices_ = verticesPerPrimitive;
  }
  // Noted before the possible hand-over. If the block does leave, the changed block number keeps
  // this end from matching.
  run_end_ = stream_.length;
  HandOverWhenLong();
}

void ThreadedGsRenderer::Draw(const GsDrawState& state, const GsVertex* vertices, uint32_t count) {
  // Fewer than three vertices leave the mirrors untouched; DrawRun applies the same limit to its
  // vertices per primitive.
  if (count >= 3) {
    NoteTarget(state);
    NoteDepth(state);
  }
  // The states are compared byte by byte, so a difference in padding also counts as a change. That
  // costs only a state sent again. On a match the draw is added as one primitive of count
  // vertices.
  if (state_sent_ && std::memcmp(&state, &last_state_, sizeof(GsDrawState)) == 0) {
    AppendRun(vertices, count, 1);
    return;
  }
  last_state_ = state;
  state_sent_ = true;
  Writer{Append(kStateDraw, sizeof(GsDrawState) + 4 + uint64_t{count} * sizeof(GsVertex))}
      .Put(state)
      .Put(count)
      .Bytes(vertices, uint64_t{count} * sizeof(GsVertex));
  HandOverWhenLong();
}

void ThreadedGsRenderer::DrawRepeat(const GsDrawState& state, const GsVertex* vertices,
                                    uint32_t count) {
  // Compares gouraud alone, not the whole state. When it matches, the vertices are drawn with the
  // state already in the stream, and other fields of the given state are not looked at or noted in
  // the mirrors.
  if (state_sent_ && state.gouraud == last_state_.gouraud) {
    AppendRun(vertices, count, 1);
    return;
  }
  Draw(state, vertices, count);
}

void ThreadedGsRenderer::DrawRun(const GsDrawState& state, const GsVertex* vertices,
                                 uint32_t verticesPerPrimitive, uint32_t primitiveCount) {
  if (verticesPerPrimitive == 0 || primitiveCount == 0) return;
  if (verticesPerPrimitive >= 3) {
    NoteTarget(state);
    NoteDepth(state);
  }
  // The state goes out as a command of its own here, because the vertices follow as a run that
  // later calls can extend.
  if (!state_sent_ || std::memcmp(&state, &last_state_, sizeof(GsDrawState)) != 0) {
    SendState(kState, state);
  }
  AppendRun(vertices, verticesPerPrimitive, primitiveCount);
}

void ThreadedGsRenderer::DrawMesh(const GsDrawState& state, uint64_t key,
                                  const uint32_t words[200]) {
  NoteTarget(state);
  NoteDepth(state);
  last_state_ = state;
  state_sent_ = true;
  // The state is sent without comparing it to the last one. The payload after it is 8 bytes of key
  // and 200 words, which is 800 bytes.
  Writer{Append(kDrawMesh, sizeof(GsDrawState) + 8 + 800)}.Put(state).Put(key).Bytes(words, 800);
  HandOverWhenLong();
}

void ThreadedGsRenderer::DrawMeshParams(const GsDrawState& state, uint64_t key,
                                        const GsMeshParams* params) {
  NoteTarget(state);
  NoteDepth(state);
  last_state_ = state;
  state_sent_ = true;
  const uint32_t words = params->words != nullptr ? static_cast<uint32_t>(params->wordCount) : 0;
  const uint32_t extra = params->extra != nullptr ? static_cast<uint32_t>(params->extraCount) : 0;
  // An extra list given but empty stays distinguishable from none: its count is all ones.
  const uint32_t extraField = params->extra != nullptr && extra == 0 ? 0xFFFFFFFFu : extra;
  const uint32_t wordField = params->words != nullptr ? words : 0xFFFFFFFFu;
  Writer{Append(kDrawMeshParams, sizeof(GsDrawState) + 20 + 4 * (uint64_t{words} + extra))}
      .Put(state)
      .Put(key)
      .Put(params->kind)
      .Put(wordField)
      .Put(extraField)
      .Bytes(params->words, uint64_t{words} * 4)
      .Bytes(params->extra, uint64_t{extra} * 4);
  HandOverWhenLong();
}

void ThreadedGsRenderer::UploadMesh(uint64_t key, const GsMeshVertex* vertices, size_t vertexCount,
                                    const uint32_t* indices, size_t indexCount) {
  // A null array counts as empty whatever its count says. Three vertices and three indices make 24
  // + 48 + 12 = 84 bytes: three 64-bit fields, 16 bytes a vertex and 4 an index.
  const uint64_t v = vertices != nullptr ? vertexCount : 0;
  const uint64_t i = indices != nullptr ? indexCount : 0;
  Writer{Append(kUploadMesh, 24 + 16 * v + 4 * i)}
      .Put(key)
      .Put(v)
      .Put(i)
      .Bytes(vertices, 16 * v)
      .Bytes(indices, 4 * i);
  HandOverWhenLong();
  // Lets HasMesh say yes while the upload is still queued, so the caller does not send the same
  // mesh again.
  pending_meshes_[key] = Now();
}

void ThreadedGsRenderer::RemoveMesh(uint64_t key) {
  Writer{Append(kRemoveMesh, 8)}.Put(key);
  HandOverWhenLong();
  // Without this, HasMesh could go on reporting a removed mesh until its pending time ran out.
  pending_meshes_.erase(key);
}

bool ThreadedGsRenderer::HasMesh(uint64_t key) {
  return HeldOrPending(wrapped_->HasMesh(key), pending_meshes_, key, Now);
}

void ThreadedGsRenderer::FlushBatch() { Append(kFlushBatch, 0); }

void ThreadedGsRenderer::EndFrame() {
  Append(kEndFrame, 0);
  // Each frame's end hands the block over whatever its length, so a short frame does not wait in
  // the recorder for more commands.
  HandOver();
  if (!ThreadLog()) return;
  if (++frames_ % 60 != 0) return;
  // The order must follow the wait counters, since waits_ and this table share an index.
  static const char* const kNames[kWaitCount] = {
      "SetScale",    "BlockCompression", "HasTarget",  "MemoryRead",     "ReadDepth",
      "ReadTexture", "DisplayTarget",    "ReadTarget", "ReadTargetFull", "queue full"};
  std::string line = "[gpu thread] last 60 frames, waits for the queue:";
  for (int i = 0; i < kWaitCount; ++i) {
    if (waits_[i] != 0) line += " " + std::string(kNames[i]) + " " + std::to_string(waits_[i]);
  }
  // The worker adds to this counter while it is read here. Exchanging reads and clears it in one
  // step, so no count is lost between the two.
  const uint32_t wrong = wrong_answers_.exchange(0);
  if (wrong != 0) line += "; " + std::to_string(wrong) + " write-backs answered wrong";
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fill(std::begin(waits_), std::end(waits_), 0u);
}

void ThreadedGsRenderer::UploadTexture(uint64_t key, const uint32_t* rgba8, uint32_t width,
                                       uint32_t height) {
  const uint64_t bytes = uint64_t{width} * height * 4;
  // The pixels are copied into the stream, so the caller may reuse its buffer on return, although
  // the upload happens later.
  Writer{Append(kUploadTexture, 16 + bytes)}.Put(key).Put(width).Put(height).Bytes(rgba8, bytes);
  HandOverWhenLong();
}

bool ThreadedGsRenderer::UploadReplacement(uint64_t key, uint32_t format, uint32_t width,
                                           uint32_t height, uint32_t levels, const void* data,
                                           size_t size) {
  if (format > 4 || width == 0 || height == 0) return false;
  // Format 0 needs no block compression and is accepted without asking. The first other format may
  // wait for the worker; later ones use the stored answer.
  if (format != 0 && !BlockCompression()) return false;
  Writer{Append(kUploadReplacement, 24 + uint64_t{size})}
      .Put(key)
      .Put(format)
      .Put(width)
      .Put(height)
      .Put(levels)
      .Bytes(data, size);
  HandOverWhenLong();
  pending_replacements_[key] = Now();
  // True means the upload was recorded. The result of the wrapped renderer's own upload is not
  // passed back.
  return true;
}

bool ThreadedGsRenderer::HasReplacement(uint64_t key) {
  return HeldOrPending(wrapped_->HasReplacement(key), pending_replacements_, key, Now);
}

void ThreadedGsRenderer::BindReplacement(uint64_t textureKey, uint64_t replacementKey) {
  Writer{Append(kBindReplacement, 16)}.Put(textureKey).Put(replacementKey);
  HandOverWhenLong();
}

void ThreadedGsRenderer::LinkReplacement(uint64_t replacementKey, uint64_t secondKey) {
  Writer{Append(kLinkReplacement, 16)}.Put(replacementKey).Put(secondKey);
  HandOverWhenLong();
}

void ThreadedGsRenderer::WriteDepth(uint32_t zbp, uint32_t width, uint32_t height,
                                    const uint32_t* values) {
  // Writing depth makes the buffer known under exactly this size, so a later DepthToMemory with
  // the same zbp, width and height predicts true.
  depth_mirror_.insert(DepthKeyOf(zbp, width, height));
  const uint64_t bytes = uint64_t{width} * height * 4;
  Writer{Append(kWriteDepth, 12 + bytes)}.Put(zbp).Put(width).Put(height).Bytes(values, bytes);
  HandOverWhenLong();
}

void ThreadedGsRenderer::WriteTarget(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                     const uint32_t* pixels, uint32_t width, uint32_t height) {
  target_mirror_.try_emplace(TargetKeyOf(fbp, fbw, psm), uint64_t{width} | uint64_t{height} << 32);
  const uint64_t bytes = uint64_t{width} * height * 4;
  Writer{Append(kWriteTarget, 20 + bytes)}.Put(fbp).Put(fbw).Put(psm).Put(width).Put(height).Bytes(
      pixels, bytes);
  HandOverWhenLong();
}

void ThreadedGsRenderer::RemoveTexture(uint64_t key) {
  Writer{Append(kRemoveTexture, 8)}.Put(key);
  HandOverWhenLong();
}

void ThreadedGsRenderer::MemoryWrite(uint32_t firstBlock, uint32_t endBlock, const void* data) {
  // A block is 256 bytes, so blocks 10 to 14, end excluded, carry 1024 bytes. An empty or reversed
  // range carries none, and the test keeps the unsigned subtraction from wrapping.
  const uint64_t bytes = firstBlock < endBlock ? uint64_t{endBlock - firstBlock} * 256 : 0;
  Writer{Append(kMemoryWrite, 8 + bytes)}.Put(firstBlock).Put(endBlock).Bytes(data, bytes);
  HandOverWhenLong();
}

void ThreadedGsRenderer::PatchMemory(const GsWordPatch* patches, size_t count) {
  const uint64_t n = patches != nullptr ? count : 0;
  Writer{Append(kPatchMemory, 8 + 12 * n)}.Put(n).Bytes(patches, 12 * n);
  HandOverWhenLong();
}

bool ThreadedGsRenderer::TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                        uint32_t columnEnd, uint32_t rowEnd, uint32_t firstRow,
                                        uint32_t firstColumn) {
  // The caller needs an answer now, so it is predicted from the mirror instead of waiting for the
  // worker. The prediction travels with the command, and Replay compares it with the real result.
  const uint32_t predicted = target_mirror_.count(TargetKeyOf(fbp, fbw, psm)) != 0 ? 1 : 0;
  Writer{Append(kTargetToMemory, 32)}
      .Put(fbp)
      .Put(fbw)
      .Put(psm)
      .Put(columnEnd)
      .Put(rowEnd)
      .Put(firstRow)
      .Put(predicted)
      .Put(firstColumn);
  HandOverWhenLong();
  return predicted != 0;
}

void ThreadedGsRenderer::MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                                        uint32_t height) {
  target_mirror_.try_emplace(TargetKeyOf(fbp, fbw, psm), uint64_t{width} | uint64_t{height} << 32);
  Writer{Append(kMemoryToTarget, 20)}.Put(fbp).Put(fbw).Put(psm).Put(width).Put(height);
  HandOverWhenLong();
}

bool ThreadedGsRenderer::DepthToMemory(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                                       uint32_t psm, uint32_t columnEnd, uint32_t rowEnd,
                                       uint32_t firstRow, uint32_t firstColumn) {
  // The same prediction for depth, with the size in the key: a buffer noted at another width or
  // height does not count.
  const uint32_t predicted = depth_mirror_.count(DepthKeyOf(zbp, width, height)) != 0 ? 1 : 0;
  Writer{Append(kDepthToMemory, 40)}
      .Put(zbp)
      .Put(width)
      .Put(height)
      .Put(fbw)
      .Put(psm)
      .Put(columnEnd)
      .Put(rowEnd)
      .Put(firstRow)
      .Put(predicted)
      .Put(firstColumn);
  HandOverWhenLong();
  return predicted != 0;
}

void ThreadedGsRenderer::MemoryToDepth(uint32_t zbp, uint32_t width, uint32_t height, uint32_t fbw,
                                       uint32_t psm) {
  depth_mirror_.insert(DepthKeyOf(zbp, width, height));
  Writer{Append(kMemoryToDepth, 20)}.Put(zbp).Put(width).Put(height).Put(fbw).Put(psm);
  HandOverWhenLong();
}

void ThreadedGsRenderer::DecodeTexture(uint64_t key, const GsDecodeRequest* request) {
  const uint32_t hasClut = request->clut != nullptr ? 1 : 0;
  // A clut adds exactly 1024 bytes; without one the product is 0. The request is copied whole, but
  // its clut pointer leads to the caller's memory, so Replay replaces it.
  Writer w{Append(kDecodeTexture, 8 + sizeof(GsDecodeRequest) + 4 + 1024 * hasClut)};
  w.Put(key).Put(*request).Put(hasClut);
  if (hasClut != 0) w.Bytes(request->clut, 1024);
  HandOverWhenLong();
}

void ThreadedGsRenderer::LoadClut(const GsClutLoad* load) {
  // The struct itself is copied, not its address, because the caller's object may be gone by the
  // time the worker reads the command.
  Writer{Append(kLoadClut, sizeof(GsClutLoad))}.Put(*load);
  HandOverWhenLong();
}

void ThreadedGsRenderer::UploadClut(const void* clut1024, uint32_t rowMask) {
  Writer{Append(kUploadClut, 1028)}.Put(rowMask).Bytes(clut1024, 1024);
  HandOverWhenLong();
}

void ThreadedGsRenderer::Shuffle(const GsShuffle* shuffle) {
  Writer{Append(kShuffle, sizeof(GsShuffle))}.Put(*shuffle);
  HandOverWhenLong();
}

void ThreadedGsRenderer::LocalCopy(const GsLocalCopy* copy) {
  Writer{Append(kLocalCopy, sizeof(GsLocalCopy))}.Put(*copy);
  HandOverWhenLong();
}

void ThreadedGsRenderer::ApplyEffect(const GsEffect* effect) {
  Writer{Append(kApplyEffect, sizeof(GsEffect))}.Put(*effect);
  HandOverWhenLong();
}

void ThreadedGsRenderer::SetReloadMode(bool mode) {
  // Widened to 32 bits to match the read in Replay, which turns any nonzero value back into true.
  Writer{Append(kSetReloadMode, 4)}.Put(uint32_t{mode ? 1u : 0u});
  HandOverWhenLong();
}

void ThreadedGsRenderer::MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm,
                                            uint32_t width, uint32_t height, uint32_t firstRow,
                                            uint32_t rowCount, uint32_t firstColumn,
                                            uint32_t columnEnd) {
  // Even a copy of a few rows makes the whole target known, and its full size is stored if the
  // target is new.
  target_mirror_.try_emplace(TargetKeyOf(fbp, fbw, psm), uint64_t{width} | uint64_t{height} << 32);
  Writer{Append(kMemoryToTargetRows, 36)}
      .Put(fbp)
      .Put(fbw)
      .Put(psm)
      .Put(width)
      .Put(height)
      .Put(firstRow)
      .Put(rowCount)
      .Put(firstColumn)
      .Put(columnEnd);
  HandOverWhenLong();
}

void ThreadedGsRenderer::MemoryToDepthRows(uint32_t zbp, uint32_t width, uint32_t height,
                                           uint32_t fbw, uint32_t psm, uint32_t firstRow,
                                           uint32_t rowCount) {
  depth_mirror_.insert(DepthKeyOf(zbp, width, height));
  Writer{Append(kMemoryToDepthRows, 28)}
      .Put(zbp)
      .Put(width)
      .Put(height)
      .Put(fbw)
      .Put(psm)
      .Put(firstRow)
      .Put(rowCount);
  HandOverWhenLong();
}

void ThreadedGsRenderer::ThreadMain() {
  // The hook runs on the worker thread itself, before the first block is taken.
  if (const GpuThreadHook hook = CurrentGpuThreadHook(); hook != nullptr) hook();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !queue_.empty() || stop_; });
    // Reached with an empty queue only after a stop request, so blocks still queued at that time
    // are replayed before the thread ends.
    if (queue_.empty()) return;
    Block block = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // A recorder waiting for room may go on as soon as a block is taken.
    done_.notify_all();
    // The lock is released during replay so the recorder can go on queueing blocks. The block is
    // owned by this thread alone until it is returned to spare_.
    lock.unlock();
    Replay(block.data.get(), block.length);
    lock.lock();
    block.length = 0;
    spare_.push_back(std::move(block));
    // Stays busy while more blocks wait, since the loop takes the next one straight away. WaitIdle
    // wakes only when both conditions hold.
    if (queue_.empty()) busy_ = false;
    done_.notify_all();
  }
}

// Walks one block from start to end and calls the wrapped renderer in recorded order. current_ is
// a member, so a state set in one block still applies to runs at the start of the next.
void ThreadedGsRenderer::Replay(const uint8_t* data, uint64_t length) {
  GsRenderer& r = *wrapped_;
  uint64_t at = 0;
  // Copies u32 arrays into naturally aligned scratch.
  auto words = [](std::vector<uint32_t>* scratch, const uint8_t* from, uint64_t count) {
    // Never a null pointer, even for no words.
    scratch->resize(std::max<uint64_t>(count, 1));
    if (count != 0) std::memcpy(scratch->data(), from, count * 4);
    return scratch->data();
  };
  auto vertices = [this](const uint8_t* from, uint64_t count) -> const GsVertex* {
    // Vertices are used in place when the address is a multiple of 4, which saves a copy. A
    // replacement with 5 data bytes has a payload of 29, so the commands behind it start off
    // alignment and their vertices go through scratch.
    if (reinterpret_cast<uintptr_t>(from) % 4 == 0) return reinterpret_cast<const GsVertex*>(from);
    scratch_vertices_.resize(count);
    if (count != 0) std::memcpy(scratch_vertices_.data(), from, count * sizeof(GsVertex));
    return scratch_vertices_.data();
  };
  while (at + 8 <= length) {
    uint32_t code, size;
    std::memcpy(&code, data + at, 4);
    std::memcpy(&size, data + at + 4, 4);
    Reader in{data + at + 8};
    // Steps to the next header before the command runs, so a case need not consume its whole
    // payload and an unknown code is simply skipped.
    at += 8 + uint64_t{size};
    switch (code) {
      case kRun: {
        const uint32_t per = in.Get<uint32_t>();
        const uint32_t count = in.Get<uint32_t>();
        // The run carries no state of its own. It relies on current_ from the last command that
        // set one, in this block or an earlier one.
        r.DrawRun(current_, vertices(in.at, uint64_t{per} * count), per, count);
        break;
      }
      case kState:
        current_ = in.Get<GsDrawState>();
        break;
      case kStateDraw: {
        current_ = in.Get<GsDrawState>();
        const uint32_t count = in.Get<uint32_t>();
        scratch_vertices_.resize(count);
        if (count != 0) std::memcpy(scratch_vertices_.data(), in.at, uint64_t{count} * 32);
        r.Draw(current_, scratch_vertices_.data(), count);
        break;
      }
      case kDraw: {
        const uint32_t count = in.Get<uint32_t>();
        scratch_vertices_.resize(count);
        if (count != 0) std::memcpy(scratch_vertices_.data(), in.at, uint64_t{count} * 32);
        r.Draw(current_, scratch_vertices_.data(), count);
        break;
      }
      case kFlushBatch:
        r.FlushBatch();
        break;
      case kEndFrame:
        r.EndFrame();
        break;
      case kUploadTexture: {
        const uint64_t key = in.Get<uint64_t>();
        // Declarators in one declaration are evaluated from left to right, so the fields arrive in
        // recorded order. Written as call arguments, the reads would have no fixed order.
        const uint32_t w = in.Get<uint32_t>(), h = in.Get<uint32_t>();
        r.UploadTexture(key, words(&scratch_words_, in.at, uint64_t{w} * h), w, h);
        break;
      }
      case kBindReplacement: {
        const uint64_t a = in.Get<uint64_t>(), b = in.Get<uint64_t>();
        r.BindReplacement(a, b);
        break;
      }
      case kWriteDepth: {
        const uint32_t zbp = in.Get<uint32_t>(), w = in.Get<uint32_t>(), h = in.Get<uint32_t>();
        r.WriteDepth(zbp, w, h, words(&scratch_words_, in.at, uint64_t{w} * h));
        break;
      }
      case kWriteTarget: {
        const uint32_t fbp = in.Get<uint32_t>(), fbw = in.Get<uint32_t>(), psm = in.Get<uint32_t>(),
                       w = in.Get<uint32_t>(), h = in.Get<uint32_t>();
        r.WriteTarget(fbp, fbw, psm, words(&scratch_words_, in.at, uint64_t{w} * h), w, h);
        break;
      }
      case kRemoveTexture:
        r.RemoveTexture(in.Get<uint64_t>());
        break;
      case kMemoryWrite: {
        const uint32_t first = in.Get<uint32_t>(), end = in.Get<uint32_t>();
        // Counts words, not bytes: a 256-byte block is 64 words. The range test repeats the one in
        // MemoryWrite, so both sides agree on an empty payload.
        const uint64_t n = first < end ? uint64_t{end - first} * 64 : 0;
        r.MemoryWrite(first, end, words(&scratch_words_, in.at, n));
        break;
      }
      case kPatchMemory: {
        const uint64_t n = in.Get<uint64_t>();
        // A patch is 12 bytes, hence three words each.
        const uint32_t* w = words(&scratch_words_, in.at, n * 3);
        r.PatchMemory(reinterpret_cast<const GsWordPatch*>(w), n);
        break;
      }
      case kMemoryToTarget: {
        uint32_t a[5];
        // The fields are read into an array first, because the order in which call arguments are
        // evaluated is not fixed.
        for (uint32_t& v : a) v = in.Get<uint32_t>();
        r.MemoryToTarget(a[0], a[1], a[2], a[3], a[4]);
        break;
      }
      case kMemoryToDepth: {
        uint32_t a[5];
        for (uint32_t& v : a) v = in.Get<uint32_t>();
        r.MemoryToDepth(a[0], a[1], a[2], a[3], a[4]);
        break;
      }
      case kDecodeTexture: {
        const uint64_t key = in.Get<uint64_t>();
        GsDecodeRequest request = in.Get<GsDecodeRequest>();
        const uint32_t hasClut = in.Get<uint32_t>();
        // The copied pointer belongs to the recording side and must not be followed here. It
        // becomes null, or the scratch copy if the command brought a clut.
        request.clut = nullptr;
        if (hasClut != 0) {
          std::memcpy(scratch_clut_, in.at, 1024);
          request.clut = scratch_clut_;
        }
        r.DecodeTexture(key, &request);
        break;
      }
      case kLoadClut: {
        const GsClutLoad load = in.Get<GsClutLoad>();
        r.LoadClut(&load);
        break;
      }
      case kUploadClut: {
        const uint32_t mask = in.Get<uint32_t>();
        std::memcpy(scratch_clut_, in.at, 1024);
        r.UploadClut(scratch_clut_, mask);
        break;
      }
      case kSetReloadMode:
        r.SetReloadMode(in.Get<uint32_t>() != 0);
        break;
      case kMemoryToTargetRows: {
        uint32_t a[9];
        for (uint32_t& v : a) v = in.Get<uint32_t>();
        r.MemoryToTargetRows(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
        break;
      }
      case kMemoryToDepthRows: {
        uint32_t a[7];
        for (uint32_t& v : a) v = in.Get<uint32_t>();
        r.MemoryToDepthRows(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        break;
      }
      case kTargetToMemory: {
        uint32_t a[8];
        for (uint32_t& v : a) v = in.Get<uint32_t>();
        // Slot 6 is the prediction and not an argument, so the call goes from a[5] to a[7].
        const bool answer = r.TargetToMemory(a[0], a[1], a[2], a[3], a[4], a[5], a[7]);
        // The caller has already acted on the prediction, so a mismatch can only be counted for
        // the log line in EndFrame.
        if (answer != (a[6] != 0)) wrong_answers_.fetch_add(1);
        break;
      }
      case kDepthToMemory: {
        uint32_t a[10];
        for (uint32_t& v : a) v = in.Get<uint32_t>();
        // Here the prediction sits in slot 8, and firstColumn follows it in slot 9.
        const bool answer = r.DepthToMemory(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[9]);
        if (answer != (a[8] != 0)) wrong_answers_.fetch_add(1);
        break;
      }
      case kShuffle: {
        const GsShuffle shuffle = in.Get<GsShuffle>();
        r.Shuffle(&shuffle);
        break;
      }
      case kLocalCopy: {
        const GsLocalCopy copy = in.Get<GsLocalCopy>();
        r.LocalCopy(&copy);
        break;
      }
      case kApplyEffect: {
        const GsEffect effect = in.Get<GsEffect>();
        r.ApplyEffect(&effect);
        break;
      }
      case kUploadReplacement: {
        const uint64_t key = in.Get<uint64_t>();
        const uint32_t format = in.Get<uint32_t>(), w = in.Get<uint32_t>(), h = in.Get<uint32_t>(),
                       levels = in.Get<uint32_t>();
        // The data size is not stored as a field. It is the payload less the 24 bytes of key,
        // format, width, height and levels.
        r.UploadReplacement(key, format, w, h, levels, in.at, size - 24);
        break;
      }
      case kUploadMesh: {
        const uint64_t key = in.Get<uint64_t>();
        const uint64_t v = in.Get<uint64_t>(), i = in.Get<uint64_t>();
        // Take moves past the vertices so that in.at then points at the indices. Each has its own
        // scratch vector, since both must stay valid during the call.
        const uint32_t* vw = words(&scratch_mesh_[0], in.Take(16 * v), 4 * v);
        const uint32_t* iw = words(&scratch_mesh_[1], in.at, i);
        // An empty index list is passed as null, although words returns a usable pointer even for
        // zero elements.
        r.UploadMesh(key, reinterpret_cast<const GsMeshVertex*>(vw), v, i != 0 ? iw : nullptr, i);
        break;
      }
      case kRemoveMesh:
        r.RemoveMesh(in.Get<uint64_t>());
        break;
      case kDrawMesh: {
        current_ = in.Get<GsDrawState>();
        const uint64_t key = in.Get<uint64_t>();
        r.DrawMesh(current_, key, words(&scratch_mesh_[0], in.at, 200));
        break;
      }
      case kDrawMeshParams: {
        current_ = in.Get<GsDrawState>();
        const uint64_t key = in.Get<uint64_t>();
        GsMeshParams params;
        params.kind = in.Get<uint32_t>();
        const uint32_t wordField = in.Get<uint32_t>(), extraField = in.Get<uint32_t>();
        const uint64_t n = wordField == 0xFFFFFFFFu ? 0 : wordField;
        const uint64_t e = extraField == 0xFFFFFFFFu ? 0 : extraField;
        params.words =
            wordField == 0xFFFFFFFFu ? nullptr : words(&scratch_mesh_[0], in.Take(4 * n), n);
        params.wordCount = n;
        // Nonzero covers both a filled list and the all-ones mark for an empty one. In the second
        // case e is 0 and the pointer is still not null.
        if (extraField != 0) params.extra = words(&scratch_mesh_[1], in.at, e);
        params.extraCount = e;
        r.DrawMeshParams(current_, key, &params);
        break;
      }
      case kLinkReplacement: {
        const uint64_t a = in.Get<uint64_t>(), b = in.Get<uint64_t>();
        r.LinkReplacement(a, b);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace ps2gpu
