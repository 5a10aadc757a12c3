#include "platform/stack_walk.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <libunwind.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ps2host::platform {
namespace {

// The memory map, read whole at the moment of the question (its size is bounded here).
constexpr size_t kMapBytes = 256u << 10;
char mapText[kMapBytes];

uintptr_t ParseHex(const char*& p, const char* end) {
  uintptr_t value = 0;
  while (p < end) {
    const char c = *p;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) break;
    value = value * 16 + static_cast<uintptr_t>(digit);
    ++p;
  }
  return value;
}

Dwfl* symbols = nullptr;
std::mutex symbolsMutex;

char* debuginfoPath = nullptr;
const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    &debuginfoPath,
};

}  // namespace

int WalkStack(void* context, uintptr_t* frames, int capacity) {
  unw_context_t own;
  unw_cursor_t cursor;
  if (context != nullptr) {
    // The signal's machine context is the register state libunwind's local context holds.
    if (unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) !=
        0) {
      return 0;
    }
  } else {
    if (unw_getcontext(&own) != 0 || unw_init_local(&cursor, &own) != 0) return 0;
  }
  int count = 0;
  while (count < capacity) {
    unw_word_t pc = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &pc) != 0 || pc == 0) break;
    frames[count++] = static_cast<uintptr_t>(pc);
    if (unw_step(&cursor) <= 0) break;
  }
  return count;
}

bool FindModule(uintptr_t pc, char* name, size_t nameBytes, uintptr_t* base) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    const ssize_t got = ::read(fd, mapText + used, kMapBytes - used);
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == kMapBytes) break;
  }
  ::close(fd);
  const char* end = mapText + used;
  const char* line = mapText;
  while (line < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (lineEnd == nullptr) lineEnd = end;
    // start-end perms offset dev inode path
    const char* p = line;
    const uintptr_t start = ParseHex(p, lineEnd);
    if (p < lineEnd && *p == '-') ++p;
    const uintptr_t stop = ParseHex(p, lineEnd);
    if (pc >= start && pc < stop) {
      const char* path = static_cast<const char*>(std::memchr(p, '/', lineEnd - p));
      if (path == nullptr) return false;
      // The module's base is its mapping of file offset 0 nearest below pc (the file can be
      // mapped more than once, by a debugging-information reader for one).
      const size_t pathLength = static_cast<size_t>(lineEnd - path);
      uintptr_t first = 0;
      for (const char* other = mapText; other < end;) {
        const char* otherEnd = static_cast<const char*>(std::memchr(other, '\n', end - other));
        if (otherEnd == nullptr) otherEnd = end;
        const char* q = other;
        const uintptr_t otherStart = ParseHex(q, otherEnd);
        while (q < otherEnd && *q != ' ') ++q;  // the rest of the range
        while (q < otherEnd && *q == ' ') ++q;
        while (q < otherEnd && *q != ' ') ++q;  // permissions
        while (q < otherEnd && *q == ' ') ++q;
        const uintptr_t offset = ParseHex(q, otherEnd);
        const char* otherPath = static_cast<const char*>(std::memchr(q, '/', otherEnd - q));
        if (offset == 0 && otherStart <= pc && otherPath != nullptr &&
            static_cast<size_t>(otherEnd - otherPath) == pathLength &&
            std::memcmp(otherPath, path, pathLength) == 0 && otherStart > first) {
          first = otherStart;
        }
        other = otherEnd + 1;
      }
      if (first == 0) first = start;
      const char* file = path;
      for (const char* c = path; c < lineEnd; ++c) {
        if (*c == '/') file = c + 1;
      }
      const size_t length = static_cast<size_t>(lineEnd - file);
      const size_t copied = length < nameBytes - 1 ? length : nameBytes - 1;
      std::memcpy(name, file, copied);
      name[copied] = '\0';
      *base = first;
      return true;
    }
    line = lineEnd + 1;
  }
  return false;
}

bool InitSymbols() {
  std::lock_guard lock(symbolsMutex);
  if (symbols != nullptr) return true;
  symbols = dwfl_begin(&kCallbacks);
  if (symbols == nullptr) return false;
  if (dwfl_linux_proc_report(symbols, getpid()) != 0 ||
      dwfl_report_end(symbols, nullptr, nullptr) != 0) {
    dwfl_end(symbols);
    symbols = nullptr;
    return false;
  }
  return true;
}

SymbolInfo Symbolize(uintptr_t pc) {
  SymbolInfo info;
  if (!InitSymbols()) return info;
  std::lock_guard lock(symbolsMutex);
  Dwfl_Module* module = dwfl_addrmodule(symbols, pc);
  if (module == nullptr) return info;
  if (const char* name = dwfl_module_addrname(module, pc)) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    info.symbol = status == 0 && demangled != nullptr ? demangled : name;
    std::free(demangled);
  }
  if (Dwfl_Line* line = dwfl_module_getsrc(module, pc)) {
    int lineNumber = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
      info.file = file;
      info.line = lineNumber;
    }
  }
  return info;
}

}  // namespace ps2host::platform
