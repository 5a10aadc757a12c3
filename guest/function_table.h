#pragma once

#include <cstddef>
#include <cstdint>

#include "guest/context.h"

namespace ps2host {

// A translated function, or a host function that runs in place of guest code.
using HostFunction = void (*)(lifted::Context& context);

// One record of the translated-function table; the layout is shared with the generated table.
struct FunctionEntry {
  uint32_t address;  // guest entry address
  uint32_t reserved;
  HostFunction function;  // null for entries the tool could not translate
  const char* name;       // guest symbol, or null
  uint64_t size;          // bytes of guest code, at least 8
};

static_assert(sizeof(FunctionEntry) == 32);
static_assert(offsetof(FunctionEntry, address) == 0);
static_assert(offsetof(FunctionEntry, function) == 8);
static_assert(offsetof(FunctionEntry, name) == 16);
static_assert(offsetof(FunctionEntry, size) == 24);

// Stores the table (sorted by address, no duplicates) where lookups and the copy search read it,
// installs the host routines named in it and publishes an empty overlay-module list.
void PublishFunctionTable(const FunctionEntry* table, uint64_t count);

// The published table; null and 0 before publication.
const FunctionEntry* FunctionTable();
uint64_t FunctionTableCount();

// Binary search of the published table for an entry at exactly this address.
const FunctionEntry* FindTableEntry(uint32_t address);

}  // namespace ps2host

namespace lifted {

// The table the build links: the translation tool's output, or the test title's.
extern const ps2host::FunctionEntry kFunctionTable[];
extern const uint64_t kFunctionTableCount;

}  // namespace lifted
