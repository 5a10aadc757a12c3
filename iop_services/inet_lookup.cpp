// Host names, connection information and the one interface the host presents to the guest.
#include <set>
#include <string>

#include "iop/vm.h"
#include "iop_services/inet_connection.h"
#include "iop_services/inet_handlers.h"
#include "platform/process.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kNameLimit = 256;
constexpr uint32_t kInfoBytes = 76;
constexpr uint32_t kInterfaceId = 1;
constexpr uint32_t kProbeTarget = 0x0A000001;  // 10.0.0.1
constexpr uint16_t kProbePort = 9;
constexpr uint32_t kLoopbackHost = 0x7F000001;

// PS2HOST_INET_HOST, read at every use; false unless it is a dotted address other than 0.0.0.0.
bool ServerVariable(uint32_t* address) {
  // The output is written on success alone; InterfaceAddress relies on this to keep its default
  // target when the variable gives no address.
  std::string text;
  uint32_t value = 0;
  if (!platform::GetEnvironment("PS2HOST_INET_HOST", &text)) return false;
  if (!platform::ParseIpv4(text, &value) || value == 0) return false;
  *address = value;
  return true;
}

void WriteAddressBlock(Vm& vm, uint32_t block, uint32_t address) {
  vm.WriteWord(block, 0);
  vm.WriteWord(block + 4, platform::NetworkToHost32(address));
  vm.WriteWord(block + 8, 0);
  vm.WriteWord(block + 12, 0);
}

// Logs a code the host does not implement the first time it is seen; -1 for every call.
Outcome Unknown(Vm& vm, Context& c, std::set<uint32_t>& reported, const char* what) {
  // Both control calls pass their code in kA1 and the length in kA3, so one helper serves them;
  // each brings its own set of codes already logged.
  const uint32_t code = c.gpr[kA1];
  if (reported.insert(code).second) {
    InetLog(std::string(what) + " code " + std::to_string(code) + " (length " +
            std::to_string(c.gpr[kA3]) + ") is not known");
  }
  return InetFinish(vm, c, kInetFailed);
}

// The local address of the route to the server (or 10.0.0.1), network order; 127.0.0.1 when no
// route leaves the machine, 0 when no socket can be had.
uint32_t InterfaceAddress() {
  if (!InetStartup()) return 0;
  // Connecting a datagram socket sends nothing. It makes the system choose a route, after which
  // the socket's local address is that of the interface used.
  platform::Socket probe = platform::Socket::Open(platform::SocketType::kDatagram);
  if (!probe.Valid()) return 0;
  uint32_t target = platform::HostToNetwork32(kProbeTarget);
  ServerVariable(&target);
  platform::Ipv4Endpoint local;
  if (probe.Connect(platform::Ipv4Endpoint{target, kProbePort}) != platform::SocketStatus::kDone ||
      !probe.LocalEndpoint(&local) || local.address == 0) {
    return platform::HostToNetwork32(kLoopbackHost);
  }
  return local.address;
}

}  // namespace

// A dotted name is taken as it stands. Any other name gets the PS2HOST_INET_HOST address if there
// is one, so a real lookup happens only without it. When nothing is found, the guest's block is
// left unwritten.
Outcome InetResolve(Vm& vm, Context& c) {
  const uint32_t block = c.gpr[kA1];
  const std::string name = vm.ReadString(c.gpr[kA2], kNameLimit);
  if (!InetStartup()) return InetFinish(vm, c, kInetFailed);
  uint32_t address = 0;
  // 0.0.0.0 names no host: a dotted name of it is not found.
  const bool found = (platform::ParseIpv4(name, &address) || ServerVariable(&address) ||
                      platform::LookupIpv4(name, &address)) &&
                     address != 0;
  InetLog("name " + InetPrintable(name) + " -> " +
          (found ? InetAddressText(address, 0) : std::string("not found")));
  if (!found) return InetFinish(vm, c, kInetFailed);
  WriteAddressBlock(vm, block, address);
  return InetFinish(vm, c, 0);
}

Outcome InetControl(Vm& vm, Context& c) {
  static std::set<uint32_t>* const reported = new std::set<uint32_t>;
  InetConnection* const connection = InetFind(static_cast<int32_t>(c.gpr[kA0]));
  if (connection == nullptr) return InetFinish(vm, c, kInetNoConnection);
  const uint32_t code = c.gpr[kA1];
  const uint32_t info = c.gpr[kA2];
  if (code != 1 || c.gpr[kA3] < kInfoBytes) return Unknown(vm, c, *reported, "sceInetControl");
  // Done before the state is read, so a guest that polls this call sees its connect or listen
  // complete.
  connection->Progress();
  // Clears all 19 words first, so the fields not filled in below read as 0.
  for (uint32_t at = 0; at < kInfoBytes; at += 4) vm.WriteWord(info + at, 0);
  platform::Ipv4Endpoint local{0, connection->SocketPort()};
  // Without a socket, or when asking it fails, the address is 0 and the port is the one the guest
  // requested.
  if (connection->socket.Valid() && !connection->socket.LocalEndpoint(&local)) {
    local = platform::Ipv4Endpoint{0, connection->SocketPort()};
  }
  vm.WriteWord(info + 20, platform::NetworkToHost32(local.address));
  vm.WriteWord(info + 32, local.port);
  vm.WriteWord(info + 40, platform::NetworkToHost32(connection->remoteAddress));
  vm.WriteWord(info + 52, connection->remotePort);
  // A failed connection reads as state 0, the same as one just created.
  vm.WriteWord(info + 56, connection->failed ? 0 : connection->state);
  return InetFinish(vm, c, 0);
}

// kA1 is the room in the guest's list: with none, nothing is written and the count is 0; otherwise
// the single id is stored and the count is 1.
Outcome InetInterfaceList(Vm& vm, Context& c) {
  if (c.gpr[kA1] == 0) return InetFinish(vm, c, 0);
  vm.WriteWord(c.gpr[kA0], kInterfaceId);
  return InetFinish(vm, c, 1);
}

Outcome InetInterfaceControl(Vm& vm, Context& c) {
  static std::set<uint32_t>* const reported = new std::set<uint32_t>;
  const uint32_t code = c.gpr[kA1];
  const uint32_t buffer = c.gpr[kA2];
  const uint32_t length = c.gpr[kA3];
  if (code == 8 && length >= 4) {
    vm.WriteWord(buffer, 3);
    return InetFinish(vm, c, 0);
  }
  // These two codes answer 1 and leave the buffer alone.
  if (code == 0x80030000 || code == 0x80000100) return InetFinish(vm, c, 1);
  if (code != 9 || length < 8) return Unknown(vm, c, *reported, "sceInetInterfaceControl");
  vm.WriteWord(buffer, 0);
  vm.WriteWord(buffer + 4, 0);
  // Writes no more words than the length calls for: 8 bytes get two, 12 get three, and 16 or more
  // get four. The address goes in the second, as in WriteAddressBlock.
  if (length > 8) vm.WriteWord(buffer + 8, 0);
  if (length > 12) vm.WriteWord(buffer + 12, 0);
  vm.WriteWord(buffer + 4, platform::NetworkToHost32(InterfaceAddress()));
  return InetFinish(vm, c, 0);
}

}  // namespace ps2host::iop
