/*
 * Holds the process-wide texture switches and turns them for the Tab key. ToggleTextureSwitches
 * picks its case from the sources present and makes each change through WriteSwitch, which also
 * stores the setting.
 */
#include "gpu_bridge/texture_switches.h"

#include "settings/settings.h"

namespace ps2host {
namespace {

// Sets a switch and moves the generation on when its value changes.
void WriteSwitch(std::atomic<bool>& flag, bool value, const char* key) {
  TextureSwitches& switches = TheTextureSwitches();
  // exchange returns the old value, so the generation moves only on a real change; the setting is
  // written either way.
  if (flag.exchange(value) != value) switches.generation.fetch_add(1);
  Settings::SetBool(key, value);
}

}  // namespace

TextureSwitches& TheTextureSwitches() {
  static TextureSwitches switches;
  return switches;
}

const char* ToggleTextureSwitches() {
  TextureSwitches& switches = TheTextureSwitches();
  const bool pack = switches.packLoaded.load();
  const bool hd = switches.hdAvailable.load();
  if (!pack && !hd) return nullptr;
  if (pack && !hd) {
    const bool was = switches.packOn.load();
    WriteSwitch(switches.packOn, !was, "texture_pack");
    return was ? "TEXTURE PACK OFF  (Tab)" : "TEXTURE PACK ON  (Tab)";
  }
  if (!pack) {
    const bool was = switches.hdOn.load();
    WriteSwitch(switches.hdOn, !was, "hd_textures");
    return was ? "HD TEXTURES OFF  (Tab)" : "HD TEXTURES ON  (Tab)";
  }
  if (switches.hdOn.load()) {
    WriteSwitch(switches.packOn, false, "texture_pack");
    WriteSwitch(switches.hdOn, false, "hd_textures");
    return "HD TEXTURES OFF  (Tab)";
  }
  // HD is off here. If the pack is off too, both go on; if the pack alone is on, it goes off and
  // HD stays off.
  const bool was = switches.packOn.load();
  WriteSwitch(switches.packOn, !was, "texture_pack");
  WriteSwitch(switches.hdOn, !was, "hd_textures");
  return was ? "HD TEXTURES OFF  (Tab)" : "HD TEXTURES ON  (Tab)";
}

}  // namespace ps2host
