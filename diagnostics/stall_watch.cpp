/*
 * Polls a shared time stamp to catch batches that run too long and prints where the threads
 * involved are at that moment. StartStallWatch launches StallWatch on a detached thread; it
 * compares GsBatchStart with the clock at each wake and has StackText capture and format the stack
 * of each known thread. The stamp, the thread ids and the report count are atomics, so no lock is
 * needed to exchange them.
 */
#include "diagnostics/stall_watch.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "diagnostics/thread_registry.h"
#include "diagnostics/thread_stack.h"
#include "platform/clock.h"
#include "platform/stack_walk.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

constexpr uint64_t kWakeNs = 50'000'000;
constexpr int kMostReports = 6;
constexpr uint32_t kFrames = 40;
constexpr size_t kPieceBytes = 300;

int64_t ReadThreshold() {
  const char* text = std::getenv("PS2HOST_STALL_WATCH");
  return text == nullptr ? 0 : ParseStallWatchMs(text);
}

// False when there is no such thread (any more); a thread that does not answer gives an empty
// text.
bool StackText(unsigned long thread, bool symbolsReady, std::string* text) {
  platform::ThreadCapture capture;
  const platform::CaptureResult result =
      platform::CaptureThread(thread, kFrames, nullptr, kStackAnswerMs, &capture);
  if (result == platform::CaptureResult::kNoThread) return false;
  const uintptr_t* frames = capture.frames;
  text->clear();
  for (uint32_t i = 0; i < kFrames && frames[i] != 0; ++i) {
    const char* prefix = i == 0 ? "" : " <- ";
    const std::string symbol = symbolsReady ? FrameSymbol(frames[i], i > 0) : std::string();
    char piece[kPieceBytes];
    if (!symbol.empty()) {
      // Text beyond 299 characters is cut here, the separator included.
      std::snprintf(piece, sizeof piece, "%s%s", prefix, symbol.c_str());
    } else {
      std::snprintf(piece, sizeof piece, "%s0x%llX", prefix,
                    static_cast<unsigned long long>(frames[i]));
    }
    *text += piece;
  }
  return true;
}

}  // namespace

const int64_t StallWatchMs = ReadThreshold();

int64_t ParseStallWatchMs(const char* text) {
  // "250ms" gives 250; "-5" gives 0, which leaves the watch off.
  const long long value = std::atoll(text);
  return value > 0 ? value : 0;
}

void StallWatch() {
  int64_t reportedStart = 0;
  int reports = 0;
  bool symbolsReady = false;
  const uint64_t thresholdNs = static_cast<uint64_t>(StallWatchMs) * 1'000'000;
  for (;;) {
    platform::SleepForNs(kWakeNs);
    // The stamp before the clock, so that the clock is never earlier than it.
    const int64_t start = GsBatchStart.load(std::memory_order_acquire);
    const auto now = static_cast<int64_t>(platform::MonotonicNs());
    if (start == 0) continue;
    const auto busyNs = static_cast<uint64_t>(now - start);
    // With a threshold of 200 ms and a wake every 50 ms, a stall is first noticed some 200 to 250
    // ms after the batch began.
    if (busyNs < thresholdNs) continue;
    // A batch is known by its start time: a new one begins again at zero reports, while the same
    // one falls silent after six.
    const int made = start == reportedStart ? reports : 0;
    reportedStart = start;
    if (made >= kMostReports) continue;
    if (!symbolsReady) symbolsReady = platform::InitSymbols();  // tried again after a failure
    reports = made + 1;
    const unsigned long long ms = busyNs / 1'000'000;
    // The ids are read afresh for each report, since a thread may make itself known late; an id of
    // 0 is passed over.
    const struct {
      const char* name;
      unsigned long thread;
    } watched[] = {{"GS", GsThreadId.load()}, {"renderer", TheRendererThread().thread.load()}};
    for (const auto& entry : watched) {
      std::string text;
      if (entry.thread == 0 || !StackText(entry.thread, symbolsReady, &text)) continue;
      std::fprintf(stderr, "[stall] %llu ms: %s: %s\n", ms, entry.name, text.c_str());
    }
    // Counted after the lines are printed, and also when neither thread gave a stack.
    StallReportCount.fetch_add(1, std::memory_order_release);
  }
}

void StartStallWatch() {
  if (StallWatchMs == 0) return;
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      platform::SetCurrentThreadName("stall watch");
      StallWatch();
    }).detach();
  });
}

}  // namespace ps2host
