#include "platform/durable_file.h"

#include "platform/linux/fd_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ps2host::platform {
namespace {

using linux_files::Describe;
using linux_files::Fail;
using linux_files::WriteAll;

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

void SyncFolder(const std::string& file) {
  std::string folder = std::filesystem::path(file).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool CopyFileDurably(const std::string& source, const std::string& destination,
                     std::string_view temporarySuffix, std::string* reason) {
  const std::string temporary = destination + std::string(temporarySuffix);
  if (!linux_files::CopyFileInto(source, AT_FDCWD, temporary, destination, reason)) return false;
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
