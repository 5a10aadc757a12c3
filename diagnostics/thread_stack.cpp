/*
 * Turns another thread's call stack into addresses and those into one line of text.
 * ThreadStackText has WalkStack fill an array that ends at its first zero, or at its capacity,
 * then names the frames one by one. A frame without a symbol falls back to module plus offset,
 * then to the bare address. Symbols are set up once, under the mutex that also serialises the
 * callers.
 */
#include "diagnostics/thread_stack.h"

#include <cstdio>
#include <mutex>

#include "platform/stack_walk.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

constexpr uint32_t kTextFrames = 40;
constexpr size_t kPieceBytes = 300;

}  // namespace

bool WalkStack(unsigned long threadId, uint64_t* frames, uint32_t capacity,
               platform::CaptureWords words, uint32_t* wordsOut, int timeoutMs) {
  // Zeroed before the capture, so a failed walk leaves no stale addresses behind.
  for (uint32_t i = 0; i < capacity; ++i) frames[i] = 0;
  platform::ThreadCapture capture;
  const platform::CaptureResult result =
      platform::CaptureThread(threadId, static_cast<int>(capacity), words, timeoutMs, &capture);
  if (result != platform::CaptureResult::kTaken) return false;
  for (uint32_t i = 0; i < capacity && i < platform::ThreadCapture::kMostFrames; ++i) {
    frames[i] = capture.frames[i];
  }
  if (wordsOut != nullptr) {
    for (int i = 0; i < platform::ThreadCapture::kMostWords; ++i) wordsOut[i] = capture.words[i];
  }
  return frames[0] != 0;
}

std::string FrameSymbol(uint64_t address, bool returnAddress) {
  // A call may be the last instruction of its function, which puts the return address in the next
  // one; address - 1 still lies in the caller.
  return platform::Symbolize(static_cast<uintptr_t>(returnAddress ? address - 1 : address)).symbol;
}

std::string ThreadStackText(unsigned long threadId) {
  if (threadId == 0 || threadId == platform::CurrentThreadId()) return {};
  static std::mutex textMutex;
  std::lock_guard lock(textMutex);
  static const bool symbolsReady = platform::InitSymbols();
  uint64_t frames[kTextFrames];
  if (!WalkStack(threadId, frames, kTextFrames)) return {};
  std::string text;
  for (uint32_t i = 0; i < kTextFrames && frames[i] != 0; ++i) {
    const char* prefix = i == 0 ? "" : " <- ";
    char piece[kPieceBytes];
    // Frame 0 is where the thread stands; the later frames hold return addresses.
    const std::string symbol = symbolsReady ? FrameSymbol(frames[i], i > 0) : std::string();
    char module[256];
    uintptr_t base = 0;
    if (!symbol.empty()) {
      std::snprintf(piece, sizeof piece, "%s%s", prefix, symbol.c_str());
    } else if (symbolsReady && platform::FindModule(frames[i], module, sizeof module, &base)) {
      std::snprintf(piece, sizeof piece, "%s%s+0x%llX", prefix, module,
                    static_cast<unsigned long long>(frames[i] - base));
    } else {
      std::snprintf(piece, sizeof piece, "%s0x%llX", prefix,
                    static_cast<unsigned long long>(frames[i]));
    }
    text += piece;
  }
  return text;
}

}  // namespace ps2host
