#include "gs/gs_thread.h"

namespace ps2host {

// No GS thread or ring yet: nothing takes a frame end, so the frame step does the GS work itself.
bool GsFrame(uint64_t) { return false; }
void StartGsThread() {}
void GsThread::DrainAll() {}
void GsThread::Stop() {}

std::atomic<uint64_t> GsThreadBusyTime{0};

}  // namespace ps2host
