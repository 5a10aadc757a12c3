#include "ee_devices/vif1_worker.h"

#include <atomic>
#include <cstdio>

#include "ee_devices/vif_stream.h"

namespace ps2host {
namespace {

// Stand-in until the VIF1 worker is built: there is no worker thread, so nothing is ever pending,
// nothing is guessed and a join has nothing to wait for.
std::atomic<bool> standInNoted{false};

void NoteStandIn() {
  if (!standInNoted.exchange(true)) {
    std::fprintf(stderr, "[vif1] stand-in: no VIF1 worker thread; nothing posts VIF1 work yet\n");
  }
}

std::atomic<uint32_t> lastGifStat{0};

}  // namespace

bool Vif1Worker::Exists() { return false; }
uint32_t Vif1Worker::PendingJobs() { return 0; }
bool Vif1Worker::OnWorkerThread() { return false; }

void StartVif1Worker() { NoteStandIn(); }

void Vif1Join(const char*, uint32_t) {
  NoteStandIn();
  Vif1Stream().FlushUnpacks();
}

bool Vif1Guess(uint32_t, uint32_t*) { return false; }

void CheckGifStatGuess(uint32_t address, uint32_t value) {
  if (address != 0x10003020) return;
  lastGifStat.store(value, std::memory_order_relaxed);
}

}  // namespace ps2host
