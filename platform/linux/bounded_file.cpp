/*
 * Reads a whole regular file into memory, but refuses one larger than the caller's limit before
 * allocating for it. Type and size are taken from the open descriptor, so a file swapped in under
 * the same name cannot slip past the checks.
 */
#include "platform/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ps2host::platform {
namespace {

// Owns the descriptor, so each early return closes it; copying is deleted because two owners would
// close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

BoundedRead ReadBoundedFile(const std::string& path, uint64_t maxBytes,
                            std::vector<uint8_t>* bytes) {
  bytes->clear();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
  // can refuse it.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return BoundedRead::kCannotOpen;
  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0) return BoundedRead::kFailed;
  if (!S_ISREG(facts.st_mode)) return BoundedRead::kNotRegular;
  const auto size = static_cast<uint64_t>(facts.st_size);
  if (size > maxBytes) return BoundedRead::kTooLarge;
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t got = ::read(file.get(), bytes->data() + done, bytes->size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A zero here means the file shrank after fstat, so the buffer could not be filled and is
    // emptied.
    if (got <= 0) {
      bytes->clear();
      return BoundedRead::kFailed;
    }
    done += static_cast<size_t>(got);
  }
  // One byte more means the file grew while it was read: what was read is no whole file.
  uint8_t extra = 0;
  ssize_t more;
  do {
    more = ::read(file.get(), &extra, 1);
  } while (more < 0 && errno == EINTR);
  if (more != 0) {
    bytes->clear();
    return BoundedRead::kFailed;
  }
  return BoundedRead::kRead;
}

}  // namespace ps2host::platform
