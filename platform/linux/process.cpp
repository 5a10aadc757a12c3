/*
 * Covers the process's own affairs (standard error, environment, exit, CPU affinity) and the
 * starting of other programs. A spawned child is looked up by path, started with clean signal
 * settings and few inherited descriptors, and handed back as an object that owns the pipe to its
 * output and a descriptor for its end. Its output is read until the pipe ends, and its exit status
 * is collected once, by waiting; killing it does not collect the status. Detached programs take a
 * separate route and leave no object behind.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/clock.h"

extern char** environ;

namespace ps2host::platform {

namespace {

// Descriptor of the duplicate, or -1 while none has been kept.
std::atomic<int> KeptStandardError{-1};

}  // namespace

void KeepStandardError() {
  if (KeptStandardError.load() >= 0) return;
  // The duplicate still leads to the present target if descriptor 2 is redirected later. The
  // minimum of 3 keeps it off the standard descriptors, even when one of those is closed.
  const int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0) KeptStandardError.store(copy);
}

void WriteKeptStandardError(const std::string& text) {
  const int fd = KeptStandardError.load();
  if (fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // Gives up quietly, as there is nowhere left to report the failure.
    if (wrote <= 0) return;
    done += static_cast<size_t>(wrote);
  }
}

std::string ExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    // readlink cuts a long path without saying so, so a completely filled buffer counts as too
    // small. A path of 300 bytes fills the first 256, then fits on the second try with 512.
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    // The last size tried is 65536 bytes; a path that fills it as well gives an empty result.
    if (path.size() >= (1u << 16)) return {};
    path.resize(path.size() * 2);
  }
}

void AttachParentConsole() {}

// Tells an unset variable (false) from an empty one (true). The value may be null when only
// presence matters.
bool GetEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (!text) return false;
  if (value) *value = text;
  return true;
}

// A null value removes the variable, while an empty string sets it to empty. A name with '=' is
// refused, since the environment stores entries as name=value.
bool SetEnvironment(const char* name, const char* value) {
  if (!name || !*name || std::strchr(name, '=')) return false;
  return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

// _exit runs no destructors of static objects and no atexit handlers, and flushes nothing, so
// buffered output has to be written out here first.
void FlushAndExit(int code) {
  // The C++ streams first: synchronised with stdio, they write through the C buffers.
  std::cout.flush();
  std::clog.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

__attribute__((target("no-sse4.1"))) void ExitBeforeStart(int code) { _exit(code); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

// Counts user plus system time of children that have ended and been waited for; one still running
// adds nothing yet. For example, 1 s and 500 us become 1000500000 ns.
uint64_t WaitedChildrenCpuNs() {
  rusage usage{};
  if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return 0;
  const auto ns = [](const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_usec) * 1000u;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

namespace {

// Bit n stands for CPU n, so mask 0x5 selects CPUs 0 and 2. CPUs from 64 up cannot be expressed.
cpu_set_t MaskToSet(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int bit = 0; bit < 64; ++bit) {
    if (mask & (uint64_t{1} << bit)) CPU_SET(bit, &set);
  }
  return set;
}

}  // namespace

bool SetProcessAffinity(uint64_t mask) {
  if (mask == 0) return false;
  const cpu_set_t set = MaskToSet(mask);
  // Linux holds threads one by one; new threads inherit from the one that makes them.
  if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
  bool all = true;
  const std::string self = std::to_string(gettid());
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      // Skips "." and ".." as well as the calling thread, which already has the mask.
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || self == entry->d_name) continue;
      const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
      // A thread that ended meanwhile needs no mask.
      if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) all = false;
    }
    closedir(tasks);
  }
  return all;
}

// Reports the calling thread's mask, with CPUs from 64 up left out. 0 means that the query failed.
uint64_t ProcessAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  uint64_t mask = 0;
  for (int bit = 0; bit < 64; ++bit) {
    if (CPU_ISSET(bit, &set)) mask |= uint64_t{1} << bit;
  }
  return mask;
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  // The regular-file test matters because a folder with search permission also passes X_OK.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  // As in a shell, a name with a slash is taken as a path and PATH is not consulted.
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  std::string path;
  // The search list the exec family falls back on when PATH is unset.
  if (!GetEnvironment("PATH", &path)) path = "/bin:/usr/bin";
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find(':', begin);
    // When no colon is left, end is npos and substr takes the rest. With PATH
    // "/usr/bin::tools:/opt/" the folders searched are /usr/bin and /opt/.
    const std::string folder = path.substr(begin, end == std::string::npos ? end : end - begin);
    // Empty and relative entries name places under the current folder, whatever it happens to
    // be; a program found there is not trusted.
    if (!folder.empty() && folder[0] == '/') {
      const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

// Shared by the reading, waiting and killing methods. Destroying it closes the descriptors but
// neither stops the child nor waits for it.
struct ChildProcess::State {
  pid_t pid = -1;
  int outputFd = -1;  // read end of the captured stdout
  int pidFd = -1;     // becomes readable when the child ends (kernels from 5.3)
  bool reaped = false;
  int exitCode = 0;

  ~State() {
    if (outputFd >= 0) close(outputFd);
    if (pidFd >= 0) close(pidFd);
  }

  // Collects the child's status without blocking; true once it has ended.
  bool TryReap() {
    // The status can be collected only once, and afterwards the pid may belong to another process,
    // so waitpid must not run again.
    if (reaped) return true;
    int status = 0;
    pid_t result;
    do {
      result = waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return false;
    reaped = true;
    if (result < 0) {
      exitCode = -1;  // someone else reaped it; its status is lost
    } else if (WIFEXITED(status)) {
      exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      // Follows the shell's convention: a child ended by SIGKILL (9) reports 137.
      exitCode = 128 + WTERMSIG(status);
    }
    return true;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() = default;

unsigned long ChildProcess::Id() const { return static_cast<unsigned long>(state_->pid); }

// Blocks until every holder of the pipe's write end has closed it, then closes the read end, so a
// second call returns false. A null output still drains the pipe. After a read error the result is
// false, but what arrived before it has been appended.
bool ChildProcess::ReadOutput(std::string* output) {
  if (state_->outputFd < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(state_->outputFd, buffer, sizeof buffer);
    if (count > 0) {
      if (output) output->append(buffer, static_cast<size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    close(state_->outputFd);
    state_->outputFd = -1;
    return count == 0;
  }
}

// True means that the output has ended. On reaching the deadline it returns false with the pipe
// still open, so a later call can go on from there; what was read so far is already in the output.
bool ChildProcess::ReadOutputUntil(uint64_t deadlineNs, std::string* output) {
  if (state_->outputFd < 0) return false;
  char buffer[4096];
  for (;;) {
    const uint64_t now = MonotonicNs();
    if (now >= deadlineNs) return false;
    pollfd watch{state_->outputFd, POLLIN, 0};
    // Adding 1 rounds up, so that less than a millisecond left does not become a zero wait and a
    // busy loop: 2.5 ms gives 3. The cap of 1000 keeps the value within int, and longer waits
    // simply go round again.
    const auto waitMs =
        static_cast<int>(std::min<uint64_t>((deadlineNs - now) / 1000000 + 1, 1000));
    const int ready = poll(&watch, 1, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t count = read(state_->outputFd, buffer, sizeof buffer);
    if (count > 0) {
      if (output) output->append(buffer, static_cast<size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    close(state_->outputFd);
    state_->outputFd = -1;
    return count == 0;
  }
}

// Returns the line without its newline; an empty line is still true. A last line without a newline
// counts too: "a\nb" gives "a", "b", then false. The pipe stays open, so the other readers can
// continue after it.
bool ChildProcess::ReadOutputLine(std::string* line) {
  line->clear();
  if (state_->outputFd < 0) return false;
  // A byte at a time: nothing past the newline may be taken from the pipe.
  for (;;) {
    char byte = 0;
    const ssize_t count = read(state_->outputFd, &byte, 1);
    if (count == 1) {
      if (byte == '\n') return true;
      line->push_back(byte);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return !line->empty();
  }
}

// A negative timeout waits without limit and 0 checks just once. After a false result the child is
// still there and can be waited for again.
bool ChildProcess::Wait(int64_t timeoutNs, int* exitCode) {
  State& state = *state_;
  const uint64_t start = MonotonicNs();
  auto remaining = [&]() -> int64_t {
    if (timeoutNs < 0) return -1;
    const int64_t spent = static_cast<int64_t>(MonotonicNs() - start);
    // 0 is kept for "time is up" and -1 for "no limit"; the loop below relies on telling them
    // apart.
    return spent >= timeoutNs ? 0 : timeoutNs - spent;
  };
  while (!state.TryReap()) {
    const int64_t left = remaining();
    if (left == 0) return false;
    if (state.pidFd >= 0) {
      pollfd entry{state.pidFd, POLLIN, 0};
      timespec span{left / 1000000000, left % 1000000000};
      // The result is not needed: whether the child ended, time ran out or a signal came, the next
      // round asks TryReap and the clock again.
      ppoll(&entry, 1, left < 0 ? nullptr : &span, nullptr);
    } else {
      // Without process descriptors, look again every millisecond.
      const int64_t step = 1000000;
      SleepForNs(static_cast<uint64_t>(left < 0 || left > step ? step : left));
    }
  }
  if (exitCode) *exitCode = state.exitCode;
  return true;
}

void ChildProcess::Kill() {
  // An unreaped child keeps its pid, so the signal cannot reach a stranger.
  if (!state_->reaped) kill(state_->pid, SIGKILL);
}

namespace {

// posix_spawn's setup objects, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

std::unique_ptr<ChildProcess> SpawnProcess(const std::vector<std::string>& argv,
                                           const SpawnOptions& options, std::string* error) {
  if (argv.empty() || argv[0].empty()) {
    SetError(error, "no program to start");
    return nullptr;
  }
  // Resolved here rather than by posix_spawnp, which would also try the current folder.
  const std::string program = FindProgram(argv[0]);
  if (program.empty()) {
    SetError(error, argv[0] + ": no such program");
    return nullptr;
  }
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  // The array only points into argv, which posix_spawn takes as char* for historical reasons of
  // its C interface; the strings must live until the spawn returns.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  SpawnSetup setup;
  // A child should not start with our blocked signals or an ignored SIGPIPE.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto state = std::make_unique<ChildProcess::State>();
  int pipeFds[2] = {-1, -1};
  if (options.captureOutput) {
    // Close-on-exec on both ends: only the duplicate on the child's fd 1 survives the exec.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      SetError(error, std::string("pipe: ") + std::strerror(errno));
      return nullptr;
    }
    posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], STDOUT_FILENO);
  }
  // After the capture, so that standard error follows standard output into the pipe.
  if (options.errorsToOutput) {
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // Descriptors opened without close-on-exec anywhere in the process (stdio files, libraries)
  // must not leak into a child that outlives them.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

  pid_t pid = -1;
  // The child runs the resolved path but sees argv[0] as the caller wrote it. File actions run in
  // the order they were added, so closing the descriptors comes after both duplications.
  const int result = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                 arguments.data(), environ);
  // The parent must drop its copy of the write end, or reading would never see the end of the
  // output.
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  if (result != 0) {
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    // posix_spawn returns the error number itself, so errno is not used here.
    SetError(error, argv[0] + ": " + std::strerror(result));
    return nullptr;
  }
  state->pid = pid;
  state->outputFd = pipeFds[0];
  const long pidFd = syscall(SYS_pidfd_open, pid, 0);
  // A kernel without pidfd_open leaves -1 here, and Wait then falls back to short sleeps.
  state->pidFd = pidFd >= 0 ? static_cast<int>(pidFd) : -1;
  return std::make_unique<ChildProcess>(std::move(state));
}

// The program is used as a path, without a PATH search. A new session separates it from this one's
// terminal, and every signal starts with its default action and unblocked.
bool StartDetached(const std::string& program, const std::string& folder, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Changes the folder in the child only; this process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t child = -1;
  const int result = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    if (error) *error = std::strerror(result);
    return false;
  }
  return true;
}

}  // namespace ps2host::platform
