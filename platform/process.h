#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ps2host::platform {

// Full path of the running executable (UTF-8), or empty when it cannot be found.
std::string ExecutablePath();

// A windowed program started from a console writes into it: attaches to the parent's console and
// reopens stdout and stderr there, each only where it has no handle of its own (a redirection
// keeps its file). Nothing to do where a process always has its streams.
void AttachParentConsole();

// Reads an environment variable; false when it is unset.
bool GetEnvironment(const char* name, std::string* value);

// Sets an environment variable of this process (a null value removes it); false when the name is
// not a valid variable name. Not safe while other threads read the environment.
bool SetEnvironment(const char* name, const char* value);

// Flushes the C and C++ standard streams and ends the process at once with the code, without
// running static destructors or atexit handlers (other threads may still be running).
[[noreturn]] void FlushAndExit(int code);

// Ends the process at once with the code, flushing nothing: for use before static initialisers
// ran, when the standard streams do not exist yet. Built without SSE4.1 code.
[[noreturn]] void ExitBeforeStart(int code);

// Keeps a copy of the process's first standard error, before a log file takes the stream over,
// so that a start that fails can still tell the terminal that started it. Idempotent.
void KeepStandardError();

// Writes the text to the copy KeepStandardError kept; nothing when none was kept.
void WriteKeptStandardError(const std::string& text);

// The operating system's id of this process.
unsigned long CurrentProcessId();

// Processor time (user and system, ns) that the ended children of this process have used and
// that it has waited for, in total so far.
uint64_t WaitedChildrenCpuNs();

// Holds the whole process (every thread it has now, and the threads they make) to the processors
// whose bits are set; false when the mask names none this machine may use, or the system refuses.
bool SetProcessAffinity(uint64_t mask);

// The processors the process may run on, as a mask of the first 64; 0 when it cannot be read.
uint64_t ProcessAffinity();

// The full path under which a bare program name would be started, or empty. PATH is searched
// (default "/bin:/usr/bin"), skipping empty and relative entries, which depend on the current
// folder. A name with a '/' in it is returned as it stands when it names an executable file.
std::string FindProgram(const std::string& name);

struct SpawnOptions {
  // The child's standard output goes to a pipe read with ChildProcess::ReadOutput.
  bool captureOutput = false;
  // The child's standard error goes where its standard output goes (captured or inherited), so
  // that both arrive in one stream in the order the child wrote them.
  bool errorsToOutput = false;
};

// A started child process. Destroying the handle neither stops the child nor waits for it.
class ChildProcess final {
 public:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  unsigned long Id() const;

  // Reads the child's standard output (and its standard error with errorsToOutput) until the child
  // closes it (captureOutput only; false otherwise or on a read error). Read before waiting: a full
  // pipe stalls a child that writes.
  bool ReadOutput(std::string* output);

  // Reads one line of the captured output (without its newline) for a child that keeps writing,
  // or the rest when it closes the stream first. False at the end of the stream with nothing read.
  bool ReadOutputLine(std::string* line);

  // As ReadOutput, but gives up when the output has not closed by the deadline (monotonic ns);
  // false then, with what arrived so far appended.
  bool ReadOutputUntil(uint64_t deadlineNs, std::string* output);

  // Waits at most timeoutNs (negative: no limit) for the child to end. True when it has ended;
  // *exitCode (may be null) is then its exit status, or 128 + the signal number that ended it.
  bool Wait(int64_t timeoutNs, int* exitCode);

  // Ends the child at once when it is still running (it still has to be waited for).
  void Kill();

 private:
  std::unique_ptr<State> state_;
};

// Starts a program with no arguments in a folder of its own choosing, in a new session, and lets
// it run on: nothing waits for it. False when it could not be started.
bool StartDetached(const std::string& program, const std::string& folder, std::string* error);

// Starts argv[0] (a path, or a bare name found as FindProgram finds it) with exactly these
// arguments: no shell sees them, so spaces, quotes and metacharacters reach the child unchanged.
// The child inherits the environment and the standard streams (unless captured), but no other
// descriptor of this process. Null on failure, with the reason in *error (may be null).
std::unique_ptr<ChildProcess> SpawnProcess(const std::vector<std::string>& argv,
                                           const SpawnOptions& options = {},
                                           std::string* error = nullptr);

}  // namespace ps2host::platform
