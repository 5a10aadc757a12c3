#include "platform/stack_walk.h"

// <windows.h> first: the other system headers build on it.
#include <windows.h>

#include <cxxabi.h>
#include <dbghelp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ps2host::platform {
namespace win32 {

// Unwinds from a context with the functions' own unwind tables (every x64 function that has a
// frame has one); a leaf function without a table returns through the word at the stack pointer.
// Nothing is allocated.
int WalkFromContext(CONTEXT context, uintptr_t* frames, int capacity) {
  int count = 0;
  while (count < capacity && context.Rip != 0) {
    frames[count++] = static_cast<uintptr_t>(context.Rip);
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function == nullptr) {
      if (context.Rsp == 0) break;
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += 8;
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    const DWORD64 previousSp = context.Rsp;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                     &establisher, nullptr);
    if (context.Rsp <= previousSp && context.Rip == frames[count - 1]) break;
  }
  return count;
}

}  // namespace win32

int WalkStack(void* context, uintptr_t* frames, int capacity) {
  if (capacity <= 0) return 0;
  CONTEXT start{};
  if (context != nullptr) {
    start = *static_cast<const CONTEXT*>(context);
    return win32::WalkFromContext(start, frames, capacity);
  }
  RtlCaptureContext(&start);
  // The first frame is this function's own: leave it out, as the Linux walk does.
  uintptr_t all[130];
  const int wanted = capacity + 1 < 130 ? capacity + 1 : 130;
  const int count = win32::WalkFromContext(start, all, wanted);
  for (int i = 1; i < count; ++i) frames[i - 1] = all[i];
  return count > 0 ? count - 1 : 0;
}

bool FindModule(uintptr_t pc, char* name, size_t nameBytes, uintptr_t* base) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(pc), &module)) {
    return false;
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || nameBytes == 0) return false;
  const char* file = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') file = c + 1;
  }
  size_t i = 0;
  for (; file[i] != '\0' && i + 1 < nameBytes; ++i) name[i] = file[i];
  name[i] = '\0';
  if (base) *base = reinterpret_cast<uintptr_t>(module);
  return true;
}

namespace {

std::mutex symbolMutex;  // DbgHelp is single-threaded
bool symbolsReady = false;

std::string Demangled(const char* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string text = plain;
  std::free(plain);
  return text;
}

}  // namespace

bool InitSymbols() {
  std::lock_guard lock(symbolMutex);
  if (symbolsReady) return true;
  SymSetOptions(SymGetOptions() | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS | SYMOPT_UNDNAME);
  symbolsReady = SymInitialize(GetCurrentProcess(), nullptr, TRUE) != 0;
  return symbolsReady;
}

SymbolInfo Symbolize(uintptr_t pc) {
  SymbolInfo info;
  if (!InitSymbols()) return info;
  std::lock_guard lock(symbolMutex);
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 1024];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  std::memset(storage, 0, sizeof(storage));
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 1024;
  DWORD64 displacement = 0;
  if (SymFromAddr(GetCurrentProcess(), pc, &displacement, symbol)) {
    info.symbol = Demangled(symbol->Name);
  }
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof(line);
  DWORD lineDisplacement = 0;
  if (SymGetLineFromAddr64(GetCurrentProcess(), pc, &lineDisplacement, &line)) {
    if (line.FileName != nullptr) info.file = line.FileName;
    info.line = static_cast<int>(line.LineNumber);
  }
  return info;
}

}  // namespace ps2host::platform
