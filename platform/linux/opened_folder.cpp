#include "platform/opened_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ps2host::platform {
namespace {

bool Fail(std::string* reason, const std::string& what) {
  if (reason != nullptr) *reason = what;
  return false;
}

std::string Describe(const std::string& what, const std::string& name, int error) {
  return what + " " + name + ": " + std::strerror(error);
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t wrote = ::write(fd, bytes, length);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += wrote;
    length -= static_cast<size_t>(wrote);
  }
  return true;
}

constexpr size_t kCopyPieceBytes = size_t{1} << 20;

}  // namespace

OpenedFolder::~OpenedFolder() { Close(); }

OpenedFolder::OpenedFolder(OpenedFolder&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

OpenedFolder& OpenedFolder::operator=(OpenedFolder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

void OpenedFolder::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool OpenedFolder::IsOpen() const { return handle_ >= 0; }

bool OpenedFolder::Open(const std::filesystem::path& path, std::string* reason) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(reason, Describe("cannot open the folder", path.string(), errno));
  handle_ = fd;
  return true;
}

bool OpenedFolder::OpenFolder(const std::string& name, bool create, OpenedFolder* child,
                              std::string* reason) const {
  if (!IsOpen() || !IsPlainName(name)) return Fail(reason, "not a plain name: " + name);
  const int folder = static_cast<int>(handle_);
  if (create && ::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return Fail(reason, Describe("cannot make the folder", name, errno));
  }
  // O_NOFOLLOW with O_DIRECTORY: a link at the name fails (ELOOP or ENOTDIR) instead of leading
  // anywhere.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(reason, Describe("cannot open the folder", name, errno));
  child->Close();
  child->handle_ = fd;
  return true;
}

OpenedFolder::Kind OpenedFolder::KindOf(const std::string& name) const {
  if (!IsOpen() || !IsPlainName(name)) return Kind::kOther;
  struct stat facts {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Kind::kMissing : Kind::kOther;
  }
  if (S_ISLNK(facts.st_mode)) return Kind::kLink;
  if (S_ISDIR(facts.st_mode)) return Kind::kFolder;
  if (S_ISREG(facts.st_mode)) return Kind::kFile;
  return Kind::kOther;
}

bool OpenedFolder::CopyFileIn(const std::filesystem::path& source, const std::string& name,
                              const std::string& temporarySuffix, std::string* reason) const {
  const std::string temporary = name + temporarySuffix;
  if (!IsOpen() || !IsPlainName(name) || !IsPlainName(temporary)) {
    return Fail(reason, "not a plain name: " + name);
  }
  const int folder = static_cast<int>(handle_);
  ScopedFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return Fail(reason, Describe("cannot open", source.string(), errno));
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) {
    return Fail(reason, Describe("cannot read", source.string(), errno));
  }
  if (!S_ISREG(status.st_mode)) return Fail(reason, source.string() + " is not a regular file");
  // Removed rather than opened: a link left at the temporary's name is never written through.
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
    if (!WriteAll(out.get(), piece.data(), static_cast<size_t>(got))) {
      ok = false, error = errno;
      break;
    }
  }
  if (ok && ::fchmod(out.get(), status.st_mode & 07777) != 0) ok = false, error = errno;
  if (ok && ::fsync(out.get()) != 0) ok = false, error = errno;
  if (!out.Close() && ok) ok = false, error = errno;
  if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    ok = false, error = errno;
  }
  if (!ok) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return Fail(reason, Describe("cannot write", name, error));
  }
  ::fsync(folder);
  return true;
}

bool OpenedFolder::Rename(const std::string& from, const std::string& to, bool replace,
                          std::string* reason) const {
  if (!IsOpen() || !IsPlainName(from) || !IsPlainName(to)) {
    return Fail(reason, "not a plain name: " + from + " or " + to);
  }
  const int folder = static_cast<int>(handle_);
  int result;
  if (replace) {
    result = ::renameat(folder, from.c_str(), folder, to.c_str());
  } else {
    result = ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: the nearest is to look first.
      struct stat facts {};
      if (::fstatat(folder, to.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        result = ::renameat(folder, from.c_str(), folder, to.c_str());
      }
    }
  }
  if (result != 0) return Fail(reason, Describe("cannot rename", from + " to " + to, errno));
  ::fsync(folder);
  return true;
}

bool OpenedFolder::Remove(const std::string& name, std::string* reason) const {
  if (!IsOpen() || !IsPlainName(name)) return Fail(reason, "not a plain name: " + name);
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0 && errno != ENOENT) {
    return Fail(reason, Describe("cannot remove", name, errno));
  }
  return true;
}

}  // namespace ps2host::platform
