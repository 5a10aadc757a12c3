// The EE-to-IOP half of the link: system commands, RPC binds and calls, and user commands for
// interpreted modules.
#include <algorithm>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/guest_call_stack.h"
#include "guest/notes.h"
#include "iop/hex_word.h"
#include "iop/module_rpc.h"
#include "iop/reboot_hook.h"
#include "iop/sif_host_servers.h"
#include "iop/sif_link.h"
#include "iop/vm.h"

namespace ps2host {
namespace {

// The text starts at word 6, after the two words MakeSifRebootCommand puts at 4 and 5.
constexpr size_t kRebootTextOffset = 24;
constexpr uint32_t kRebootTextLimit = 80;
constexpr size_t kCallStackShown = 4;
constexpr uint32_t kZeroChunkBytes = 4096;

// While the address is 0, SifCommandDue holds every queued packet back. SifDeliver reads the
// address at delivery, so a new one also applies to packets already waiting.
void SetReceiveAddress(const SifPacket& packet) {
  const uint32_t address = packet.Word(4);
  GetSifLink().eeReceiveAddress = address;
  NoteOnce("sif saddr", "SIF: the EE receives at " + HexWord(address));
}

void Reboot(const SifPacket& packet) {
  // The length comes from the guest, so it is capped at 80; the loop also ends at the packet's end
  // or at a zero byte.
  const size_t limit = std::min(packet.Word(4), kRebootTextLimit);
  std::string text;
  for (size_t i = kRebootTextOffset; i < packet.Size() && text.size() < limit; ++i) {
    if (packet.bytes[i] == 0) break;
    text.push_back(static_cast<char>(packet.bytes[i]));
  }
  NoteOnce("sif reset", "SIF: IOP reboot: " + (text.empty() ? "(the ROM's modules)" : text));
  const size_t space = text.find(' ');
  // The reboot hook gets only what follows the first space: "a b c" passes "b c", while "a" or "a
  // " passes nothing and the hook is not called.
  if (space == std::string::npos || space + 1 == text.size()) return;
  iop::InstalledReboot()(text.substr(space + 1));
}

// The first server an interpreted module registered under the id, in record address order.
const iop::RpcServer* ModuleServerWithId(uint32_t serverId) {
  // The map is keyed by record address, so finding a server id takes a scan.
  for (const auto& [record, server] : iop::TheVm().rpcServers) {
    if (server.sid == serverId) return &server;
  }
  return nullptr;
}

// A module's own server wins over a host server with the same id. Both paths queue an end packet,
// so a bind is answered even when nothing serves the id.
void Bind(const SifPacket& packet) {
  const uint32_t serverId = packet.Word(kSifBindServerWord);
  const std::string key = "bind " + HexWord(serverId);
  if (const iop::RpcServer* server = ModuleServerWithId(serverId)) {
    NoteOnce(key, "SIF: bound to IOP server " + HexWord(serverId) + " (a module the host runs)");
    SifQueueToEe(packet.bytes, kSifRpcBind, server->serveDataAddress, server->receiveBufferAddress,
                 server->cancelBufferAddress);
    return;
  }
  auto& bound = GetSifLink().boundServers;
  // The 0 is a placeholder for a new id; a repeated bind finds the old entry and gets the same
  // record back.
  auto [entry, added] = bound.emplace(serverId, 0);
  if (added) {
    // The size already includes the new entry, so the first id gets base + 1 stride and the second
    // base + 2. Entries must not be removed, or a later id could receive a record still in use.
    entry->second = kSifHostRecordBase + kSifHostRecordStride * static_cast<uint32_t>(bound.size());
  }
  const uint32_t record = entry->second;
  std::string message = "SIF: bound to IOP server " + HexWord(serverId);
  if (iop::FindHostServer(serverId) == nullptr) message += " (no host implementation yet)";
  NoteOnce(key, message);
  SifQueueToEe(packet.bytes, kSifRpcBind, record, record + kSifReceiveBufferOffset,
               record + kSifSecondBufferOffset);
}

// Reverses the mapping made by Bind, since a call names only the record. An unknown record gives
// 0, which Call then looks up like any other id.
uint32_t ServerIdOfRecord(uint32_t record) {
  for (const auto& [serverId, bound] : GetSifLink().boundServers) {
    if (bound == record) return serverId;
  }
  return 0;
}

void NoteUnservedCall(uint32_t serverId, uint32_t procedure, size_t bytesSent) {
  const std::string key = "call " + HexWord(serverId) + " " + std::to_string(procedure);
  // Checked first to spare building the message and walking the stack; the key holds server and
  // procedure, so each pair gets its own note.
  if (!ShouldNote(key)) return;
  std::string message = "SIF: call to IOP server " + HexWord(serverId) + ", procedure " +
                        std::to_string(procedure) + ", " + std::to_string(bytesSent) +
                        " bytes sent (no host implementation: answered with zeros); from";
  const CallStack& stack = CurrentCallStack();
  // Keeps the last four entries: with 10 on the stack, 6 to 9. The comparison stops the unsigned
  // subtraction from wrapping on a short stack.
  const size_t first = stack.size() > kCallStackShown ? stack.size() - kCallStackShown : 0;
  for (size_t i = first; i < stack.size(); ++i) message += " " + HexWord(stack[i]);
  NoteOnce(key, message);
}

// Writes size zero bytes from address without holding them all: the size comes from the guest.
void WriteZeros(uint32_t address, uint32_t size) {
  static const std::vector<uint8_t> zeros(kZeroChunkBytes, 0);
  EeBus& bus = EeBus::Instance();
  // A size of 10000 goes out as 4096, 4096 and 1808 bytes.
  while (size != 0) {
    const uint32_t chunk = std::min(size, kZeroChunkBytes);
    bus.WriteBlock(address, zeros.data(), chunk);
    address += chunk;
    size -= chunk;
  }
}

// Exactly size bytes: the reply cut at size, or padded with zeros up to it.
void WriteReply(uint32_t address, uint32_t size, const std::vector<uint8_t>& reply) {
  // A 4-byte reply to a 16-byte buffer copies 4 and pads 12; a 64-byte reply copies 16 and pads
  // none.
  const uint32_t copied = static_cast<uint32_t>(std::min<size_t>(reply.size(), size));
  EeBus::Instance().WriteBlock(address, reply.data(), copied);
  WriteZeros(address + copied, size - copied);
}

void Call(const SifPacket& packet, const std::vector<uint8_t>& extra) {
  const uint32_t procedure = packet.Word(kSifCallProcedureWord);
  const uint32_t receiveAddress = packet.Word(kSifCallReceiveAddressWord);
  const uint32_t receiveSize = packet.Word(kSifCallReceiveSizeWord);
  const uint32_t record = packet.Word(kSifCallRecordWord);
  // Module servers take over the whole call here; they are given the byte count sent, not the data
  // in extra.
  if (iop::TheVm().rpcServers.count(record) != 0) {
    iop::ServeModuleRpc(record, procedure, packet.Word(kSifCallBytesSentWord), receiveAddress,
                        receiveSize, packet.bytes);
    return;
  }
  const uint32_t serverId = ServerIdOfRecord(record);
  std::vector<uint8_t> reply;
  if (const iop::HostServer* server = iop::FindHostServer(serverId)) {
    // Must run before SifQueueToEe below, which uses up any end-packet delay the server sets.
    reply = (*server)(procedure, extra);
  } else {
    NoteUnservedCall(serverId, procedure, extra.size());
  }
  // The reply is written before the end packet is queued, so the data is in place when the EE
  // learns that the call ended. A zero address or size skips the write, but the end packet still
  // goes out.
  if (receiveAddress != 0 && receiveSize != 0) WriteReply(receiveAddress, receiveSize, reply);
  SifQueueToEe(packet.bytes, kSifRpcCall, record, record + kSifReceiveBufferOffset,
               record + kSifSecondBufferOffset);
}

void UserCommand(const SifPacket& packet) {
  const uint32_t id = packet.Id();
  if (iop::TheVm().sifCommandHandlers.count(id) != 0) {
    iop::UserCommand(id, packet.bytes);
    return;
  }
  NoteOnce("sif user " + HexWord(id),
           "SIF: command " + HexWord(id) + " for a module the host does not run (dropped)");
}

}  // namespace

void SifCommand(const SifPacket& packet, const std::vector<uint8_t>& extra) {
  const uint32_t id = packet.Id();
  switch (id) {
    case kSifSetReceiveAddress:
      SetReceiveAddress(packet);
      return;
    case kSifSetRegister:
      GetSifLink().registers[packet.Word(4)] = packet.Word(5);
      return;
    case kSifIopReboot:
      Reboot(packet);
      return;
    case kSifRpcBind:
      Bind(packet);
      return;
    case kSifRpcCall:
      Call(packet, extra);
      return;
    default:
      break;
  }
  // Only ids without the system bit may reach module handlers; a system command with no case above
  // is just noted.
  if ((id & kSifSystemCommandBit) == 0) {
    UserCommand(packet);
    return;
  }
  NoteOnce("sif command " + HexWord(id), "SIF: command " + HexWord(id) + " (not handled)");
}

}  // namespace ps2host
