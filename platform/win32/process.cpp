#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/clock.h"
#include "platform/win32/wide_text.h"

namespace ps2host::platform {

using win32::Narrow;
using win32::Widen;

namespace {

std::atomic<HANDLE> KeptStandardError{nullptr};

}  // namespace

void KeepStandardError() {
  if (KeptStandardError.load() != nullptr) return;
  const HANDLE current = GetStdHandle(STD_ERROR_HANDLE);
  if (current == nullptr || current == INVALID_HANDLE_VALUE) return;
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), current, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    KeptStandardError.store(copy);
  }
}

void WriteKeptStandardError(const std::string& text) {
  const HANDLE handle = KeptStandardError.load();
  if (handle == nullptr) return;
  size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
    if (!WriteFile(handle, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) return;
    done += wrote;
  }
}

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return Narrow(path.data(), static_cast<int>(length));
    if (path.size() >= (1u << 16)) return {};
    path.resize(path.size() * 2);
  }
}

namespace {
bool HasHandle(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
}  // namespace

void AttachParentConsole() {
  const bool output = HasHandle(STD_OUTPUT_HANDLE);
  const bool errors = HasHandle(STD_ERROR_HANDLE);
  if (output && errors) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer: no console
  if (!output) std::freopen("CONOUT$", "w", stdout);
  if (!errors) std::freopen("CONOUT$", "w", stderr);
}

bool GetEnvironment(const char* name, std::string* value) {
  const std::wstring wideName = Widen(name);
  // An empty value also answers 0: only the error code tells it from an unset one.
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (value) value->clear();  // set but empty
    return true;
  }
  std::wstring text(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), text.data(), needed);
  text.resize(length);
  if (value) *value = Narrow(text);
  return true;
}

bool SetEnvironment(const char* name, const char* value) {
  if (!name || !*name || std::strchr(name, '=')) return false;
  // Both the system's block (children, GetEnvironmentVariable) and the C runtime's copy (getenv).
  const std::wstring wideName = Widen(name);
  if (value) {
    // The C runtime's copy first: it takes an empty value for a removal, and passes that on to
    // the system's block, which then keeps the empty value it is given after it.
    const std::wstring wideValue = Widen(value);
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    if (!SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str())) return false;
  } else {
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    _wputenv_s(wideName.c_str(), L"");
  }
  return true;
}

void FlushAndExit(int code) {
  std::cout.flush();
  std::clog.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

__attribute__((target("no-sse4.1"))) void ExitBeforeStart(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

namespace {

// Windows keeps no total for ended children: the waits add up what each used.
std::atomic<uint64_t> gWaitedChildrenNs{0};

uint64_t FileTimeNs(const FILETIME& time) {
  return ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 100;
}

}  // namespace

uint64_t WaitedChildrenCpuNs() { return gWaitedChildrenNs.load(std::memory_order_relaxed); }

bool SetProcessAffinity(uint64_t mask) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (mask == 0 || !GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
  if ((mask & system) == 0) return false;
  return SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(mask & system)) != 0;
}

uint64_t ProcessAffinity() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  return process;
}

