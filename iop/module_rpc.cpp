/*
 * Carries RPC calls and SIF commands from the EE to the interpreted modules that registered for
 * them. A call is queued under its server's queue address and handed to the serving thread when
 * that thread is idle, by pointing its registers at the server function. When the function returns
 * into a trap, the run loop calls FinishModuleRpc, which sends the reply and takes the next call.
 * Commands skip the queue: the packet is copied to IOP memory and the handler is called directly.
 * Both entry points end by running the IOP for a bounded stretch.
 */
#include "iop/module_rpc.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "guest/ee_bus.h"
#include "guest/notes.h"
#include "iop/iop_memory.h"
#include "iop/run_loop.h"
#include "iop/sif_link.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr uint64_t kRunBudget = 20000000;
constexpr uint32_t kRpcCallCommand = 0x8000000A;
constexpr uint32_t kCommandCopyBytes = 256;
constexpr uint32_t kTracedRequestBytes = 64;

// Reads a little-endian word; bytes past the packet's end count as zero, so a packet of just 0x34
// 0x12 reads as 0x1234 at offset 0.
uint32_t PacketWord(const std::vector<uint8_t>& packet, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && offset + i < packet.size(); ++i) {
    value |= static_cast<uint32_t>(packet[offset + i]) << (8 * i);
  }
  return value;
}

void TraceRequest(const Vm& vm, const RpcServer& server, uint32_t procedure, uint32_t requestSize) {
  const uint32_t n = std::min(requestSize, kTracedRequestBytes);
  std::string words;
  for (uint32_t offset = 0; offset < n; offset += 4) {
    char word[16];
    std::snprintf(word, sizeof word, " %08X", vm.ReadWord(server.receiveBufferAddress + offset));
    words += word;
  }
  std::string characters;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t byte = vm.ReadByte(server.receiveBufferAddress + i);
    characters.push_back(byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.');
  }
  std::fprintf(stderr, "[iop] RPC 0x%08X procedure %u:%s  \"%s\"\n", server.sid, procedure,
               words.c_str(), characters.c_str());
}

// Byte by byte through the bus, so that device handlers behind the reply address see the writes.
void CopyReply(const Vm& vm, const RpcCall& call, uint32_t replyBuffer) {
  // A function that returned 0 has no reply buffer, and EE memory is then left untouched.
  if (call.replySize == 0 || replyBuffer == 0 || call.replyAddress == 0) return;
  EeBus& bus = EeBus::Instance();
  for (uint32_t k = 0; k < call.replySize; ++k) {
    bus.Write(call.replyAddress + k, vm.ReadByte(replyBuffer + k), 1);
  }
}

}  // namespace

void ServeModuleRpc(uint32_t server, uint32_t procedure, uint32_t requestSize,
                    uint32_t replyAddress, uint32_t replySize, const std::vector<uint8_t>& packet) {
  ServeModuleRpc(TheVm(), server, procedure, requestSize, replyAddress, replySize, packet);
}

void ServeModuleRpc(Vm& vm, uint32_t server, uint32_t procedure, uint32_t requestSize,
                    uint32_t replyAddress, uint32_t replySize, const std::vector<uint8_t>& packet) {
  const RpcServer record = vm.rpcServers[server];
  const std::string key =
      "iop rpc call " + std::to_string(record.sid) + " " + std::to_string(procedure);
  if (ShouldNote(key)) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "IOP: RPC 0x%08X procedure %u (%u bytes in, %u out) served by a module",
                  record.sid, procedure, requestSize, replySize);
    NoteOnce(key, message);
  }
  if (vm.trace) TraceRequest(vm, record, procedure, requestSize);
  // Queued before any thread is looked at. If the serving thread is busy or not yet in its loop,
  // the call stays here until a later ServeNext takes it.
  vm.pendingRpcCalls[record.queueAddress].push_back(
      RpcCall{server, procedure, requestSize, replyAddress, replySize, packet});
  if (const auto serving = vm.rpcQueueServers.find(record.queueAddress);
      serving != vm.rpcQueueServers.end()) {
    if (const auto thread = vm.threads.find(serving->second); thread != vm.threads.end()) {
      ServeNext(vm, thread->second);
    }
  }
  Run(vm, kRunBudget);
}

