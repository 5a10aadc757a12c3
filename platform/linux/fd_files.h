#pragma once

// File-descriptor pieces shared by the Linux back end's durable writes.

#include <string>
#include <string_view>

namespace ps2host::platform::linux_files {

// Sets *reason (when asked for) and answers false.
bool Fail(std::string* reason, const std::string& what);
// "what name: the error's text".
std::string Describe(const std::string& what, const std::string& name, int error);

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now, answering whether the close succeeded.
  bool Close();

 private:
  int fd_;
};

// Writes every byte, resuming after signals; false with errno set on a failed write.
bool WriteAll(int fd, std::string_view bytes);

// Copies the regular file source (not through a link) to temporary in folder (a descriptor or
// AT_FDCWD), with source's permissions, synced, then renames it to destination in the same
// folder. A link or file left at temporary is removed first, never written through; on failure
// the temporary goes. The caller syncs the folder.
bool CopyFileInto(const std::string& source, int folder, const std::string& temporary,
                  const std::string& destination, std::string* reason);

}  // namespace ps2host::platform::linux_files
