#pragma once

#include <cstdint>

namespace ps2host::platform {

// Copies extra words of the captured thread's state while it is stopped (the guest call stack):
// writes at most max words and answers how many. Runs inside a signal handler on the captured
// thread, so it may neither allocate nor lock.
using CaptureWords = int (*)(uint32_t* words, int max);

// The stack of another thread of this process, taken where it is right now. A real-time signal
// stops the thread; its handler walks its own stack from the interrupted context into a slot made
// ahead of time and, when asked, calls words; then the caller goes on. Nothing is allocated or
// locked while the thread is stopped.
struct ThreadCapture {
  static constexpr int kMostFrames = 64;
  static constexpr int kMostWords = 16;
  uintptr_t frames[kMostFrames] = {};  // innermost first; 0 past the end of the walk
  uint32_t words[kMostWords] = {};     // 0 past what words gave
};

enum class CaptureResult {
  kTaken,
  kNoThread,  // the id is 0, the caller's own, or names no thread of this process (any more)
  kNoAnswer,  // the thread did not answer in time (the signal is blocked, or it cannot run)
};

// Captures at most capacity frames (up to kMostFrames; 0 only stops the thread and lets it go) of
// the thread named by CurrentThreadId(). One capture at a time per process; callers are serialised
// here.
CaptureResult CaptureThread(unsigned long threadId, int capacity, CaptureWords words, int timeoutMs,
                            ThreadCapture* capture);

// Keeps captures away from the calling thread (blocked true) or lets them in again; a capture of
// a thread that keeps them away ends without an answer.
void BlockCaptures(bool blocked);

// A code range (the VU compiler's arena) whose code has no unwind information: a walk that
// reaches a pc inside ends there. Any thread, before or during captures.
void AddOpaqueCodeRange(uintptr_t begin, uintptr_t end);

// The program's own image: the addresses its loaded segments cover and the load bias, which
// turns a run-time address into the address its ELF file gives (what addr2line reads).
struct ProgramImage {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  uintptr_t bias = 0;
};
ProgramImage OwnProgramImage();

// True while a tracer (a debugger) is attached to this process.
bool DebuggerAttached();

}  // namespace ps2host::platform
