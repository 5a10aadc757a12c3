// thmsgbx: message boxes of message addresses (the messages themselves are never touched).
// Receivers queue first come, first served (wait_queues.h).
#include <utility>

#include "iop/handler_table.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/scheduling.h"
#include "iop/vm.h"
#include "iop/wait_queues.h"

namespace ps2host::iop {
namespace {

// Null for an unknown id. The pointer aims into vm.messageBoxes itself, so it ends when the box is
// erased.
MessageBox* FindBox(Vm& vm, uint32_t id) {
  const auto it = vm.messageBoxes.find(id);
  return it == vm.messageBoxes.end() ? nullptr : &it->second;
}

Outcome CreateMbx(Vm& vm, Context& c) {
  MessageBox box;
  box.attributes = vm.ReadWord(c.gpr[kA0]);
  const uint32_t id = vm.nextObjectId++;
  vm.messageBoxes[id] = std::move(box);
  return Answer(c, static_cast<int32_t>(id));
}

// Queued messages go with the box.
Outcome DeleteMbx(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  if (FindBox(vm, id) == nullptr) return Answer(c, kNoSuchMessageBox);
  uint32_t ignored = 0;
  // Every waiting receiver is woken before the box goes, with kWaitDeleted in place of a message;
  // its result address is dropped unwritten.
  while (Thread* const receiver = TakeReceiver(vm, id, &ignored)) {
    Wake(vm, *receiver, static_cast<uint32_t>(kWaitDeleted));
  }
  vm.messageBoxes.erase(id);
  return Answer(c, 0);
}

// A message goes straight to the first waiting receiver and is queued only when there is none.
// Since ReceiveMbx waits only on an empty box, messages and receivers do not pile up together.
Outcome SendMbx(Vm& vm, Context& c) {
  const uint32_t id = c.gpr[kA0];
  const uint32_t message = c.gpr[kA1];
  MessageBox* const box = FindBox(vm, id);
  if (box == nullptr) return Answer(c, kNoSuchMessageBox);
  uint32_t resultAddress = 0;
  if (Thread* const receiver = TakeReceiver(vm, id, &resultAddress)) {
    vm.WriteWord(resultAddress, message);
    Wake(vm, *receiver, 0);
  } else {
    box->messages.push_back(message);
  }
  // The sender's answer is stored before the switch decision, because the woken receiver may run
  // next.
  c.gpr[kV0] = 0;
  return OutcomeBySwitch(vm);
}

// The first branch of ReceiveMbx; false when the box holds no message.
bool TryReceive(Vm& vm, MessageBox& box, uint32_t resultAddress) {
  if (box.messages.empty()) return false;
  vm.WriteWord(resultAddress, box.messages.front());
  box.messages.pop_front();
  return true;
}

// The result address comes first, the box id second.
Outcome ReceiveMbx(Vm& vm, Context& c) {
  const uint32_t resultAddress = c.gpr[kA0];
  const uint32_t id = c.gpr[kA1];
  MessageBox* const box = FindBox(vm, id);
  if (box == nullptr) return Answer(c, kNoSuchMessageBox);
  if (TryReceive(vm, *box, resultAddress)) return Answer(c, 0);
  if (!vm.Block(kWaitMessageBox, id)) return Answer(c, kCannotWait);
  // Queued only once Block has succeeded, so a refused wait leaves no entry. The low half holds
  // the thread, the high half the address: thread 5 with 0x00012340 gives 0x0001234000000005.
  box->receivers.push_back(static_cast<uint64_t>(vm.runningThreadId) |
                           (static_cast<uint64_t>(resultAddress) << 32));
  return Outcome::kBlocks;
}

// Same argument order as ReceiveMbx, but an empty box answers kNoMessage at once.
Outcome PollMbx(Vm& vm, Context& c) {
  MessageBox* const box = FindBox(vm, c.gpr[kA1]);
  if (box == nullptr) return Answer(c, kNoSuchMessageBox);
  return Answer(c, TryReceive(vm, *box, c.gpr[kA0]) ? 0 : kNoMessage);
}

}  // namespace

void AddMessageBoxHandlers(HandlerTable& table) {
  AddLibraryHandlers(
      table, "thmsgbx",
      {{4, CreateMbx}, {5, DeleteMbx}, {6, SendMbx}, {7, SendMbx}, {8, ReceiveMbx}, {9, PollMbx}});
}

}  // namespace ps2host::iop
