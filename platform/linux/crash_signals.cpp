#include "platform/crash_signals.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "platform/window_system_loss.h"

namespace ps2host::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kSignalStackBytes = 256u << 10;  // room for the stack walk and the report

std::atomic<CrashHandler> crashHandler{nullptr};
thread_local bool signalStackAdded = false;

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
  }
  return "?";
}

// The page-fault error code of x86-64: bit 1 a write, bit 4 an instruction fetch.
const char* AccessKind(const ucontext_t* context) {
  const auto error = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]);
  if ((error & 0x10) != 0) return "execute";
  return (error & 0x2) != 0 ? "write" : "read";
}

void OnCrashSignal(int signal, siginfo_t* info, void* rawContext) {
  if (signal == SIGSEGV || signal == SIGBUS) LeaveToolkitCallAfterLoss();
  auto* context = static_cast<ucontext_t*>(rawContext);
  CrashInfo crash;
  crash.signal = signal;
  crash.signalName = SignalName(signal);
  crash.code = info->si_code;
  crash.programCounter = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
  crash.memoryAccess = signal == SIGSEGV || signal == SIGBUS;
  if (crash.memoryAccess) {
    crash.accessKind = AccessKind(context);
    crash.accessAddress = reinterpret_cast<uintptr_t>(info->si_addr);
  }
  crash.thread = static_cast<unsigned long>(syscall(SYS_gettid));
  crash.context = rawContext;
  if (const CrashHandler handler = crashHandler.load()) handler(crash);
  RaiseDefault(signal);
}

[[noreturn]] void AbortOnTerminate() {
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      FixedText text;
      text.Add("[crash] uncaught exception: ").Add(error.what()).Add("\n");
      WriteError(text.Text(), text.Length());
    } catch (...) {
      static const char kText[] = "[crash] uncaught exception of an unknown type\n";
      WriteError(kText, sizeof kText - 1);
    }
  }
  std::abort();
}

}  // namespace

void InstallCrashSignals(CrashHandler handler) {
  crashHandler.store(handler);
  AddSignalStack();
  struct sigaction action {};
  action.sa_sigaction = &OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
  // A write to a pipe or socket whose other end is gone (the window system's connection after
  // the X server killed us as a client) fails with EPIPE, which its caller handles, instead of
  // ending the process unreported.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  std::set_terminate(&AbortOnTerminate);
}

void AddSignalStack() {
  if (signalStackAdded) return;
  // Never freed: the thread may crash at any moment of its life, and a stack that outlived its
  // thread costs only address space.
  void* memory = mmap(nullptr, kSignalStackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kSignalStackBytes);
    return;
  }
  signalStackAdded = true;
}

bool OnSmallSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return false;
  return (current.ss_flags & SS_ONSTACK) != 0 && current.ss_size < kSignalStackBytes;
}

void WriteError(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t wrote = ::write(2, text, length);
    if (wrote <= 0) return;
    text += wrote;
    length -= static_cast<size_t>(wrote);
  }
}

void ArmAlarm(unsigned seconds) { alarm(seconds); }

void PauseThread(unsigned seconds) {
  timespec span{static_cast<time_t>(seconds), 0};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

void RaiseDefault(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  // A signal that the default action ignores, or one raised by the fault itself again.
  _exit(128 + signal);
}

}  // namespace ps2host::platform
