/*
 * Lets tests drive the emulated kernel from host code. Helpers load the argument registers and
 * issue system calls, read and write guest memory through the bus, and install host functions at
 * guest addresses. Calls that take a structure fill in one fixed parameter block first. Kernel,
 * clock, bus and log are process-wide, so the fixture resets them around each test.
 */
#include "tests/support/ee_kernel_fixture.h"

#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/ee_timers.h"
#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "guest/interrupts.h"
#include "guest/override_map.h"
#include "guest/scheduler.h"
#include "guest/syscalls.h"
#include "guest/vblank.h"
#include "guest/yield.h"
#include "iop/sif_link.h"

namespace ps2host::testing {

// The list is built on first use and shared by the whole process, so entries last until
// ResetEverything clears them.
std::vector<std::string>& KernelLog() {
  static std::vector<std::string> log;
  return log;
}

// Overwrites v1 and a0 to a3 in the caller's context, unused arguments included, and leaves the
// answer in v0 as well as returning it.
int32_t Sys(lifted::Context& c, int32_t number, uint32_t a0, uint32_t a1, uint32_t a2,
            uint32_t a3) {
  lifted::SetWord(c, lifted::kV1, static_cast<uint32_t>(number));
  lifted::SetWord(c, lifted::kA0, a0);
  lifted::SetWord(c, lifted::kA1, a1);
  lifted::SetWord(c, lifted::kA2, a2);
  lifted::SetWord(c, lifted::kA3, a3);
  Syscall(c);
  return static_cast<int32_t>(lifted::Word(c, lifted::kV0));
}

void PokeWord(uint32_t address, uint32_t value) { EeBus::Instance().Write(address, value, 4); }

uint32_t PeekWord(uint32_t address) {
  return static_cast<uint32_t>(EeBus::Instance().Read(address, 4));
}

void InstallGuestFunction(uint32_t address, HostFunction function) {
  InstallOverride(address, function, "kernel test function");
}

// Fills the block from offset 4 and leaves its first word as it was. Later calls reuse the same
// block, so its contents hold only until the next creation.
uint32_t CreateThreadFor(lifted::Context& c, uint32_t entry, int32_t priority, uint32_t stack,
                         uint32_t stackSize, uint32_t gp) {
  PokeWord(kParameterBlock + 4, entry);
  PokeWord(kParameterBlock + 8, stack);
  PokeWord(kParameterBlock + 12, stackSize);
  PokeWord(kParameterBlock + 16, gp);
  PokeWord(kParameterBlock + 20, static_cast<uint32_t>(priority));
  return static_cast<uint32_t>(Sys(c, 32, kParameterBlock));
}

// The maximum goes first in the block, at offset 4, and the initial count at offset 8, the reverse
// of the parameter order here.
uint32_t CreateSemaphore(lifted::Context& c, int32_t initial, int32_t max) {
  PokeWord(kParameterBlock + 4, static_cast<uint32_t>(max));
  PokeWord(kParameterBlock + 8, static_cast<uint32_t>(initial));
  return static_cast<uint32_t>(Sys(c, 64, kParameterBlock));
}

// Turns the exception that ends a guest run into a plain return value, so a test can compare the
// exit code directly.
int32_t RunMain(uint32_t entry, int64_t sliceBudget) {
  try {
    RunGuest(lifted::MakeContext(), entry, sliceBudget);
  } catch (const GuestExit& exit) {
    return exit.code;
  }
}

namespace {

void ResetEverything() {
  ResetKernel();
  ResetTimers();
  ResetSyscallState();
  SetSyscallTrace(false);
  SetGuestClockVirtual(true);
  TheGuestClock().virtualTime.store(0);
  TheGuestClock().realTimeOffset.store(0);
  IntcStatus().store(0);
  AbortFlag().store(false);
  Vblank().blankPostTime.store(0);
  Vblank().hostWaitCount.store(0);
  GetSifLink() = SifLink{};
  lifted::YieldHook = nullptr;
  KernelLog().clear();
  // The frame step belongs to the host run; these tests look at the kernel alone.
  ResetVblankStepParts();
  // An empty function rather than a null one, so that a call to this step still has a target.
  TheVblankStepParts().frameDone = [](uint64_t) {};
  TheVblankOptions().realTimeFromFrame.store(0);
  TheVblankOptions().pacedVirtual.store(false);
  // The timer registers' handlers and access counts belong to the process-wide bus: leave them as
  // the bus tests expect to find them.
  EeBus& bus = EeBus::Instance();
  // Clears three registers of each timer, at offsets 0x00, 0x10 and 0x20 from that timer's base;
  // timer 2 starts at kEeTimerBase + 2 * kEeTimerStride.
  for (uint32_t n = 0; n < kEeTimerCount; ++n) {
    for (uint32_t offset : {0x00u, 0x10u, 0x20u}) {
      const int slot = EeBus::RegisterSlot(kEeTimerBase + kEeTimerStride * n + offset);
      bus.readHandlers[slot] = nullptr;
      bus.writeHandlers[slot] = nullptr;
      bus.readCounts[slot] = 0;
      bus.writeCounts[slot] = 0;
    }
  }
  // The program's syscall table lives in guest RAM; earlier tests may have patched it.
  for (uint32_t n = 0; n < 256; ++n) PokeWord(kSyscallTableAddress + 4 * n, 0);
}

}  // namespace

// Resetting before the test makes it independent of what ran earlier; resetting after it keeps its
// handlers, hooks and clock settings from reaching tests that do not use this fixture.
void KernelTest::SetUp() { ResetEverything(); }
void KernelTest::TearDown() { ResetEverything(); }

}  // namespace ps2host::testing
