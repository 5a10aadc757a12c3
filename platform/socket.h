#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ps2host::platform {

// Byte order of socket addresses (first octet first, as the wire carries it).
constexpr uint32_t HostToNetwork32(uint32_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return __builtin_bswap32(value);
}
constexpr uint32_t NetworkToHost32(uint32_t value) { return HostToNetwork32(value); }
constexpr uint16_t HostToNetwork16(uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) return value;
  return __builtin_bswap16(value);
}
constexpr uint16_t NetworkToHost16(uint16_t value) { return HostToNetwork16(value); }

// An IPv4 socket address: the address in network byte order, the port in host order.
struct Ipv4Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

enum class SocketType { kDatagram, kStream };
enum class SocketOption { kBroadcast, kReuseAddress };

// How a socket call ended. kWouldBlock: a non-blocking socket has nothing to do yet (or a connect
// is under way); kRefused: a datagram sent earlier drew a port-unreachable answer.
enum class SocketStatus { kDone, kWouldBlock, kRefused, kFailed };

struct SocketResult {
  long bytes = -1;  // 0 or more with kDone
  SocketStatus status = SocketStatus::kFailed;
};

enum class ConnectProgress { kPending, kConnected, kFailed };

// One IPv4 UDP or TCP socket; closed when destroyed. Sends never raise a signal when the peer has
// gone: they fail instead. Data calls refuse a null buffer with a length as kFailed.
class Socket final {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // An invalid socket when the system refuses one.
  static Socket Open(SocketType type);

  bool Valid() const { return handle_ >= 0; }
  // The system's descriptor number, -1 when invalid (for diagnostics and tests).
  int Handle() const { return handle_; }
  void Close();

  bool SetNonBlocking();
  bool SetOption(SocketOption option, int value);
  bool ReadOption(SocketOption option, int* value) const;
  // Closing then resets the connection instead of finishing it.
  bool SetResetOnClose();

  bool Bind(const Ipv4Endpoint& local);
  bool Listen(int backlog);
  // kDone, kWouldBlock (under way on a non-blocking socket) or kFailed.
  SocketStatus Connect(const Ipv4Endpoint& remote);
  // Looks at a connect under way without waiting; a failure shows as the socket's pending error.
  ConnectProgress PollConnect();
  // A waiting peer's connection, or an invalid socket when none waits (or on an error).
  Socket Accept(Ipv4Endpoint* peer);
  bool LocalEndpoint(Ipv4Endpoint* local) const;
  bool PeerEndpoint(Ipv4Endpoint* peer) const;

  SocketResult Receive(void* buffer, size_t bytes);
  SocketResult Send(const void* buffer, size_t bytes);
  SocketResult ReceiveFrom(void* buffer, size_t bytes, Ipv4Endpoint* sender);
  SocketResult SendTo(const void* buffer, size_t bytes, const Ipv4Endpoint& destination);
  bool ShutdownSend();

  // Waits at most timeoutMs (negative: no limit) for data or an end to read.
  bool WaitReadable(int timeoutMs) const;

 private:
  explicit Socket(int handle) : handle_(handle) {}
  int handle_ = -1;
};

// A dotted IPv4 address ("a.b.c.d") into network byte order; false for anything else.
bool ParseIpv4(const std::string& text, uint32_t* address);

// The first IPv4 address the system's resolver gives for a host name (it may block); false when it
// gives none.
bool LookupIpv4(const std::string& name, uint32_t* address);

}  // namespace ps2host::platform
