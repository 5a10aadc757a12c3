#pragma once

#include <cstdint>

#include "guest/context.h"
#include "guest/override_map.h"

namespace ks2 {

// Registers a handler in place of the guest function at the address. A second registration of the
// same address replaces the first; the next call of it reaches the new handler. The name is a
// constant text that lives for the whole process ("KS2 <feature>: <what it does>").
void RegisterOverride(uint32_t address, ps2host::OverrideHandler handler, const char* name);

// Runs the translated function of the address on the context, never its override: the loaded
// overlay's entry where one covers the address, else the table's. Where there is no translation
// it raises the dispatcher's missing-code error.
void RunTranslated(lifted::Context& context, uint32_t address);

}  // namespace ks2
