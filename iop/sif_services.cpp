// sifman and sifcmd as the IOP modules see them. There is no SIF hardware: a DMA to the EE is a
// copy through the EE bus that has ended when the call returns, a command is a packet handed to
// the SIF link, and an RPC server is a record that module-served RPC uses when the EE calls it.
#include "iop/sif_services.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/notes.h"
#include "guest/scheduler.h"
#include "iop/handler_arguments.h"
#include "iop/library_handlers.h"
#include "iop/result_codes.h"
#include "iop/sif_link.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

// The copy uses the first three words of a record, in the order source, destination, size; the
// fourth word only pads the stride.
constexpr uint32_t kTransferRecordBytes = 16;
constexpr uint32_t kSystemCommandBit = 0x80000000;
// Both bounds are byte offsets. Steps of 4 from 16 to 44 inclusive give at most eight words, the
// first just past the 16-byte header.
constexpr uint32_t kTracedFirstWord = 16;
constexpr uint32_t kTracedLastWord = 44;

Outcome Result(Context& context, uint32_t value) {
  context.gpr[kV0] = value;
  return Outcome::kDone;
}

// Byte by byte through the bus, so that scratchpad and device registers behave as for any write.
void CopyToEe(const Vm& vm, uint32_t source, uint32_t destination, uint32_t size) {
  EeBus& bus = EeBus::Instance();
  for (uint32_t i = 0; i < size; ++i) bus.Write(destination + i, vm.ReadByte(source + i), 1);
}

// Transfers run in list order, so where two destinations overlap the later record wins. Each
// record is read only when its turn comes, and a count of 0 copies nothing.
void CopyTransfers(const Vm& vm, uint32_t records, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t record = records + kTransferRecordBytes * k;
    const uint32_t source = vm.ReadWord(record);
    const uint32_t destination = vm.ReadWord(record + 4);
    const uint32_t size = vm.ReadWord(record + 8);
    if (std::getenv("PS2HOST_SIF_LOG") != nullptr) {
      // Four source words are shown whatever the size, so for a transfer under 16 bytes the last
      // ones lie beyond the data that is copied.
      std::fprintf(stderr, "[sif] IOP 0x%08X -> EE 0x%08X, %u bytes: %08X %08X %08X %08X\n", source,
                   destination, size, vm.ReadWord(source), vm.ReadWord(source + 4),
                   vm.ReadWord(source + 8), vm.ReadWord(source + 12));
    }
    CopyToEe(vm, source, destination, size);
  }
}

void TraceCommand(uint32_t id, const std::vector<uint8_t>& packet) {
  std::string words;
  for (uint32_t offset = kTracedFirstWord; offset <= kTracedLastWord; offset += 4) {
    // A short packet ends the list at its last complete word: 24 bytes show the words at 16 and 20
    // only.
    if (offset + 4 > packet.size()) break;
    const uint32_t word = packet[offset] | (packet[offset + 1] << 8) | (packet[offset + 2] << 16) |
                          (static_cast<uint32_t>(packet[offset + 3]) << 24);
    char text[16];
    std::snprintf(text, sizeof text, " %08X", word);
    words += text;
  }
  std::fprintf(stderr, "[iop] to the EE: command %u,%s\n", id, words.c_str());
}

}  // namespace

// The answer 1 need not differ between transfers, since SifDmaStat ignores the id it is asked
// about.
Outcome SifSetDma(Vm& vm, Context& context) {
  CopyTransfers(vm, context.gpr[kA0], context.gpr[kA1]);
  return Result(context, 1);
}

Outcome SifDmaStat(Vm&, Context& context) { return Result(context, 0xFFFFFFFFu); }

Outcome SifSetDmaIntr(Vm& vm, Context& context) {
  CopyTransfers(vm, context.gpr[kA0], context.gpr[kA1]);
  // Zero in a2 means no completion function. Otherwise the call is queued after the copies, so the
  // function finds the data already on the EE side.
  if (context.gpr[kA2] != 0) vm.deferredCalls.emplace_back(context.gpr[kA2], context.gpr[kA3]);
  return Result(context, 1);
}

Outcome SifSetCmdBuffer(Vm& vm, Context& context) {
  // The old address is saved before it is overwritten, because it is the return value.
  const uint32_t previous = vm.commandBufferAddress;
  vm.commandBufferAddress = context.gpr[kA0];
  return Result(context, previous);
}

Outcome SifAddCmdHandler(Vm& vm, Context& context) {
  // One handler is kept per command id: adding a second for the same id replaces the first.
  vm.sifCommandHandlers[context.gpr[kA0]] = SifCommandHandler{context.gpr[kA1], context.gpr[kA2]};
  return Result(context, 0);
}

Outcome SifRemoveCmdHandler(Vm& vm, Context& context) {
  // Removing an id that has no handler changes nothing and still answers 0.
  vm.sifCommandHandlers.erase(context.gpr[kA0]);
  return Result(context, 0);
}

