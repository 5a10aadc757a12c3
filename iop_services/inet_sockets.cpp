// The guest's connections on host sockets. Nothing runs in the background: a connection moves
// only when the guest calls into it, and a call that would block is run again by the IOP
// scheduler a millisecond of IOP time later.
#include <algorithm>
#include <string>

#include "iop/handler_arguments.h"
#include "iop/iop_memory.h"
#include "iop/vm.h"
#include "iop_services/inet_connection.h"
#include "iop_services/inet_handlers.h"

namespace ps2host::iop {
namespace {

using platform::Ipv4Endpoint;
using platform::Socket;
using platform::SocketOption;
using platform::SocketStatus;

// The one bit used here of the guest's flags word: InetRecv sets it when the stream has ended, and
// InetSend reads it as a request to shut down the sending side.
constexpr uint32_t kEndFlag = 4;
constexpr int kListenBacklog = 8;

int32_t Signed(uint32_t word) { return static_cast<int32_t>(word); }

// The part of a guest receive buffer that lies in IOP RAM: received bytes go only there.
uint32_t BytesInRam(uint32_t address, int32_t count) {
  // InRam comes first because the subtraction is only meaningful for an address inside RAM. With
  // 40 bytes left before the end of RAM, a count of 100 gives 40.
  if (count <= 0 || !InRam(address)) return 0;
  return std::min(static_cast<uint32_t>(count), kRamBytes - RamOffset(address));
}

// The host bytes of a guest send buffer, or null when it does not lie wholly in IOP RAM.
const uint8_t* SendBytes(Vm& vm, uint32_t address, int32_t count) {
  // The cast below would turn a negative count into a huge length, so it is answered before that.
  if (count < 0) return nullptr;
  return vm.RamRange(address, static_cast<uint32_t>(count));
}

// Address 0 means the guest passed no flags word, so nothing is written.
void WriteFlags(Vm& vm, uint32_t address, uint32_t value) {
  if (address != 0) vm.WriteWord(address, value);
}

// Each sets the record up, answering false with v0 written when the open ends here.
bool OpenUdp(int32_t id, InetConnection& connection) {
  connection.socket = Socket::Open(platform::SocketType::kDatagram);
  if (!connection.socket.Valid()) {
    // The mark stays on the record, and since InetOpen creates a socket only once, a repeated open
    // answers failure instead of trying again.
    connection.failed = true;
    return false;
  }
  const uint32_t serve = InetServeAddress();
  Socket& socket = connection.socket;
  socket.SetOption(SocketOption::kBroadcast, 1);
  socket.SetOption(SocketOption::kReuseAddress, 1);
  if (!socket.Bind(Ipv4Endpoint{serve, connection.SocketPort()})) {
    InetLog("udp bind to port " + std::to_string(connection.localPort) + " of " +
            InetAddressText(serve, connection.SocketPort()) + " failed");
    connection.failed = true;
    return false;
  }
  socket.SetNonBlocking();
  // A datagram socket has no handshake to wait for, so the connection is usable as soon as it is
  // bound.
  connection.state = kInetEstablished;
  Ipv4Endpoint bound;
  // The socket is asked where it really sits, since a bind to port 0 lets the system choose the
  // port. The answer is only logged.
  if (!socket.LocalEndpoint(&bound)) bound = Ipv4Endpoint{serve, connection.SocketPort()};
  InetLog("udp cid " + std::to_string(id) + " on " + InetAddressText(bound.address, bound.port));
  return true;
}

void OpenConnect(InetConnection& connection) {
  connection.socket = Socket::Open(platform::SocketType::kStream);
  Socket& socket = connection.socket;
  if (!socket.Valid()) {
    connection.failed = true;
    return;
  }
  // Must come before Connect: a blocking connect would hold up the whole IOP until the peer
  // answered.
  socket.SetNonBlocking();
  const uint32_t bindAddress = InetBindAddress();
  // Without a local port from the guest or a configured bind address, the bind is left out and the
  // system picks both when it connects.
  if (connection.localPort > 0 || bindAddress != 0) {
    socket.SetOption(SocketOption::kReuseAddress, 1);
    socket.Bind(Ipv4Endpoint{bindAddress, connection.SocketPort()});
  }
  const Ipv4Endpoint remote{connection.remoteAddress, connection.remotePort};
  InetLog("connecting to " + InetAddressText(remote.address, remote.port));
  switch (socket.Connect(remote)) {
    case SocketStatus::kDone:
      connection.state = kInetEstablished;
      break;
    case SocketStatus::kWouldBlock:
      // The handshake is still running. InetOpen calls Progress on each later run and waits until
      // the state changes.
      connection.state = kInetOpening;
      break;
    default:
      connection.failed = true;
      break;
  }
}

// Connections that listen on the same port share one host socket, kept in the listeners map under
// that port. The first one creates it and later ones only raise the count.
void OpenListen(InetConnection& connection) {
  const uint16_t port = connection.SocketPort();
  auto& listeners = TheInetState().listeners;
  // The lookup inserts an empty entry for a new port, which is why the failure path below erases
  // it again. The reference is dead after that erase.
  InetListener& listener = listeners[port];
  if (!listener.socket.Valid()) {
    const Ipv4Endpoint local{InetServeAddress(), port};
    Socket socket = Socket::Open(platform::SocketType::kStream);
    if (socket.Valid()) socket.SetOption(SocketOption::kReuseAddress, 1);
    const bool made = socket.Valid() && socket.Bind(local) && socket.Listen(kListenBacklog);
    if (!made) {
      InetLog("listen on " + InetAddressText(local.address, local.port) + " failed");
      listeners.erase(port);
      connection.failed = true;
      return;
    }
    socket.SetNonBlocking();
    InetLog("listening on " + InetAddressText(local.address, local.port));
    // The socket enters the map only once it is bound and listening, so a valid socket there means
    // a working listener.
    listener.socket = std::move(socket);
  }
  ++listener.count;
  // Records that this connection has a share in the count. InetClose gives the share back through
  // ReleaseListener.
  connection.holdsListener = true;
  connection.state = kInetOpening;
}

// What every transfer call takes in a0-a3: the connection, the guest buffer, its length and the
// guest word of flags.
struct Transfer {
  explicit Transfer(const Context& c)
      : id(Signed(c.gpr[kA0])),
        buffer(c.gpr[kA1]),
        count(Signed(c.gpr[kA2])),
        flags(c.gpr[kA3]),
        connection(InetFind(id)) {}
  // Members are initialised in the order declared here, and the connection lookup uses id, so id
  // has to stay ahead of it. The transfer calls also unpack the struct by position, so a new order
  // would silently swap their values.
  int32_t id;
  uint32_t buffer;
  int32_t count;
  uint32_t flags;
  InetConnection* connection;
};

}  // namespace

// Only fills in a record from the guest's parameter block and answers with its id. No socket
// exists until InetOpen makes one.
Outcome InetCreate(Vm& vm, Context& c) {
  if (!InetStartup()) return InetFinish(vm, c, kInetFailed);
  const uint32_t block = c.gpr[kA0];
  const uint32_t type = vm.ReadWord(block);
  const int32_t localPort = Signed(vm.ReadWord(block + 4));
  // The address is kept in network order, as the host sockets take it, while the port below stays
  // in host order.
  const uint32_t remoteAddress = platform::HostToNetwork32(vm.ReadWord(block + 12));
  const uint16_t remotePort = static_cast<uint16_t>(vm.ReadWord(block + 24));
  // Checked before an id is taken, so a refused type leaves no record behind. The type is
  // unsigned, so a negative guest value is refused too.
  if (type > kInetRaw) return InetFinish(vm, c, kInetFailed);
  InetState& state = TheInetState();
  // Ids count upward and closing does not hand one back, so an old id finds no connection rather
  // than a newer one.
  const int32_t id = state.nextId++;
  InetConnection& connection = state.connections[id];
  connection.type = type;
  connection.localPort = localPort;
  connection.remoteAddress = remoteAddress;
  connection.remotePort = remotePort;
  return InetFinish(vm, c, id);
}

// Runs from the top again each time the guest waits, so the first part must happen once and the
// rest must bear repeating.
Outcome InetOpen(Vm& vm, Context& c) {
  const int32_t id = Signed(c.gpr[kA0]);
  const int ms = Signed(c.gpr[kA1]);
  InetConnection* const connection = InetFind(id);
  if (connection == nullptr) return InetFinish(vm, c, kInetNoConnection);
  if (!connection->opened) {
    // Set before anything can fail or wait. Without it, every rerun would open another socket or
    // take another share of the listener.
    connection->opened = true;
    switch (connection->type) {
      case kInetUdp:
        return InetFinish(vm, c, OpenUdp(id, *connection) ? 0 : kInetFailed);
      case kInetConnect:
        OpenConnect(*connection);
        if (connection->failed) return InetFinish(vm, c, kInetFailed);
        break;
      case kInetRaw:
        InetLog("a raw connection: sends are dropped, nothing is received");
        connection->state = kInetEstablished;
        return InetFinish(vm, c, 0);
      default:
        OpenListen(*connection);
        if (connection->failed) return InetFinish(vm, c, kInetFailed);
        break;
    }
  }
  // Moves a pending connect or listen forward. The checks after it then see the newest state, with
  // a failure reported ahead of an abort.
  connection->Progress();
  if (connection->failed) return InetFinish(vm, c, kInetFailed);
  if (connection->aborted) return InetFinish(vm, c, kInetAborted);
  if (connection->state == kInetEstablished) return InetFinish(vm, c, 0);
  return InetWait(vm, c, ms);
}

Outcome InetClose(Vm& vm, Context& c) {
  auto& connections = TheInetState().connections;
  const auto it = connections.find(Signed(c.gpr[kA0]));
  if (it == connections.end()) return InetFinish(vm, c, kInetNoConnection);
  // Has to happen while the record still exists, as the erase on the next line destroys it.
  it->second.ReleaseListener();
  connections.erase(it);
  return InetFinish(vm, c, 0);
}

Outcome InetAbort(Vm& vm, Context& c) {
  InetConnection* const connection = InetFind(Signed(c.gpr[kA0]));
  if (connection == nullptr) return InetFinish(vm, c, kInetNoConnection);
  // Only a mark: the record and its socket stay until InetClose. A call that is waiting sees the
  // mark when it is next run.
  connection->aborted = true;
  return InetFinish(vm, c, 0);
}

Outcome InetRecv(Vm& vm, Context& c) {
  // The first four arguments come in registers; index 4 is the fifth one.
  const int ms = Signed(Argument(vm, c, 4));
  const auto [id, buffer, count, flags, connection] = Transfer(c);
  if (connection == nullptr) return InetFinish(vm, c, kInetNoConnection);
  if (connection->aborted) return InetFinish(vm, c, kInetAborted);
  connection->Progress();
  if (connection->failed) return InetFinish(vm, c, kInetFailed);
  WriteFlags(vm, flags, 0);
  // Once the end was seen, each later receive answers 0 with the flag again and leaves the socket
  // alone.
  if (connection->endOfStream) {
    WriteFlags(vm, flags, kEndFlag);
    return InetFinish(vm, c, 0);
  }
  // A raw connection has no socket, so a receive on it ends up here and waits.
  if (connection->state != kInetEstablished || !connection->socket.Valid()) {
    return InetWait(vm, c, ms);
  }
  const uint32_t room = BytesInRam(buffer, count);
  // A buffer wholly outside RAM fails, while one that runs past the end is shortened to the part
  // inside.
  if (count > 0 && room == 0) return InetFinish(vm, c, kInetFailed);
  uint8_t* const into = room > 0 ? vm.RamRange(buffer, room) : nullptr;
  uint8_t spare = 0;
  // With no room, the spare byte gives the socket a real pointer to go with the length of 0.
  const platform::SocketResult got = connection->socket.Receive(into ? into : &spare, room);
  if (got.status == SocketStatus::kDone && got.bytes > 0) {
    InetTraffic("recv", id, into, got.bytes);
    return InetFinish(vm, c, static_cast<int>(got.bytes));
  }
  if (got.status == SocketStatus::kDone) {
    // An empty datagram is a datagram, not an end: only a stream ends.
    if (connection->type == kInetUdp) InetTraffic("recv", id, into, 0);
    // A stream read of length 0 returns 0 bytes even when more data will follow, so it must not
    // count as the end.
    if (room == 0 || connection->type == kInetUdp) return InetFinish(vm, c, 0);
    InetTraffic("recv end", id, nullptr, 0);
    connection->endOfStream = true;
    // Only the peer's direction is closed; InetSend still sends in this state.
    connection->state = kInetPeerFinished;
    WriteFlags(vm, flags, kEndFlag);
    return InetFinish(vm, c, 0);
  }
  if (got.status == SocketStatus::kWouldBlock) return InetWait(vm, c, ms);
  connection->failed = true;
  return InetFinish(vm, c, kInetFailed);
}

Outcome InetSend(Vm& vm, Context& c) {
  const int ms = Signed(Argument(vm, c, 4));
  const auto [id, buffer, count, flags, connection] = Transfer(c);
  if (connection == nullptr) return InetFinish(vm, c, kInetNoConnection);
  if (connection->aborted) return InetFinish(vm, c, kInetAborted);
  connection->Progress();
  if (connection->failed) return InetFinish(vm, c, kInetFailed);
  // The whole count is reported as sent, and the buffer is not looked at.
  if (connection->type == kInetRaw) return InetFinish(vm, c, count);
  const bool shutDownAfter = flags != 0 && (vm.ReadWord(flags) & kEndFlag) != 0;
  if (connection->state != kInetEstablished && connection->state != kInetPeerFinished) {
    return InetWait(vm, c, ms);
  }
  long sent = 0;
  if (count > 0) {
    const uint8_t* const data = SendBytes(vm, buffer, count);
    const platform::SocketResult result = connection->socket.Send(data, static_cast<size_t>(count));
    InetTraffic("send", id, data, result.bytes);
    // The rerun offers the same buffer again from its first byte.
    if (result.status == SocketStatus::kWouldBlock) return InetWait(vm, c, ms);
    if (result.status != SocketStatus::kDone) {
      connection->failed = true;
      return InetFinish(vm, c, kInetFailed);
    }
    sent = result.bytes;
  }
  // Shuts down only when everything went out. If 600 of 1000 bytes were sent, the guest gets 600
  // and the side stays open for the rest. A count of 0 with the flag set shuts down at once.
  if (shutDownAfter && sent == count) connection->socket.ShutdownSend();
  return InetFinish(vm, c, static_cast<int>(sent));
}

Outcome InetRecvFrom(Vm& vm, Context& c) {
  const uint32_t senderBlock = Argument(vm, c, 4);
  const uint32_t senderPort = Argument(vm, c, 5);
  const int ms = Signed(Argument(vm, c, 6));
  const auto [id, buffer, count, flags, connection] = Transfer(c);
  if (connection == nullptr) return InetFinish(vm, c, kInetNoConnection);
  if (connection->aborted) return InetFinish(vm, c, kInetAborted);
  if (connection->type == kInetRaw) return InetWait(vm, c, ms);
  // Unlike InetRecv, a connection that was never opened fails here instead of waiting, because it
  // has no socket.
  if (connection->failed || !connection->socket.Valid()) return InetFinish(vm, c, kInetFailed);
  WriteFlags(vm, flags, 0);
  const uint32_t room = BytesInRam(buffer, count);
  if (count > 0 && room == 0) return InetFinish(vm, c, kInetFailed);
  uint8_t* const into = room > 0 ? vm.RamRange(buffer, room) : nullptr;
  uint8_t spare = 0;
  Ipv4Endpoint sender;
  const platform::SocketResult got =
      connection->socket.ReceiveFrom(into ? into : &spare, room, &sender);
  if (got.status == SocketStatus::kDone) {
    if (senderBlock != 0) {
      vm.WriteWord(senderBlock, 0);
      vm.WriteWord(senderBlock + 4, platform::NetworkToHost32(sender.address));
      vm.WriteWord(senderBlock + 8, 0);
      vm.WriteWord(senderBlock + 12, 0);
    }
    if (senderPort != 0) vm.WriteWord(senderPort, sender.port);
    const std::string what = "recvfrom " + InetAddressText(sender.address, sender.port);
    InetTraffic(what.c_str(), id, into, got.bytes);
    return InetFinish(vm, c, static_cast<int>(got.bytes));
  }
  // A port-unreachable answer to an earlier datagram says nothing about this receive.
  if (got.status == SocketStatus::kWouldBlock || got.status == SocketStatus::kRefused) {
    return InetWait(vm, c, ms);
  }
  // The connection is not marked as failed, so the guest may try the next receive on the same
  // socket.
  return InetFinish(vm, c, kInetFailed);
}

Outcome InetSendTo(Vm& vm, Context& c) {
  const uint32_t block = Argument(vm, c, 4);
  const uint32_t port = Argument(vm, c, 5);
  const int ms = Signed(Argument(vm, c, 6));
  const auto [id, buffer, count, flags, connection] = Transfer(c);
  if (connection == nullptr) return InetFinish(vm, c, kInetNoConnection);
  if (connection->aborted) return InetFinish(vm, c, kInetAborted);
  if (connection->type == kInetRaw) return InetFinish(vm, c, count);
  if (connection->failed || !connection->socket.Valid()) return InetFinish(vm, c, kInetFailed);
  // The port is an argument of its own, cut to its low 16 bits; from the block only the address
  // word is used.
  const Ipv4Endpoint destination{platform::HostToNetwork32(vm.ReadWord(block + 4)),
                                 static_cast<uint16_t>(port)};
  const std::string address = InetAddressText(destination.address, destination.port);
  // A negative count, read unsigned, is a buffer past the end of RAM: null, so the send fails.
  const uint8_t* const data = SendBytes(vm, buffer, count);
  const platform::SocketResult result =
      connection->socket.SendTo(data, static_cast<uint32_t>(count), destination);
  if (result.status == SocketStatus::kDone) {
    const std::string what = "sendto " + address;
    InetTraffic(what.c_str(), id, data, result.bytes);
    return InetFinish(vm, c, static_cast<int>(result.bytes));
  }
  if (result.status == SocketStatus::kWouldBlock) return InetWait(vm, c, ms);
  InetLog("sendto " + address + " failed");
  return InetFinish(vm, c, kInetFailed);
}

}  // namespace ps2host::iop
