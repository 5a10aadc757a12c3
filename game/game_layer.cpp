#include "game/game_layer.h"

#include <cstdint>
#include <string>

#include "game/button_prompts_row.h"
#include "game/controls/controls_overrides.h"
#include "game/fmv_field_override.h"
#include "game/highfps/cutscene_skip.h"
#include "game/highfps/high_fps.h"
#include "game/launcher_hook.h"
#include "game/override_registration.h"
#include "game/panel_hooks.h"
#include "game/widescreen/widescreen_overrides.h"
#include "gpu_bridge/texture_switches.h"
#include "iop/interpreted_modules.h"
#include "platform/process.h"
#include "sound/zq_driver.h"
#include "video/native_video_hooks.h"

namespace ps2host {

bool VuFastByDefault = false;

}  // namespace ps2host

namespace ks2 {
namespace {

struct MpegBinding {
  const char* name;
  uint32_t address;
};

// The game's own sceMpeg routines, which the native movie path answers.
constexpr MpegBinding kMpegBindings[] = {
    {"sceMpegInit", 0x0028EA78},           {"sceMpegCreate", 0x0028EAC8},
    {"sceMpegDelete", 0x0028ED08},         {"sceMpegGetPicture", 0x0028ED48},
    {"sceMpegGetPictureRAW8", 0x0028ED90}, {"sceMpegSetDecodeMode", 0x0028EE28},
    {"sceMpegIsEnd", 0x0028EE60},          {"sceMpegIsRefIErr", 0x0028EE70},
    {"sceMpegReset", 0x0028EE80},          {"sceMpegAddCallback", 0x0028EF28},
};

// KS2_SOUND_VM (any value, even empty) lets the game's own sound modules run on the IOP
// interpreter; otherwise the host answers their servers.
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

void InstallGameLayer() {
  RegisterOverride(kFmvFieldFunction, &FmvFieldOverride,
                   "KS2 FMV: both fields from the same lines (no shake)");
  for (const MpegBinding& binding : kMpegBindings) {
    ps2host::RegisterNativeVideoHook(binding.name, binding.address);
  }
  InstallSoundPath();
  ps2host::VuFastByDefault = true;
  ps2host::TheTextureSwitches().hdOffered.store(true);
  RegisterControlsOverrides();
  RegisterButtonPromptsRow();
  RegisterCutsceneSkipOverrides();
  RegisterHighFpsOverrides();
  RegisterWidescreenOverrides();
  // The in-game settings panel takes the window's menu step in place of the host's own menu.
  const ps2host::PanelHookOffer& panel = ps2host::OfferedPanelHooks();
  ps2host::PanelTickHook = panel.tick;
  ps2host::PanelIsOpenHook = panel.isOpen;
  ps2host::PanelOpenHook = panel.open;
  ps2host::LauncherHook = &RunLauncher;
}

}  // namespace ks2
