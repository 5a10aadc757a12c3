#include "guest/interrupts.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "guest/call_dispatch.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/notes.h"
#include "guest/scheduler.h"

namespace ps2host {
namespace {

constexpr int kDmacChannels = 32;

std::atomic<uint32_t> intcStatus{0};

uint32_t Arg(const lifted::Context& context, int index) {
  return lifted::Word(context, lifted::kA0 + index);
}

// The gp an interrupt handler sees: the running thread's, else the oldest thread's.
void SetHandlerGp(Kernel& kernel) {
  const Thread* source = kernel.running;
  if (source == nullptr && !kernel.threads.empty()) source = kernel.threads.begin()->second.get();
  if (source != nullptr) lifted::SetWord(kernel.interruptContext, lifted::kGp, source->gp);
}

// The DMAC notes: key and text per channel, for delivered, disabled and no handler.
struct DmacNote {
  std::string key;
  std::string text;
};
enum DmacNoteKind { kDelivered = 0, kMasked = 1, kNoHandler = 2 };

const DmacNote& DmacNoteFor(uint32_t channel, DmacNoteKind kind) {
  static const std::array<std::array<DmacNote, 3>, kDmacChannels> table = [] {
    std::array<std::array<DmacNote, 3>, kDmacChannels> notes;
    for (int c = 0; c < kDmacChannels; ++c) {
      const std::string n = std::to_string(c);
      notes[c][kDelivered] = {"dmac " + n, "DMAC: channel " + n + " interrupt delivered"};
      notes[c][kMasked] = {"dmac " + n + " masked",
                           "DMAC: channel " + n + " completed while its interrupt is disabled"};
      notes[c][kNoHandler] = {"dmac " + n + " none",
                              "DMAC: channel " + n + " interrupt has no handler"};
    }
    return notes;
  }();
  return table[channel & 31][kind];
}

void Note(uint32_t channel, DmacNoteKind kind) {
  const DmacNote& note = DmacNoteFor(channel, kind);
  if (ShouldNote(note.key)) NoteOnce(note.key, note.text);
}

uint32_t DmacStatus() {
  const uint8_t* bytes = EeBus::Instance().Storage(kDmacStatusAddress, 4);
  if (bytes == nullptr) return 0;
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Restores the in-interrupt flag and the call stack on every way out of a handler.
class InterruptScope final {
 public:
  InterruptScope() : kernel_(GetKernel()), wasInInterrupt_(kernel_.inInterrupt) {
    kernel_.inInterrupt = true;
    UpdateCurrentCallStack();
  }
  ~InterruptScope() {
    kernel_.inInterrupt = wasInInterrupt_;
    UpdateCurrentCallStack();
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  Kernel& kernel_;
  bool wasInInterrupt_;
};

}  // namespace

std::atomic<uint32_t>& IntcStatus() { return intcStatus; }

void PrepareInterruptContext(uint32_t a0, uint32_t a1) {
  Kernel& kernel = GetKernel();
  lifted::Context& c = kernel.interruptContext;
  lifted::SetWord(c, lifted::kA0, a0);
  lifted::SetWord(c, lifted::kA1, a1);
  lifted::SetWord(c, lifted::kSp, kInterruptStackPointer);
  c.gprLow[lifted::kRa] = 0;
  SetHandlerGp(kernel);
  // A stop request makes the handler yield at its first back edge, where the hook refuses it.
  StoreBudget(c, AbortFlag().load() ? -1 : kernel.sliceBudget);
}

void RunInterruptHandler(uint32_t handler) {
  InterruptScope scope;
  CallGuest(GetKernel().interruptContext, handler);
}

bool HandlerList::Call(uint32_t value) {
  // Handlers may add or remove handlers of this list while the walk goes on, so the walk runs over
  // a snapshot of the ids and looks each up again.
  std::vector<uint32_t> ids;
  for (const auto& [id, handler] : handlers_) {
    if (handler.cause == value) ids.push_back(id);
  }
  bool ran = false;
  for (const uint32_t id : ids) {
    const auto found = handlers_.find(id);
    if (found == handlers_.end()) continue;
    const InterruptHandler handler = found->second;
    PrepareInterruptContext(value, handler.argument);
    RunInterruptHandler(handler.handler);
    ran = true;
  }
  return ran;
}

void RaiseIntc(uint32_t cause) {
  const uint32_t bit = 1u << (cause & 31);
  intcStatus.fetch_or(bit);
  Kernel& kernel = GetKernel();
  if ((kernel.intcMask & bit) != 0) kernel.intcHandlers.Call(cause);
}

void RaiseDmacInterrupt(uint32_t channel) {
  GetKernel().pendingDmac.fetch_or(1u << (channel & 31));
  RequestYield();
}

void DeliverDmacInterrupt(uint32_t channel) {
  Kernel& kernel = GetKernel();
  const uint32_t c = channel & 31;
  const uint32_t bit = 1u << c;
  if ((kernel.dmacMask & bit) == 0) {
    kernel.dmacCompletedWhileDisabled |= bit;
    Note(c, kMasked);
    return;
  }
  Note(c, kernel.dmacHandlers.Call(c) ? kDelivered : kNoHandler);
}

void DeliverPendingDmac() {
  Kernel& kernel = GetKernel();
  for (;;) {
    uint32_t pending = kernel.pendingDmac.load();
    if (pending == 0) return;
    const uint32_t lowest = pending & (~pending + 1);
    kernel.pendingDmac.fetch_and(~lowest);
    DeliverDmacInterrupt(static_cast<uint32_t>(__builtin_ctz(lowest)));
  }
}

int32_t AddIntcHandler(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t id = kernel.nextHandlerId++;
  // The position argument (a2) has no effect: handlers run in order of addition.
  kernel.intcHandlers.Add(id, {Arg(context, 0), Arg(context, 1), Arg(context, 3)});
  return static_cast<int32_t>(id);
}

int32_t RemoveIntcHandler(lifted::Context& context) {
  GetKernel().intcHandlers.Remove(Arg(context, 1));
  return 0;
}

int32_t AddDmacHandler(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t id = kernel.nextHandlerId++;
  kernel.dmacHandlers.Add(id, {Arg(context, 0), Arg(context, 1), Arg(context, 3)});
  return static_cast<int32_t>(id);
}

int32_t RemoveDmacHandler(lifted::Context& context) {
  GetKernel().dmacHandlers.Remove(Arg(context, 1));
  return 0;
}

int32_t EnableIntc(lifted::Context& context) {
  GetKernel().intcMask |= 1u << (Arg(context, 0) & 31);
  return 1;
}

int32_t DisableIntc(lifted::Context& context) {
  GetKernel().intcMask &= ~(1u << (Arg(context, 0) & 31));
  return 1;
}

int32_t EnableDmac(lifted::Context& context) {
  Kernel& kernel = GetKernel();
  const uint32_t c = Arg(context, 0) & 31;
  const uint32_t bit = 1u << c;
  kernel.dmacMask |= bit;
  // A completion that came while the channel was disabled is delivered now, unless the guest has
  // cleared its D_STAT bit meanwhile.
  if ((kernel.dmacCompletedWhileDisabled & bit) != 0 && (DmacStatus() & bit) != 0) {
    RaiseDmacInterrupt(c);
  }
  kernel.dmacCompletedWhileDisabled &= ~bit;
  return 1;
}

int32_t DisableDmac(lifted::Context& context) {
  GetKernel().dmacMask &= ~(1u << (Arg(context, 0) & 31));
  return 1;
}

}  // namespace ps2host
