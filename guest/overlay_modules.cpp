/*
 * Publishes a borrowed module list as a plain pointer and count, beside an override map built on
 * first use.
 */
#include "guest/overlay_modules.h"

namespace ps2host {
namespace {

const OverlayModule* modules = nullptr;
uint64_t moduleCount = 0;

}  // namespace

void SetOverlayModules(const OverlayModule* list, uint64_t count) {
  modules = list;
  // A null list forces count 0, whatever the caller passed.
  moduleCount = list != nullptr ? count : 0;
}

const OverlayModule* OverlayModules() { return modules; }
uint64_t OverlayModuleCount() { return moduleCount; }

OverlayOverrideMap& OverlayOverrides() {
  static OverlayOverrideMap overrides;
  return overrides;
}

}  // namespace ps2host
