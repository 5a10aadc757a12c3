#include "ee_devices/vu_translation_registry.h"

#include <algorithm>
#include <unordered_map>

namespace ps2host {

namespace {

using Registry = std::unordered_map<uint64_t, std::vector<const VuTranslation*>>;

// Built during static initialization from other units, so it is made on first use.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

uint64_t Key(uint32_t vuNumber, uint32_t pc) { return static_cast<uint64_t>(vuNumber) << 32 | pc; }

void Add(uint64_t key, const VuTranslation* record) {
  std::vector<const VuTranslation*>& list = TheRegistry()[key];
  if (std::find(list.begin(), list.end(), record) == list.end()) {
    list.push_back(record);
  }
}

}  // namespace

void RegisterVuTranslation(const VuTranslation* record) {
  Add(Key(record->vuNumber, record->keyPc), record);
  for (uint64_t i = 0; i < record->entryCount; ++i) {
    Add(Key(record->vuNumber, record->entryPcs[i]), record);
  }
}

const std::vector<const VuTranslation*>* VuTranslationsAt(uint32_t vuNumber, uint32_t pc) {
  const Registry& registry = TheRegistry();
  const auto found = registry.find(Key(vuNumber, pc));
  return found == registry.end() ? nullptr : &found->second;
}

bool AnyVuTranslation() { return !TheRegistry().empty(); }

}  // namespace ps2host
