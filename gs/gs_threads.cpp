#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diagnostics/profile_trace.h"
#include "diagnostics/sampler.h"
#include "diagnostics/stall_watch.h"
#include "diagnostics/thread_registry.h"
#include "gs/gif_appliers.h"
#include "gs/gs_decode.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/vblank.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

const char kProfileBusy[] = "busy";

bool SplitAsked() {
  std::string value;
  return platform::GetEnvironment("PS2HOST_GS_SPLIT", &value) && !value.empty() && value[0] == '1';
}

GsThread& EeRingObject() {
  // The model first, so that the ring (and its thread) is destroyed before it at exit.
  gs::GetGs();
  static GsThread ring;
  return ring;
}

// In-between pictures record the GIF input on the thread that decodes it, while the bridge swaps
// the recordings on "GS" at the frame end; with two threads nothing would order the two, so split
// decoding is not offered with them.
bool SplitRefused() {
  std::string value;
  if (!platform::GetEnvironment("PS2HOST_GS_BETWEEN", &value)) return false;
  std::fprintf(stderr,
               "[host] GS split: off while in-between pictures are on (PS2HOST_GS_BETWEEN); the "
               "one \"GS\" thread decodes the GIF and draws\n");
  return true;
}

void GsDecodeThreadMain() {
  RegisterThread("GS decode");
  if (SpinWaitAllowed()) platform::SetCurrentThreadPriority(platform::ThreadPriority::kAboveNormal);
  EeRingObject().Consume(&GsDecode, 0);
}

void GsDrawThreadMain() {
  RegisterThread("GS");
  if (SpinWaitAllowed()) platform::SetCurrentThreadPriority(platform::ThreadPriority::kAboveNormal);
  if (TheSampleTargets().gsThread.load()) StartSampler();
  DecodedRing().Consume(&GsApplyDecoded, 1);
}

}  // namespace

std::atomic<uint64_t> GsThreadBusyTime{0};

int GsSpinCount() {
  static const int count = [] {
    std::string value;
    if (!platform::GetEnvironment("PS2HOST_GS_SPIN", &value)) return 16;
    return std::atoi(value.c_str());
  }();
  return count;
}

void GsBusyBatch(uint64_t batchStartNs, int kindFlag) {
  const uint64_t now = platform::MonotonicNs();
  if (kindFlag == 1) GsThreadBusyTime.fetch_add((now - batchStartNs) / 1000);
  if (ProfileRecording() && batchStartNs < now) {
    ThreadProfile().AppendMerging(batchStartNs, now, kProfileBusy);
  }
}

uint32_t GsApply(const uint32_t* record, uint32_t index) {
  return ApplyGsRecord(gs::GetGs(), record, index);
}

uint32_t ApplyGsRecord(gs::Gs& gs, const uint32_t* record, uint32_t index) {
  const uint32_t header = record[0];
  const uint32_t path = GsCommand::Path(header);
  const uint32_t count = GsCommand::Count(header);
  switch (GsCommand::Kind(header)) {
    case GsCommand::kGifQuadword:
      ApplyGifQuadword(gs, static_cast<int>(path), record + 1);
      return 5;
    case GsCommand::kGifWord:
      ApplyGifWord(gs, static_cast<int>(path), record[1]);
      return 2;
    case GsCommand::kGifData:
      ApplyGifRun(gs, static_cast<int>(path), record + 2, count, record[1]);
      return count + 2;
    case GsCommand::kPrivileged:
      gs.WritePrivileged(record[1], GsCommand::Value(record + 2));
      return 4;
    case GsCommand::kWrap:
      return GsThread::kRingWords - index;
    case GsCommand::kFrameEnd:
      GsFrameEnd(GsCommand::Value(record + 1));
      return 3;
    case GsCommand::kRegister:
      gs.WriteRegister(record[1], GsCommand::Value(record + 2));
      return 4;
    case GsCommand::kDecoded:
      gs.NativeDraw(record + 1, count);
      return count + 1;
    default:
      return 1;
  }
}

void GsThreadMain() {
  RegisterThread("GS");
  // Power throttling has no counterpart here.
  if (SpinWaitAllowed()) platform::SetCurrentThreadPriority(platform::ThreadPriority::kAboveNormal);
  if (TheSampleTargets().gsThread.load()) StartSampler();
  EeRingObject().Consume(&GsApply, 1);
}

void StartGsThread() {
  if (GsThread::Running() != nullptr) return;
  GsThread& ring = EeRingObject();
  static const bool split = SplitAsked() && !SplitRefused();
  StartStallWatch();
  if (split) {
    // "GS" first, so that the decoded ring has its consumer before "GS decode" posts into it.
    GsThread& decoded = DecodedRing();
    decoded.StartThread(&GsDrawThreadMain);
    GsThread::InstallDecoded(&decoded);
    ring.StartThread(&GsDecodeThreadMain);
    GsThread::Install(&ring);
    return;
  }
  // Installed once its thread runs: a ring without a consumer would hold its producers forever.
  ring.StartThread(&GsThreadMain);
  GsThread::Install(&ring);
}

}  // namespace ps2host
