#pragma once

#include <string>
#include <vector>

namespace ps2host::platform {

// A program start prepared ahead of time, so that it can be made from a crash signal handler:
// Launch only forks and executes what was stored here, without allocating or taking locks.
class PreparedLaunch final {
 public:
  // Stores the program's full path and its arguments (argv[0] first), cut to fit fixed buffers.
  void Prepare(const std::vector<std::string>& argv);
  bool Prepared() const { return count_ > 0; }
  // Starts the program with an empty signal mask, default signal actions and only the standard
  // streams; does not wait for it. Async-signal-safe. False when the fork failed.
  bool Launch() const;

 private:
  static constexpr int kMaxArguments = 8;
  static constexpr size_t kArgumentBytes = 4096;
  char storage_[kMaxArguments][kArgumentBytes] = {};
  int count_ = 0;
};

// Waits until the process with this id has ended, at most timeoutMs; returns at once when it does
// not exist (any more). True when it is known to have ended.
bool WaitForProcessEnd(unsigned long processId, int timeoutMs);

// Hands a folder, a file or a web address to the desktop's opener (xdg-open), without a shell.
// False when it could not be started.
bool OpenWithDesktop(const std::string& target);

}  // namespace ps2host::platform
