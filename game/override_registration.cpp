/*
 * Installs handlers over guest functions and runs the translated code beneath them, so a handler
 * can call the function it replaced without entering itself again.
 */
#include "game/override_registration.h"

#include "guest/call_dispatch.h"

namespace ks2 {

void RegisterOverride(uint32_t address, ps2host::OverrideHandler handler, const char* name) {
  ps2host::InstallOverride(address, handler, name);
}

void RunTranslated(lifted::Context& context, uint32_t address) {
  const ps2host::FunctionEntry* const translation = ps2host::FindTranslation(address);
  if (translation == nullptr || translation->function == nullptr) {
    ps2host::ThrowMissingCode(address);
  }
  translation->function(context);
}

}  // namespace ks2
