/*
 * Opens C streams by path, with a stricter variant that accepts regular files only.
 */
#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ps2host::platform {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::FILE* OpenRegularFileForReading(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here; the flag is cleared
  // again once the descriptor proves to be a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat facts {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace ps2host::platform