// The steps are ordered: the extra data reaches the EE first, then the header is written into the
// module's own packet in IOP memory, and only then are the packet's bytes taken. Taken earlier,
// they would lack the header.
Outcome SifSendCmd(Vm& vm, Context& context) {
  const uint32_t id = context.gpr[kA0];
  const uint32_t packetAddress = context.gpr[kA1];
  const uint32_t packetSize = context.gpr[kA2];
  const uint32_t extraDestination = Argument(vm, context, 4);
  const uint32_t extraSize = Argument(vm, context, 5);
  if (extraSize != 0) CopyToEe(vm, context.gpr[kA3], extraDestination, extraSize);
  // Byte 0 holds the packet size and the bits above it the extra size: a 0x20-byte packet with
  // 0x40 extra bytes gives 0x4020. The word at offset 12 stays as the module left it.
  vm.WriteWord(packetAddress, (extraSize << 8) | (packetSize & 0xFF));
  vm.WriteWord(packetAddress + 4, extraDestination);
  vm.WriteWord(packetAddress + 8, id);
  // The whole packet must be IOP memory: nothing is sent from outside it.
  const uint8_t* const bytes = vm.RamRange(packetAddress, packetSize);
  if (bytes == nullptr) vm.ReadFault(packetAddress);
  // The link gets its own copy, so the module may reuse its packet buffer as soon as the call
  // returns.
  std::vector<uint8_t> packet(bytes, bytes + packetSize);
  if (vm.trace) TraceCommand(id, packet);
  SifQueuePacket(std::move(packet));
  // A command without bit 31 that is sent from a handler, or while no IOP thread runs, is followed
  // by a poll of the link at once. In the other cases this function only queues the packet.
  if ((id & kSystemCommandBit) == 0 && (vm.handlerCall || vm.runningThreadId == 0)) PollSif();
  return Result(context, 1);
}

Outcome SifRegisterRpc(Vm& vm, Context& context) {
  RpcServer server;
  server.sid = context.gpr[kA1];
  server.serveDataAddress = context.gpr[kA0];
  server.functionAddress = context.gpr[kA2];
  server.receiveBufferAddress = context.gpr[kA3];
  server.cancelFunctionAddress = Argument(vm, context, 4);
  server.cancelBufferAddress = Argument(vm, context, 5);
  server.queueAddress = Argument(vm, context, 6);
  // The key is the serve-data address, not the sid: registering the same record again replaces its
  // entry, while two records with one sid both stay.
  vm.rpcServers[server.serveDataAddress] = server;
  // The note is keyed by sid, so a repeated registration of the same server does not have to build
  // the message again.
  const std::string key = "iop rpc " + std::to_string(server.sid);
  if (ShouldNote(key)) {
    char message[96];
    std::snprintf(message, sizeof message, "IOP: a module serves RPC 0x%08X (function 0x%08X)",
                  server.sid, server.functionAddress);
    NoteOnce(key, message);
  }
  return Result(context, 0);
}

Outcome SifSetRpcQueue(Vm& vm, Context& context) {
  // Pairs the queue address with the id of the thread that serves it, the same pairing SifRpcLoop
  // records for itself.
  vm.rpcQueueServers[context.gpr[kA0]] = context.gpr[kA1];
  return Result(context, 0);
}

Outcome SifRpcLoop(Vm& vm, Context& context) {
  const uint32_t queue = context.gpr[kA0];
  // Only a running thread can block, so a call from a handler or outside any thread is refused
  // before any state changes.
  if (vm.handlerCall || vm.runningThreadId == 0) {
    return Answer(context, kCannotWait);
  }
  const auto running = vm.threads.find(vm.runningThreadId);
  if (running == vm.threads.end()) return Answer(context, kCannotWait);
  // The link is recorded both ways, thread to queue and queue to thread, before the thread blocks;
  // afterwards it can be found from either side.
  running->second.rpcQueueAddress = queue;
  vm.rpcQueueServers[queue] = running->second.id;
  vm.Block(kServingRpc, queue);
  return Outcome::kBlocks;
}

// The opposite direction to SifSetDma: a1 is an EE address and a2 an IOP address. The data is in
// place on return, and a0 is not used.
Outcome SifGetOtherData(Vm& vm, Context& context) {
  EeBus& bus = EeBus::Instance();
  const uint32_t source = context.gpr[kA1];
  const uint32_t destination = context.gpr[kA2];
  const uint32_t size = context.gpr[kA3];
  for (uint32_t i = 0; i < size; ++i) {
    vm.WriteByte(destination + i, static_cast<uint8_t>(bus.Read(source + i, 1)));
  }
  return Result(context, 0);
}

// Numbers 12 and 13 share SifSendCmd, because it learns from the Vm, not from the import used,
// whether it runs inside a handler.
void AddSifHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "sifman", {{7, SifSetDma}, {8, SifDmaStat}, {32, SifSetDmaIntr}});
  AddLibraryHandlers(table, "sifcmd",
                     {{8, SifSetCmdBuffer},
                      {10, SifAddCmdHandler},
                      {11, SifRemoveCmdHandler},
                      {12, SifSendCmd},
                      {13, SifSendCmd},
                      {17, SifRegisterRpc},
                      {19, SifSetRpcQueue},
                      {22, SifRpcLoop},
                      {23, SifGetOtherData}});
}

}  // namespace ps2host::iop
