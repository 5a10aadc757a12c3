#include "platform/code_memory.h"

#include <windows.h>

#include <atomic>

namespace ps2host::platform {
namespace {

size_t RoundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// A pagefile-backed section mapped twice: once read/write, once read/execute.
bool ReserveTwoViews(size_t size, CodeMemory* out) {
  const uint64_t bytes = size;
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE,
                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr);
  if (section == nullptr) return false;
  void* const writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size);
  void* const executable =
      writable != nullptr ? MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, size)
                          : nullptr;
  CloseHandle(section);  // the views keep the memory
  if (executable == nullptr) {
    if (writable != nullptr) UnmapViewOfFile(writable);
    return false;
  }
  out->writable = static_cast<uint8_t*>(writable);
  out->executable = static_cast<const uint8_t*>(executable);
  out->size = size;
  out->twoViews = true;
  out->sealed = 0;
  return true;
}

bool ReserveOneView(size_t size, CodeMemory* out) {
  void* const memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) return false;
  out->writable = static_cast<uint8_t*>(memory);
  out->executable = static_cast<const uint8_t*>(memory);
  out->size = size;
  out->twoViews = false;
  out->sealed = 0;
  return true;
}

}  // namespace

size_t CodePageSize() {
  static const size_t page = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return page;
}

bool ReserveCodeMemory(size_t size, bool preferTwoViews, CodeMemory* out) {
  if (size == 0 || size % CodePageSize() != 0) return false;
  if (preferTwoViews && ReserveTwoViews(size, out)) return true;
  return ReserveOneView(size, out);
}

void ReleaseCodeMemory(CodeMemory* memory) {
  if (memory->size != 0) {
    if (memory->twoViews) {
      UnmapViewOfFile(memory->writable);
      UnmapViewOfFile(memory->executable);
    } else {
      VirtualFree(memory->writable, 0, MEM_RELEASE);
    }
  }
  *memory = CodeMemory{};
}

bool PublishCode(CodeMemory& memory, size_t end) {
  if (end > memory.size) return false;
  if (memory.twoViews) {
    std::atomic_thread_fence(std::memory_order_release);
    FlushInstructionCache(GetCurrentProcess(), memory.executable, end);
    return true;
  }
  const size_t to = RoundUp(end, CodePageSize());
  if (to <= memory.sealed) return true;
  DWORD old = 0;
  if (!VirtualProtect(memory.writable + memory.sealed, to - memory.sealed, PAGE_EXECUTE_READ,
                      &old)) {
    return false;
  }
  FlushInstructionCache(GetCurrentProcess(), memory.writable + memory.sealed, to - memory.sealed);
  memory.sealed = to;
  return true;
}

}  // namespace ps2host::platform
