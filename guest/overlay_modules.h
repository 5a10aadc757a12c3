#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "guest/function_table.h"
#include "guest/override_map.h"

namespace ps2host {

// Code loaded over part of the executable at run time, with its own translated functions.
struct OverlayModule {
  std::string name;
  uint32_t first;
  uint32_t end;
  const FunctionEntry* entries;  // sorted by address
  uint64_t count;
  const uint8_t* codePrefixes;  // 16 bytes of guest code per entry, in entry order
};

// Publishes the list (the caller keeps it alive); count 0 empties it.
void SetOverlayModules(const OverlayModule* modules, uint64_t count);
const OverlayModule* OverlayModules();
uint64_t OverlayModuleCount();

// Host functions replacing entries of a module, by (module name, guest address).
using OverlayOverrideMap = std::map<std::pair<std::string, uint32_t>, GuestOverride>;
OverlayOverrideMap& OverlayOverrides();

}  // namespace ps2host
