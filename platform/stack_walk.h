#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ps2host::platform {

// Walks the stack that a crash signal interrupted (context: the signal's machine context), or
// the calling thread's own stack when context is null; stores at most capacity program counters,
// innermost first, and answers how many. Async-signal-safe: nothing is allocated.
int WalkStack(void* context, uintptr_t* frames, int capacity);

// The module (the file's name without its folder) that holds pc and the module's load base, read
// from the process's memory map into a fixed buffer: async-signal-safe. False when no mapped file
// holds it.
bool FindModule(uintptr_t pc, char* name, size_t nameBytes, uintptr_t* base);

// Symbol, source file and line of pc from the modules' debugging information. Not signal-safe:
// it reads files and allocates. Fields it cannot find stay empty (line 0).
struct SymbolInfo {
  std::string symbol;  // demangled
  std::string file;
  int line = 0;
};
bool InitSymbols();
SymbolInfo Symbolize(uintptr_t pc);

}  // namespace ps2host::platform
