#include "launcher/prompts/button_prompts_row.h"

namespace ks2 {

// The button prompts are not built yet: there is no style to choose, so no row.
void RegisterButtonPromptsRow() {}

}  // namespace ks2
