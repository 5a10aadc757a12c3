#include "platform/linux/fd_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ps2host::platform::linux_files {
namespace {

constexpr size_t kCopyPieceBytes = size_t{1} << 20;

}  // namespace

bool Fail(std::string* reason, const std::string& what) {
  if (reason != nullptr) *reason = what;
  return false;
}

std::string Describe(const std::string& what, const std::string& name, int error) {
  return what + " " + name + ": " + std::strerror(error);
}

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool ScopedFd::Close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

bool CopyFileInto(const std::string& source, int folder, const std::string& temporary,
                  const std::string& destination, std::string* reason) {
  ScopedFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return Fail(reason, Describe("cannot open", source, errno));
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) return Fail(reason, Describe("cannot read", source, errno));
  if (!S_ISREG(status.st_mode)) return Fail(reason, source + " is not a regular file");
  if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) {
    return Fail(reason, Describe("cannot remove", temporary, errno));
  }
  ScopedFd out(::openat(folder, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Fail(reason, Describe("cannot create", temporary, errno));
  std::vector<char> piece(kCopyPieceBytes);
  bool ok = true;
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(in.get(), piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false, error = errno;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(out.get(), std::string_view(piece.data(), static_cast<size_t>(got)))) {
      ok = false, error = errno;
      break;
    }
  }
  if (ok && ::fchmod(out.get(), status.st_mode & 07777) != 0) ok = false, error = errno;
  if (ok && ::fsync(out.get()) != 0) ok = false, error = errno;
  if (!out.Close() && ok) ok = false, error = errno;
  if (ok && ::renameat(folder, temporary.c_str(), folder, destination.c_str()) != 0) {
    ok = false, error = errno;
  }
  if (!ok) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return Fail(reason, Describe("cannot write", destination, error));
  }
  return true;
}

}  // namespace ps2host::platform::linux_files
