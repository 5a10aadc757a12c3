#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ps2host::platform {
namespace {

bool Fail(std::string* reason, const std::string& what) {
  if (reason != nullptr) *reason = what;
  return false;
}

std::string Describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// The file that a write to path really changes: a chain of links is followed to its end, which
// may not exist yet.
std::string ResolveTarget(const std::string& path) {
  std::error_code error;
  std::filesystem::path current(path);
  for (int depth = 0; depth < 40; ++depth) {
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) break;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) break;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current.string();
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

void SyncFolder(const std::string& file) {
  std::string folder = std::filesystem::path(file).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr size_t kCopyPieceBytes = size_t{1} << 20;

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now, answering whether the close succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

bool CopyFileDurably(const std::string& source, const std::string& destination,
                     std::string_view temporarySuffix, std::string* reason) {
  ScopedFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return Fail(reason, Describe("cannot open", source, errno));
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) return Fail(reason, Describe("cannot read", source, errno));
  if (!S_ISREG(status.st_mode)) return Fail(reason, source + " is not a regular file");
  const mode_t mode = status.st_mode & 07777;

  const std::string temporary = destination + std::string(temporarySuffix);
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return Fail(reason, Describe("cannot remove", temporary, errno));
  }
  ScopedFd out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  if (ok && ::fchmod(out.get(), mode) != 0) ok = false, error = errno;
  if (ok && ::fsync(out.get()) != 0) ok = false, error = errno;
  if (!out.Close() && ok) ok = false, error = errno;
  if (ok && ::rename(temporary.c_str(), destination.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(temporary.c_str());
    return Fail(reason, Describe("cannot write", destination, error));
  }
  SyncFolder(destination);
  return true;
}

bool ReplaceFileDurably(const std::string& path, std::string_view bytes,
                        std::string_view temporarySuffix, std::string* reason) {
  const std::string target = ResolveTarget(path);
  mode_t mode = 0666;
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists) {
    if (!S_ISREG(existing.st_mode)) return Fail(reason, target + " is not a regular file");
    // Root passes access(); a file without any write bit is still read-only to the user.
    if (::access(target.c_str(), W_OK) != 0 || (existing.st_mode & 0222) == 0 ||
        (existing.st_uid == ::geteuid() && (existing.st_mode & S_IWUSR) == 0)) {
      return Fail(reason, target + " may not be written");
    }
    mode = existing.st_mode & 07777;
  }

  const std::string temporary = target + std::string(temporarySuffix);
  // A temporary left by an interrupted save is removed rather than opened: were it a link, an
  // open would write through it, and the rename would put the link in the file's place.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    return Fail(reason, Describe("cannot remove", temporary, errno));
  }
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(reason, Describe("cannot create", temporary, errno));
  bool ok = WriteAll(fd, bytes);
  int error = ok ? 0 : errno;
  if (ok && exists && ::fchmod(fd, mode) != 0) ok = false, error = errno;
  if (ok && ::fsync(fd) != 0) ok = false, error = errno;
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(temporary.c_str());
    return Fail(reason, Describe("cannot write", target, error));
  }
  SyncFolder(target);
  return true;
}

}  // namespace ps2host::platform
