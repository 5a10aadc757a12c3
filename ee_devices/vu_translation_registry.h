#pragma once

#include <cstdint>
#include <vector>

#include "guest/vu_translation.h"

namespace ps2host {

// Adds a translated microprogram under (VU number << 32 | key pc) and under
// (VU number << 32 | entry pc) for each entry pc; a record is listed once per key. Called by the
// generated static initializers, before main.
void RegisterVuTranslation(const VuTranslation* record);

// The records listed under a key in registration order, or null.
const std::vector<const VuTranslation*>* VuTranslationsAt(uint32_t vuNumber, uint32_t pc);

bool AnyVuTranslation();

}  // namespace ps2host
