#include "platform/crash_signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace ps2host::platform {
namespace {

// Windows has structured exceptions, not signals: each kind is named by the signal that Linux
// raises for it, so that reports read alike.
constexpr int kSignalIll = 4;
constexpr int kSignalTrap = 5;
constexpr int kSignalAbort = 6;
constexpr int kSignalBus = 7;
constexpr int kSignalFpe = 8;
constexpr int kSignalSegv = 11;

// Room the system keeps on each thread for the filter after a stack overflow.
constexpr ULONG kGuaranteedStackBytes = 128u << 10;

std::atomic<CrashHandler> crashHandler{nullptr};
std::atomic<DWORD> crashCode{0};
thread_local bool signalStackAdded = false;
HANDLE alarmTimer = nullptr;

const char* SignalName(int signal) {
  switch (signal) {
    case kSignalSegv:
      return "SIGSEGV";
    case kSignalBus:
      return "SIGBUS";
    case kSignalIll:
      return "SIGILL";
    case kSignalFpe:
      return "SIGFPE";
    case kSignalAbort:
      return "SIGABRT";
    case kSignalTrap:
      return "SIGTRAP";
  }
  return "?";
}

int SignalOf(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_GUARD_PAGE:
      return kSignalSegv;
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return kSignalBus;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return kSignalIll;
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP:
      return kSignalTrap;
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
      return kSignalFpe;
  }
  return kSignalAbort;
}

LONG WINAPI OnException(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  CrashInfo crash;
  crash.signal = SignalOf(record.ExceptionCode);
  crash.signalName = SignalName(crash.signal);
  crash.code = static_cast<int>(record.ExceptionCode);
  crash.programCounter = static_cast<uintptr_t>(pointers->ContextRecord->Rip);
  crash.memoryAccess = (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                        record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
                       record.NumberParameters >= 2;
  if (crash.memoryAccess) {
    const ULONG_PTR kind = record.ExceptionInformation[0];
    crash.accessKind = kind == 8 ? "execute" : kind == 1 ? "write" : "read";
    crash.accessAddress = static_cast<uint64_t>(record.ExceptionInformation[1]);
  }
  crash.thread = GetCurrentThreadId();
  crash.context = pointers->ContextRecord;
  crashCode.store(record.ExceptionCode);
  if (const CrashHandler handler = crashHandler.load()) handler(crash);
  RaiseDefault(crash.signal);
}

// abort() (and so an uncaught exception) arrives as SIGABRT from the C runtime.
void OnAbortSignal(int) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  CrashInfo crash;
  crash.signal = kSignalAbort;
  crash.signalName = SignalName(kSignalAbort);
  crash.programCounter = static_cast<uintptr_t>(context.Rip);
  crash.thread = GetCurrentThreadId();
  crash.context = &context;
  if (const CrashHandler handler = crashHandler.load()) handler(crash);
  RaiseDefault(kSignalAbort);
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
  SetUnhandledExceptionFilter(&OnException);
  std::signal(SIGABRT, &OnAbortSignal);
  std::set_terminate(&AbortOnTerminate);
}

void AddSignalStack() {
  if (signalStackAdded) return;
  ULONG bytes = kGuaranteedStackBytes;
  SetThreadStackGuarantee(&bytes);
  signalStackAdded = true;
}

// The filter runs on the thread's own stack, whose guarantee AddSignalStack raised.
bool OnSmallSignalStack() { return false; }

void WriteError(const char* text, size_t length) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD wrote = 0;
    const DWORD chunk = length > 65536 ? 65536 : static_cast<DWORD>(length);
    if (!WriteFile(error, text, chunk, &wrote, nullptr) || wrote == 0) return;
    text += wrote;
    length -= wrote;
  }
}

void ArmAlarm(unsigned seconds) {
  // A timer-queue callback stands in for SIGALRM: it ends the process when it fires.
  static HANDLE queue = CreateTimerQueue();
  if (alarmTimer != nullptr) {
    DeleteTimerQueueTimer(queue, alarmTimer, nullptr);
    alarmTimer = nullptr;
  }
  if (seconds == 0 || queue == nullptr) return;
  CreateTimerQueueTimer(
      &alarmTimer, queue, [](void*, BOOLEAN) { TerminateProcess(GetCurrentProcess(), 128 + 14); },
      nullptr, seconds * 1000u, 0, WT_EXECUTEONLYONCE);
}

void PauseThread(unsigned seconds) { Sleep(seconds * 1000u); }

void RaiseDefault(int signal) {
  // The exception's own code is what Windows reports for a crashed program; abort keeps 3.
  const DWORD code = crashCode.load();
  TerminateProcess(GetCurrentProcess(), code != 0                ? code
                                        : signal == kSignalAbort ? 3u
                                                                 : 128u + signal);
  ExitProcess(128u + static_cast<unsigned>(signal));
}

}  // namespace ps2host::platform