namespace {

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsAbsoluteFolder(const std::string& folder) {
  return (folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) ||
         (folder.size() >= 2 && (folder[0] == '\\' || folder[0] == '/'));
}

// Quotes one argument so that CommandLineToArgvW (and the C runtime) read it back unchanged.
void AppendQuoted(const std::wstring& argument, std::wstring* line) {
  if (!line->empty()) line->push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(argument);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line->append(backslashes * 2 + 1, L'\\');
    else
      line->append(backslashes, L'\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  std::vector<std::string> suffixes = {""};
  const bool hasExtension = name.find('.', name.find_last_of("/\\") + 1) != std::string::npos;
  if (!hasExtension) {
    std::string extensions;
    if (!GetEnvironment("PATHEXT", &extensions)) extensions = ".COM;.EXE;.BAT;.CMD";
    size_t begin = 0;
    for (;;) {
      const size_t end = extensions.find(';', begin);
      const std::string one =
          extensions.substr(begin, end == std::string::npos ? end : end - begin);
      if (!one.empty()) suffixes.push_back(one);
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }
  if (name.find_first_of("/\\") != std::string::npos) {
    for (const std::string& suffix : suffixes) {
      if (IsFile(Widen(name + suffix))) return name + suffix;
    }
    return {};
  }
  std::string path;
  if (!GetEnvironment("PATH", &path)) return {};
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find(';', begin);
    const std::string folder = path.substr(begin, end == std::string::npos ? end : end - begin);
    if (!folder.empty() && IsAbsoluteFolder(folder)) {
      const char last = folder.back();
      const std::string base = folder + (last == '\\' || last == '/' ? "" : "\\") + name;
      for (const std::string& suffix : suffixes) {
        if (IsFile(Widen(base + suffix))) return base + suffix;
      }
    }
    if (end == std::string::npos) return {};
    begin = end + 1;
  }
}

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE output = nullptr;  // read end of the captured stdout
  DWORD id = 0;
  bool counted = false;

  ~State() {
    if (output != nullptr) CloseHandle(output);
    if (process != nullptr) CloseHandle(process);
  }

  void CloseOutput() {
    if (output != nullptr) CloseHandle(output);
    output = nullptr;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() = default;

unsigned long ChildProcess::Id() const { return state_->id; }

bool ChildProcess::ReadOutput(std::string* output) {
  if (state_->output == nullptr) return false;
  char buffer[4096];
  for (;;) {
    DWORD count = 0;
    if (ReadFile(state_->output, buffer, sizeof buffer, &count, nullptr) && count > 0) {
      if (output) output->append(buffer, count);
      continue;
    }
    const DWORD error = GetLastError();
    state_->CloseOutput();
    return error == ERROR_BROKEN_PIPE || error == ERROR_SUCCESS;
  }
}

bool ChildProcess::ReadOutputUntil(uint64_t deadlineNs, std::string* output) {
  if (state_->output == nullptr) return false;
  char buffer[4096];
  for (;;) {
    if (MonotonicNs() >= deadlineNs) return false;
    DWORD available = 0;
    if (!PeekNamedPipe(state_->output, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD error = GetLastError();
      state_->CloseOutput();
      return error == ERROR_BROKEN_PIPE;
    }
    if (available == 0) {
      Sleep(1);
      continue;
    }
    DWORD count = 0;
    if (ReadFile(state_->output, buffer, std::min<DWORD>(available, sizeof buffer), &count,
                 nullptr) &&
        count > 0) {
      if (output) output->append(buffer, count);
    }
  }
}

bool ChildProcess::ReadOutputLine(std::string* line) {
  line->clear();
  if (state_->output == nullptr) return false;
  for (;;) {
    char byte = 0;
    DWORD count = 0;
    if (ReadFile(state_->output, &byte, 1, &count, nullptr) && count == 1) {
      if (byte == '\n') {
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      line->push_back(byte);
      continue;
    }
    return !line->empty();
  }
}

bool ChildProcess::Wait(int64_t timeoutNs, int* exitCode) {
  State& state = *state_;
  DWORD milliseconds = INFINITE;
  if (timeoutNs >= 0) {
    const int64_t ms = (timeoutNs + 999999) / 1000000;
    milliseconds = ms >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  }
  if (WaitForSingleObject(state.process, milliseconds) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(state.process, &code);
  if (!state.counted) {
    state.counted = true;
    FILETIME created{}, ended{}, kernel{}, user{};
    if (GetProcessTimes(state.process, &created, &ended, &kernel, &user)) {
      gWaitedChildrenNs.fetch_add(FileTimeNs(kernel) + FileTimeNs(user), std::memory_order_relaxed);
    }
  }
  if (exitCode) *exitCode = static_cast<int>(code);
  return true;
}

void ChildProcess::Kill() {
  // 137 is what a killed child reads as on Linux (128 + SIGKILL): callers see one code.
  if (WaitForSingleObject(state_->process, 0) == WAIT_TIMEOUT)
    TerminateProcess(state_->process, 137);
}

bool StartDetached(const std::string& program, const std::string& folder, std::string* error) {
  std::wstring line;
  AppendQuoted(Widen(program), &line);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  const std::wstring wideProgram = Widen(program);
  const std::wstring wideFolder = Widen(folder);
  if (!CreateProcessW(wideProgram.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, folder.empty() ? nullptr : wideFolder.c_str(), &startup, &started)) {
    if (error) *error = "CreateProcess failed (" + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

namespace {

// An inheritable copy of a standard handle for the child, or null when there is none.
HANDLE InheritableCopy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

std::unique_ptr<ChildProcess> SpawnProcess(const std::vector<std::string>& argv,
                                           const SpawnOptions& options, std::string* error) {
  auto fail = [error](const std::string& reason) -> std::unique_ptr<ChildProcess> {
    if (error) *error = reason;
    return nullptr;
  };
  if (argv.empty()) return fail("no program");
  const std::string program = FindProgram(argv[0]);
  if (program.empty()) return fail(argv[0] + ": no such program");
  std::wstring line;
  for (const std::string& argument : argv) AppendQuoted(Widen(argument), &line);

  auto state = std::make_unique<ChildProcess::State>();
  HANDLE childInput = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
  HANDLE childOutput = nullptr;
  HANDLE childError = nullptr;
  if (options.captureOutput) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    if (!CreatePipe(&readEnd, &childOutput, &inherit, 0)) {
      if (childInput) CloseHandle(childInput);
      return fail("CreatePipe failed (" + std::to_string(GetLastError()) + ")");
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    state->output = readEnd;
  } else {
    childOutput = InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
  }
  childError = options.errorsToOutput ? InheritableCopy(childOutput)
                                      : InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));

  // Only these handles reach the child, whatever else of ours is inheritable.
  HANDLE inherited[3];
  size_t inheritedCount = 0;
  for (HANDLE handle : {childInput, childOutput, childError}) {
    if (handle != nullptr) inherited[inheritedCount++] = handle;
  }
  SIZE_T attributeBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
  std::vector<unsigned char> attributeStorage(attributeBytes);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
  bool haveList = InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes) != 0;
  if (haveList && inheritedCount > 0) {
    haveList =
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  inheritedCount * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childInput;
  startup.StartupInfo.hStdOutput = childOutput;
  startup.StartupInfo.hStdError = childError;
  startup.lpAttributeList = haveList && inheritedCount > 0 ? attributes : nullptr;
  PROCESS_INFORMATION started{};
  const std::wstring wideProgram = Widen(program);
  const BOOL made = CreateProcessW(
      wideProgram.c_str(), line.data(), nullptr, nullptr, inheritedCount > 0 ? TRUE : FALSE,
      CREATE_UNICODE_ENVIRONMENT | (startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0),
      nullptr, nullptr, &startup.StartupInfo, &started);
  const DWORD madeError = GetLastError();
  if (haveList) DeleteProcThreadAttributeList(attributes);
  for (size_t i = 0; i < inheritedCount; ++i) CloseHandle(inherited[i]);
  if (!made) return fail(argv[0] + ": CreateProcess failed (" + std::to_string(madeError) + ")");
  CloseHandle(started.hThread);
  state->process = started.hProcess;
  state->id = started.dwProcessId;
  return std::make_unique<ChildProcess>(std::move(state));
}

}  // namespace ps2host::platform