void ServeNext(Vm& vm, Thread& thread) {
  std::deque<RpcCall>& queue = vm.pendingRpcCalls[thread.rpcQueueAddress];
  // Only a thread parked in its RPC loop may be redirected; overwriting the registers of one in
  // the middle of a call would lose that call.
  if (queue.empty() || thread.ready || thread.waitKind != kServingRpc) return;
  thread.currentRpcCall = std::move(queue.front());
  queue.pop_front();
  const RpcServer server = vm.rpcServers[thread.currentRpcCall.server];
  Context& registers = thread.registers;
  // Sets up a call of function(procedure, buffer, size) whose return address is the RPC trap.
  registers.gpr[kA0] = thread.currentRpcCall.procedure;
  registers.gpr[kA1] = server.receiveBufferAddress;
  registers.gpr[kA2] = thread.currentRpcCall.requestSize;
  registers.gpr[kRa] = kRpcReturnTrap;
  registers.pc = server.functionAddress;
  // The interpreter keeps the following pc apart because of branch delay slots, so both must be
  // set.
  registers.nextPc = server.functionAddress + 4;
  vm.MakeReady(thread);
}

void FinishModuleRpc(Vm& vm, Thread& thread) {
  const RpcCall& call = thread.currentRpcCall;
  // The reply data is written before the completion packet is queued, so the EE finds it in place
  // when it learns that the call is done.
  CopyReply(vm, call, thread.registers.gpr[kV0]);
  const RpcServer server = vm.rpcServers[call.server];
  SifQueueToEe(call.packet, kRpcCallCommand, server.serveDataAddress, server.receiveBufferAddress,
               server.cancelBufferAddress);
  // ServeNext accepts only a thread in this state, so both fields are set before it is called.
  thread.ready = false;
  thread.waitKind = kServingRpc;
  // Must stay last: it can overwrite currentRpcCall, which call refers to.
  ServeNext(vm, thread);
}

void UserCommand(uint32_t commandId, const std::vector<uint8_t>& packet) {
  UserCommand(TheVm(), commandId, packet);
}

void UserCommand(Vm& vm, uint32_t commandId, const std::vector<uint8_t>& packet) {
  const auto found = vm.sifCommandHandlers.find(commandId);
  if (found == vm.sifCommandHandlers.end()) return;
  const SifCommandHandler handler = found->second;
  // Allocated at the first handled command and reused, so each command overwrites the packet
  // before it.
  if (vm.commandCopyAddress == 0) vm.commandCopyAddress = vm.Allocate(kCommandCopyBytes);
  if (vm.commandCopyAddress == 0) Fail("no IOP memory to copy a SIF command into");
  // At least 24 bytes, so the words at 16 and 20 are whole; the later ones may read as zero.
  if (packet.size() > 23) {
    const std::string key =
        "iop command " + std::to_string(commandId) + " " + std::to_string(PacketWord(packet, 16));
    if (ShouldNote(key)) {
      char message[128];
      std::snprintf(message, sizeof message, "IOP: command %u from the EE: %08X %08X %08X %08X",
                    commandId, PacketWord(packet, 16), PacketWord(packet, 20),
                    PacketWord(packet, 24), PacketWord(packet, 28));
      NoteOnce(key, message);
    }
  }
  // Longer packets are cut to the buffer's 256 bytes.
  const uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(packet.size(), kCommandCopyBytes));
  for (uint32_t i = 0; i < bytes; ++i) vm.WriteByte(vm.commandCopyAddress + i, packet[i]);
  vm.CallFunction(handler.handler, {vm.commandCopyAddress, handler.argument});
  // Lets threads that the handler made ready run now.
  Run(vm, kRunBudget);
}

}  // namespace ps2host::iop
