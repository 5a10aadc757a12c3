#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "iop/context.h"
#include "iop/decoded_code.h"
#include "iop/handler.h"
#include "iop/iop_memory.h"
#include "iop/kernel_objects.h"
#include "iop/thread.h"

namespace ps2host::iop {

// The IOP as one host object: a view of its RAM (owned by the EE bus, so EE-side accesses see
// the same bytes), the kernel objects the host libraries keep, the handlers that import stubs
// reach through SYSCALL, a first-fit allocator and the running-thread bookkeeping. Used on the EE
// thread only; no locks.
class Vm final {
 public:
  // The allocator's area: the first 64 KB and the last 512 KB of RAM are never handed out.
  static constexpr uint32_t kHeapStart = 0x10000;
  static constexpr uint32_t kHeapBytes = 0x170000;
  // Handler i of boundHandlers serves SYSCALL code kFirstHandlerCode + i.
  static constexpr uint32_t kFirstHandlerCode = 0x80000;

  Vm();

  // First fit over 16-byte granules; the block is zero-filled. 0 when nothing fits, and for a
  // size that cannot be rounded up in 32 bits.
  uint32_t Allocate(uint32_t size);
  // Gives back a block Allocate returned; any other address is ignored.
  void Free(uint32_t address);

  // Sets ready and asks for a switch when the thread outranks the running one (always during a
  // host call). Does not touch v0: a waker that hands over a result writes it itself.
  void MakeReady(Thread& thread);
  // The running thread starts to wait; false, changing nothing, when no IOP thread runs or the
  // host is calling a function.
  bool Block(int32_t kind, uint32_t object);

  // Both end the run (through Fail) with the fault report.
  [[noreturn]] void ReadFault(uint32_t address) const;
  [[noreturn]] void WriteFault(uint32_t address, uint32_t value) const;
  // The thread context that closes a fault report.
  std::string Where() const;

  // Runs instructions on registers until the budget runs out (0), a return trap or a blocking
  // handler (1), or a handler that asks to yield (2). *returned is set only at a return trap.
  int Interpret(Context& registers, uint64_t budget, bool* returned);
  // Runs a guest function to completion for the host and answers its v0 (up to four arguments).
  uint32_t CallFunction(uint32_t address, const std::vector<uint32_t>& arguments);

  // Due hard-timer compare events and pending interrupts; true when a counter that fired here is
  // due again by now.
  bool RunTimers(uint64_t nowUs);

  // Checked accesses for handlers and the loader: outside RAM they end the run with a fault.
  uint32_t ReadWord(uint32_t address) const;
  void WriteWord(uint32_t address, uint32_t value);
  uint8_t ReadByte(uint32_t address) const;
  void WriteByte(uint32_t address, uint8_t value);
  // Host bytes of a range wholly in RAM, else null.
  uint8_t* RamRange(uint32_t address, uint32_t bytes);
  // Reads up to limit characters, stopping at a NUL or at the first address outside RAM.
  std::string ReadString(uint32_t address, uint32_t limit) const;

  uint8_t* ram = nullptr;  // 2 MB; null until TheVm maps it
  std::map<uint32_t, ImportSite> importSites;
  std::vector<Handler> boundHandlers;                 // only appended to
  std::map<std::string, uint32_t> exportedLibraries;  // name -> export table address
  std::map<uint32_t, Thread> threads;
  uint32_t runningThreadId = 0;
  bool handlerCall = false;
  bool switchRequest = false;
  uint64_t readySequence = 0;
  uint32_t nextObjectId = 1;  // one counter for threads, semaphores, event flags and boxes
  std::map<uint32_t, Semaphore> semaphores;
  std::map<uint32_t, EventFlag> eventFlags;
  std::map<uint32_t, Alarm> alarms;  // by handler address
  std::map<uint32_t, MessageBox> messageBoxes;
  std::map<uint32_t, HardTimer> hardTimers;
  std::map<uint32_t, InterruptHandler> interruptHandlers;  // by interrupt number
  std::map<int32_t, IomanFile> openFiles;
  std::vector<std::pair<uint32_t, uint32_t>> deferredCalls;  // (function, argument)
  std::map<uint32_t, SifCommandHandler> sifCommandHandlers;
  std::map<uint32_t, RpcServer> rpcServers;      // by serve-data address
  std::map<uint32_t, uint32_t> rpcQueueServers;  // queue address -> serving thread id
  std::map<uint32_t, std::deque<RpcCall>> pendingRpcCalls;
  uint32_t commandCopyAddress = 0;
  uint32_t commandBufferAddress = 0;
  uint64_t executedInstructions = 0;
  bool trace = false;
  std::map<uint32_t, CallCount> callCounts;
  uint32_t currentInstructionAddress = 0;
  std::map<uint32_t, uint32_t> freeBlocks;  // address -> size
  std::map<uint32_t, uint32_t> usedBlocks;

 private:
  bool Syscall(Context& registers, uint32_t word, uint32_t address, int* answer);
  void CountCall(uint32_t target, uint32_t caller);

  DecodedCode decoded_;
};

// The process-wide Vm; every call maps IOP RAM from the EE bus while it is not mapped yet.
Vm& TheVm();

// Ends the run: throws Unimplemented with "IOP: " + text.
[[noreturn]] void Fail(const std::string& text);

// Rounds a block or stack size up to 16 bytes; false when that wraps past 32 bits.
bool RoundToGranule(uint32_t size, uint32_t* rounded);

}  // namespace ps2host::iop
