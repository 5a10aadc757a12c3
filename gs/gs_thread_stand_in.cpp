#include "gs/gs_thread.h"

#include <cstdio>
#include <mutex>

namespace ps2host {

// No GS thread or ring yet: nothing takes a frame end, so the frame step does the GS work itself.
bool GsFrame(uint64_t) { return false; }
void StartGsThread() {}

namespace {

// No GIF decoding yet: GIF data is counted and dropped.
std::atomic<uint64_t> droppedGifWords{0};

void NoteDropped() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fprintf(stderr, "[gs] stand-in: GIF data is counted and dropped, not drawn\n");
  });
}

}  // namespace

void GsPostGif(int, const uint32_t*, uint32_t count, uint32_t) {
  NoteDropped();
  droppedGifWords.fetch_add(count, std::memory_order_relaxed);
}

void GsPostQuadword(int, uint64_t, uint64_t) {
  NoteDropped();
  droppedGifWords.fetch_add(4, std::memory_order_relaxed);
}
void GsThread::DrainAll() {}
void GsThread::Stop() {}

std::atomic<uint64_t> GsThreadBusyTime{0};

}  // namespace ps2host
