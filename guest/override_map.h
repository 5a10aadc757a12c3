#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "guest/fnv1a.h"
#include "guest/function_table.h"

namespace ps2host {

using OverrideHandler = HostFunction;

// A host function that runs in place of a guest function. Its leading fields match
// FunctionEntry, so that lookups can hand out either through the FunctionEntry view.
struct GuestOverride {
  uint32_t address;
  uint32_t reserved;
  OverrideHandler handler;
  const char* name;  // static text, for traces and notes
  uint64_t flag;     // always 0
};

static_assert(sizeof(GuestOverride) == sizeof(FunctionEntry));
static_assert(offsetof(GuestOverride, address) == offsetof(FunctionEntry, address));
static_assert(offsetof(GuestOverride, reserved) == offsetof(FunctionEntry, reserved));
static_assert(offsetof(GuestOverride, handler) == offsetof(FunctionEntry, function));
static_assert(offsetof(GuestOverride, name) == offsetof(FunctionEntry, name));
static_assert(offsetof(GuestOverride, flag) == offsetof(FunctionEntry, size));

struct GuestAddressHash {
  size_t operator()(uint32_t address) const { return Fnv1a64Word(address); }
};

// Guest address -> override. Made before main and kept for the whole process.
class OverrideMap final {
 public:
  static OverrideMap& Instance();

  // The record for the address, created zeroed when new. Raw: the caller stores the fields and
  // clears the address's dispatch cache slot (InstallOverride does both).
  GuestOverride& InsertOrFind(uint32_t address);
  const GuestOverride* Find(uint32_t address) const;
  // Drops the record (the caller clears the address's dispatch cache slot); false when there was
  // none.
  bool Erase(uint32_t address) { return map_.erase(address) != 0; }
  size_t Size() const { return map_.size(); }

 private:
  OverrideMap();
  std::unordered_map<uint32_t, GuestOverride, GuestAddressHash> map_;
};

// Inserts or replaces the override of a guest address and clears its dispatch cache slot, so that
// the next call of that address runs the handler.
void InstallOverride(uint32_t address, OverrideHandler handler, const char* name);

// Removes the override of a guest address, if any, and clears its dispatch cache slot, so that
// the next call of that address finds the function table's entry again.
void RemoveOverride(uint32_t address);

}  // namespace ps2host
