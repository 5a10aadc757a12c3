#include "platform/crash_launch.h"

// <windows.h> first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <thread>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {

namespace {

// Wide characters of one argument (as many as its UTF-8 bytes at most).
constexpr int kWideArgument = 4096;

// Appends text to a fixed wide buffer; false when it does not fit.
bool AppendWide(wchar_t* line, size_t capacity, size_t* used, const char* text, bool quote) {
  wchar_t converted[kWideArgument];
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, converted, kWideArgument);
  if (length <= 0) return false;
  auto put = [&](wchar_t c) {
    if (*used + 1 >= capacity) return false;
    line[(*used)++] = c;
    return true;
  };
  if (*used > 0 && !put(L' ')) return false;
  if (quote && !put(L'"')) return false;
  size_t backslashes = 0;
  for (int i = 0; i < length - 1; ++i) {
    const wchar_t c = converted[i];
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    for (size_t k = 0; k < (c == L'"' ? backslashes * 2 + 1 : backslashes); ++k) {
      if (!put(L'\\')) return false;
    }
    backslashes = 0;
    if (!put(c)) return false;
  }
  for (size_t k = 0; k < (quote ? backslashes * 2 : backslashes); ++k) {
    if (!put(L'\\')) return false;
  }
  if (quote && !put(L'"')) return false;
  line[*used] = L'\0';
  return true;
}

}  // namespace

bool PreparedLaunch::Launch() const {
  if (count_ == 0) return false;
  // Nothing is allocated: the crash may have happened inside the heap. The command line is
  // made in static storage, so only one launch may run at a time, which a crash guarantees.
  static wchar_t program[kWideArgument];
  static wchar_t line[kMaxArguments * (kArgumentBytes + 8)];
  if (MultiByteToWideChar(CP_UTF8, 0, storage_[0], -1, program, kWideArgument) <= 0) {
    return false;
  }
  size_t used = 0;
  line[0] = L'\0';
  for (int i = 0; i < count_; ++i) {
    if (!AppendWide(line, sizeof line / sizeof line[0], &used, storage_[i], true)) return false;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

bool WaitForProcessEnd(unsigned long processId, int timeoutMs) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
  if (process == nullptr) return true;  // no such process: it has ended (or never was)
  const DWORD result =
      WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  CloseHandle(process);
  return result == WAIT_OBJECT_0;
}

bool OpenWithDesktop(const std::string& target) {
  const std::wstring wide = win32::Widen(target);
  const auto result = reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace ps2host::platform
