#include "platform/thread_capture.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace ps2host::platform {
namespace win32 {
int WalkFromContext(CONTEXT context, uintptr_t* frames, int capacity);
}

namespace {

std::mutex captureMutex;  // one capture at a time
thread_local bool capturesBlocked = false;

// The threads that keep captures away, by id (few at a time).
constexpr int kMostBlocked = 64;
std::atomic<unsigned long> blockedThreads[kMostBlocked];

bool IsBlocked(unsigned long id) {
  for (const auto& entry : blockedThreads) {
    if (entry.load(std::memory_order_acquire) == id) return true;
  }
  return false;
}

constexpr int kMostOpaqueRanges = 16;
std::atomic<uintptr_t> opaqueBegin[kMostOpaqueRanges];
std::atomic<uintptr_t> opaqueEnd[kMostOpaqueRanges];
std::atomic<int> opaqueCount{0};

bool InOpaqueRange(uintptr_t pc) {
  const int count = opaqueCount.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kMostOpaqueRanges; ++i) {
    if (pc >= opaqueBegin[i].load() && pc < opaqueEnd[i].load()) return true;
  }
  return false;
}

}  // namespace

CaptureResult CaptureThread(unsigned long threadId, int capacity, CaptureWords words, int timeoutMs,
                            ThreadCapture* capture) {
  (void)timeoutMs;  // suspending answers at once or not at all
  if (threadId == 0 || threadId == GetCurrentThreadId()) return CaptureResult::kNoThread;
  std::lock_guard lock(captureMutex);
  if (IsBlocked(threadId)) return CaptureResult::kNoAnswer;
  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                             FALSE, static_cast<DWORD>(threadId));
  if (thread == nullptr) return CaptureResult::kNoThread;
  DWORD exitCode = 0;
  if (GetExitCodeThread(thread, &exitCode) && exitCode != STILL_ACTIVE) {
    CloseHandle(thread);
    return CaptureResult::kNoThread;
  }
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
    CloseHandle(thread);
    return CaptureResult::kNoAnswer;
  }
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  CaptureResult result = CaptureResult::kNoAnswer;
  // GetThreadContext waits until the suspension has really taken effect.
  if (GetThreadContext(thread, &context)) {
    result = CaptureResult::kTaken;
    const int wanted =
        capacity < ThreadCapture::kMostFrames ? capacity : ThreadCapture::kMostFrames;
    if (wanted > 0) {
      uintptr_t frames[ThreadCapture::kMostFrames] = {};
      const int count = win32::WalkFromContext(context, frames, wanted);
      for (int i = 0; i < count; ++i) {
        capture->frames[i] = frames[i];
        if (InOpaqueRange(frames[i])) break;
      }
    }
    // The words are the captured thread's own state, read on that thread on Linux; a stopped
    // thread here runs nothing, so none are taken.
    (void)words;
  }
  ResumeThread(thread);
  CloseHandle(thread);
  return result;
}

void BlockCaptures(bool blocked) {
  if (blocked == capturesBlocked) return;
  capturesBlocked = blocked;
  const unsigned long self = GetCurrentThreadId();
  for (auto& entry : blockedThreads) {
    unsigned long expected = blocked ? 0 : self;
    if (entry.compare_exchange_strong(expected, blocked ? self : 0)) return;
  }
}

void AddOpaqueCodeRange(uintptr_t begin, uintptr_t end) {
  const int slot = opaqueCount.load();
  if (slot >= kMostOpaqueRanges) return;
  opaqueBegin[slot].store(begin);
  opaqueEnd[slot].store(end);
  opaqueCount.store(slot + 1, std::memory_order_release);
}

ProgramImage OwnProgramImage() {
  ProgramImage image;
  HMODULE module = GetModuleHandleW(nullptr);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(module) +
                                                             dos->e_lfanew);
  image.begin = reinterpret_cast<uintptr_t>(module);
  image.end = image.begin + nt->OptionalHeader.SizeOfImage;
  // The file's addresses are relative to its preferred base.
  image.bias = image.begin - static_cast<uintptr_t>(nt->OptionalHeader.ImageBase);
  return image;
}

bool DebuggerAttached() { return IsDebuggerPresent() != 0; }

}  // namespace ps2host::platform
