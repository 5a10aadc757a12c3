// Offers the in-game settings panel's tick, open query and open request to the game layer, which
// stores them in the host's panel hooks when it installs.

#include "game/panel_hooks.h"
#include "settings_ui/in_game_panel.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kOffered = [] {
  PanelHookOffer& offer = OfferedPanelHooks();
  offer.tick = &ks2::settings::PanelTick;
  offer.isOpen = &ks2::settings::PanelIsOpen;
  offer.open = &ks2::settings::OpenPanel;
  return true;
}();

}  // namespace
}  // namespace ps2host
