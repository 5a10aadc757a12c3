/*
 * Answers the guest's kernel calls. Syscall takes the number from v1, counts it and looks for an
 * answer in a fixed order: a handler the guest has put into its table in RAM, then a host kernel
 * service from kServices, then EntryService, which works on the values in EntryState. A number and
 * its negative share one table slot, found by magnitude, but have separate counters and separate
 * entries in kServices. Host answers are written to v0; a guest handler leaves its own registers
 * behind. Calls described before take a short path in Syscall, and the rest go through
 * FinishSyscall.
 */
#include "guest/syscalls.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "guest/alarms.h"
#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/guest_memory.h"
#include "guest/interrupts.h"
#include "guest/iop_link.h"
#include "guest/kernel_services.h"
#include "guest/notes.h"
#include "guest/overlay_modules.h"
#include "guest/run_report.h"

namespace ps2host {
namespace {

// Largest magnitude with a table slot. Arrays indexed by signed number hold 2 * 255 + 1 = 511
// entries, with n + 255 as the index: -255 is entry 0 and 255 is entry 510.
constexpr int32_t kMaxTableNumber = 255;
constexpr size_t kMaxDebugText = 1024;
constexpr uint32_t kDefaultOsdConfig = 0x00012010;
constexpr uint32_t kDefaultStackTop = 0x2000000;

struct ServiceName {
  int32_t number;
  const char* name;
};

constexpr ServiceName kServiceNames[] = {
    {4, "Exit"},
    {5, "RFU005"},
    {6, "LoadExecPS2"},
    {7, "ExecPS2"},
    {13, "SetVTLBRefillHandler"},
    {14, "SetVCommonHandler"},
    {16, "AddIntcHandler"},
    {17, "RemoveIntcHandler"},
    {18, "AddDmacHandler"},
    {19, "RemoveDmacHandler"},
    {20, "_EnableIntc"},
    {21, "_DisableIntc"},
    {22, "_EnableDmac"},
    {23, "_DisableDmac"},
    {32, "CreateThread"},
    {33, "DeleteThread"},
    {34, "StartThread"},
    {35, "ExitThread"},
    {36, "ExitDeleteThread"},
    {37, "TerminateThread"},
    {41, "ChangeThreadPriority"},
    {43, "RotateThreadReadyQueue"},
    {47, "GetThreadId"},
    {48, "ReferThreadStatus"},
    {50, "SleepThread"},
    {51, "WakeupThread"},
    {52, "iWakeupThread"},
    {55, "SuspendThread"},
    {57, "ResumeThread"},
    {60, "SetupThread"},
    {61, "SetupHeap"},
    {62, "EndOfHeap"},
    {64, "CreateSema"},
    {65, "DeleteSema"},
    {66, "SignalSema"},
    {67, "iSignalSema"},
    {68, "WaitSema"},
    {69, "PollSema"},
    {71, "ReferSemaStatus"},
    {74, "SetOsdConfigParam"},
    {75, "GetOsdConfigParam"},
    {90, "kCopy"},
    {100, "FlushCache"},
    {112, "GsGetIMR"},
    {113, "GsPutIMR"},
    {115, "SetVSyncFlag"},
    {116, "SetSyscall"},
    {118, "SifDmaStat"},
    {119, "SifSetDma"},
    {120, "SifSetDChain"},
    {121, "SifSetReg"},
    {122, "SifGetReg"},
    {124, "Deci2Call"},
    {252, "SetAlarm"},
    {253, "ReleaseAlarm"},
    {254, "iSetAlarm"},
    {255, "iReleaseAlarm"},
};
static_assert(std::size(kServiceNames) == 57);

// What the entry keeps for its own services.
struct EntryState {
  // Set by SetupThread and read by SetupHeap when the heap is to reach up to the stack.
  uint32_t stackBase = 0;
  uint32_t heapEnd = 0;
  uint32_t gsImr = 0;
  uint32_t osdConfig = kDefaultOsdConfig;
  std::array<bool, 2 * kMaxTableNumber + 1> seen{};
  // Numbers whose note the notes already hold (verbose notes are chosen before the run starts),
  // so that later calls skip building the key.
  std::array<bool, 2 * kMaxTableNumber + 1> quiet{};
  bool trace = false;
};

EntryState& State() {
  static EntryState state;
  return state;
}

uint32_t Arg(const lifted::Context& context, int index) {
  return lifted::Word(context, lifted::kA0 + index);
}

uint32_t ReadWord(uint32_t address) {
  return static_cast<uint32_t>(EeBus::Instance().Read(address, 4));
}

void WriteWord(uint32_t address, uint32_t value) { EeBus::Instance().Write(address, value, 4); }

// Used while GuestRamBase is null. Where the bus has no plain storage for the address either, the
// word comes through an ordinary bus read.
[[gnu::noinline]] uint32_t ReadTableWordFromBus(uint32_t address) {
  const uint8_t* const bytes = EeBus::Instance().Storage(address, 4);
  if (bytes == nullptr) return ReadWord(address);
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The table is plain guest RAM, which no register handler watches: read straight from storage.
inline uint32_t ReadTableWord(uint32_t magnitude) {
  // The caller must have checked that magnitude is at most 255, since nothing here does. Slot
  // 0x3C, for example, is at 0x80001000 + 0xF0 = 0x800010F0. The kernel segment has to be masked
  // off before the address can serve as an offset into RAM.
  const uint32_t address = kSyscallTableAddress + 4 * magnitude;
  const uint8_t* const ram = GuestRamBase;
  if (ram == nullptr) return ReadTableWordFromBus(address);
  uint32_t value;
  std::memcpy(&value, ram + EeBus::MaskKernelSegment(address), sizeof value);
  return value;
}

// Looked up once: every kernel call counts itself.
RunReport* const report = &GetRunReport();

RunReport& Report() { return *report; }

[[gnu::noinline]] void CountBeyondTable(int32_t n) { ++Report().kernelCallCountsBeyond[n]; }

inline void Count(int32_t n) {
  if (n >= -kMaxTableNumber && n <= kMaxTableNumber) {
    ++Report().kernelCallCounts[static_cast<size_t>(n + 256)];
  } else {
    CountBeyondTable(n);
  }
}

// True the first time the number is seen.
bool FirstCall(int32_t n) {
  // Numbers outside the table have no flag, so they are never reported as first; Describe treats
  // them by its own inTable test.
  if (n < -kMaxTableNumber || n > kMaxTableNumber) return false;
  bool& seen = State().seen[static_cast<size_t>(n + kMaxTableNumber)];
  const bool first = !seen;
  seen = true;
  return first;
}

// A number seen before whose note is already held needs no description (Describe's first check,
// without the call).
inline bool Described(int32_t n) {
  if (n < -kMaxTableNumber || n > kMaxTableNumber) return false;
  const EntryState& state = State();
  const auto index = static_cast<size_t>(n + kMaxTableNumber);
  return state.seen[index] && state.quiet[index] && !state.trace;
}

// Out of line: the common call is one already described.
[[gnu::noinline]] void Describe(const lifted::Context& context, int32_t n, uint32_t magnitude) {
  // This marks the number as seen, so it must run before the early return below.
  const bool first = FirstCall(n);
  const bool trace = State().trace;
  const bool inTable = magnitude <= kMaxTableNumber;
  bool* const quiet = inTable ? &State().quiet[static_cast<size_t>(n + kMaxTableNumber)] : nullptr;
  if (!first && !trace && quiet != nullptr && *quiet) return;
  const std::string key = "syscall " + std::to_string(n);
  // True only for a repeated number inside the table, with trace off, whose note is not wanted any
  // more. That is also why quiet cannot be null in this branch. The first call writes the note; a
  // later one that finds ShouldNote false sets the flag, and from then on Described answers true
  // and Describe is skipped.
  if (!(!inTable || first || trace || ShouldNote(key))) {
    *quiet = true;
    return;
  }
  char text[160];
  std::snprintf(text, sizeof text, "kernel %s (0x%02X) a0=0x%08X a1=0x%08X a2=0x%08X a3=0x%08X",
                KernelServiceName(n), magnitude, Arg(context, 0), Arg(context, 1), Arg(context, 2),
                Arg(context, 3));
  // Traced calls go to stderr and leave the notes alone, so a number seen only under trace can
  // still get its note later.
  if (trace) {
    std::fprintf(stderr, "[%s]\n", text);
  } else {
    NoteOnce(key, text);
  }
}

// Returns the initial stack pointer: the top of the stack less kThreadStackReserve.
int32_t SetupThread(const lifted::Context& context) {
  const uint32_t size = Arg(context, 2);
  uint32_t stack = Arg(context, 1);
  // A base of -1 puts the stack at the end of the 32 MiB range. With a size of 0x10000 the base
  // becomes 0x1FF0000, and the result is 0x2000000 less the reserve.
  if (stack == 0xFFFFFFFFu) stack = kDefaultStackTop - size;
  State().stackBase = stack;
  return static_cast<int32_t>(stack + size - kThreadStackReserve);
}

int32_t SetupHeap(const lifted::Context& context) {
  const uint32_t size = Arg(context, 1);
  // A size of -1 lets the heap grow up to the stack. This uses the base stored by SetupThread, so
  // that call has to come first; before it the base is 0.
  State().heapEnd = size == 0xFFFFFFFFu ? State().stackBase : Arg(context, 0) + size;
  return static_cast<int32_t>(State().heapEnd);
}

void KernelCopy(const lifted::Context& context) {
  const uint32_t destination = Arg(context, 0);
  const uint32_t source = Arg(context, 1);
  const int32_t size = static_cast<int32_t>(Arg(context, 2));
  // Copies whole words only: a size of 10 moves 8 bytes, and a size below 4 or negative moves
  // none. The 64-bit offset keeps offset + 4 from overflowing for sizes near the 32-bit maximum.
  for (int64_t offset = 0; offset + 4 <= size; offset += 4) {
    const auto o = static_cast<uint32_t>(offset);
    WriteWord(destination + o, ReadWord(source + o));
  }
}

void SetSyscall(const lifted::Context& context) {
  // The number is a service number: as unsigned, a negative one is out of range like 256.
  const uint32_t number = Arg(context, 0);
  // The handler goes into guest RAM, where the next Syscall with this magnitude finds it, for the
  // positive and the negative number alike. Writing 0 gives the number back to the host's service.
  // Numbers 252 to 255 get a note instead and their slots stay as they are.
  if (number < 252) {
    WriteWord(kSyscallTableAddress + 4 * number, Arg(context, 1));
    return;
  }
  if (number > kMaxTableNumber) return;
  char text[128];
  std::snprintf(text, sizeof text,
                "kernel: the program's patch of syscall 0x%02X is not installed: the host's "
                "alarms stand",
                number);
  NoteOnce("syscall patch " + std::to_string(number), text);
}

void SifSetDma(const lifted::Context& context) {
  const uint32_t descriptors = Arg(context, 0);
  const uint32_t count = Arg(context, 1);
  // The trace reads the descriptors before the transfer is handed over, so it shows the data as
  // the guest left it. A descriptor is 16 bytes: source, destination, size and attributes, a word
  // each.
  if (State().trace) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t record = descriptors + 16 * i;
      const uint32_t source = ReadWord(record);
      const uint32_t size = ReadWord(record + 8);
      std::string line;
      char part[96];
      std::snprintf(part, sizeof part,
                    "  [sif dma] src=0x%08X dest=0x%08X size=%u attr=0x%X:", source,
                    ReadWord(record + 4), size, ReadWord(record + 12));
      line += part;
      // At most 16 words of each transfer are printed.
      const uint32_t shown = size < 64 ? size : 64;
      for (uint32_t offset = 0; offset < shown; offset += 4) {
        std::snprintf(part, sizeof part, " %08X", ReadWord(source + offset));
        line += part;
      }
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  TheIopLink().dmaToIop(descriptors, count);
}

int32_t Deci2Call(const lifted::Context& context) {
  // Function 16 prints text; the others are refused with -1.
  if (Arg(context, 0) != 16) return -1;
  EeBus& bus = EeBus::Instance();
  // a1 points to a word that holds the address of the text, not to the text itself.
  uint32_t address = ReadWord(Arg(context, 1));
  std::string text;
  // The limit ends the loop when the guest's text has no terminator within 1024 bytes.
  while (text.size() < kMaxDebugText) {
    const char c = static_cast<char>(bus.Read(address++, 1));
    if (c == '\0') break;
    text.push_back(c);
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  std::fprintf(stderr, "[guest] %s\n", text.c_str());
  return 0;
}

// Must not return: cases 6 and 7 of EntryService rely on the throw to keep them from running on
// into SetupThread.
[[noreturn]] void StartsAnotherProgram(int32_t n) {
  throw Unimplemented(std::string("the kernel service ") + KernelServiceName(n) +
                      ", which starts another program");
}

// The services the entry answers itself; false for numbers without one (v0 = 0 then). Out of
// line, so that its text buffers stay out of the kernel calls' frame.
[[gnu::noinline]] bool EntryService(lifted::Context& context, int32_t n, uint32_t magnitude,
                                    int32_t* result) {
  EntryState& state = State();
  *result = 0;
  // Chosen by magnitude, so -100 is answered like 100. ServiceFor differs here: it lists each sign
  // by itself.
  switch (magnitude) {
    case 4:
      // The exception leaves Syscall altogether, so v0 is not written.
      throw GuestExit{static_cast<int32_t>(Arg(context, 0))};
    case 6:
    case 7:
      StartsAnotherProgram(n);
    case 60:
      *result = SetupThread(context);
      return true;
    case 61:
      *result = SetupHeap(context);
      return true;
    case 62:
      *result = static_cast<int32_t>(state.heapEnd);
      return true;
    case 74:
      state.osdConfig = ReadWord(Arg(context, 0));
      return true;
    case 75:
      WriteWord(Arg(context, 0), state.osdConfig);
      return true;
    case 90:
      KernelCopy(context);
      return true;
    case 100:
      // The dispatch cache is dropped only when a0 is 2 and at least one overlay module exists.
      // Other calls have nothing to do here and still succeed with 0.
      if (Arg(context, 0) == 2 && OverlayModuleCount() != 0) ClearDispatchCache();
      return true;
    case 112:
      *result = static_cast<int32_t>(state.gsImr);
      return true;
    case 113:
      state.gsImr = Arg(context, 0);
      return true;
    case 116:
      SetSyscall(context);
      return true;
    // Answers -1 whatever the arguments; no transfer or register state is kept here to look up.
    case 118:
    case 122:
      *result = -1;
      return true;
    case 119:
      // The answer is 1 for each request, whatever its size or count, and does not depend on the
      // link.
      SifSetDma(context);
      *result = 1;
      return true;
    case 120:
    case 121:
      *result = 1;
      return true;
    case 124:
      *result = Deci2Call(context);
      return true;
    default:
      return false;
  }
}

using Service = int32_t (*)(lifted::Context&);

constexpr int32_t kLowestService = -kMaxTableNumber;
// Positive 254 and 255 lie above this bound, so KernelCall refuses them. Their services are
// reached through -254 and -255.
constexpr int32_t kHighestService = 253;

// The signs are not mirror images: ReferThreadStatus answers 48 and -49, while CreateSema answers
// 64 but not -64. A new service needs each of its numbers listed, within kLowestService and
// kHighestService, or the table will not contain it.
constexpr Service ServiceFor(int32_t n) {
  switch (n) {
    case 16:
    case -16:
      return AddIntcHandler;
    case 17:
    case -17:
      return RemoveIntcHandler;
    case 18:
    case -18:
      return AddDmacHandler;
    case 19:
    case -19:
      return RemoveDmacHandler;
    case 20:
    case -20:
      return EnableIntc;
    case 21:
    case -21:
      return DisableIntc;
    case 22:
    case -22:
      return EnableDmac;
    case 23:
    case -23:
      return DisableDmac;
    case 32:
      return CreateThread;
    case 34:
      return StartThread;
    case 35:
    case 36:
      return ExitThread;
    case 41:
    case -41:
      return ChangeThreadPriority;
    case 43:
    case -43:
      return RotateThreadReadyQueue;
    case 47:
    case -47:
      return GetThreadId;
    case 48:
    case -49:
      return ReferThreadStatus;
    case 50:
      return SleepThread;
    case 51:
    case 52:
    case -52:
      return WakeupThread;
    case 55:
    case -56:
      return SuspendThread;
    case 57:
    case -58:
      return ResumeThread;
    case 64:
      return CreateSema;
    case 65:
      return DeleteSema;
    case 66:
    case 67:
    case -66:
    case -67:
      return SignalSema;
    case 68:
      return WaitSema;
    case 69:
    case -69:
      return PollSema;
    case 252:
    case -252:
    case -254:
      return SetAlarm;
    case 253:
    case -253:
    case -255:
      return ReleaseAlarm;
    default:
      return nullptr;
  }
}

// One indirect call instead of a walk through the cases: every kernel call comes here.
constexpr auto kServices = [] {
  // Built at compile time. Index n + 255 puts -255 at 0 and 253 at 508; a null entry means that
  // the kernel has no service for the number.
  std::array<Service, kHighestService - kLowestService + 1> services{};
  for (int32_t n = kLowestService; n <= kHighestService; ++n) {
    services[static_cast<size_t>(n - kLowestService)] = ServiceFor(n);
  }
  return services;
}();

void FinishSyscall(lifted::Context& context, int32_t n, uint32_t magnitude);

}  // namespace

const char* KernelServiceName(int32_t n) {
  // Widened before the sign is changed, because the lowest 32-bit number has no positive
  // counterpart. Names go by magnitude: -52 gives iWakeupThread, while -49 gives "?" since 49 has
  // no name.
  const int64_t magnitude = n < 0 ? -static_cast<int64_t>(n) : n;
  for (const ServiceName& entry : kServiceNames) {
    if (entry.number == magnitude) return entry.name;
  }
  return "?";
}

bool KernelCall(lifted::Context& context, int32_t n, int32_t* result) {
  // The range check has to precede the lookup, and both refusals leave the result untouched so
  // that the caller can try EntryService.
  if (n < kLowestService || n > kHighestService) return false;
  const Service service = kServices[static_cast<size_t>(n - kLowestService)];
  if (service == nullptr) return false;
  *result = service(context);
  return true;
}

namespace {

// Everything a kernel call does after it was counted; the common call skips it.
[[gnu::noinline]] void FinishSyscall(lifted::Context& context, int32_t n, uint32_t magnitude) {
  if (!Described(n)) Describe(context, n, magnitude);
  if (magnitude <= kMaxTableNumber) {
    // The guest's own handler takes precedence over the host services. Its v0 stands, hence the
    // return before the result is stored.
    const uint32_t handler = ReadTableWord(magnitude);
    if (handler != 0) {
      CallGuest(context, handler);
      return;
    }
  }
  int32_t result = 0;
  // The return value of EntryService is not needed: an unknown number leaves the result at 0, and
  // so v0 becomes 0. A number beyond the table, such as 300, ends here as well.
  if (!KernelCall(context, n, &result)) EntryService(context, n, magnitude, &result);
  lifted::SetWord(context, lifted::kV0, static_cast<uint32_t>(result));
}

}  // namespace

void Syscall(lifted::Context& context) {
  const auto n = static_cast<int32_t>(lifted::Word(context, lifted::kV1));
  // Negated as unsigned, so the lowest 32-bit number becomes 0x80000000 without signed overflow.
  const uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  if (magnitude > kMaxTableNumber) {
    CountBeyondTable(n);
    FinishSyscall(context, n, magnitude);
    return;
  }
  // The counters are offset by 256, not 255 like the other arrays: -255 is at 1 and 255 at 511.
  ++Report().kernelCallCounts[static_cast<size_t>(n + 256)];
  // The common call (described before, no handler patched into the table, a kernel service to
  // answer it) keeps only the context across the service.
  if (Described(n) && n <= kHighestService && ReadTableWord(magnitude) == 0) {
    const Service service = kServices[static_cast<size_t>(n - kLowestService)];
    if (service != nullptr) {
      lifted::SetWord(context, lifted::kV0, static_cast<uint32_t>(service(context)));
      return;
    }
  }
  FinishSyscall(context, n, magnitude);
}

void SetSyscallTrace(bool on) { State().trace = on; }

void ResetSyscallState() {
  // The trace option survives the reset. The seen and quiet flags go, but the handlers in guest
  // RAM and the report's counters are not touched.
  const bool trace = State().trace;
  State() = EntryState{};
  State().trace = trace;
}

}  // namespace ps2host
