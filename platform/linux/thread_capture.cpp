#include "platform/thread_capture.h"

#define UNW_LOCAL_ONLY
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ps2host::platform {
namespace {

// The slot's state word: the thread asked (upper bits) and the step of the handshake. Only the
// one whose compare-exchange succeeds acts, so a late answer never writes into a later capture.
enum Step : uint64_t { kIdle = 0, kRequested = 1, kRunning = 2, kDone = 3 };
constexpr uint64_t Word(uint64_t thread, Step step) { return thread << 8 | step; }
constexpr Step StepOf(uint64_t word) { return static_cast<Step>(word & 0xFF); }

constexpr int kLateAnswerMs = 1000;  // a handler that has begun its walk is waited for this long

// Every field is an atomic word: the handler runs asynchronously on the other thread, and the
// state word's acquire and release order them (relaxed accesses suffice, and race checkers that
// do not follow synchronisation inside signal handlers see no plain accesses).
struct Slot {
  std::atomic<uint64_t> state{kIdle};
  std::atomic<int> capacity{0};
  std::atomic<CaptureWords> words{nullptr};
  std::atomic<uintptr_t> frames[ThreadCapture::kMostFrames] = {};
  std::atomic<uint32_t> wordValues[ThreadCapture::kMostWords] = {};
  sem_t done;
};

Slot slot;
std::mutex captureMutex;
std::once_flag installOnce;
bool installed = false;

constexpr int kMostOpaqueRanges = 8;
struct Range {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};
Range opaqueRanges[kMostOpaqueRanges];
std::atomic<int> opaqueCount{0};

bool InOpaqueRange(uintptr_t pc) {
  const int count = opaqueCount.load(std::memory_order_acquire);
  for (int i = 0; i < count && i < kMostOpaqueRanges; ++i) {
    const uintptr_t begin = opaqueRanges[i].begin.load(std::memory_order_relaxed);
    const uintptr_t end = opaqueRanges[i].end.load(std::memory_order_relaxed);
    if (pc >= begin && pc < end) return true;
  }
  return false;
}

int CaptureSignal() { return SIGRTMIN + 3; }

void OnCaptureSignal(int, siginfo_t*, void* rawContext) {
  const int savedErrno = errno;
  const auto self = static_cast<uint64_t>(syscall(SYS_gettid));
  uint64_t expected = Word(self, kRequested);
  if (!slot.state.compare_exchange_strong(expected, Word(self, kRunning),
                                          std::memory_order_acq_rel)) {
    errno = savedErrno;  // a late signal of a capture that was given up
    return;
  }
  unw_cursor_t cursor;
  int count = 0;
  const int capacity = slot.capacity.load(std::memory_order_relaxed);
  if (capacity > 0 && unw_init_local2(&cursor, static_cast<unw_context_t*>(rawContext),
                                      UNW_INIT_SIGNAL_FRAME) == 0) {
    while (count < capacity) {
      unw_word_t pc = 0;
      if (unw_get_reg(&cursor, UNW_REG_IP, &pc) != 0 || pc == 0) break;
      slot.frames[count++].store(static_cast<uintptr_t>(pc), std::memory_order_relaxed);
      // Compiled VU code has no unwind information and keeps its data base in rbp.
      if (InOpaqueRange(static_cast<uintptr_t>(pc))) break;
      if (unw_step(&cursor) <= 0) break;
    }
  }
  if (const CaptureWords words = slot.words.load(std::memory_order_relaxed)) {
    uint32_t values[ThreadCapture::kMostWords] = {};
    words(values, ThreadCapture::kMostWords);
    for (int i = 0; i < ThreadCapture::kMostWords; ++i) {
      slot.wordValues[i].store(values[i], std::memory_order_relaxed);
    }
  }
  slot.state.store(Word(self, kDone), std::memory_order_release);
  sem_post(&slot.done);
  errno = savedErrno;
}

void Install() {
  if (sem_init(&slot.done, 0, 0) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = &OnCaptureSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  installed = sigaction(CaptureSignal(), &action, nullptr) == 0;
}

// False at the time-out; retries the wait a signal interrupted.
bool WaitDone(int timeoutMs) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    if (sem_clockwait(&slot.done, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A capture given up while its handler was running leaves its answer behind: take it away.
bool ClearLeftover() {
  const uint64_t state = slot.state.load(std::memory_order_acquire);
  if (StepOf(state) == kIdle) return true;
  if (StepOf(state) != kDone) return false;
  while (sem_trywait(&slot.done) == 0) {
  }
  slot.state.store(kIdle, std::memory_order_release);
  return true;
}

}  // namespace

CaptureResult CaptureThread(unsigned long threadId, int capacity, CaptureWords words, int timeoutMs,
                            ThreadCapture* capture) {
  *capture = ThreadCapture{};
  const auto self = static_cast<unsigned long>(syscall(SYS_gettid));
  if (threadId == 0 || threadId == self) return CaptureResult::kNoThread;
  std::lock_guard lock(captureMutex);
  std::call_once(installOnce, &Install);
  if (!installed || !ClearLeftover()) return CaptureResult::kNoAnswer;
  if (capacity > ThreadCapture::kMostFrames) capacity = ThreadCapture::kMostFrames;
  for (auto& frame : slot.frames) frame.store(0, std::memory_order_relaxed);
  for (auto& value : slot.wordValues) value.store(0, std::memory_order_relaxed);
  slot.capacity.store(capacity < 0 ? 0 : capacity, std::memory_order_relaxed);
  slot.words.store(words, std::memory_order_relaxed);
  slot.state.store(Word(threadId, kRequested), std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(threadId), CaptureSignal()) != 0) {
    slot.state.store(kIdle, std::memory_order_release);
    return CaptureResult::kNoThread;
  }
  if (!WaitDone(timeoutMs)) {
    uint64_t expected = Word(threadId, kRequested);
    if (slot.state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) {
      return CaptureResult::kNoAnswer;
    }
    // The handler has begun: its walk is short, so wait for it a little longer.
    if (!WaitDone(kLateAnswerMs)) return CaptureResult::kNoAnswer;
  }
  slot.state.load(std::memory_order_acquire);
  for (int i = 0; i < ThreadCapture::kMostFrames; ++i) {
    capture->frames[i] = slot.frames[i].load(std::memory_order_relaxed);
  }
  for (int i = 0; i < ThreadCapture::kMostWords; ++i) {
    capture->words[i] = slot.wordValues[i].load(std::memory_order_relaxed);
  }
  slot.state.store(kIdle, std::memory_order_release);
  return CaptureResult::kTaken;
}

void BlockCaptures(bool blocked) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, CaptureSignal());
  pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void AddOpaqueCodeRange(uintptr_t begin, uintptr_t end) {
  static std::mutex rangeMutex;
  std::lock_guard lock(rangeMutex);
  const int count = opaqueCount.load();
  if (count >= kMostOpaqueRanges) return;
  opaqueRanges[count].begin.store(begin);
  opaqueRanges[count].end.store(end);
  opaqueCount.store(count + 1, std::memory_order_release);
}

ProgramImage OwnProgramImage() {
  static const ProgramImage image = [] {
    ProgramImage found;
    // The first object reported is the program itself.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          auto* out = static_cast<ProgramImage*>(data);
          uintptr_t low = UINTPTR_MAX;
          uintptr_t high = 0;
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& header = info->dlpi_phdr[i];
            if (header.p_type != PT_LOAD) continue;
            if (header.p_vaddr < low) low = header.p_vaddr;
            if (header.p_vaddr + header.p_memsz > high) high = header.p_vaddr + header.p_memsz;
          }
          if (high > low) {
            out->bias = info->dlpi_addr;
            out->begin = info->dlpi_addr + low;
            out->end = info->dlpi_addr + high;
          }
          return 1;
        },
        &found);
    return found;
  }();
  return image;
}

bool DebuggerAttached() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t got = ::read(fd, text + used, sizeof text - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == sizeof text - 1) break;
  }
  ::close(fd);
  text[used] = '\0';
  const char* tracer = std::strstr(text, "TracerPid:");
  if (tracer == nullptr) return false;
  return std::strtol(tracer + std::strlen("TracerPid:"), nullptr, 10) != 0;
}

}  // namespace ps2host::platform
