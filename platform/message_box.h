#pragma once

#include <string>

namespace ps2host::platform {

enum class MessageBoxKind { kError, kWarning, kInformation };

// Shows a modal message box (SDL's when a display is there) or, without a display, writes the
// caption and text to stderr. Returns when the user closed it.
void ShowMessageBox(MessageBoxKind kind, const std::string& caption, const std::string& text);

}  // namespace ps2host::platform
