#pragma once

#include <string>

namespace ps2host::platform {

enum class MessageBoxKind { kError, kWarning, kInformation };

// Shows a modal message box (SDL's when a display is there) or, without a display or when the box
// cannot be shown, writes "caption: text" to stderr. Returns when the user closed it.
void ShowMessageBox(MessageBoxKind kind, const std::string& caption, const std::string& text);

// The stderr form of the box ("caption: text" and a line break) in one write to the standard
// error descriptor, with neither the C++ streams nor stdio: safe before static initialisers ran,
// and built without SSE4.1 code, so the processor check may call it.
void WriteMessageBeforeStart(const char* caption, const char* text);

// Replaces the box (tests capture boxes without a display). A null hook brings back the real box.
// Returns the hook it replaced.
using MessageBoxOverride = void (*)(MessageBoxKind kind, const std::string& caption,
                                    const std::string& text);
MessageBoxOverride SetMessageBoxOverride(MessageBoxOverride hook);

}  // namespace ps2host::platform
