#pragma once

namespace ks2 {

// Adds the in-game menu's BUTTON PROMPTS row (CONTROLS). Once, from the game layer's install,
// right after the controls rows.
void RegisterButtonPromptsRow();

}  // namespace ks2
