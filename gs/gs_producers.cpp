#include <algorithm>
#include <cstdint>
#include <functional>

#include "gs/gif_appliers.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/vif1_worker_link.h"
#include "guest/vu0_macro_float_mode.h"

namespace ps2host {
namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFF;

// GIF data from the EE thread goes in behind what the VIF1 worker still has queued.
void JoinBeforeProducing() {
  if (TheVif1WorkerLink().exists() && !TheVif1WorkerLink().onWorkerThread())
    TheVif1WorkerLink().join("producing", 0);
}

// A running ring, after the join that orders the caller behind the worker; null for the direct
// path, which draws on the caller's thread: under the host's float mode, as the GS thread would,
// even when the caller is a VU run kicking a packet.
GsThread* RingForGifData() {
  GsThread* ring = GsThread::Running();
  if (ring != nullptr) JoinBeforeProducing();
  return ring;
}

void PutValue(uint32_t* at, uint64_t value) {
  at[0] = static_cast<uint32_t>(value);
  at[1] = static_cast<uint32_t>(value >> 32);
}

}  // namespace

std::function<void(int path, const uint32_t* words, uint32_t count)> GsPostGifObserver;

void GsPostQuadword(int path, uint64_t low, uint64_t high) {
  uint32_t words[4];
  PutValue(words, low);
  PutValue(words + 2, high);
  GsThread* ring = RingForGifData();
  if (ring == nullptr) {
    const HostFloatMode host;
    ApplyGifQuadword(gs::GetGs(), path, words);
    return;
  }
  uint32_t* at = ring->Begin(5);
  at[0] = GsCommand::Header(GsCommand::kGifQuadword, static_cast<uint32_t>(path), 0);
  std::copy(words, words + 4, at + 1);
  ring->Commit(5, false);
}

void GsPostWord(int path, uint32_t word) {
  GsThread* ring = RingForGifData();
  if (ring == nullptr) {
    const HostFloatMode host;
    ApplyGifWord(gs::GetGs(), path, word);
    return;
  }
  uint32_t* at = ring->Begin(2);
  at[0] = GsCommand::Header(GsCommand::kGifWord, static_cast<uint32_t>(path), 0);
  at[1] = word;
  ring->Commit(2, false);
}

void GsPostGif(int path, const uint32_t* words, uint32_t count, uint32_t sourceAddress) {
  if (GsPostGifObserver) GsPostGifObserver(path, words, count);
  if (count == 0) return;
  GsThread* ring = RingForGifData();
  if (ring == nullptr) {
    const HostFloatMode host;
    ApplyGifRun(gs::GetGs(), path, words, count, sourceAddress);
    return;
  }
  while (count != 0) {
    const uint32_t n = std::min(count, GsCommand::kMaxGifWords);
    uint32_t* at = ring->Begin(n + 2);
    at[0] = GsCommand::Header(GsCommand::kGifData, static_cast<uint32_t>(path), n);
    at[1] = sourceAddress;
    std::copy(words, words + n, at + 2);
    ring->Commit(n + 2, false);
    words += n;
    count -= n;
    if (sourceAddress != kNoSource) sourceAddress += 4 * n;
  }
}

void GsPostDecoded(const uint32_t* words, uint32_t count) {
  GsThread* ring = RingForGifData();
  if (ring != nullptr && count + 1 <= GsCommand::kMaxGifWords) {
    uint32_t* at = ring->Begin(count + 1);
    at[0] = GsCommand::kDecodedHeader | count;
    std::copy(words, words + count, at + 1);
    ring->Commit(count + 1, false);
    return;
  }
  // Too long for one record: with the GS thread idle after the drain, the producer draws it
  // itself, so the picture is the same with or without the ring.
  if (ring != nullptr) GsThread::DrainAll();
  const HostFloatMode host;
  gs::GetGs().NativeDraw(words, count);
}

void GsPostRegisterById(uint32_t id, uint64_t value) {
  GsThread* ring = GsThread::Running();
  if (ring == nullptr) {
    const HostFloatMode host;
    gs::GetGs().WriteRegister(id, value);
    return;
  }
  uint32_t* at = ring->Begin(4);
  at[0] = GsCommand::Header(GsCommand::kRegister, 0, 0);
  at[1] = id;
  PutValue(at + 2, value);
  ring->Commit(4, false);
}

// In GS order behind the VIF1 work posted before it.
void GsPrivileged(uint32_t address, uint64_t value) {
  if (TheVif1WorkerLink().exists() && !TheVif1WorkerLink().onWorkerThread()) {
    TheVif1WorkerLink().post([address, value] { GsPrivileged(address, value); });
    return;
  }
  GsThread* ring = GsThread::Running();
  if (ring == nullptr) {
    gs::GetGs().WritePrivileged(address, value);
    return;
  }
  uint32_t* at = ring->Begin(4);
  at[0] = GsCommand::Header(GsCommand::kPrivileged, 0, 0);
  at[1] = address;
  PutValue(at + 2, value);
  ring->Commit(4, true);
}

bool GsFrame(uint64_t frame) {
  if (!GsFrameHandler) return false;
  NoteFramePosted(frame);
  if (TheVif1WorkerLink().exists() && !TheVif1WorkerLink().onWorkerThread()) {
    TheVif1WorkerLink().runFrame([frame] { GsFrame(frame); });
    return true;
  }
  GsThread* ring = GsThread::Running();
  if (ring == nullptr) {
    GsFrameEnd(frame);
    return true;
  }
  uint32_t* at = ring->Begin(3);
  at[0] = GsCommand::Header(GsCommand::kFrameEnd, 0, 0);
  PutValue(at + 1, frame);
  ring->Commit(3, true);
  return true;
}

}  // namespace ps2host
