#include "platform/thread.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {
namespace {

int PriorityLevel(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kBelowNormal:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadPriority::kNormal:
      return THREAD_PRIORITY_NORMAL;
    case ThreadPriority::kAboveNormal:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case ThreadPriority::kHighest:
      return THREAD_PRIORITY_HIGHEST;
    case ThreadPriority::kTimeCritical:
      return THREAD_PRIORITY_TIME_CRITICAL;
  }
  return THREAD_PRIORITY_NORMAL;
}

}  // namespace

void SetCurrentThreadName(const std::string& name) {
  // SetThreadDescription came with Windows 10 1607: looked up, so older systems still start.
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto describe = reinterpret_cast<Describe>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (describe != nullptr) describe(GetCurrentThread(), win32::Widen(name).c_str());
}

void SetCurrentThreadPriority(ThreadPriority priority) {
  SetThreadPriority(GetCurrentThread(), PriorityLevel(priority));
}

int UsableProcessorCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return __builtin_popcountll(static_cast<unsigned long long>(process));
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

unsigned long CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace ps2host::platform
