// The handle's ownership, which is the same on every system; the calls are in the system's folder.
#include "platform/socket.h"

namespace ps2host::platform {

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

}  // namespace ps2host::platform
