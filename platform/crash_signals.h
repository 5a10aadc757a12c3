#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2host::platform {

// What the system says about a crash, as the handler receives it. Everything here is read from
// the signal's own records: nothing was allocated to make it.
struct CrashInfo {
  int signal = 0;
  const char* signalName = "";
  int code = 0;  // the signal's si_code
  uintptr_t programCounter = 0;
  bool memoryAccess = false;    // SIGSEGV and SIGBUS: the kind and address below apply
  const char* accessKind = "";  // "read", "write" or "execute"
  uint64_t accessAddress = 0;
  unsigned long thread = 0;  // the system's id of the crashing thread
  void* context = nullptr;   // the signal's machine context, for the stack walk
};

// Runs on the crashing thread, on its signal stack, inside the signal handler: only
// async-signal-safe work is allowed.
using CrashHandler = void (*)(const CrashInfo& crash);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP (on the signal
// stack) and makes an uncaught C++ exception abort, so that it arrives there too. When the handler
// returns, the signal's default action ends the process as it would have without it.
void InstallCrashSignals(CrashHandler handler);

// Gives the calling thread a stack of its own for crash signals, so that an overflow of its
// stack (or of a fiber's) still reaches the handler. Once per thread; later calls do nothing.
void AddSignalStack();

// True inside the handler when it runs on an alternate stack smaller than AddSignalStack's (one
// that another library gave the thread, a sanitizer's for one): too small for reading the
// debugging information, whose overflow there would write over neighbouring memory.
bool OnSmallSignalStack();

// Signal-safe output: writes the bytes to standard error.
void WriteError(const char* text, size_t length);

// Formats into a fixed buffer without allocating (for use inside the handler): appends text,
// decimal and hexadecimal numbers; output past the end is dropped.
class FixedText final {
 public:
  FixedText& Add(const char* text);
  FixedText& AddDecimal(uint64_t value);
  FixedText& AddSigned(int64_t value);
  FixedText& AddHex(uint64_t value);  // "0x" and lower-case digits
  const char* Text() const { return buffer_; }
  size_t Length() const { return length_; }
  void Clear() { length_ = 0, buffer_[0] = '\0'; }

 private:
  char buffer_[512] = {};
  size_t length_ = 0;
};

// Sleeps the calling thread (signal-safe), at most that many seconds.
void PauseThread(unsigned seconds);

// Ends the process (SIGALRM) after that many seconds unless called again; 0 cancels.
void ArmAlarm(unsigned seconds);

// Ends the process with the signal's default action (used after the handler's work).
[[noreturn]] void RaiseDefault(int signal);

}  // namespace ps2host::platform
