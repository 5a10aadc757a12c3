/*
 * Keeps the host overrides in one process-wide hash map and pairs each install or removal with
 * clearing the address's dispatch slot.
 */
#include "guest/override_map.h"

#include "guest/call_dispatch.h"

namespace ps2host {

OverrideMap::OverrideMap() : map_(8) { map_.max_load_factor(1.0f); }

OverrideMap& OverrideMap::Instance() {
  static OverrideMap* const map = new OverrideMap();  // overrides run until the process ends
  return *map;
}

GuestOverride& OverrideMap::InsertOrFind(uint32_t address) {
  // An existing record is returned untouched. Rehashing doesn't move map nodes, so the reference
  // holds until that address is erased.
  return map_.try_emplace(address, GuestOverride{}).first->second;
}

const GuestOverride* OverrideMap::Find(uint32_t address) const {
  const auto found = map_.find(address);
  return found != map_.end() ? &found->second : nullptr;
}

void InstallOverride(uint32_t address, OverrideHandler handler, const char* name) {
  GuestOverride& record = OverrideMap::Instance().InsertOrFind(address);
  record = GuestOverride{address, 0, handler, name, 0};
  // Cleared only once the record is complete, so the next lookup finds the new handler.
  ClearDispatchSlot(address);
}

void RemoveOverride(uint32_t address) {
  if (OverrideMap::Instance().Erase(address)) ClearDispatchSlot(address);
}

}  // namespace ps2host
