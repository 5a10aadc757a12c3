/*
 * Fills in one CONTROLS menu row and hands it to the shared menu registry. The current choice is
 * read and stored through the two prompt functions; nothing is kept here.
 */
#include "game/button_prompts_row.h"

#include "game/pc_menu_registry.h"
#include "prompts/button_prompts.h"

namespace ks2 {

void RegisterButtonPromptsRow() {
  ps2host::PcMenuRow row;
  row.section = "CONTROLS";
  row.label = "BUTTON PROMPTS";
  row.description =
      "Which button icons appear in menus and Key Assign. AUTO switches live between Keyboard, "
      "PlayStation, Xbox, and Nintendo Switch as you use them.";
  row.options = {"AUTO", "PLAYSTATION", "XBOX", "SWITCH", "KEYBOARD"};
  row.get = GetButtonPromptsChoice;
  row.set = SetButtonPromptsChoice;
  ps2host::AddPcMenuRows({row});
}

}  // namespace ks2
