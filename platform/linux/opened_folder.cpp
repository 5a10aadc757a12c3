/*
 * Works on the entries of one folder through a descriptor held open on it, so that operations keep
 * meaning the same folder even if its path is renamed or replaced meanwhile. Entry names must be
 * single path components, and each method that takes a name checks this before it reaches the
 * kernel. Symbolic links are reported or refused when a folder is opened or an entry examined, not
 * followed. Failures come back as false with a text in the reason.
 */
#include "platform/opened_folder.h"

#include "platform/linux/fd_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ps2host::platform {
namespace {

using linux_files::Describe;
using linux_files::Fail;

// A slash or ".." could lead out of the folder, and an embedded zero byte would end the name early
// at c_str(), so another name would be used than was checked.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

void OpenedFolder::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool OpenedFolder::IsOpen() const { return handle_ >= 0; }

bool OpenedFolder::Open(const std::filesystem::path& path, std::string* reason) {
  // Closing first means that a failed open leaves the object closed, not on its former folder.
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
  // An existing entry is accepted here whatever it is; if it is not a folder, the openat below
  // fails.
  if (create && ::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return Fail(reason, Describe("cannot make the folder", name, errno));
  }
  // O_NOFOLLOW with O_DIRECTORY: a link at the name fails (ELOOP or ENOTDIR) instead of leading
  // anywhere.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(reason, Describe("cannot open the folder", name, errno));
  // The child is replaced only after the open has worked, so on failure it keeps what it held.
  child->Close();
  child->handle_ = fd;
  return true;
}

OpenedFolder::Kind OpenedFolder::KindOf(const std::string& name) const {
  if (!IsOpen() || !IsPlainName(name)) return Kind::kOther;
  struct stat facts {};
  // Looks at the entry itself, so a link whose target is gone is still a link and not missing.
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
  // The suffix comes from the caller and could bring in a slash, hence the second check on the
  // joined name.
  if (!IsOpen() || !IsPlainName(name) || !IsPlainName(temporary)) {
    return Fail(reason, "not a plain name: " + name);
  }
  const int folder = static_cast<int>(handle_);
  if (!linux_files::CopyFileInto(source.string(), folder, temporary, name, reason)) return false;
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
        // Gives the error text below the same cause as a refused RENAME_NOREPLACE.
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
  // With flags 0 this removes files and links but not folders. A name that is already gone counts
  // as removed.
  if (::unlinkat(static_cast<int>(handle_), name.c_str(), 0) != 0 && errno != ENOENT) {
    return Fail(reason, Describe("cannot remove", name, errno));
  }
  return true;
}

}  // namespace ps2host::platform
