#include <cstdio>
#include <string>

#include "game/button_prompts_row.h"
#include "game/game_layer.h"
#include "iop/interpreted_modules.h"
#include "platform/process.h"
#include "sound/zq_driver.h"

namespace ks2 {
namespace {

// KS2_SOUND_VM lets the game's own sound modules run on the IOP interpreter; otherwise the host
// answers their servers.
void InstallSoundPath() {
  std::string unused;
  if (ps2host::platform::GetEnvironment("KS2_SOUND_VM", &unused)) {
    for (const char* module : {"MODMIDI.IRX", "MODHSYN.IRX", "SDRDRV.IRX", "ZQIOPSND.IRX"}) {
      ps2host::iop::InterpretModule(module);
    }
    return;
  }
  sound::zq::Install();
}

}  // namespace

// The game layer is not built yet: no overrides, no hooks (so no launcher); only the sound path.
void InstallGameLayer() {
  std::fprintf(stderr, "[game] stand-in: the game layer is not built; no patches, no launcher\n");
  InstallSoundPath();
  RegisterButtonPromptsRow();
}

}  // namespace ks2
