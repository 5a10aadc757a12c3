/*
 * Holds the guest's network connections and moves them forward without blocking. InetFind turns a
 * guest id into its connection, and Progress then completes a pending connect or takes a waiting
 * peer from the port's listener. Connections listening on one port share a host socket in
 * InetState, which is counted and goes away with its last holder. The rest chooses bind addresses
 * and formats log lines.
 */
#include "iop_services/inet_connection.h"

#include <algorithm>
#include <cstdio>

#include "platform/process.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kLoopback = platform::HostToNetwork32(0x7F000001);

// PS2HOST_INET_BIND parsed once; false when unset or not a dotted address.
bool BindVariable(uint32_t* address) {
  static const auto parsed = [] {
    std::string text;
    uint32_t value = 0;
    const bool valid =
        platform::GetEnvironment("PS2HOST_INET_BIND", &text) && platform::ParseIpv4(text, &value);
    return std::pair<bool, uint32_t>(valid, value);
  }();
  *address = parsed.second;
  return parsed.first;
}

}  // namespace

// Never deleted, so no destructor runs on the connections while the process is exiting.
InetState& TheInetState() {
  static InetState* const state = new InetState;
  return *state;
}

bool InetStartup() { return true; }

// The pointer stays good while other connections come and go, as map entries do not move, but not
// once this id is erased.
InetConnection* InetFind(int32_t id) {
  auto& connections = TheInetState().connections;
  const auto it = connections.find(id);
  return it == connections.end() ? nullptr : &it->second;
}

uint32_t InetBindAddress() {
  uint32_t address = 0;
  return BindVariable(&address) ? address : 0;
}

uint32_t InetServeAddress() {
  uint32_t address = 0;
  return BindVariable(&address) ? address : kLoopback;
}

std::string InetAddressText(uint32_t address, uint16_t port) {
  const uint32_t host = platform::NetworkToHost32(address);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", host >> 24, (host >> 16) & 0xFF,
                (host >> 8) & 0xFF, host & 0xFF, static_cast<unsigned>(port));
  return text;
}

void InetLog(const std::string& text) { std::fprintf(stderr, "[inet] %s\n", text.c_str()); }

std::string InetPrintable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) c = '.';
  }
  return shown;
}

std::string InetTrafficText(const char* what, int32_t id, const uint8_t* data, long length) {
  std::string text =
      std::string(what) + " cid " + std::to_string(id) + ": " + std::to_string(length) + " bytes";
  // With null data or a length of 0 or less, the line ends after the byte count.
  if (data != nullptr && length > 0) {
    const std::string bytes(reinterpret_cast<const char*>(data),
                            static_cast<size_t>(std::min(length, 64L)));
    text += " |" + InetPrintable(bytes) + "|";
  }
  return text;
}

void InetTraffic(const char* what, int32_t id, const uint8_t* data, long length) {
  static const bool enabled = [] {
    std::string ignored;
    return platform::GetEnvironment("PS2HOST_INET_LOG", &ignored);
  }();
  if (enabled) InetLog(InetTrafficText(what, id, data, length));
}

uint16_t InetConnection::SocketPort() const {
  return static_cast<uint16_t>(std::max(localPort, 0));
}

// Can be called repeatedly: it returns at once for a connection that is unopened, failed or
// already established.
void InetConnection::Progress() {
  if (!opened || failed || state == kInetEstablished || state == kInetPeerFinished) return;
  if (type == kInetListen && holdsListener) {
    auto& listeners = TheInetState().listeners;
    const auto listener = listeners.find(SocketPort());
    if (listener == listeners.end() || !listener->second.socket.Valid()) return;
    platform::Ipv4Endpoint peer;
    platform::Socket accepted = listener->second.socket.Accept(&peer);
    if (!accepted.Valid()) return;
    accepted.SetNonBlocking();
    // The accepted socket becomes this connection's own, so its share of the listener can go.
    // ReleaseListener may erase the map entry, so the listener iterator must not be used after it.
    socket = std::move(accepted);
    remoteAddress = peer.address;
    remotePort = peer.port;
    state = kInetEstablished;
    ReleaseListener();
    InetLog("accepted " + InetAddressText(peer.address, peer.port) + " on port " +
            std::to_string(localPort));
    return;
  }
  if (type == kInetConnect && socket.Valid()) {
    const platform::ConnectProgress progress = socket.PollConnect();
    if (progress == platform::ConnectProgress::kPending) return;
    const std::string remote = InetAddressText(remoteAddress, remotePort);
    if (progress == platform::ConnectProgress::kFailed) {
      // The failure is final for Progress, whose first check returns from now on.
      failed = true;
      state = kInetCreated;
      InetLog("connect to " + remote + " failed");
      return;
    }
    state = kInetEstablished;
    InetLog("connected to " + remote);
  }
}

void InetConnection::ReleaseListener() {
  if (!holdsListener) return;
  // Cleared first, so a second call cannot give up another connection's share.
  holdsListener = false;
  auto& listeners = TheInetState().listeners;
  const auto listener = listeners.find(SocketPort());
  if (listener == listeners.end()) return;
  // Compares the count before lowering it: 2 becomes 1 and the socket stays, while 1 erases the
  // entry and its socket with it.
  if (listener->second.count-- <= 1) listeners.erase(listener);
}

}  // namespace ps2host::iop
