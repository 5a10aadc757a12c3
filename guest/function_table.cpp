/*
 * Keeps the one published table of translated functions and finds its entries by guest address.
 * Publishing also installs the host routines and empties the overlay-module list.
 */
#include "guest/function_table.h"

#include <algorithm>

#include "guest/overlay_modules.h"
#include "guest/sdk_routines.h"

namespace ps2host {
namespace {

const FunctionEntry* publishedTable = nullptr;
uint64_t publishedCount = 0;

}  // namespace

void PublishFunctionTable(const FunctionEntry* table, uint64_t count) {
  publishedTable = table;
  // A null table forces the count to 0, so lookups search an empty range and find nothing.
  publishedCount = table != nullptr ? count : 0;
  InstallHostRoutines(publishedTable, publishedCount);
  SetOverlayModules(nullptr, 0);
}

const FunctionEntry* FunctionTable() { return publishedTable; }
uint64_t FunctionTableCount() { return publishedCount; }

const FunctionEntry* FindTableEntry(uint32_t address) {
  const FunctionEntry* const end = publishedTable + publishedCount;
  const FunctionEntry* found = std::lower_bound(
      publishedTable, end, address,
      [](const FunctionEntry& entry, uint32_t wanted) { return entry.address < wanted; });
  // The search stops at the first address not below the wanted one, so an address inside a
  // function's body yields null.
  return found != end && found->address == address ? found : nullptr;
}

}  // namespace ps2host
