#include <cstdio>

#include "ee_devices/vif1_worker.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"

namespace ps2host {
namespace {

void SayNoRing() {
  static const bool said = [] {
    std::fprintf(stderr,
                 "[gs] no GS thread in this build: GS work is applied on the thread that posts "
                 "it\n");
    return true;
  }();
  (void)said;
}

}  // namespace

// The GS ring and its threads are not built, so every producer takes the direct path.

void GsPostQuadword(int path, uint64_t low, uint64_t high) {
  gs::GetGs().GifQuadword(path, low, high);
}

void GsPostWord(int path, uint32_t word) {
  gs::Gs& gs = gs::GetGs();
  gs::GifPathState& state = gs.decoder.paths[path & 3];
  state.partial[state.partialCount++] = word;
  if (state.partialCount < 4) return;
  state.partialCount = 0;
  gs.GifQuadword(path, state.partial[0] | (uint64_t{state.partial[1]} << 32),
                 state.partial[2] | (uint64_t{state.partial[3]} << 32));
}

std::function<void(int path, const uint32_t* words, uint32_t count)> GsPostGifObserver;

void GsPostGif(int path, const uint32_t* words, uint32_t count, uint32_t sourceAddress) {
  if (GsPostGifObserver) GsPostGifObserver(path, words, count);
  gs::Gs& gs = gs::GetGs();
  if (path != 1 || !gs.nativeArm) {
    gs.GifRun(path, words, count, sourceAddress);
    return;
  }
  // PATH1 data of a packet the native hook drew already: its registers count, its primitives
  // are not drawn again.
  gs.nativeArm = false;
  gs.nativePath1Marker = true;
  try {
    gs.GifRun(path, words, count, sourceAddress);
  } catch (...) {
    gs.nativePath1Marker = false;
    throw;
  }
  gs.nativePath1Marker = false;
  if (gs.afterPath1Hook) gs.afterPath1Hook();
}

void GsPostDecoded(const uint32_t* words, uint32_t count) { gs::GetGs().NativeDraw(words, count); }

void GsPostRegisterById(uint32_t id, uint64_t value) { gs::GetGs().WriteRegister(id, value); }

// In GS order with the VIF1 work posted before it.
void GsPrivileged(uint32_t address, uint64_t value) {
  if (Vif1Worker::Exists() && !Vif1Worker::OnWorkerThread()) {
    Vif1Post([address, value] { gs::GetGs().WritePrivileged(address, value); });
    return;
  }
  gs::GetGs().WritePrivileged(address, value);
}

// No frame handler is installed until the GPU bridge exists, so the frame step does the GS work
// of the frame itself.
bool GsFrame(uint64_t) { return false; }

void StartGsThread() { SayNoRing(); }
void GsThread::DrainAll() {}
void GsThread::Stop() {}

std::atomic<uint64_t> GsThreadBusyTime{0};

}  // namespace ps2host
