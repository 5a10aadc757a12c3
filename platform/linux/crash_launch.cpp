#include "platform/crash_launch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace ps2host::platform {

bool PreparedLaunch::Launch() const {
  if (count_ == 0) return false;
  char* argv[kMaxArguments + 1];
  for (int i = 0; i < count_; ++i) argv[i] = const_cast<char*>(storage_[i]);
  argv[count_] = nullptr;
  // _Fork runs no fork handlers, so it is safe where the heap or a lock may be held.
  const pid_t child = _Fork();
  if (child < 0) return false;
  if (child > 0) return true;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
  syscall(SYS_close_range, 3u, ~0u, 0u);
  execve(argv[0], argv, environ);
  _exit(127);
}

bool WaitForProcessEnd(unsigned long processId, int timeoutMs) {
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0u);
  if (fd < 0) return true;  // no such process: it has ended (or never was)
  pollfd watch{static_cast<int>(fd), POLLIN, 0};
  int result = 0;
  do {
    result = poll(&watch, 1, timeoutMs);
  } while (result < 0 && errno == EINTR);
  close(static_cast<int>(fd));
  return result > 0;
}

bool OpenWithDesktop(const std::string& target) {
  std::string error;
  std::unique_ptr<ChildProcess> child = SpawnProcess({"xdg-open", target}, {}, &error);
  if (!child) return false;
  // The opener hands the target on and ends; reap it off the caller's thread.
  std::thread([owned = std::move(child)] { owned->Wait(30'000'000'000, nullptr); }).detach();
  return true;
}

}  // namespace ps2host::platform
