/*
 * Wraps IPv4 TCP and UDP sockets, turning errno values into a small set of results at the point of
 * the call. Endpoints carry the address in network byte order and the port in host order, and two
 * converters translate them to and from the system's form. On a non-blocking socket, a connect
 * that reports it would block is followed up by polling until it has connected or failed. Parsing
 * and name lookup produce addresses in the same byte order that endpoints use.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ps2host::platform {
namespace {

sockaddr_in ToAddress(const Ipv4Endpoint& endpoint) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  // Already in network byte order, as ParseIpv4 and LookupIpv4 deliver it; only the port is
  // swapped.
  address.sin_addr.s_addr = endpoint.address;
  address.sin_port = htons(endpoint.port);
  return address;
}

Ipv4Endpoint FromAddress(const sockaddr_in& address) {
  return Ipv4Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

bool WouldBlock(int error) {
  // EINPROGRESS and EALREADY come from a non-blocking connect that has started but not finished.
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EALREADY;
}

// Must be given the system call's return value directly, because it reads errno and another call
// in between could change it.
SocketResult Result(ssize_t bytes) {
  if (bytes >= 0) return SocketResult{static_cast<long>(bytes), SocketStatus::kDone};
  const int error = errno;
  if (WouldBlock(error)) return SocketResult{-1, SocketStatus::kWouldBlock};
  if (error == ECONNREFUSED) return SocketResult{-1, SocketStatus::kRefused};
  return SocketResult{-1, SocketStatus::kFailed};
}

int OptionName(SocketOption option) {
  return option == SocketOption::kBroadcast ? SO_BROADCAST : SO_REUSEADDR;
}

}  // namespace

// On failure the returned socket holds a negative handle; Accept reports its failures in the same
// way.
Socket Socket::Open(SocketType type) {
  const int handle = type == SocketType::kDatagram
                         ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                         : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return Socket(handle);
}

void Socket::Close() {
  if (handle_ >= 0) close(handle_);
  handle_ = -1;
}

bool Socket::SetNonBlocking() {
  const int flags = fcntl(handle_, F_GETFL);
  return flags >= 0 && fcntl(handle_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool Socket::SetOption(SocketOption option, int value) {
  return setsockopt(handle_, SOL_SOCKET, OptionName(option), &value, sizeof value) == 0;
}

bool Socket::ReadOption(SocketOption option, int* value) const {
  socklen_t length = sizeof *value;
  return getsockopt(handle_, SOL_SOCKET, OptionName(option), value, &length) == 0;
}

bool Socket::SetResetOnClose() {
  // Lingering switched on with a time of zero makes close drop unsent data and reset a TCP
  // connection instead of ending it in the normal way.
  const linger value{1, 0};
  return setsockopt(handle_, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

bool Socket::Bind(const Ipv4Endpoint& local) {
  const sockaddr_in address = ToAddress(local);
  return bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::Listen(int backlog) { return listen(handle_, backlog) == 0; }

SocketStatus Socket::Connect(const Ipv4Endpoint& remote) {
  const sockaddr_in address = ToAddress(remote);
  if (connect(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return SocketStatus::kDone;
  }
  return WouldBlock(errno) ? SocketStatus::kWouldBlock : SocketStatus::kFailed;
}

// Meant to be called repeatedly after Connect gave kWouldBlock; the zero timeout makes each call
// return at once.
ConnectProgress Socket::PollConnect() {
  pollfd watched{handle_, POLLOUT, 0};
  if (poll(&watched, 1, 0) <= 0) return ConnectProgress::kPending;
  int error = 0;
  socklen_t length = sizeof error;
  // A failed connect also makes the socket writable, so POLLOUT alone proves nothing and the
  // pending error has to be read. Reading SO_ERROR also clears it.
  const bool read = getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
  if ((watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || !read || error != 0) {
    return ConnectProgress::kFailed;
  }
  return (watched.revents & POLLOUT) != 0 ? ConnectProgress::kConnected : ConnectProgress::kPending;
}

Socket Socket::Accept(Ipv4Endpoint* peer) {
  sockaddr_in address;
  socklen_t length = sizeof address;
  // On Linux the new socket does not inherit O_NONBLOCK from the listener, so it starts out
  // blocking.
  const int handle = accept4(handle_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (handle >= 0 && peer != nullptr) *peer = FromAddress(address);
  return Socket(handle);
}

bool Socket::LocalEndpoint(Ipv4Endpoint* local) const {
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  // Any other family would have its bytes misread as an IPv4 address.
  if (address.sin_family != AF_INET) return false;
  *local = FromAddress(address);
  return true;
}

bool Socket::PeerEndpoint(Ipv4Endpoint* peer) const {
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  if (address.sin_family != AF_INET) return false;
  *peer = FromAddress(address);
  return true;
}

// On a stream, kDone with 0 bytes for a non-empty buffer means that the peer has finished sending.
SocketResult Socket::Receive(void* buffer, size_t bytes) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  return Result(recv(handle_, buffer, bytes, 0));
}

SocketResult Socket::Send(const void* buffer, size_t bytes) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error, which gives kFailed,
  // where SIGPIPE would by default end the process.
  return Result(send(handle_, buffer, bytes, MSG_NOSIGNAL));
}

SocketResult Socket::ReceiveFrom(void* buffer, size_t bytes, Ipv4Endpoint* sender) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  socklen_t length = sizeof address;
  const SocketResult result =
      Result(recvfrom(handle_, buffer, bytes, 0, reinterpret_cast<sockaddr*>(&address), &length));
  if (result.status == SocketStatus::kDone && sender != nullptr) *sender = FromAddress(address);
  return result;
}

SocketResult Socket::SendTo(const void* buffer, size_t bytes, const Ipv4Endpoint& destination) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  const sockaddr_in address = ToAddress(destination);
  return Result(sendto(handle_, buffer, bytes, MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// Ends only the sending direction, so data from the peer can still be received.
bool Socket::ShutdownSend() { return shutdown(handle_, SHUT_WR) == 0; }

bool Socket::WaitReadable(int timeoutMs) const {
  pollfd watched{handle_, POLLIN, 0};
  // Every negative timeout means no limit. The end of a stream or an error also counts as
  // readable, and the next receive tells which it is.
  return poll(&watched, 1, timeoutMs < 0 ? -1 : timeoutMs) > 0;
}

bool ParseIpv4(const std::string& text, uint32_t* address) {
  in_addr parsed;
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

// May block while the resolver asks a name server. The first IPv4 address in the resolver's order
// is taken.
bool LookupIpv4(const std::string& name, uint32_t* address) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return false;
  bool found = false;
  for (const addrinfo* at = results; at != nullptr && !found; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    *address = reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr.s_addr;
    // Ends the loop through its condition, so the result list is still freed below.
    found = true;
  }
  freeaddrinfo(results);
  return found;
}

}  // namespace ps2host::platform
