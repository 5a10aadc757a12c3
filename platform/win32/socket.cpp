#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

namespace ps2host::platform {
namespace {

void StartWinsockOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Socket handles are kernel handles, whose values fit 32 bits.
SOCKET Native(int handle) { return static_cast<SOCKET>(static_cast<unsigned int>(handle)); }

sockaddr_in ToAddress(const Ipv4Endpoint& endpoint) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = endpoint.address;
  address.sin_port = htons(endpoint.port);
  return address;
}

Ipv4Endpoint FromAddress(const sockaddr_in& address) {
  return Ipv4Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

bool WouldBlock(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY;
}

bool IsDatagram(int handle) {
  int type = 0;
  int length = sizeof type;
  return getsockopt(Native(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) ==
             0 &&
         type == SOCK_DGRAM;
}

SocketResult Result(int handle, int bytes) {
  if (bytes >= 0) return SocketResult{static_cast<long>(bytes), SocketStatus::kDone};
  const int error = WSAGetLastError();
  if (WouldBlock(error)) return SocketResult{-1, SocketStatus::kWouldBlock};
  // A datagram's port-unreachable answer shows as a reset of the next receive here.
  if (error == WSAECONNREFUSED || (error == WSAECONNRESET && IsDatagram(handle))) {
    return SocketResult{-1, SocketStatus::kRefused};
  }
  return SocketResult{-1, SocketStatus::kFailed};
}

int OptionName(SocketOption option) {
  return option == SocketOption::kBroadcast ? SO_BROADCAST : SO_REUSEADDR;
}

int Length(size_t bytes) { return bytes > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes); }

}  // namespace

Socket Socket::Open(SocketType type) {
  StartWinsockOnce();
  // Not inheritable: children get no socket of ours.
  const SOCKET handle =
      type == SocketType::kDatagram
          ? WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)
          : WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return Socket();
  return Socket(static_cast<int>(handle));
}

void Socket::Close() {
  if (handle_ >= 0) closesocket(Native(handle_));
  handle_ = -1;
}

bool Socket::SetNonBlocking() {
  u_long on = 1;
  return ioctlsocket(Native(handle_), FIONBIO, &on) == 0;
}

bool Socket::SetOption(SocketOption option, int value) {
  return setsockopt(Native(handle_), SOL_SOCKET, OptionName(option),
                    reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool Socket::ReadOption(SocketOption option, int* value) const {
  int length = sizeof *value;
  *value = 0;
  if (getsockopt(Native(handle_), SOL_SOCKET, OptionName(option), reinterpret_cast<char*>(value),
                 &length) != 0) {
    return false;
  }
  // Windows answers BOOL options in one byte or four.
  if (length == 1) *value = *reinterpret_cast<const unsigned char*>(value);
  return true;
}

bool Socket::SetResetOnClose() {
  const linger value{1, 0};
  return setsockopt(Native(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                    sizeof value) == 0;
}

bool Socket::Bind(const Ipv4Endpoint& local) {
  const sockaddr_in address = ToAddress(local);
  return bind(Native(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool Socket::Listen(int backlog) { return listen(Native(handle_), backlog) == 0; }

SocketStatus Socket::Connect(const Ipv4Endpoint& remote) {
  const sockaddr_in address = ToAddress(remote);
  if (connect(Native(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return SocketStatus::kDone;
  }
  return WouldBlock(WSAGetLastError()) ? SocketStatus::kWouldBlock : SocketStatus::kFailed;
}

ConnectProgress Socket::PollConnect() {
  WSAPOLLFD watched{Native(handle_), POLLOUT, 0};
  if (WSAPoll(&watched, 1, 0) <= 0) return ConnectProgress::kPending;
  int error = 0;
  int length = sizeof error;
  const bool read = getsockopt(Native(handle_), SOL_SOCKET, SO_ERROR,
                               reinterpret_cast<char*>(&error), &length) == 0;
  if ((watched.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || !read || error != 0) {
    return ConnectProgress::kFailed;
  }
  return (watched.revents & POLLOUT) != 0 ? ConnectProgress::kConnected : ConnectProgress::kPending;
}

Socket Socket::Accept(Ipv4Endpoint* peer) {
  sockaddr_in address;
  int length = sizeof address;
  const SOCKET handle = accept(Native(handle_), reinterpret_cast<sockaddr*>(&address), &length);
  if (handle == INVALID_SOCKET) return Socket();
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
  if (peer != nullptr) *peer = FromAddress(address);
  return Socket(static_cast<int>(handle));
}

bool Socket::LocalEndpoint(Ipv4Endpoint* local) const {
  sockaddr_in address;
  int length = sizeof address;
  if (getsockname(Native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  if (address.sin_family != AF_INET) return false;
  *local = FromAddress(address);
  return true;
}

bool Socket::PeerEndpoint(Ipv4Endpoint* peer) const {
  sockaddr_in address;
  int length = sizeof address;
  if (getpeername(Native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  if (address.sin_family != AF_INET) return false;
  *peer = FromAddress(address);
  return true;
}

SocketResult Socket::Receive(void* buffer, size_t bytes) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  return Result(handle_, recv(Native(handle_), static_cast<char*>(buffer), Length(bytes), 0));
}

SocketResult Socket::Send(const void* buffer, size_t bytes) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  // Winsock raises no signal on a closed peer: the send fails instead.
  return Result(handle_, send(Native(handle_), static_cast<const char*>(buffer), Length(bytes), 0));
}

SocketResult Socket::ReceiveFrom(void* buffer, size_t bytes, Ipv4Endpoint* sender) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  int length = sizeof address;
  const SocketResult result =
      Result(handle_, recvfrom(Native(handle_), static_cast<char*>(buffer), Length(bytes), 0,
                               reinterpret_cast<sockaddr*>(&address), &length));
  if (result.status == SocketStatus::kDone && sender != nullptr) *sender = FromAddress(address);
  return result;
}

SocketResult Socket::SendTo(const void* buffer, size_t bytes, const Ipv4Endpoint& destination) {
  if (buffer == nullptr && bytes > 0) return SocketResult{};
  const sockaddr_in address = ToAddress(destination);
  return Result(handle_, sendto(Native(handle_), static_cast<const char*>(buffer), Length(bytes), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

bool Socket::ShutdownSend() { return shutdown(Native(handle_), SD_SEND) == 0; }

bool Socket::WaitReadable(int timeoutMs) const {
  WSAPOLLFD watched{Native(handle_), POLLRDNORM, 0};
  return WSAPoll(&watched, 1, timeoutMs < 0 ? -1 : timeoutMs) > 0;
}

bool ParseIpv4(const std::string& text, uint32_t* address) {
  in_addr parsed;
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

bool LookupIpv4(const std::string& name, uint32_t* address) {
  StartWinsockOnce();
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return false;
  bool found = false;
  for (const addrinfo* at = results; at != nullptr && !found; at = at->ai_next) {
    if (at->ai_family != AF_INET || at->ai_addr == nullptr) continue;
    *address = reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr.s_addr;
    found = true;
  }
  freeaddrinfo(results);
  return found;
}

}  // namespace ps2host::platform
