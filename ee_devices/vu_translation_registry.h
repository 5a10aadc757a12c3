#pragma once

#include <cstdint>
#include <vector>

#include "guest/vu_translation.h"

namespace ps2host {

// Adds a translated microprogram to the key map under (VU number << 32 | key pc), in
// registration order, and to the entry map under (VU number << 32 | entry pc) for each entry pc,
// once per key. Called by the generated static initializers, before main; the maps are only read
// afterwards, without a lock.
void RegisterVuTranslation(const VuTranslation* record);

// The records of a key pc, and those with an entry at a pc, in registration order, or null.
const std::vector<const VuTranslation*>* VuTranslationsAt(uint32_t vuNumber, uint32_t pc);
const std::vector<const VuTranslation*>* VuTranslationsEnteredAt(uint32_t vuNumber, uint32_t pc);

bool AnyVuTranslation();

}  // namespace ps2host
