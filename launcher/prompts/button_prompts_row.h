#pragma once

namespace ks2 {

// Adds the in-game settings row of the button-prompt style, after the other controls rows.
void RegisterButtonPromptsRow();

}  // namespace ks2
